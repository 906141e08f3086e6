// Replies that come late, requests that are cancelled, panels that answer
// slowly: every request gets its own reply or fails, never another's. The
// real link on a pseudo-terminal with the panel emulator at the other end.

#include <QElapsedTimer>
#include <QMutex>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "exchange.h"
#include "linkfixture.h"
#include "myserialport.h"
#include "testsupport.h"

using testsupport::LinkFixture;
using testsupport::waitUntil;
using Fault = PanelEmulator::Fault;

namespace {

// One request: a firmware block (its reply is that block, unlike any other
// block's) or CmdClearMemory, what the panel does to each attempt, and how
// the request must end.
struct Step {
    uchar command = CmdReadFirmware;
    int block = 0;
    QList<Fault> attempts; // per attempt from the first; delay(0) = answered at once
    int error = LinkNoError;
};

// What the test does meanwhile.
enum Action {
    Nothing,
    CancelFirst,     // a cancel while the first request's reply is still 400 ms or 3 s away
    JunkAfterFirst,  // a stray byte every 500 ms from the first request's failure on
    CancelInWait,    // a cancel (and the next request) in the wait after the first request
    StopInWait       // a stop in the wait after the first request
};

struct Plan {
    QList<Step> steps;
    Action action = Nothing;
    int actionMs = 0;    // CancelFirst: after the first request reached the panel
    int dropped = 0;     // late replies the link writes to the debug output as dropped
};

} // namespace
Q_DECLARE_METATYPE(Plan)
Q_DECLARE_METATYPE(PanelEmulator::Fault)

namespace {

Step block(int number, QList<Fault> attempts = {}, int error = LinkNoError)
{
    Step s;
    s.block = number;
    s.attempts = attempts;
    s.error = error;
    return s;
}

Fault late(int ms) { return PanelEmulator::delay(ms); }
Fault lost() { return PanelEmulator::silence(); }

// Every block its own bytes.
QByteArray distinctFirmware()
{
    QByteArray image(PanelEmulator::FirmwareSize, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char((i / PanelEmulator::FirmwareBlockSize) * 7 + (i % PanelEmulator::FirmwareBlockSize) * 3);
    return image;
}

// The link's debug lines for late replies it dropped, while one lives.
QMutex lateMutex;
QStringList lateLines;
QtMessageHandler previousHandler = nullptr;
void recordLateLines(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (text.startsWith("late reply dropped")) {
        QMutexLocker lock(&lateMutex);
        lateLines << text;
    }
    if (previousHandler)
        previousHandler(type, context, text);
}
struct LateLines {
    LateLines()
    {
        QMutexLocker lock(&lateMutex);
        lateLines.clear();
        previousHandler = qInstallMessageHandler(recordLateLines);
    }
    ~LateLines() { qInstallMessageHandler(previousHandler); }
    QStringList lines() const
    {
        QMutexLocker lock(&lateMutex);
        return lateLines;
    }
};

// When the link has sent a request's attempts, by the emulator's clock.
QList<qint64> sentAt(const QList<PanelEmulator::Request>& log, const Step& step)
{
    QList<qint64> times;
    for (const auto& r : log) {
        if (uchar(r.bytes[PanelFrame::command]) != step.command)
            continue;
        if (step.command == CmdReadFirmware && frameData(r.bytes) != withNumber(step.block))
            continue;
        times.append(r.ms);
    }
    return times;
}

} // namespace

class TestLinkLate : public QObject
{
    Q_OBJECT

    std::unique_ptr<LinkFixture> f;

    void startLink()
    {
        QString why;
        QVERIFY2(f->start(&why), qPrintable(why));
    }

private slots:
    void init() { f = std::make_unique<LinkFixture>(); QVERIFY(f->emu.isOpen()); }
    void cleanup() { f.reset(); }

