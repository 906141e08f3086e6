// Start-up and live-events figures:
//   startup_bench [runs]
// 1. time from starting the real program to its main window being shown
//    (with the start-up probe preloaded when the tests are built), median of runs;
// 2. the window built and shown in process;
// 3. 10,000 events arriving in the events list, appended and inserted at the
//    top: time per event and memory per row; then the order action on them.
//    The events are a panel's: every code and attribute the event texts know,
//    control events of both targets with every mode, unknown codes, key
//    numbers across the 24 bits, times that pass midnight and the new year.
// A start counts when the window came up without a box and the program ended
// well; the events list must hold every event in the order asked for, each
// row's time, key and text as written out here by hand for the bytes sent,
// and the lock and device labels must show the last state byte sent.
#include "benchsupport.h"
#include "qzorvikwindow.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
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

// The bounds of a program run, to its window and from there to its end (a
// start takes less than a tenth of a second): far from a loaded machine's
// first start, with its caches cold.
constexpr int WindowSeconds = 60;
constexpr int EndSeconds = 60;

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
        const auto left = [&] { return int(qMax<qint64>(0, WindowSeconds * 1000LL - clock.elapsed())); };
        while (left() > 0 && program.waitForReadyRead(left())) {
            out += program.readAllStandardOutput();
            if (out.contains("\nwindow ")) {
                shown = clock.elapsed();
                break;
            }
        }
        const QString step = QString("program start %1").arg(i + 1);
        if (shown < 0 && program.state() != QProcess::NotRunning) {
            checks.verify(false, step + ": did not end",
                          QString("no window within its bound of %1 s; killed").arg(WindowSeconds));
            program.kill();
            program.waitForFinished(EndSeconds * 1000);
        }
        const bool ended = benchsupport::waitForProcess(checks, step, program, EndSeconds);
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

// What a panel sends in a poll reply that carries an event (the record's 5 bytes
// and the state byte), with the events list's key and text for it written out
// here by hand: the key in decimal (the list's key format while no database is
// open), empty for key 0 and for the control events 38 and 39, whose key bytes
// hold a target and modes.
struct SentEvent {
    uchar bytes[6];
    const char* key;
    const char* text;
};

