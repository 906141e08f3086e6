// The programs in tools/ as a user starts them: --help gives the usage, an
// argument a program cannot use is refused with one line before anything is
// set up, and a small run of a benchmark ends with the verdict of its checks.
// Each run gets folders of its own for temporary files, settings and its
// working directory, and must leave them as empty as it found them.

#include "testsupport.h"
#include "toolprograms.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QString pathOf(const QString& name)
{
    for (const ToolProgram* p = toolPrograms; p->name; ++p)
        if (name == QLatin1String(p->name))
            return QString::fromLocal8Bit(p->path);
    return QString();
}

// Arguments each program cannot use, besides an unknown option.
const QHash<QString, QList<QStringList>>& badArguments()
{
    static const QHash<QString, QList<QStringList>> bad = {
        {"zorvik-panel-emulator", {{"--events", "0"}, {"--events"}, {"extra"}}},
        {"zorvik-reader-emulator", {{"--key", "0x1000000"}, {"--serial", "4x"}, {"--faults", "bogus"}, {"extra"}}},
        {"encodings_bench", {{"1"}}},
        {"link_bench", {{"extra"}}},
        {"db_bench", {{"extra"}}},
        {"dbexport_bench", {{"0"}, {"abc"}, {"1", "2"}}},
        {"exchange_bench", {{"fast"}}},
        {"firmware_bench", {{"0"}, {"abc"}}},
        {"reader_bench", {{"0"}, {"--faults"}, {"--faults", "bogus"}}},
        {"records_bench", {{"0"}, {"abc"}, {"5", "10"}, {"30", "0"}}},
        {"startup_bench", {{"0"}, {"-1"}}},
        {"textimport_bench", {{"--shape", "file"}, {"--shapes", "--refusals"}, {"extra"}}},
    };
    return bad;
}

// What a run left in folder, as "name/entry". Where the system's font cache
// is missing or not the user's to write (a fresh machine, or a slim image that
// ships it empty), the font library writes a cache of its own into the cache
// folder, fontconfig/ holding only its cache files and their tag: that is the
// library's, not the program's, and is not counted.
QStringList leftIn(const QDir& root, const QString& name)
{
    const QDir::Filters all = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;
    const QDir folder(root.filePath(name));
    QStringList left;
    for (const QString& entry : folder.entryList(all)) {
        const QFileInfo info(folder.filePath(entry));
        if (name == "cache" && entry == "fontconfig" && info.isDir() && !info.isSymLink()) {
            static const QRegularExpression ownFile("^(CACHEDIR\\.TAG|[0-9a-f]{32}-[a-z0-9]+\\.cache-[0-9]+)$");
            const QDir cache(info.filePath());
            for (const QString& file : cache.entryList(all)) {
                const QFileInfo fileInfo(cache, file);
                if (!ownFile.match(file).hasMatch() || !fileInfo.isFile() || fileInfo.isSymLink())
                    left << name + '/' + entry + '/' + file;
            }
            continue;
        }
        left << name + '/' + entry;
    }
    return left;
}

// One run of a program in folders of its own.
struct Run {
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QByteArray out;
    QByteArray err;
    QStringList left; // what it left in its folders
};

