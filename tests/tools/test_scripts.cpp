// The scripts in tools/: --help answers with the usage, an argument a script
// cannot use is refused with one line and exit status 2 before it does
// anything. Each runs from a copy of tools/ in a folder of its own, so that a
// script that went on (a build, installed packages, drawn images) leaves its
// traces there and not in the source tree.

#include "testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Everything below folder, files and folders, by relative path.
QStringList tree(const QString& folder)
{
    QStringList paths;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << QDir(folder).relativeFilePath(it.next());
    paths.sort();
    return paths;
}

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
    QStringList before;
    QStringList after;
};

// Runs tools/<script> of a fresh copy with the working folder and TMPDIR
// empty folders of the copy's own.
Run runScript(const QString& script, const QStringList& args)
{
    Run run;
    QTemporaryDir root;
    if (!root.isValid())
        return run;
    QDir(root.path()).mkpath("tools");
    QDir(root.path()).mkpath("work");
    QDir(root.path()).mkpath("tmp");
    const QDir tools(QStringLiteral(ZORVIK_TOOLS_DIR));
    for (const QString& name : tools.entryList(QDir::Files))
        QFile::copy(tools.filePath(name), root.filePath("tools/" + name)); // keeps the modes
    run.before = tree(root.path());

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", root.filePath("tmp"));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(root.filePath("work"));
    p.start(root.filePath("tools/" + script), args);
    // A script that goes on instead of refusing may start a build: bounded far above a refusal.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
    }
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(p.readAllStandardError());
    run.after = tree(root.path());
    return run;
}

const QStringList scripts = {"run.sh", "test.sh", "build.sh", "screenshot.sh", "stale-locks.sh", "deps.sh", "genimages.py"};

void skipWithoutInterpreter(const QString& script)
{
    if (script.endsWith(".py") && QStandardPaths::findExecutable("python3").isEmpty())
        QSKIP("no python3");
}

} // namespace

class TestScripts : public QObject
{
    Q_OBJECT

private slots:
    void help_data()
    {
        QTest::addColumn<QString>("script");
        for (const QString& script : scripts)
            QTest::newRow(qPrintable(script)) << script;
    }
    void help()
    {
        QFETCH(QString, script);
        skipWithoutInterpreter(script);
        const Run run = runScript(script, {"--help"});
        QCOMPARE(run.err, QString());
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.startsWith("Usage: tools/" + script), qPrintable(run.out));
        QCOMPARE(run.after.join('\n'), run.before.join('\n'));
    }

    void refused_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("names"); // what the message must name

        // The program takes the toolkit's options and their values only.
        QTest::newRow("run.sh: a word") << "run.sh" << QStringList{"build"} << "'build'";
        QTest::newRow("run.sh: a word after a value")
            << "run.sh" << QStringList{"-style", "fusion", "extra"} << "'extra'";
        QTest::newRow("run.sh: a word after an option holding its value")
            << "run.sh" << QStringList{"-style=fusion", "extra"} << "'extra'";
        QTest::newRow("test.sh: misspelt") << "test.sh" << QStringList{"--sanitise"} << "'--sanitise'";
        QTest::newRow("test.sh: after --sanitize") << "test.sh" << QStringList{"--sanitize", "x"} << "'x'";
        QTest::newRow("build.sh: an option") << "build.sh" << QStringList{"--jobs"} << "'--jobs'";
        QTest::newRow("build.sh: a cmake argument before DIR") << "build.sh" << QStringList{"-DX=1"} << "'-DX=1'";
        // cmake would take it for a folder.
        QTest::newRow("build.sh: a target after DIR") << "build.sh" << QStringList{"b", "zorvik"} << "'zorvik'";
        QTest::newRow("build.sh: a word after a cmake option holding its value")
            << "build.sh" << QStringList{"b", "-DX=1", "word"} << "'word'";
        QTest::newRow("build.sh: a word after -D and its value")
            << "build.sh" << QStringList{"b", "-D", "X=1", "word"} << "'word'";
        QTest::newRow("build.sh: a word after a cmake option without a value")
            << "build.sh" << QStringList{"b", "--fresh", "word"} << "'word'";
        QTest::newRow("build.sh: --target without a name") << "build.sh" << QStringList{"b", "--target"} << "--target";
        QTest::newRow("screenshot.sh: an option") << "screenshot.sh" << QStringList{"--build"} << "'--build'";
        QTest::newRow("screenshot.sh: a tab") << "screenshot.sh" << QStringList{".", "shot.png", "settings"}
                                              << "'settings'";
        QTest::newRow("screenshot.sh: a fourth") << "screenshot.sh" << QStringList{".", "shot.png", "db", "x"}
                                                 << "'x'";
        QTest::newRow("screenshot.sh: no such build folder") << "screenshot.sh" << QStringList{"nowhere"}
                                                             << "'nowhere'";
        QTest::newRow("screenshot.sh: no folder for the output")
            << "screenshot.sh" << QStringList{".", "nowhere/shot.png"} << "'nowhere/shot.png'";
        QTest::newRow("stale-locks.sh") << "stale-locks.sh" << QStringList{"--force"} << "'--force'";
        QTest::newRow("deps.sh") << "deps.sh" << QStringList{"qtbase5-dev"} << "'qtbase5-dev'";
        QTest::newRow("genimages.py") << "genimages.py" << QStringList{"--out"} << "'--out'";
    }
    void refused()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, args);
        QFETCH(QString, names);
        skipWithoutInterpreter(script);
        const Run run = runScript(script, args);
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(run.out, QString());
        QCOMPARE(run.err.count('\n'), 1);
        QVERIFY2(run.err.endsWith('\n'), qPrintable(run.err));
        QVERIFY2(run.err.startsWith(script + ": "), qPrintable(run.err));
        QVERIFY2(run.err.contains(names), qPrintable(run.err));
        QVERIFY2(run.err.contains("tools/" + script + " --help"), qPrintable(run.err));
        QCOMPARE(run.after.join('\n'), run.before.join('\n'));
    }
};

ZORVIK_TEST_GUILESS_MAIN(TestScripts)
#include "test_scripts.moc"