const SentEvent sentEvents[] = {
    // Code 0: by a key, or by the button when the key bytes are 0 (whatever the attributes).
    {{0x01, 0x00, 0x00, 0x00, 0x00, 0x12}, "1", "Проход по ключу"},
    {{0x00, 0x00, 0x00, 0x00, 0x00, 0x12}, "", "Проход по кнопке"},
    {{0x00, 0x00, 0x00, 0x06, 0x00, 0x12}, "", "Проход по кнопке"},
    {{0x00, 0x00, 0x00, 0xFF, 0x00, 0x11}, "", "Проход по кнопке"},
    {{0x00, 0x01, 0x00, 0x00, 0x00, 0x12}, "256", "Проход по ключу"},
    {{0x00, 0x00, 0x01, 0x00, 0x00, 0x12}, "65536", "Проход по ключу"},
    {{0x34, 0x12, 0x00, 0x02, 0x00, 0x12}, "4660", "Проход по ключу (доп. считыватель)"},
    {{0xFF, 0xFF, 0xFF, 0x04, 0x00, 0x12}, "16777215", "Проход по ключу (эмуляции ключа)"},
    {{0xEE, 0xFF, 0xC0, 0x06, 0x00, 0x12}, "12648430", "Проход по ключу (доп. считыватель,эмуляции ключа)"},
    {{0xFF, 0xFF, 0x00, 0xF9, 0x00, 0x11}, "65535", "Проход по ключу"},
    {{0x01, 0x00, 0x80, 0xFF, 0x00, 0x12}, "8388609", "Проход по ключу (доп. считыватель,эмуляции ключа)"},
    // The other codes of the table, with and without attributes.
    {{0xFF, 0x00, 0x00, 0x00, 0x01, 0x12}, "255", "Проход с клавиатуры"},
    {{0x56, 0x34, 0x12, 0x02, 0x01, 0x12}, "1193046", "Проход с клавиатуры (доп. считыватель)"},
    {{0x00, 0x00, 0x00, 0x00, 0x02, 0x12}, "", "Проход с телефона"},
    {{0x00, 0x00, 0x80, 0x04, 0x02, 0x12}, "8388608", "Проход с телефона (эмуляции ключа)"},
    {{0xEF, 0xCD, 0xAB, 0x00, 0x03, 0x12}, "11259375", "Добавление ключа и проход во время сбора"},
    {{0x80, 0x96, 0x98, 0x06, 0x03, 0x12}, "10000000",
     "Добавление ключа и проход во время сбора (доп. считыватель,эмуляции ключа)"},
    {{0x7F, 0x96, 0x98, 0x00, 0x05, 0x11}, "9999999", "Отказ в доступе по ключу"},
    {{0xFE, 0x01, 0xFE, 0x02, 0x05, 0x11}, "16646654", "Отказ в доступе по ключу (доп. считыватель)"},
    {{0x00, 0x00, 0x00, 0x00, 0x06, 0x11}, "", "Отказ в доступе с клавиатуры"},
    {{0x39, 0x30, 0x00, 0x04, 0x06, 0x11}, "12345", "Отказ в доступе с клавиатуры (эмуляции ключа)"},
    {{0x00, 0x00, 0x00, 0x00, 0x07, 0x11}, "", "Отказ в доступе с телефона"},
    {{0x00, 0xFF, 0x00, 0x02, 0x07, 0x11}, "65280", "Отказ в доступе с телефона (доп. считыватель)"},
    {{0x80, 0x00, 0x7F, 0x00, 0x08, 0x11}, "8323200", "Отказ в доступе добавлении ключа во время сбора по переполнению"},
    {{0xFF, 0xFF, 0x7F, 0x06, 0x08, 0x11}, "8388607",
     "Отказ в доступе добавлении ключа во время сбора по переполнению (доп. считыватель,эмуляции ключа)"},
    {{0x00, 0x00, 0x00, 0x00, 0x0D, 0x11}, "", "Включение питания"},
    {{0x00, 0x00, 0x00, 0x00, 0x13, 0x14}, "", "Разблокировка по пожарному датчику"},
    {{0xFF, 0x00, 0xFF, 0x04, 0x13, 0x14}, "16711935", "Разблокировка по пожарному датчику (эмуляции ключа)"},
    {{0x00, 0x00, 0x00, 0x00, 0x14, 0x11}, "", "Сброс разблокировки по пожарному датчику"},
    {{0x00, 0x00, 0x00, 0x02, 0x14, 0x11}, "", "Сброс разблокировки по пожарному датчику (доп. считыватель)"},
    // Control events: target in bit 7 of byte 0, the modes set in bits 0-2; no key, no attributes.
    {{0x00, 0x00, 0x00, 0x00, 0x26, 0x11}, "", "Управление с компьютера; устройство: замок; установленный режим: "},
    {{0x01, 0x00, 0x00, 0x00, 0x26, 0x11}, "",
     "Управление с компьютера; устройство: замок; установленный режим: ожидание"},
    {{0x02, 0x00, 0x00, 0x00, 0x26, 0x12}, "",
     "Управление с компьютера; устройство: замок; установленный режим: открывание"},
    {{0x04, 0x00, 0x00, 0x06, 0x26, 0x14}, "",
     "Управление с компьютера; устройство: замок; установленный режим: разблокировка"},
    {{0x07, 0x00, 0x00, 0x00, 0x26, 0x11}, "",
     "Управление с компьютера; устройство: замок; установленный режим: ожидание,открывание,разблокировка"},
    {{0x80, 0x00, 0x00, 0x00, 0x26, 0x11}, "",
     "Управление с компьютера; устройство: доп. устройство; установленный режим: "},
    {{0x81, 0x00, 0x00, 0x00, 0x26, 0x11}, "",
     "Управление с компьютера; устройство: доп. устройство; установленный режим: выключено"},
    {{0x82, 0x00, 0x00, 0x00, 0x26, 0x21}, "",
     "Управление с компьютера; устройство: доп. устройство; установленный режим: импульс"},
    {{0x84, 0x34, 0x12, 0x00, 0x26, 0x41}, "",
     "Управление с компьютера; устройство: доп. устройство; установленный режим: включено"},
    {{0xF9, 0x00, 0x00, 0x00, 0x26, 0x11}, "",
     "Управление с компьютера; устройство: доп. устройство; установленный режим: выключено"},
    {{0x04, 0x00, 0x00, 0x00, 0x27, 0x14}, "",
     "Управление с телефона; устройство: замок; установленный режим: разблокировка"},
    {{0x05, 0x00, 0x00, 0x00, 0x27, 0x14}, "",
     "Управление с телефона; устройство: замок; установленный режим: ожидание,разблокировка"},
    {{0x7A, 0x00, 0x00, 0x00, 0x27, 0x12}, "",
     "Управление с телефона; устройство: замок; установленный режим: открывание"},
    {{0x86, 0xFF, 0xFF, 0x06, 0x27, 0x41}, "",
     "Управление с телефона; устройство: доп. устройство; установленный режим: импульс,включено"},
    {{0x87, 0x00, 0x00, 0x00, 0x27, 0x41}, "",
     "Управление с телефона; устройство: доп. устройство; установленный режим: выключено,импульс,включено"},
    // Codes the table does not hold, next to the ones it does and at the ends.
    {{0x01, 0x00, 0x00, 0x06, 0x2A, 0x11}, "1", "Неизвестное событие: 0x2a (доп. считыватель,эмуляции ключа)"},
    {{0x00, 0x00, 0x00, 0x00, 0x04, 0x11}, "", "Неизвестное событие: 0x4"},
    {{0x00, 0x00, 0x01, 0x00, 0x09, 0x11}, "65536", "Неизвестное событие: 0x9"},
    {{0x00, 0x00, 0x00, 0x00, 0x0C, 0x11}, "", "Неизвестное событие: 0xc"},
    {{0x00, 0x00, 0x00, 0x02, 0x0E, 0x11}, "", "Неизвестное событие: 0xe (доп. считыватель)"},
    {{0x00, 0x00, 0x00, 0x00, 0x10, 0x11}, "", "Неизвестное событие: 0x10"},
    {{0x00, 0x00, 0x00, 0x00, 0x12, 0x11}, "", "Неизвестное событие: 0x12"},
    {{0x00, 0x00, 0x00, 0x04, 0x15, 0x11}, "", "Неизвестное событие: 0x15 (эмуляции ключа)"},
    {{0x00, 0x00, 0x00, 0x00, 0x25, 0x11}, "", "Неизвестное событие: 0x25"},
    {{0x00, 0x00, 0x00, 0x00, 0x28, 0x11}, "", "Неизвестное событие: 0x28"},
    {{0xFF, 0xFF, 0xFF, 0x00, 0x80, 0x11}, "16777215", "Неизвестное событие: 0x80"},
    {{0x00, 0x00, 0x00, 0xF9, 0xFF, 0x11}, "", "Неизвестное событие: 0xff"},
};
const int sentEventCount = int(sizeof sentEvents / sizeof sentEvents[0]);