Run run(const QString& program, const QStringList& arguments, const QStringList& environment = {},
        int timeoutMs = 60000)
{
    Run result;
    QTemporaryDir root;
    const QStringList folders = {"tmp", "home", "config", "data", "cache", "runtime", "work"};
    for (const QString& folder : folders) {
        QDir(root.path()).mkdir(folder);
        QFile::setPermissions(root.filePath(folder), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", root.filePath("tmp"));
    env.insert("HOME", root.filePath("home"));
    env.insert("XDG_CONFIG_HOME", root.filePath("config"));
    env.insert("XDG_DATA_HOME", root.filePath("data"));
    env.insert("XDG_CACHE_HOME", root.filePath("cache"));
    env.insert("XDG_RUNTIME_DIR", root.filePath("runtime"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    for (const QString& variable : environment)
        env.insert(variable.section('=', 0, 0), variable.section('=', 1));
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(root.filePath("work"));
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        result.err = "(did not end in time) " + process.readAllStandardError();
        return result;
    }
    result.exitCode = process.exitCode();
    result.exitStatus = process.exitStatus();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    for (const QString& folder : folders)
        result.left << leftIn(QDir(root.path()), folder);
    return result;
}

} // namespace

class TestToolCommandLines : public QObject
{
    Q_OBJECT

private slots:
    void commandLines_data();
    void commandLines();
    void checkedRuns_data();
    void checkedRuns();
};

void TestToolCommandLines::commandLines_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    for (const ToolProgram* p = toolPrograms; p->name; ++p) {
        const QString name = QString::fromLatin1(p->name);
        QTest::addRow("%s --help", p->name) << name << QStringList{"--help"} << 0;
        QTest::addRow("%s --no-such-option", p->name) << name << QStringList{"--no-such-option"} << 2;
        for (const QStringList& arguments : badArguments().value(name))
            QTest::addRow("%s %s", p->name, qPrintable(arguments.join(' '))) << name << arguments << 2;
    }
}

void TestToolCommandLines::commandLines()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);

    const Run r = run(pathOf(program), arguments, {}, 30000);
    QCOMPARE(r.exitStatus, QProcess::NormalExit);
    QVERIFY2(r.exitCode == exitCode, qPrintable(QString("exit %1, stderr: %2").arg(r.exitCode).arg(QString(r.err))));
    QVERIFY2(r.left.isEmpty(), qPrintable("left behind: " + r.left.join(", ")));
    if (exitCode == 0) {
        QVERIFY2(r.out.toLower().startsWith("usage: "), r.out.constData());
        QCOMPARE(r.err, QByteArray());
    } else {
        // One line that names the program and what it refused.
        QCOMPARE(r.out, QByteArray());
        QCOMPARE(r.err.count('\n'), 1);
        QVERIFY2(r.err.endsWith('\n') && r.err.startsWith(program.toLatin1() + ": "), r.err.constData());
        bool named = false; // the toolkit's parser names an option without its dashes
        for (const QString& argument : arguments)
            named = named || r.err.contains(QString(argument).remove(QRegularExpression("^-+")).toLocal8Bit());
        QVERIFY2(named, r.err.constData());
    }
}

// The cheap runs: a small size where a benchmark has one, faults of the
// reader emulator that a correct program bears, and a fault from outside (a
// reader layer that fails at the program's start) that its checks must report.
void TestToolCommandLines::checkedRuns_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("wrong"); // the start of the first WRONG line; empty: all checks pass

    // Only the benchmarks of this build.
    int rows = 0;
    const auto add = [&rows](const char* row, const QString& program, const QStringList& arguments,
                             const QStringList& environment = {}, const QString& wrong = {}) {
        if (pathOf(program).isEmpty())
            return;
        QTest::newRow(row) << program << arguments << environment << wrong;
        ++rows;
    };
    add("encodings", "encodings_bench", {});
    add("reader", "reader_bench", {"2"});
    // The reader's faults are the program's to bear: a retry, or a round trip
    // that fails after its three attempts, is what a correct program does.
    add("reader, a retried round trip", "reader_bench", {"2", "--faults", "data-crc"});
    add("reader, a failed round trip", "reader_bench", {"1", "--faults", "refuse,refuse,refuse"});
    add("records, 20 subscribers", "records_bench", {"20", "2"});
    add("startup", "startup_bench", {"1"});
    add("startup, a box at the start", "startup_bench", {"1"}, {"ZORVIK_READER_LAYER=failing"},
        "WRONG: program starts with a message box: 1, expected 0");
    if (rows == 0)
        QSKIP("no benchmarks in this build (ZORVIK_BENCHMARKS off)");
}

void TestToolCommandLines::checkedRuns()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, environment);
    QFETCH(QString, wrong);

    const Run r = run(pathOf(program), arguments, environment);
    QCOMPARE(r.exitStatus, QProcess::NormalExit);
    QVERIFY2(r.left.isEmpty(), qPrintable("left behind: " + r.left.join(", ")));
    const QStringList errors = QString::fromUtf8(r.err).split('\n').filter(QRegularExpression("^(WRONG|RESULTS WRONG)"));
    if (wrong.isEmpty()) {
        QVERIFY2(r.exitCode == 0, qPrintable(errors.join('\n')));
        QVERIFY2(r.out.contains("\nresults checked: all "), r.out.constData());
    } else {
        QVERIFY2(r.exitCode == 1, qPrintable(QString("exit %1").arg(r.exitCode)));
        QVERIFY2(!errors.isEmpty() && errors.first().startsWith(wrong), qPrintable(errors.join('\n')));
        QVERIFY2(errors.last().startsWith("RESULTS WRONG, the figures do not count: "), qPrintable(errors.last()));
    }
}

ZORVIK_TEST_GUILESS_MAIN(TestToolCommandLines)
#include "test_toolcommandlines.moc"
