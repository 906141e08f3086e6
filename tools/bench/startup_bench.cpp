// Start-up and live-events figures:
//   startup_bench [runs]
// 1. time from starting the real program to its main window being shown
//    (with the start-up probe preloaded when the tests are built), median of runs;
// 2. the window built and shown in process;
// 3. 10,000 events arriving in the events list, appended and inserted at the
//    top: time per event and memory per row; then the order action on them.
#include "qzorvikwindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>

namespace {

long residentKiB()
{
    QFile statm("/proc/self/statm");
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLong() * 4;
}

QByteArray event(uint key)
{
    QByteArray data;
    data.append(char(key & 0xFF)).append(char((key >> 8) & 0xFF)).append(char((key >> 16) & 0xFF));
    data.append(char(0)).append(char(3)).append(char(0x11));
    return data;
}

void programStart(int runs, const QString& config)
{
#if defined(ZORVIK_PROGRAM) && defined(ZORVIK_STARTUP_PROBE)
    QList<qint64> times;
    for (int i = 0; i < runs; ++i) {
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", env.value("QT_QPA_PLATFORM", "offscreen"));
        env.insert("XDG_CONFIG_HOME", config);
        env.insert("LD_PRELOAD", ZORVIK_STARTUP_PROBE);
        program.setProcessEnvironment(env);
        QElapsedTimer clock;
        clock.start();
        program.start(ZORVIK_PROGRAM, QStringList());
        qint64 shown = -1;
        QByteArray out;
        while (program.waitForReadyRead(10000)) {
            out += program.readAllStandardOutput();
            if (out.contains("\nwindow ")) {
                shown = clock.elapsed();
                break;
            }
        }
        program.waitForFinished(10000);
        if (shown >= 0)
            times.append(shown);
    }
    std::sort(times.begin(), times.end());
    if (!times.isEmpty())
        std::printf("program start to window shown: median %lld ms, min %lld ms, max %lld ms (%d runs)\n",
                    times[times.size() / 2], times.first(), times.last(), int(times.size()));
#else
    Q_UNUSED(runs);
    Q_UNUSED(config);
    std::printf("program start to window shown: not measured (build with ZORVIK_TESTS for the probe)\n");
#endif
}

void events(bool atTop)
{
    QZorvikWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        std::printf("window not exposed\n");
    window.findChild<QCheckBox*>("cbOrderEvents")->setChecked(atTop);
    auto* list = window.findChild<QTreeWidget*>("treeEvents");
    const int count = 10000;
    const QDateTime base = QDateTime::currentDateTime();
    const long before = residentKiB();
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < count; ++i) {
        QMetaObject::invokeMethod(&window, "onEvent", Q_ARG(QByteArray, event(uint(i + 1))),
                                  Q_ARG(QDateTime, base.addMSecs(i)));
        if (i % 100 == 99)
            QCoreApplication::processEvents();      // paints, as events trickle in
    }
    QCoreApplication::processEvents();
    const qint64 ms = clock.elapsed();
    const long after = residentKiB();
    std::printf("%d events %s: %lld ms, %.3f ms per event, %ld KiB resident growth (%.0f bytes per row), %d rows\n",
                count, atTop ? "inserted at the top" : "appended", ms, double(ms) / count, after - before,
                (after - before) * 1024.0 / count, list->topLevelItemCount());
    clock.restart();
    window.findChild<QAction*>("actionOrderEvents")->trigger();
    QCoreApplication::processEvents();
    std::printf("  order action over %d rows: %lld ms\n", count, clock.elapsed());
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 9;
    programStart(runs, config.path());

    QApplication app(argc, argv);
    {
        QElapsedTimer clock;
        clock.start();
        QZorvikWindow window;
        const qint64 built = clock.elapsed();
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
        std::printf("window not exposed\n");
        std::printf("window in process: built %lld ms, shown %lld ms\n", built, clock.elapsed());
    }
    events(false);
    events(true);
    return 0;
}
