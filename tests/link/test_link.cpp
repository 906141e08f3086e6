// The panel link over the real QSerialPort on a pseudo-terminal, with the
// panel emulator at the other end.

#include <QElapsedTimer>
#include <QtTest>
#include <atomic>
#include <algorithm>
#include <ctime>
#include <memory>
#include <termios.h>

#include "linkfixture.h"
#include "myserialport.h"
#include "testsupport.h"

using testsupport::LinkFixture;
using testsupport::waitUntil;
using Fault = PanelEmulator::Fault;

struct Script {
    QList<QPair<int, Fault>> faults; // occurrence, fault
};
Q_DECLARE_METATYPE(Script)

namespace {

Script script(std::initializer_list<QPair<int, Fault>> faults)
{
    Script s;
    for (const auto& f : faults)
        s.faults.append(f);
    return s;
}

QString timeoutText(int got, int expected)
{
    return QString("Таймаут ожидания данных. Получено %1 байт из %2.").arg(got).arg(expected);
}

// A line that takes a set time to drain, as a real UART or USB adapter does;
// a pty drains at once. The sleep ends early on a signal, as a drain in the
// kernel does: a wedged adapter is one that would drain for seconds.
std::atomic<int> drainUs{0};
std::atomic<int> drains{0};
int slowDrain(int fd)
{
    ++drains;
    const int us = drainUs.load();
    struct timespec sleep = {us / 1000000, (us % 1000000) * 1000L};
    if (::nanosleep(&sleep, nullptr) != 0)
        return -1;
    return ::tcdrain(fd);
}
struct SlowLine {
    explicit SlowLine(int us)
    {
        drainUs = us;
        drains = 0;
        MySerialPort::setDrainFunction(&slowDrain);
    }
    ~SlowLine() { MySerialPort::setDrainFunction(nullptr); }
};

// A UART driver on the pty: the settings read back with PARENB kept, as a
// real UART keeps it (the pty's driver clears it), less the flags this
// driver drops under mark or under space parity.
std::atomic<unsigned> lostUnderMark{0};
std::atomic<unsigned> lostUnderSpace{0};
int lossyReadBack(int fd, termios* settings)
{
    if (::tcgetattr(fd, settings) != 0)
        return -1;
    if (settings->c_cflag & CMSPAR)
        settings->c_cflag |= PARENB;
    const bool mark = settings->c_cflag & PARODD;
    settings->c_cflag &= ~tcflag_t(mark ? lostUnderMark.load() : lostUnderSpace.load());
    return 0;
}
bool everySerial(int) { return true; }
struct LossyDriver {
    LossyDriver(unsigned underMark, unsigned underSpace, bool realDevice)
    {
        lostUnderMark = underMark;
        lostUnderSpace = underSpace;
        MySerialPort::setLineSettingsFunction(&lossyReadBack);
        if (realDevice)
            MySerialPort::setSerialDeviceTest(&everySerial);
    }
    ~LossyDriver()
    {
        MySerialPort::setLineSettingsFunction(nullptr);
        MySerialPort::setSerialDeviceTest(nullptr);
    }
};

} // namespace

class TestLink : public QObject
{
    Q_OBJECT

    std::unique_ptr<LinkFixture> f;

    void startLink()
    {
        QString why;
        QVERIFY2(f->start(&why), qPrintable(why));
    }
    // Polls get in the way of request counts and timing where a test looks at one packet.
    void pausePolls() { QVERIFY(f->pausePolls()); }

private slots:
    void init() { f = std::make_unique<LinkFixture>(); QVERIFY(f->emu.isOpen()); }
    void cleanup()
    {
        f.reset();
        MySerialPort::setWakeDescriptorFunction(nullptr);
    }