// The lock and device labels for a state byte (bits 0-2 and 4-6).
QString stateLabels(uchar state)
{
    const auto label = [](int value, const char* one, const char* two, const char* four) {
        return QString::fromUtf8(value == 1 ? one : value == 2 ? two : value == 4 ? four : "?");
    };
    return label(state & 7, "Ожидание", "Открывание", "Разблокировка") + " / "
           + label((state >> 4) & 7, "Выключено", "Импульс", "Включено");
}

// Event i of a run: the table in turn, i milliseconds after 2024.12.31 23:59:55
// local time, so that the run passes midnight and the new year.
const SentEvent& sentEvent(int i) { return sentEvents[i % sentEventCount]; }
QDateTime sentAt(int i) { return QDateTime(QDate(2024, 12, 31), QTime(23, 59, 55)).addMSecs(i); }

QString expectedRow(int i)
{
    const int ms = 55000 + i;       // into the minute 23:59 of the last day of 2024
    const QString time = ms < 60000
        ? QString::asprintf("2024.12.31 23:59:%02d.%03d", ms / 1000, ms % 1000)
        : QString::asprintf("2025.01.01 00:00:%02d.%03d", (ms - 60000) / 1000, ms % 1000);
    return QStringList{time, QString::fromUtf8(sentEvent(i).key), QString::fromUtf8(sentEvent(i).text)}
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
    QList<QByteArray> sent;
    for (int i = 0; i < count; ++i)
        sent << QByteArray(reinterpret_cast<const char*>(sentEvent(i).bytes), 6);
    const long before = residentKiB();
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < count; ++i) {
        QMetaObject::invokeMethod(&window, "onEvent", Q_ARG(QByteArray, sent.at(i)),
                                  Q_ARG(QDateTime, sentAt(i)));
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
        expected << expectedRow(i);
    QStringList reversed(expected.crbegin(), expected.crend());
    const QString what = QStringLiteral("events %1: ").arg(atTop ? "at the top" : "appended");
    checks.sameLines(what + "rows in the list (time, key, text)", rows(list), atTop ? reversed : expected);
    checks.sameText(what + "lock and device labels after the last event",
                 window.findChild<QLabel*>("lLock")->text() + " / " + window.findChild<QLabel*>("lDevice")->text(),
                 stateLabels(sentEvent(count - 1).bytes[5]));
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