    // Requests queued one behind the other, as a dialog sends them. Within
    // the grace a late reply never reaches a later request: the link waits
    // for one frame per attempt that went out unanswered, or until the last
    // attempt's send time + its time-out + the grace.
    void ownReplies_data()
    {
        QTest::addColumn<Plan>("plan");

        for (int ms : {1050, 1300, 2500}) {
            Plan p;
            // The retry takes the first attempt's reply; its own comes after.
            p.steps = {block(300, {late(ms), late(ms)}), block(301, {late(500)}), block(302)};
            p.dropped = ms > 2015 ? 2 : 1; // at 2500 a third attempt went out and was answered at once
            QTest::newRow(qPrintable(QString("both attempts late by %1 ms").arg(ms))) << p;
        }
        {
            Plan p;
            p.steps = {block(300, {late(2500), late(2500), late(2500)}), block(301, {late(500)}), block(302)};
            p.dropped = 2;
            QTest::newRow("three attempts late by 2500 ms") << p;
        }
        {
            Plan p;
            const int delays[] = {1100, 1900, 1500, 1300, 1700, 1200, 1800, 1400};
            for (int i = 0; i < 4; ++i)
                p.steps.append(block(10 + i, {late(delays[2 * i]), late(delays[2 * i + 1]), late(1600)}));
            p.dropped = 4;
            QTest::newRow("every reply late, 1100-1900 ms") << p;
        }
        {
            Plan p;
            p.steps = {block(300, {lost(), lost(), lost()}, LinkTimeout), block(301, {late(500)}), block(302)};
            QTest::newRow("silent: nothing comes") << p;
        }
        {
            Plan p;
            p.steps = {block(300, {late(450)}, LinkCanceledByUser), block(301, {late(500)}), block(302)};
            p.action = CancelFirst;
            p.actionMs = 50;
            p.dropped = 1;
            QTest::newRow("cancel, reply 400 ms away") << p;
        }
        {
            Plan p;
            Step clear;
            clear.command = CmdClearMemory;
            clear.attempts = {late(3050)};
            clear.error = LinkCanceledByUser;
            p.steps = {clear, block(301, {late(500)}), block(302)};
            p.action = CancelFirst;
            p.actionMs = 50;
            p.dropped = 1;
            QTest::newRow("cancel, CmdClearMemory reply 3 s away") << p;
        }
        {
            Plan p;
            p.steps = {block(300, {lost(), lost(), lost()}, LinkTimeout), block(301), block(302)};
            p.action = JunkAfterFirst;
            QTest::newRow("junk every 500 ms after a time-out") << p;
        }
        {
            Plan p;
            // The cancel ends the next request, whose reply is then waited for.
            p.steps = {block(300, {lost(), lost(), lost()}, LinkTimeout), block(301, {late(300)}, LinkCanceledByUser),
                       block(302, {late(500)})};
            p.action = CancelInWait;
            p.dropped = 1;
            QTest::newRow("cancel during the wait") << p;
        }
        {
            Plan p;
            p.steps = {block(300, {lost(), lost(), lost()}, LinkTimeout)};
            p.action = StopInWait;
            QTest::newRow("stop during the wait") << p;
        }
    }
    void ownReplies()
    {
        QFETCH(Plan, plan);
        const QByteArray image = distinctFirmware();
        f->emu.setFirmware(image);
        startLink();
        QVERIFY(f->pausePolls());
        for (const Step& step : plan.steps)
            for (int i = 0; i < step.attempts.size(); ++i) {
                if (step.command == CmdReadFirmware)
                    f->emu.addBlockFault(step.command, step.block, i + 1, step.attempts[i]);
                else
                    f->emu.addFault(step.command, i + 1, step.attempts[i]);
            }
        LateLines late;
        auto sendStep = [&](const Step& step) {
            f->send(step.command, 0, step.command == CmdReadFirmware ? withNumber(step.block) : QByteArray());
        };
        const int queuedAtOnce = plan.action == CancelInWait || plan.action == StopInWait ? 1 : plan.steps.size();
        for (int i = 0; i < queuedAtOnce; ++i)
            sendStep(plan.steps[i]);

        QElapsedTimer actionTimer;
        qint64 cancelledMs = -1;
        if (plan.action == CancelFirst) {
            QVERIFY(f->emu.waitForRequests(1, 3000));
            QTest::qWait(plan.actionMs);
            actionTimer.start();
            emit f->thread.cancel();
            QVERIFY(f->waitForReplies(1, 3000));
            cancelledMs = actionTimer.elapsed();
        }
        QTimer junk;
        if (plan.action == JunkAfterFirst) {
            QVERIFY(f->waitForReplies(1, 6000));
            const Step next = plan.steps[1];
            connect(&junk, &QTimer::timeout, this, [&, next] {
                if (sentAt(f->emu.requests(), next).isEmpty())
                    f->emu.sendStray(QByteArray(1, char(0x55)));
            });
            f->emu.sendStray(QByteArray(1, char(0x55)));
            junk.start(500);
        }
        if (plan.action == CancelInWait || plan.action == StopInWait) {
            QVERIFY(f->waitForReplies(1, 6000));
            QTest::qWait(200);
            actionTimer.start();
            if (plan.action == StopInWait) {
                f->thread.stop();
                const qint64 took = actionTimer.elapsed();
                QVERIFY2(took < 200, qPrintable(QString("stop took %1 ms").arg(took)));
                QVERIFY(!f->thread.isRunning());
                QTest::qWait(100);
                QCOMPARE(f->replies.size(), 1);
                QCOMPARE(f->emu.requests().size(), 3);
                return;
            }
            emit f->thread.cancel();
            for (int i = 1; i < plan.steps.size(); ++i)
                sendStep(plan.steps[i]);
        }
        QVERIFY(f->waitForReplies(plan.steps.size(), 30000));
        junk.stop();
        if (cancelledMs >= 0)
            QVERIFY2(cancelledMs < 300, qPrintable(QString("the cancel took %1 ms").arg(cancelledMs)));

        for (int i = 0; i < plan.steps.size(); ++i) {
            const Step& step = plan.steps[i];
            const auto& reply = f->replies[i];
            const QString which = QString("request %1").arg(i + 1);
            QVERIFY2(reply.error == step.error,
                     qPrintable(QString("%1: error %2, text %3").arg(which).arg(int(reply.error)).arg(reply.text)));
            if (reply.error != LinkNoError)
                continue;
            const QByteArray own = step.command == CmdReadFirmware
                ? makeFrame(CmdReadFirmware, 0, 0, image.mid(step.block * PanelEmulator::FirmwareBlockSize,
                                                             PanelEmulator::FirmwareBlockSize))
                : makeFrame(step.command, 0, 0);
            QVERIFY2(reply.data == own, qPrintable(QString("%1 got %2").arg(which, QString(reply.data.toHex()))));
        }

        // A request after one that nothing answered goes out by the deadline,
        // and a cancel in the wait does not bring it forward.
        const auto log = f->emu.requests();
        if (plan.action == JunkAfterFirst || plan.action == CancelInWait) {
            const qint64 last = sentAt(log, plan.steps[0]).last();
            const qint64 next = sentAt(log, plan.steps[1]).first();
            const qint64 deadline = MySerialPort::replyTimeoutMs + LateReplies::graceMs;
            QVERIFY2(next - last >= deadline - 20 && next - last <= deadline + 150,
                     qPrintable(QString("next request %1 ms after the last attempt").arg(next - last)));
        }
        // The last request's late replies come after its result.
        waitUntil([&] { return late.lines().size() >= plan.dropped; }, 4000);
        QCOMPARE(late.lines().size(), plan.dropped);
    }

