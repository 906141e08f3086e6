// The real program, started as a user would start it, with a probe preloaded
// that reports its message boxes and its window and then closes the window.
#include "testsupport.h"

#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

class TestStartup : public QObject
{
    Q_OBJECT

private:
    struct Run {
        int exitCode = -1;
        QProcess::ExitStatus status = QProcess::CrashExit;
        QStringList lines;
        QString errors;
        QString config;
    };
    Run start(const QString& readerLayer, const QStringList& arguments = {})
    {
        Run run;
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_CONFIG_HOME", config.path());
        env.insert("XDG_RUNTIME_DIR", config.path());      // else the toolkit warns on stderr
        env.insert("LD_PRELOAD", ZORVIK_STARTUP_PROBE);
        // A sanitizer build wants its runtime first; the probe comes before it here.
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
        if (readerLayer.isEmpty())
            env.remove("ZORVIK_READER_LAYER");
        else
            env.insert("ZORVIK_READER_LAYER", readerLayer);
        program.setProcessEnvironment(env);
        program.start(ZORVIK_PROGRAM, arguments);
        if (!program.waitForFinished(30000)) {
            program.kill();
            program.waitForFinished();
        }
        run.exitCode = program.exitCode();
        run.status = program.exitStatus();
        run.lines = QString::fromUtf8(program.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        run.errors = QString::fromUtf8(program.readAllStandardError());
        return run;
    }

    QTemporaryDir config;

private slots:
    void showsWindowAndExitsCleanly()
    {
        const Run run = start(QString());
        QCOMPARE(run.status, QProcess::NormalExit);
        QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
        QCOMPARE(run.lines.value(0), QString("started"));
        QCOMPARE(run.lines.size(), 2);      // no box
        QCOMPARE(run.lines.value(1), QString("window Валмор: Управление панелью ZORVIK|1.6.2.7|%1|%1")
                                         .arg(ZORVIK_ORGANIZATION));
        // The window saved its state on the way out, in the store named after the program.
        QSettings store(config.path() + "/" ZORVIK_ORGANIZATION "/zorvik.conf", QSettings::IniFormat);
        QVERIFY(!store.value("QZorvikWindow/Geometry").toByteArray().isEmpty());
    }

    void failingReaderLayerShowsOneBoxThenTheWindow()
    {
        const Run run = start("failing");
        QCOMPARE(run.status, QProcess::NormalExit);
        QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
        QCOMPARE(run.lines.size(), 3);
        // Titled with the program's display name, the executable's base name.
        QVERIFY2(run.lines.value(1).startsWith(QString("box %1|zorvik|").arg(int(QMessageBox::Critical))),
                 qPrintable(run.lines.value(1)));
        QVERIFY(run.lines.value(2).startsWith("window "));
    }

    // The program has no options of its own: the toolkit's, with their values,
    // open the window; a word that is no option nor the value of one is refused
    // with one line and status 2 before the window (the probe reports "started"
    // when the application object exists).
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("refused");       // the word named, empty when the window opens

        QTest::newRow("-platform offscreen") << QStringList{"-platform", "offscreen"} << QString();
        QTest::newRow("-style fusion") << QStringList{"-style", "fusion"} << QString();
        QTest::newRow("-style=fusion") << QStringList{"-style=fusion"} << QString();
        QTest::newRow("--style fusion") << QStringList{"--style", "fusion"} << QString();
        QTest::newRow("-reverse -session") << QStringList{"-reverse", "-session", "s1"} << QString();
        QTest::newRow("-qwindowgeometry -qwindowtitle")
            << QStringList{"-qwindowgeometry", "800x600+10+10", "-qwindowtitle", "two words"} << QString();
        // The toolkit's own on X11 only: elsewhere it and its value are left, and pass.
        QTest::newRow("-geometry") << QStringList{"-geometry", "800x600"} << QString();

        QTest::newRow("a word") << QStringList{"extra"} << "extra";
        QTest::newRow("two words") << QStringList{"extra", "words"} << "extra";
        QTest::newRow("a database's name") << QStringList{"/tmp/base.zorvik"} << "/tmp/base.zorvik";
        QTest::newRow("after an option and its value") << QStringList{"-style", "fusion", "extra"} << "extra";
        QTest::newRow("after an option holding its value") << QStringList{"-style=fusion", "extra"} << "extra";
        QTest::newRow("after an option taking none") << QStringList{"-reverse", "extra"} << "extra";
        QTest::newRow("after a left option's value") << QStringList{"-geometry", "800x600", "extra"} << "extra";
    }
    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, refused);
        const Run run = start(QString(), arguments);
        QCOMPARE(run.status, QProcess::NormalExit);
        if (refused.isEmpty()) {
            QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
            QCOMPARE(run.lines.size(), 2);
            QVERIFY2(run.lines.value(1).startsWith("window "), qPrintable(run.lines.value(1)));
            return;
        }
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(run.lines, QStringList{"started"});
        QCOMPARE(run.errors, QString("zorvik: '%1' is not an option: the program takes only the toolkit's, "
                                     "e.g. -style fusion\n").arg(refused));
    }
};

ZORVIK_TEST_MAIN(TestStartup)
#include "test_app_startup.moc"
