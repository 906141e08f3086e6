// Start-up and live-events figures:
//   startup_bench [runs]
// 1. time from starting the real program to its main window being shown
//    (with the start-up probe preloaded when the tests are built), median of runs;
// 2. the window built and shown in process;
// 3. 10,000 events arriving in the events list, appended and inserted at the
//    top: time per event and memory per row; then the order action on them.
// A start counts when the window came up without a box and the program ended
// well; the events list must hold every event in the order asked for, each
// row's time, key and text as written here from the bytes sent.
#include "benchsupport.h"
#include "qzorvikwindow.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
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

void programStart(int runs, const QString& config, benchsupport::Checks& checks)
{
#if defined(ZORVIK_PROGRAM) && defined(ZORVIK_STARTUP_PROBE)
    QList<qint64> times;
    int boxes = 0;
    int badEnds = 0;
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
        const bool ended = program.waitForFinished(10000);
        out += program.readAllStandardOutput();
        if (shown >= 0)
            times.append(shown);
        boxes += int(out.count("\nbox "));
        badEnds += !ended || program.exitStatus() != QProcess::NormalExit || program.exitCode() != 0;
    }
    std::sort(times.begin(), times.end());
    if (!times.isEmpty())
        std::printf("program start to window shown: median %lld ms, min %lld ms, max %lld ms (%d runs)\n",
                    times[times.size() / 2], times.first(), times.last(), int(times.size()));
    checks.equal("program starts with the window shown", times.size(), runs);
    checks.equal("program starts with a message box", boxes, 0);
    checks.equal("program runs that did not end with status 0", badEnds, 0);
#else
    Q_UNUSED(runs);
    Q_UNUSED(config);
    Q_UNUSED(checks);
    std::printf("program start to window shown: not measured (build with ZORVIK_TESTS for the probe)\n");
#endif
}

// The events list, top to bottom: every column of a row, joined.
QStringList rows(const QTreeWidget* list)
{
    QStringList texts;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = list->topLevelItem(i);
        QStringList columns;
        for (int column = 0; column < list->columnCount(); ++column)
            columns << item->text(column);
        texts << columns.join(QStringLiteral(" | "));
    }
    return texts;
}

// The row an event sent at a time must give, written from its bytes: the key
// as a plain number (the list's key format while no database is open) and
// the text of code 3 without attribute bits, the only code sent.
QString expectedRow(const QByteArray& sent, const QDateTime& at)
{
    const uint key = uchar(sent.at(0)) + 256u * uchar(sent.at(1)) + 65536u * uchar(sent.at(2));
    if (uchar(sent.at(3)) != 0 || uchar(sent.at(4)) != 3)
        return QStringLiteral("(no text written here for this event)");
    return QStringList{at.toString(QStringLiteral("yyyy.MM.dd HH:mm:ss.zzz")), QString::number(key),
                       QStringLiteral("Добавление ключа и проход во время сбора")}
        .join(QStringLiteral(" | "));
}

void events(bool atTop, benchsupport::Checks& checks)
{
    QZorvikWindow window;
    window.show();
    checks.verify(QTest::qWaitForWindowExposed(&window), "events: window exposed");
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
    // Every event in its row, the newest last or first; then as the action orders them.
    QStringList expected;
    for (int i = 0; i < count; ++i)
        expected << expectedRow(event(uint(i + 1)), base.addMSecs(i));
    QStringList reversed(expected.crbegin(), expected.crend());
    const QString what = QStringLiteral("events %1: ").arg(atTop ? "at the top" : "appended");
    checks.sameLines(what + "rows in the list (time, key, text)", rows(list), atTop ? reversed : expected);
    clock.restart();
    QAction* order = window.findChild<QAction*>("actionOrderEvents");
    order->trigger();
    QCoreApplication::processEvents();
    std::printf("  order action over %d rows: %lld ms\n", count, clock.elapsed());
    checks.sameLines(what + "rows after the order action", rows(list), order->isChecked() ? reversed : expected);
}

} // namespace

int main(int argc, char** argv)
{
    benchsupport::Arguments arguments(argc, argv,
        "usage: startup_bench [runs]\n"
        "Times the program's start to its window (median of runs, default 9), the window in process,\n"
        "and 10,000 live events in the events list.\n");
    const int runs = arguments.number("runs", 9, 1, 1000);
    arguments.done();
    benchsupport::Checks checks;

    // The user's settings and the shared runtime folder stay untouched.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", config.path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    programStart(runs, config.path(), checks);

    QApplication app(argc, argv);
    {
        QElapsedTimer clock;
        clock.start();
        QZorvikWindow window;
        const qint64 built = clock.elapsed();
        window.show();
        const bool exposed = QTest::qWaitForWindowExposed(&window);
        std::printf("window in process: built %lld ms, shown %lld ms\n", built, clock.elapsed());
        checks.verify(exposed, "window in process exposed");
    }
    events(false, checks);
    events(true, checks);
    return checks.finish();
}