    // The frame scan of the wait: a frame split over reads, behind noise or
    // a header that leads nowhere is found; what makes no frame is not counted.
    void frameScan_data()
    {
        QTest::addColumn<int>("owed");
        QTest::addColumn<QList<QByteArray>>("reads");
        QTest::addColumn<int>("frames");

        const QByteArray version = makeFrame(CmdGetVersion, 0, 9, QByteArray::fromHex("0207"));
        const QByteArray refusal = makeFrame(CmdReadFirmware, StatusOutOfRange, 0);
        QByteArray badData = makeFrame(CmdReadFirmware, 0, 0, QByteArray(4, 'x'));
        badData[badData.size() - 1] = char(~uchar(badData.at(badData.size() - 1)));
        QTest::newRow("one frame, one read") << 1 << QList<QByteArray>{version} << 1;
        QTest::newRow("split byte by byte") << 1
                                            << [&] {
                                                   QList<QByteArray> bytes;
                                                   for (char c : version)
                                                       bytes << QByteArray(1, c);
                                                   return bytes;
                                               }()
                                            << 1;
        QTest::newRow("noise before it") << 1 << QList<QByteArray>{QByteArray::fromHex("5555ff"), version} << 1;
        QTest::newRow("a refusal is a frame") << 1 << QList<QByteArray>{refusal} << 1;
        QTest::newRow("bad data crc, then a frame") << 1 << QList<QByteArray>{badData, version} << 1;
        QTest::newRow("noise alone") << 1 << QList<QByteArray>{QByteArray(40, char(0x55))} << 0;
        QTest::newRow("half a frame") << 1 << QList<QByteArray>{version.left(7)} << 0;
        QTest::newRow("two owed, two in one read") << 2 << QList<QByteArray>{version + refusal} << 2;
        QTest::newRow("one owed, two come") << 1 << QList<QByteArray>{version + refusal} << 1;
    }
    void frameScan()
    {
        QFETCH(int, owed);
        QFETCH(QList<QByteArray>, reads);
        QFETCH(int, frames);
        Exchange x;
        x.sent = owed;
        x.timeoutMs = 1000;
        LateReplies late(x);
        int found = 0;
        for (const QByteArray& bytes : reads)
            found += late.take(bytes).size();
        QCOMPARE(found, frames);
        QCOMPARE(late.settled(), frames == owed);
    }