    void idlePolls()
    {
        startLink();
        QVERIFY(f->emu.waitForCommand(CmdPollEvents, 6, 5000));
        QVERIFY(f->waitForErrors(5));
        const auto polls = f->emu.requests(CmdPollEvents);
        for (int i = 0; i < polls.size(); ++i) {
            QCOMPARE(polls[i].bytes, QByteArray::fromHex("004300000068"));
            if (i > 0) {
                const qint64 gap = polls[i].ms - polls[i - 1].ms;
                QVERIFY2(gap > 200 && gap < 320, qPrintable(QString("poll interval %1 ms").arg(gap)));
            }
        }
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(f->events[i].data, QByteArray(1, char(PanelEmulator::DefaultState)));
            QCOMPARE(int(f->errors[i].error), int(LinkNoError));
            QCOMPARE(f->errors[i].text, QString());
        }
    }

    // What the first poll gets decides the parameter of the poll after it.
    void acknowledge_data()
    {
        QTest::addColumn<bool>("withEvent");
        QTest::addColumn<Script>("faults");
        QTest::addColumn<int>("pollsUsed");
        QTest::addColumn<QByteArray>("eventData");  // of the first poll, when it succeeded
        QTest::addColumn<int>("nextParameter");

        const QByteArray record = QByteArray::fromHex("341200020011");
        QTest::newRow("N=6 event") << true << Script() << 1 << record << 0xFF;
        QTest::newRow("N=1 state") << false << Script() << 1 << QByteArray::fromHex("11") << 0x00;
        QTest::newRow("N=0 empty") << false << script({{1, PanelEmulator::status(0)}}) << 1 << QByteArray() << 0xFF;
        QTest::newRow("silence x3") << false
                                    << script({{1, PanelEmulator::silence()}, {2, PanelEmulator::silence()},
                                               {3, PanelEmulator::silence()}})
                                    << 3 << QByteArray() << 0x00;
        QTest::newRow("refusal x3") << false
                                    << script({{1, PanelEmulator::status(9)}, {2, PanelEmulator::status(9)},
                                               {3, PanelEmulator::status(9)}})
                                    << 3 << QByteArray() << 0x00;
    }
    void acknowledge()
    {
        QFETCH(bool, withEvent);
        QFETCH(Script, faults);
        QFETCH(int, pollsUsed);
        QFETCH(QByteArray, eventData);
        QFETCH(int, nextParameter);

        if (withEvent)
            f->emu.pushEvent(QByteArray::fromHex("3412000200"));
        for (const auto& fault : faults.faults)
            f->emu.addFault(CmdPollEvents, fault.first, fault.second);
        startLink();
        QVERIFY(f->emu.waitForCommand(CmdPollEvents, pollsUsed + 1, 8000));
        const auto polls = f->emu.requests(CmdPollEvents);
        QCOMPARE(int(uchar(polls[pollsUsed].bytes[PanelFrame::parameter])), nextParameter);
        for (int i = 0; i < pollsUsed; ++i)
            QCOMPARE(int(uchar(polls[i].bytes[PanelFrame::parameter])), 0);
        QVERIFY(f->waitForErrors(1));
        if (pollsUsed == 1) {
            QVERIFY(f->waitForEvents(1));
            QCOMPARE(f->events[0].data, eventData);
        } else {
            // A failed poll emits no event.
            QVERIFY(f->events.isEmpty());
        }
    }

    void retries_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<Script>("faults");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("replyStatus");
        QTest::addColumn<int>("minMs");
        QTest::addColumn<int>("maxMs");

        const QByteArray oneApartment = withNumber(0, QByteArray(1, 1));
        QTest::newRow("silence x3") << int(CmdGetVersion) << QByteArray() << script({{0, PanelEmulator::silence()}})
                                    << int(LinkTimeout) << timeoutText(0, 6) << 3 << -1 << 3000 << 4500;
        QTest::newRow("3 bytes x3") << int(CmdGetVersion) << QByteArray() << script({{0, PanelEmulator::shortReply(3)}})
                                    << int(LinkTimeout) << timeoutText(3, 6) << 3 << -1 << 3000 << 4500;
        QTest::newRow("N=4 with 2 data bytes")
            << int(CmdReadApartments) << oneApartment << script({{0, PanelEmulator::shortReply(8)}})
            << int(LinkTimeout) << timeoutText(8, 11) << 3 << -1 << 3000 << 4500;
        QTest::newRow("bad header crc, then good")
            << int(CmdGetVersion) << QByteArray() << script({{1, PanelEmulator::badHeaderCrc()}})
            << int(LinkNoError) << QString() << 2 << 0 << 0 << 400;
        QTest::newRow("bad data crc x3") << int(CmdGetVersion) << QByteArray() << script({{0, PanelEmulator::badDataCrc()}})
                                         << int(LinkDataCrcError) << QString("Неверная контрольная сумма пакета данных.")
                                         << 3 << -1 << 0 << 600;
        QTest::newRow("bad header crc x3")
            << int(CmdGetVersion) << QByteArray() << script({{0, PanelEmulator::badHeaderCrc()}})
            << int(LinkHeaderCrcError) << QString("Неверная контрольная сумма пакета команды.") << 3 << -1 << 0 << 600;
        QTest::newRow("status 9 x3") << int(CmdGetVersion) << QByteArray() << script({{0, PanelEmulator::status(9)}})
                                     << int(LinkNoError) << QString() << 3 << 9 << 0 << 600;
        QTest::newRow("refusal, refusal, silence")
            << int(CmdGetVersion) << QByteArray()
            << script({{1, PanelEmulator::status(9)}, {2, PanelEmulator::status(9)}, {3, PanelEmulator::silence()}})
            << int(LinkTimeout) << timeoutText(0, 6) << 3 << -1 << 1000 << 2000;
        QTest::newRow("reply at 200 ms") << int(CmdGetVersion) << QByteArray() << script({{1, PanelEmulator::delay(200)}})
                                         << int(LinkNoError) << QString() << 1 << 0 << 200 << 700;
        QTest::newRow("first reply at 1200 ms")
            << int(CmdGetVersion) << QByteArray() << script({{1, PanelEmulator::delay(1200)}})
            << int(LinkNoError) << QString() << 2 << 0 << 1000 << 2500;
        QTest::newRow("surplus bytes stay at the end")
            << int(CmdGetVersion) << QByteArray() << script({{1, PanelEmulator::surplus(3)}})
            << int(LinkNoError) << QString() << 1 << 0 << 0 << 400;
    }
    void retries()
    {
        QFETCH(int, command);
        QFETCH(QByteArray, data);
        QFETCH(Script, faults);
        QFETCH(int, error);
        QFETCH(QString, text);
        QFETCH(int, requests);
        QFETCH(int, replyStatus);
        QFETCH(int, minMs);
        QFETCH(int, maxMs);

        startLink();
        pausePolls();
        for (const auto& fault : faults.faults)
            f->emu.addFault(uchar(command), fault.first, fault.second);
        QElapsedTimer timer;
        timer.start();
        f->send(uchar(command), 0, data);
        QVERIFY(f->waitForReplies(1, 10000));
        const qint64 took = timer.elapsed();
        QCOMPARE(int(f->replies[0].error), error);
        QCOMPARE(f->replies[0].text, text);
        QCOMPARE(f->emu.requests(uchar(command)).size(), requests);
        if (replyStatus >= 0)
            QCOMPARE(int(uchar(f->replies[0].data[PanelFrame::status])), replyStatus);
        QVERIFY2(took >= minMs && took <= maxMs, qPrintable(QString("took %1 ms").arg(took)));
        // errorEvent carries the same result.
        QVERIFY(!f->errors.isEmpty());
        QCOMPARE(int(f->errors.last().error), error);
    }

    void surplusKeptAndDiscardedNextTime()
    {
        startLink();
        pausePolls();
        f->emu.addFault(CmdGetVersion, 1, PanelEmulator::surplus(3));
        f->send(CmdGetVersion);
        f->send(CmdGetVersion);
        QVERIFY(f->waitForReplies(2));
        // The first reply may carry the surplus; the second is clean.
        QVERIFY(f->replies[0].data.size() >= 9);
        QCOMPARE(f->replies[1].data.size(), 9);
        QVERIFY(frameValid(f->replies[1].data));
    }

    // Only byte 0 is drained, before the parity changes, and the drain runs
    // inside the 2t wait after it: byte 1 follows byte 0 after max(2t, drain)
    // and the 1 ms pause, not after their sum.
    void drainInsideWait_data()
    {
        QTest::addColumn<int>("drainUs");
        QTest::addColumn<double>("gapMs");
        QTest::newRow("no drain") << 0 << 3.0;
        QTest::newRow("drain = 2t") << 2000 << 3.0;
        QTest::newRow("drain > 2t") << 8000 << 9.0;
        // Cut short at the byte's line time plus the margin (10.19 ms), then the 1 ms pause.
        QTest::newRow("wedged adapter") << 5000000 << 11.2;
    }
    void drainInsideWait()
    {
        QFETCH(int, drainUs);
        QFETCH(double, gapMs);
        startLink();
        pausePolls();
        SlowLine line(drainUs);
        const int count = 15;
        for (int i = 0; i < count; ++i)
            f->send(CmdGetVersion);
        QVERIFY(f->waitForReplies(count));
        QCOMPARE(drains.load(), count);
        QVector<double> gaps;
        for (const auto& r : f->emu.requests(CmdGetVersion)) {
            QCOMPARE(r.byteUs.size(), 6);
            gaps.append((r.byteUs[1] - r.byteUs[0]) / 1000.0);
        }
        QCOMPARE(gaps.size(), count);
        std::sort(gaps.begin(), gaps.end());
        const double median = gaps[count / 2];
        QString all;
        for (double g : gaps)
            all += QString::number(g, 'f', 2) + " ";
        // A drain added to the wait instead of run inside it shows as 2 ms more at
        // least ("drain = 2t"); a loaded machine wakes the link up to a millisecond late.
        QVERIFY2(median >= gapMs - 0.3 && median < gapMs + 1.5, qPrintable(QString("median %1 ms: %2").arg(median).arg(all)));
        for (const auto& r : f->replies)
            QCOMPARE(int(r.error), int(LinkNoError));
    }

    // CmdClearMemory waits up to 8000 ms; any other command 1000 ms.
    void clearMemoryTimeout()
    {
        startLink();
        pausePolls();
        f->emu.addFault(CmdClearMemory, 1, PanelEmulator::delay(2500));
        f->send(CmdClearMemory);
        QVERIFY(f->waitForReplies(1, 10000));
        QCOMPARE(int(f->replies[0].error), int(LinkNoError));
        QCOMPARE(f->emu.requests(CmdClearMemory).size(), 1);

        f->emu.addFault(CmdGetVersion, 1, PanelEmulator::delay(1500));
        f->send(CmdGetVersion);
        QVERIFY(f->waitForReplies(2, 10000));
        QCOMPARE(f->emu.requests(CmdGetVersion).size(), 2);
    }

    void parity()
    {
        startLink();
        f->send(CmdWriteSettings, 0, QByteArray(36, 1));
        QVERIFY(f->waitForReplies(1));
        QVERIFY(f->emu.waitForCommand(CmdPollEvents, 6, 5000));
        // The emulator samples the mode when its thread wakes, so under load a
        // sample of byte 0 may come after the switch to space. What can never
        // be seen is mark on a later byte, and most frames show mark first.
        int checked = 0;
        int markFirst = 0;
        int wholeUnderMark = 0;
        for (const auto& r : f->emu.requests()) {
            if (r.firstByteParity == PanelEmulator::ParityUnknown)
                continue;
            QString modes;
            for (auto p : r.byteParity)
                modes += QString::number(int(p));
            const QString why = QString("%1 %2").arg(QString(r.bytes.toHex()), modes);
            QVERIFY2(r.firstByteParity == PanelEmulator::ParityMark || r.firstByteParity == PanelEmulator::ParitySpace,
                     qPrintable(why));
            if (r.firstByteParity == PanelEmulator::ParityMark)
                ++markFirst;
            // A sample taken just before a read that found the whole frame
            // shows mark on every byte. A link that never switched to space
            // would show it on every frame; kept to a minority below.
            if (std::all_of(r.byteParity.begin(), r.byteParity.end(),
                            [](PanelEmulator::Parity p) { return p == PanelEmulator::ParityMark; })) {
                ++wholeUnderMark;
                ++checked;
                continue;
            }
            for (int i = 1; i < r.byteParity.size(); ++i)
                QVERIFY2(r.byteParity[i] == PanelEmulator::ParitySpace || r.byteParity[i] == PanelEmulator::ParityUnknown,
                         qPrintable(why));
            ++checked;
        }
        QVERIFY2(wholeUnderMark * 2 < checked || !checked,
                 qPrintable(QString("every byte under mark in %1 of %2 frames").arg(wholeUnderMark).arg(checked)));
        QVERIFY2(!checked || markFirst * 2 >= checked,
                 qPrintable(QString("byte 0 under mark in %1 of %2 frames").arg(markFirst).arg(checked)));
        if (!checked)
            QSKIP("this pseudo-terminal does not show the parity mode");
    }

    void fifoOrder()
    {
        startLink();
        pausePolls();
        // Connected before sending: once sent, the worker may delete a packet at any moment.
        QList<QPacket*> packets = {f->prepare(CmdReadSettings), f->prepare(CmdGetVersion),
                                   f->prepare(CmdReadFirmware, 0, withNumber(5))};
        for (QPacket* p : packets)
            connect(p, &QObject::destroyed, f.get(), [this] { f->order.append("destroyed"); }, Qt::QueuedConnection);
        for (QPacket* p : packets)
            f->sendPrepared(p);
        QVERIFY(f->waitForReplies(3));
        QVERIFY(waitUntil([&] { return f->order.count("destroyed") == 3; }));
        const auto requests = f->emu.requests();
        QCOMPARE(requests.size(), 3);
        QCOMPARE(int(uchar(requests[0].bytes[1])), int(CmdReadSettings));
        QCOMPARE(int(uchar(requests[1].bytes[1])), int(CmdGetVersion));
        QCOMPARE(int(uchar(requests[2].bytes[1])), int(CmdReadFirmware));
        QCOMPARE(f->replies[0].data.size(), 36 + 7);
        QCOMPARE(f->replies[1].data.size(), 2 + 7);
        QCOMPARE(f->replies[2].data.size(), 64 + 7);
        // Polls were paused, so every errorEvent belongs to a packet.
        const QStringList expected = {"error", "reply", "destroyed", "error", "reply", "destroyed",
                                      "error", "reply", "destroyed"};
        QCOMPARE(f->order, expected);
    }

    // A pause asked for while a poll is on the line stops polling after it.
    void pauseDuringPoll()
    {
        f->emu.addFault(CmdPollEvents, 0, PanelEmulator::delay(300));
        startLink();
        QVERIFY(f->emu.waitForCommand(CmdPollEvents, 1, 3000));
        emit f->thread.startEvents(false);
        QTest::qWait(900);
        QCOMPARE(f->emu.requests(CmdPollEvents).size(), 1);
        QVERIFY(f->waitForEvents(1)); // the poll in flight still completes
        f->emu.clearFaults();
        emit f->thread.startEvents(true);
        QVERIFY(f->emu.waitForCommand(CmdPollEvents, 2, 1000));
        QCOMPARE(int(uchar(f->emu.requests(CmdPollEvents)[1].bytes[PanelFrame::parameter])), 0);
    }

    // A panel dialog pauses polling for its whole operation; an acknowledgement
    // that was due when the pause began goes out with the first poll after it.
    void resumeKeepsAcknowledge_data()
    {
        QTest::addColumn<bool>("withEvent");
        QTest::addColumn<bool>("pauseInFlight"); // the pause comes while the delivering poll is on the line
        QTest::addColumn<int>("nextParameter");
        QTest::newRow("event, pause after the poll") << true << false << 0xFF;
        QTest::newRow("event, pause during the poll") << true << true << 0xFF;
        QTest::newRow("state only, pause after the poll") << false << false << 0x00;
    }
    void resumeKeepsAcknowledge()
    {
        QFETCH(bool, withEvent);
        QFETCH(bool, pauseInFlight);
        QFETCH(int, nextParameter);

        if (withEvent)
            f->emu.pushEvent(QByteArray::fromHex("3412000200"));
        if (pauseInFlight)
            f->emu.addFault(CmdPollEvents, 1, PanelEmulator::delay(300));
        startLink();
        if (pauseInFlight) {
            QVERIFY(f->emu.waitForCommand(CmdPollEvents, 1, 3000));
            emit f->thread.startEvents(false);
        } else {
            // Paused in the link thread as the first poll reports, well before a second one.
            auto paused = std::make_shared<std::atomic<bool>>(false);
            QSerialPortThread* thread = &f->thread;
            connect(f->thread.port, &MySerialPort::event, f->thread.port, [paused, thread] {
                if (!paused->exchange(true))
                    emit thread->startEvents(false);
            }, Qt::DirectConnection);
        }
        QVERIFY(f->waitForEvents(1));
        QTest::qWait(300);
        QCOMPARE(f->emu.requests(CmdPollEvents).size(), 1);
        emit f->thread.startEvents(true);
        QVERIFY(f->emu.waitForCommand(CmdPollEvents, 2, 2000));
        QCOMPARE(int(uchar(f->emu.requests(CmdPollEvents)[1].bytes[PanelFrame::parameter])), nextParameter);
        // The poll after the acknowledgement gets the state alone.
        QVERIFY(f->waitForEvents(2));
        int reported = 0;
        for (const auto& e : f->events)
            if (e.data.size() == 6)
                ++reported;
        QCOMPARE(reported, withEvent ? 1 : 0);
        QCOMPARE(f->emu.pendingEvents(), 0);
    }

    // A line that brings nothing: an unplugged adapter, whose line hangs up
    // under a running link, or a panel that stopped answering. The link goes
    // on failing its polls, waits for their late replies and still stops at
    // once, but it sleeps through each wait: a wait for data on a hung-up
    // line returns at once, and a loop of 1 ms waits wakes about a thousand
    // times a second either way. Counted as the link thread's wake-ups, which
    // load does not add to, rather than as a CPU share.
    void quietLine_data()
    {
        QTest::addColumn<bool>("hangUp");
        QTest::newRow("hung up") << true;
        QTest::newRow("silent panel") << false;
    }
    void quietLine()
    {
        QFETCH(bool, hangUp);
        startLink();
        QVERIFY(f->waitForErrors(1));
        const int before = f->errors.size();
        if (hangUp) {
            f->emu.hangUp();
            QVERIFY(!f->emu.isOpen());
        } else {
            f->emu.setSilent(true);
        }
        QElapsedTimer timer;
        timer.start();
        const qint64 wakeupsBefore = testsupport::threadWakeups("QSerialPortThread");
        const double cpuBefore = testsupport::threadCpuSeconds("QSerialPortThread");
        int timedOut = -1;
        QVERIFY2(waitUntil([&] {
            for (int i = before; i < f->errors.size() && timedOut < 0; ++i)
                if (f->errors[i].error == LinkTimeout)
                    timedOut = i;
            return timedOut >= 0;
        }, 4000), qPrintable(QString("no time-out %1 ms after the line went quiet").arg(timer.elapsed())));
        const qint64 red = timer.elapsed();
        // Three attempts that each wait their 1000 ms.
        QVERIFY2(red >= 2900, qPrintable(QString("time-out after %1 ms").arg(red)));
        QCOMPARE(f->errors[timedOut].text, timeoutText(0, 6));
        // Then the wait for late replies to the poll, which sleeps as well,
        // and the next poll's attempts.
        QTest::qWait(2500);
        const double perSecond = (testsupport::threadWakeups("QSerialPortThread") - wakeupsBefore)
            / (timer.elapsed() / 1000.0);
        QVERIFY2(perSecond < 100, qPrintable(QString("the link thread woke %1 times a second").arg(perSecond, 0, 'f', 0)));
        // A loop that never sleeps makes no wake-ups: its CPU time shows it
        // (a quiet link uses next to none, a spinning one most of a core).
        const double cpuShare = (testsupport::threadCpuSeconds("QSerialPortThread") - cpuBefore)
            / (timer.elapsed() / 1000.0);
        QVERIFY2(cpuShare < 0.25, qPrintable(QString("the link thread used %1 % of a core").arg(100 * cpuShare, 0, 'f', 1)));
        // A stop, during a wait of either kind, still ends the link at once.
        QElapsedTimer stopTimer;
        stopTimer.start();
        f->thread.stop();
        QVERIFY2(stopTimer.elapsed() < 1000, qPrintable(QString("stop took %1 ms").arg(stopTimer.elapsed())));
        QVERIFY(!f->thread.isRunning());
    }

    // A cancel with nothing running ends the next transaction, here a poll.
    void cancelWhenIdle()
    {
        startLink();
        QVERIFY(f->waitForErrors(1));
        emit f->thread.cancel();
        QVERIFY(waitUntil([&] {
            for (const auto& e : f->errors)
                if (e.error == LinkCanceledByUser)
                    return true;
            return false;
        }, 3000));
        const int before = f->errors.size();
        QVERIFY(f->waitForErrors(before + 1));
        QCOMPARE(int(f->errors.last().error), int(LinkNoError));
        for (const auto& e : f->errors)
            if (e.error == LinkCanceledByUser)
                QCOMPARE(e.text, QString("Выполнение команды прервано пользователем."));
    }

    // Also with no descriptor to wake the wait, as in a process out of them.
    void stopDuringClearMemory_data()
    {
        QTest::addColumn<bool>("noWakeDescriptor");
        QTest::newRow("woken") << false;
        QTest::newRow("no wake descriptor") << true;
    }
    void stopDuringClearMemory()
    {
        QFETCH(bool, noWakeDescriptor);
        if (noWakeDescriptor)
            MySerialPort::setWakeDescriptorFunction([] { return -1; });
        startLink();
        f->emu.addFault(CmdClearMemory, 1, PanelEmulator::delay(6000));
        f->send(CmdClearMemory);
        QVERIFY(f->emu.waitForCommand(CmdClearMemory, 1, 3000));
        QTest::qWait(50);
        QElapsedTimer timer;
        timer.start();
        f->thread.stop();
        QVERIFY2(timer.elapsed() < 200, qPrintable(QString("stop took %1 ms").arg(timer.elapsed())));
        QVERIFY(!f->thread.isRunning());
        QVERIFY(f->thread.port == nullptr);
        QVERIFY(f->waitForReplies(1, 2000));
        QCOMPARE(int(f->replies[0].error), int(LinkClosedByUser));
        QCOMPARE(f->replies[0].text, QString("Соединение закрыто пользователем."));
        QCOMPARE(f->emu.requests(CmdClearMemory).size(), 1);
    }

    // A packet queued behind a poll that a stop cuts short is not written to
    // the panel, though its sender still hears LinkClosedByUser.
    void stopDuringPollSendsNoFurtherPacket()
    {
        f->emu.addFault(CmdPollEvents, 1, PanelEmulator::delay(3000));
        startLink();
        QVERIFY(f->emu.waitForCommand(CmdPollEvents, 1, 3000));
        QTest::qWait(50);
        f->send(CmdClearMemory);
        f->thread.stop();
        QVERIFY(f->waitForReplies(1, 2000));
        QCOMPARE(int(f->replies[0].error), int(LinkClosedByUser));
        QTest::qWait(100);
        QCOMPARE(f->emu.requests(CmdClearMemory).size(), 0);
    }

    void stopRightAfterStart()
    {
        startLink();
        f->thread.stop();
        QVERIFY(!f->thread.isRunning());
        QVERIFY(f->thread.port == nullptr);
        f->thread.stop(); // not running: returns at once
    }

    void restartOnSamePty()
    {
        startLink();
        QVERIFY(f->waitForEvents(1));
        f->thread.stop();
        const int polls = f->emu.requests(CmdPollEvents).size();
        startLink();
        QVERIFY(f->emu.waitForCommand(CmdPollEvents, polls + 2, 3000));
        f->send(CmdGetVersion);
        QVERIFY(f->waitForReplies(1));
        QCOMPARE(int(f->replies[0].error), int(LinkNoError));
    }

    // Requests still queued when the link stops are deleted and get no reply.
    void leftoversDeleted()
    {
        startLink();
        pausePolls();
        f->emu.addFault(CmdClearMemory, 1, PanelEmulator::delay(6000));
        f->send(CmdClearMemory);
        QVERIFY(f->emu.waitForCommand(CmdClearMemory, 1, 3000));
        int destroyed = 0;
        for (int i = 0; i < 3; ++i) {
            QPacket* p = f->send(CmdGetVersion);
            connect(p, &QObject::destroyed, f.get(), [&destroyed] { ++destroyed; }, Qt::QueuedConnection);
        }
        f->thread.stop();
        QVERIFY(waitUntil([&] { return destroyed == 3; }, 3000));
        QTest::qWait(100);
        QCOMPARE(f->replies.size(), 1);
        QCOMPARE(int(f->replies[0].error), int(LinkClosedByUser));
        QCOMPARE(f->emu.requests(CmdGetVersion).size(), 0);
    }

    void failedStart()
    {
        QSerialPort::SerialPortError error = QSerialPort::NoError;
        QString text;
        QVERIFY(!f->thread.start("/dev/zorvik-no-such-port", error, text));
        QCOMPARE(error, QSerialPort::DeviceNotFoundError);
        QVERIFY(!text.isEmpty());
        QVERIFY(!f->thread.isRunning());
        QVERIFY(f->thread.port == nullptr);
    }

    // A driver that drops the flags of mark or space parity fails the
    // connect with the port's name and the flag, and the port is closed
    // again. A pseudo-terminal is not checked: it carries no parity at all.
    void addressBitCheck_data()
    {
        QTest::addColumn<unsigned>("lostUnderMark");
        QTest::addColumn<unsigned>("lostUnderSpace");
        QTest::addColumn<bool>("realDevice");
        QTest::addColumn<QString>("reason"); // empty: the connect succeeds

        const QString text = QString::fromUtf8("Порт '%1' не поддерживает адресный бит панели: драйвер не принял "
                                               "четность %2 (флаг %3).");
        QTest::newRow("mark lost PARENB") << unsigned(PARENB) << 0u << true << text.arg("%1", "MARK", "PARENB");
        QTest::newRow("mark lost CMSPAR") << unsigned(CMSPAR) << 0u << true << text.arg("%1", "MARK", "CMSPAR");
        QTest::newRow("space lost CMSPAR") << 0u << unsigned(CMSPAR) << true << text.arg("%1", "SPACE", "CMSPAR");
        QTest::newRow("all fine") << 0u << 0u << true << QString();
        QTest::newRow("pty skipped") << unsigned(PARENB) << unsigned(PARENB | CMSPAR) << false << QString();
    }
    void addressBitCheck()
    {
        QFETCH(unsigned, lostUnderMark);
        QFETCH(unsigned, lostUnderSpace);
        QFETCH(bool, realDevice);
        QFETCH(QString, reason);

        {
            LossyDriver driver(lostUnderMark, lostUnderSpace, realDevice);
            QSerialPort::SerialPortError error = QSerialPort::NoError;
            QString text;
            const bool started = f->thread.start(f->emu.devicePath(), error, text);
            if (!reason.isEmpty()) {
                QVERIFY(!started);
                QCOMPARE(error, QSerialPort::UnsupportedOperationError);
                QCOMPARE(text, reason.arg(f->emu.devicePath()));
                QVERIFY(!f->thread.isRunning());
                QVERIFY(f->thread.port == nullptr);
                // Closed: the port opens again.
                QSerialPort again(f->emu.devicePath());
                QVERIFY2(again.open(QIODevice::ReadWrite), qPrintable(again.errorString()));
                again.close();
                QTest::qWait(50);
                QVERIFY(f->emu.requests().isEmpty());
            } else {
                QVERIFY2(started, qPrintable(text));
                QCOMPARE(error, QSerialPort::NoError);
            }
        }
        // The link works once started, and starts with mark parity.
        if (!f->thread.isRunning())
            startLink();
        f->send(CmdGetVersion);
        QVERIFY(f->waitForReplies(1));
        QCOMPARE(int(f->replies[0].error), int(LinkNoError));
    }

    void secondStartRefused()
    {
        startLink();
        QSerialPort::SerialPortError error = QSerialPort::NoError;
        QString text;
        QVERIFY(!f->thread.start(f->emu.devicePath(), error, text));
        QVERIFY(error != QSerialPort::NoError);
        QVERIFY(!text.isEmpty());
        QVERIFY(f->thread.isRunning());
        f->send(CmdGetVersion);
        QVERIFY(f->waitForReplies(1));
        QCOMPARE(int(f->replies[0].error), int(LinkNoError));
    }

    // Destroying the thread object while the link runs stops it first.
    void destroyWhileRunning()
    {
        auto thread = std::make_unique<QSerialPortThread>();
        QSerialPort::SerialPortError error;
        QString text;
        QVERIFY(thread->start(f->emu.devicePath(), error, text));
        QVERIFY(f->emu.waitForCommand(CmdPollEvents, 1, 3000));
        thread.reset();
        const int polls = f->emu.requests(CmdPollEvents).size();
        QTest::qWait(500);
        QCOMPARE(f->emu.requests(CmdPollEvents).size(), polls);
    }

    void settingsRecordMaskedInDump_data()
    {
        QTest::addColumn<int>("request");
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("masked");
        QTest::newRow("write settings") << int(CmdWriteSettings) << 36 << true;
        QTest::newRow("read settings") << int(CmdReadSettings) << 36 << true;
        QTest::newRow("write phones") << int(CmdWritePhones) << 36 << false;
        // The data CRC of a short record is no record byte.
        QTest::newRow("read settings, 10 bytes") << int(CmdReadSettings) << 10 << true;
        QTest::newRow("read settings, 25 bytes") << int(CmdReadSettings) << 25 << true;
        QTest::newRow("read settings, no data") << int(CmdReadSettings) << 0 << true;
    }
    void settingsRecordMaskedInDump()
    {
        QFETCH(int, request);
        QFETCH(int, length);
        QFETCH(bool, masked);
        QByteArray record(length, 0);
        for (int i = 0; i < length; ++i)
            record[i] = char(0xA0 + i % 16);
        const QByteArray frame = makeFrame(uchar(request), 0, 0, record);
        const QByteArray dump = MySerialPort::debugDump(frame, uchar(request));
        QCOMPARE(dump.size(), frame.size() * 2);
        for (int i = 0; i < frame.size(); ++i) {
            const int r = i - PanelFrame::data;
            const bool secret = masked && r < length && ((r >= 7 && r <= 18) || (r >= 20 && r <= 34));
            const QByteArray shown = dump.mid(2 * i, 2);
            if (secret)
                QCOMPARE(shown, QByteArray("**"));
            else
                QCOMPARE(shown, frame.mid(i, 1).toHex());
        }
    }
};

ZORVIK_TEST_GUILESS_MAIN(TestLink)
#include "test_link.moc"