    // A poll that acknowledges is retried without acknowledging, and an event
    // the panel delivers again is not reported twice: every queued event is
    // reported exactly once, in order. Faults by poll, counted from the start:
    // the 1st poll delivers event 1, the 2nd acknowledges it and delivers 2,
    // the 3rd acknowledges 2.
    void eventsOnce_data()
    {
        QTest::addColumn<QList<int>>("occurrences");
        QTest::addColumn<QList<Fault>>("faults");

        QTest::newRow("acknowledging poll answered 1300 ms late") << QList<int>{3} << QList<Fault>{late(1300)};
        QTest::newRow("acknowledging poll answered 2500 ms late") << QList<int>{3} << QList<Fault>{late(2500)};
        QTest::newRow("acknowledgement taken, its reply lost")
            << QList<int>{3} << QList<Fault>{PanelEmulator::shortReply(0)};
        // The retry brings the head event again.
        QTest::newRow("acknowledging poll lost") << QList<int>{3} << QList<Fault>{lost()};
        QTest::newRow("acknowledging poll and its retry lost") << QList<int>{3, 4} << QList<Fault>{lost(), lost()};
        // The next poll brings it again.
        QTest::newRow("acknowledging poll failed") << QList<int>{3, 4, 5} << QList<Fault>{lost(), lost(), lost()};
        QTest::newRow("every poll answered 1100 ms late") << QList<int>{0} << QList<Fault>{late(1100)};
    }
    void eventsOnce()
    {
        QFETCH(QList<int>, occurrences);
        QFETCH(QList<Fault>, faults);

        QList<QByteArray> queued;
        for (int i = 0; i < 4; ++i) {
            queued << QByteArray::fromHex("3412000a") + char(i + 1);
            f->emu.pushEvent(queued.last());
        }
        for (int i = 0; i < faults.size(); ++i)
            f->emu.addFault(CmdPollEvents, occurrences[i], faults[i]);
        startLink();
        QVERIFY(waitUntil([&] { return f->emu.pendingEvents() == 0; }, 40000));
        // Polls after the last acknowledgement report the state alone.
        const int polls = f->emu.requests(CmdPollEvents).size();
        QVERIFY(f->emu.waitForCommand(CmdPollEvents, polls + 2, 8000));
        QTest::qWait(50);

        QList<QByteArray> reported;
        for (const auto& e : f->events) {
            QVERIFY(!e.data.isEmpty());
            QCOMPARE(int(uchar(e.data.back())), int(PanelEmulator::DefaultState));
            if (e.data.size() > 1)
                reported << e.data.left(e.data.size() - 1);
        }
        QCOMPARE(reported, queued);
    }
};

ZORVIK_TEST_GUILESS_MAIN(TestLinkLate)
#include "test_link_late.moc"
