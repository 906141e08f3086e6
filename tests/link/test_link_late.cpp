// Replies that come late, requests that are cancelled, panels that answer
// slowly: every request gets its own reply or fails, never another's. The
// real link on a pseudo-terminal with the panel emulator at the other end.

#include <QDateTime>
#include <QElapsedTimer>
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

// One request: a firmware block or a page of apartments (its reply is that
// block or page, unlike any other's), a page of apartments written, or
// CmdClearMemory, what the panel does to each attempt, and how the request
// must end.
struct Step {
    uchar command = CmdReadFirmware;
    int block = 0;                 // the firmware block, or the page's first slot
    QList<Fault> attempts; // per attempt from the first; delay(0) = answered at once
    int error = LinkNoError;
    QList<Fault> also;      // more faults on one attempt
    int alsoOn = 1;         // that attempt, from 1; 0: every attempt
    int status = StatusOk;  // the status of the reply it ends with (a refusal has no data)
    int answerCommand = -1; // >= 0: the command byte the panel answers with
    QString text;           // not empty: the text it must end with
};

// What the test does meanwhile.
enum Action {
    Nothing,
    CancelFirst,     // a cancel while the first request's reply is still 400 ms or 3 s away
    JunkAfterFirst,  // a stray byte every 500 ms from the first request's failure on
    CancelInWait,    // a cancel (and the next request) in the wait after the first request
    StopInWait,      // a stop in the wait after the first request
    TailInThird,     // the rest of the first attempt's cut reply, while the third attempt waits
    SpoiledInSecond, // a copy of the first request's reply, spoiled in its data, while its second attempt waits
    StrayInWait      // the stray bytes on the line once the first request has its result
};

struct Plan {
    QList<Step> steps;
    bool busy = false;   // the panel answers its queue in order (PanelEmulator::setBusy)
    Action action = Nothing;
    int actionMs = 0;    // CancelFirst: after the first request reached the panel
    int dropped = 0;     // late replies the link drops; -1: one per attempt of the first request beyond one
    int nextWithinMs = 0; // > 0: the second request goes out this soon after the first one's last attempt
    int costWithinMs = 0; // > 0: the second request goes out this soon after the first one's first attempt
    int maxAttempts = 0;  // > 0: the first request goes out this often at most
    int exactAttempts = 0; // > 0: the first request goes out exactly this often
    // The second request goes out only at the deadline of the first one's
    // wait: a time-out and the grace after its last attempt, or after the
    // last reply that came for it, if later.
    bool waits = false;
    bool noWakeDescriptor = false; // the link gets no descriptor to wake its waits
    QByteArray stray;              // StrayInWait
    int innerFrameAt = -1; // >= 0: firmware block 300 holds a whole reply to its read-out from this data byte on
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

// A page of apartments, 15 records from the first slot.
Step page(int first, QList<Fault> attempts = {})
{
    Step s = block(first, attempts);
    s.command = CmdReadApartments;
    return s;
}
const int PageRecords = 15;

// A page of apartments written, 15 records from the first slot.
Step writePage(int first, QList<Fault> attempts = {})
{
    Step s = block(first, attempts);
    s.command = CmdWriteApartments;
    return s;
}

QByteArray requestData(const Step& step)
{
    if (step.command == CmdReadFirmware)
        return withNumber(step.block);
    if (step.command == CmdReadApartments)
        return withNumber(step.block, QByteArray(1, char(PageRecords)));
    if (step.command == CmdWriteApartments) {
        QByteArray records;
        for (int i = 0; i < PageRecords * PanelEmulator::ApartmentSize; ++i)
            records.append(char(step.block + i));
        return withNumber(step.block, records);
    }
    return QByteArray();
}

Fault late(int ms) { return PanelEmulator::delay(ms); }
Fault lost() { return PanelEmulator::silence(); }

// Where the first reply of the header CRC row is cut: a firmware block's
// reply is 71 bytes, of which the first 20 come alone.
const int CutAt = 20;

// Every block, and every apartment record, its own bytes.
QByteArray distinctBytes(int size, int blockSize)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i / blockSize) * 7 + (i % blockSize) * 3);
    return bytes;
}

// The reply that belongs to a step's request.
QByteArray panelReply(const Step& step, const PanelEmulator& emu)
{
    if (step.status != StatusOk)
        return makeFrame(step.command, uchar(step.status), 0);
    if (step.command == CmdReadFirmware)
        return makeFrame(CmdReadFirmware, 0, 0,
                         emu.firmware().mid(step.block * PanelEmulator::FirmwareBlockSize,
                                            PanelEmulator::FirmwareBlockSize));
    if (step.command == CmdReadApartments)
        return makeFrame(CmdReadApartments, 0, 0,
                         emu.apartments().mid(step.block * PanelEmulator::ApartmentSize,
                                              PageRecords * PanelEmulator::ApartmentSize));
    return makeFrame(step.command, 0, 0);
}

QByteArray ownReply(const Step& step, const PanelEmulator& emu)
{
    QByteArray reply = panelReply(step, emu);
    if (step.answerCommand >= 0) {
        reply[PanelFrame::command] = char(step.answerCommand);
        appendCrc8(reinterpret_cast<uchar*>(reply.data()), 5);
    }
    return reply;
}

// Noise as a line brings it ahead of a reply: one byte (a glitch, which a
// UART reads as 0x00, as it reads a break); six that begin as the reply does
// (address 0, the command) but fail their header CRC and name a length they
// do not have; eight whose header CRC holds, from no panel (address 0x55)
// and with a length that would swallow the reply behind them; twenty random
// bytes.
QByteArray noiseOf(int size, uchar command)
{
    if (size == 1)
        return QByteArray(1, '\0');
    quint32 seed = 0x2545F491u;
    auto random = [&seed](QByteArray& bytes, int upTo) {
        while (bytes.size() < upTo) {
            seed = seed * 1103515245u + 12345u;
            bytes.append(char(seed >> 16));
        }
    };
    QByteArray noise;
    if (size == 6 || size == 8) {
        noise = QByteArray::fromHex(size == 6 ? "0000133fff" : "55000000c8");
        noise[PanelFrame::command] = char(command);
    } else {
        random(noise, 5);
    }
    const uchar crc = crc8(reinterpret_cast<const uchar*>(noise.constData()), 5);
    noise.append(char(size == 8 ? crc : uchar(~crc)));
    random(noise, size);
    return noise;
}

// Two glitch bytes (a transmitter switching on or off) that make, with the
// first bytes of a reply (address 0, the command, status 0, parameter 0), a
// whole frame of six bytes: its header CRC holds over them.
QByteArray glitchPair(uchar command)
{
    for (int first = 0xFF; first > 0; --first)
        for (int second = 0; second < 256; ++second) {
            const uchar header[5] = {uchar(first), uchar(second), 0, command, 0};
            if (crc8(header, 5) == 0)
                return QByteArray(reinterpret_cast<const char*>(header), 2);
        }
    return QByteArray();
}

// What a line brings that makes a whole frame with the first bytes of a
// reply to command (status 0, parameter 0) or ahead of it: a glitch pair,
// runs of zero bytes (a line break; six of them are a frame of command 0),
// another command's frame.
struct LineFrame {
    QString name;
    QByteArray bytes;
};
QList<LineFrame> lineFrames(uchar command)
{
    QList<LineFrame> frames = {{"a glitch pair", glitchPair(command)}};
    for (int zeros : {5, 6, 12, 600})
        frames.append({QString("%1 zero bytes").arg(zeros), QByteArray(zeros, '\0')});
    frames.append({"another command's frame", makeFrame(CmdGetVersion, 0, 0)});
    return frames;
}

// Whole frames of another command that may stand on the line: a version
// reply without data and one with its data.
QList<LineFrame> strays()
{
    return {{"another command's frame", makeFrame(CmdGetVersion, 0, 0)},
            {"another command's frame with data", makeFrame(CmdGetVersion, 0, 9, QByteArray::fromHex("020e"))}};
}

// When the link has sent a request's attempts, by the emulator's clock.
QList<qint64> sentAt(const QList<PanelEmulator::Request>& log, const Step& step)
{
    QList<qint64> times;
    for (const auto& r : log) {
        if (uchar(r.bytes[PanelFrame::command]) != step.command)
            continue;
        if (step.command != CmdClearMemory && frameData(r.bytes) != requestData(step))
            continue;
        times.append(r.ms);
    }
    return times;
}

// When the last reply to a request's attempts went out before a time, by the
// emulator's clock; -1 when none did.
qint64 lastReplyBefore(const QList<PanelEmulator::Request>& log, const Step& step, qint64 before)
{
    qint64 last = -1;
    for (const auto& r : log) {
        if (uchar(r.bytes[PanelFrame::command]) != step.command || r.replyMs < 0 || r.replyMs >= before)
            continue;
        if (step.command != CmdClearMemory && frameData(r.bytes) != requestData(step))
            continue;
        last = qMax(last, r.replyMs);
    }
    return last;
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
    void cleanup()
    {
        f.reset();
        MySerialPort::setWakeDescriptorFunction(nullptr);
    }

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
        // A silent panel on a noisy line: nothing is taken for an answer, so
        // the request ends as for silence, counting no byte.
        {
            const QList<QPair<QString, QByteArray>> noises = {
                {"a zero byte", QByteArray(1, '\0')},       {"a glitch pair", glitchPair(CmdReadFirmware)},
                {"6 zero bytes", QByteArray(6, '\0')},      {"12 zero bytes", QByteArray(12, '\0')},
                {"6 bytes", noiseOf(6, CmdReadFirmware)},   {"8 bytes", noiseOf(8, CmdReadFirmware)},
                {"20 bytes", noiseOf(20, CmdReadFirmware)},
            };
            for (const auto& noise : noises) {
                Plan p;
                Step first = block(300, {lost(), lost(), lost()}, LinkTimeout);
                first.also = {PanelEmulator::noise(noise.second)};
                first.alsoOn = 0;
                first.text = QString("Таймаут ожидания данных. Получено 0 байт из 6.");
                p.steps = {first};
                QTest::newRow(qPrintable(QString("silent, %1 of noise ahead of every attempt").arg(noise.first))) << p;
            }
        }
        // A whole frame of another command, or six zero bytes, while an
        // attempt is owed is no reply to it: the wait goes on, and the late
        // reply does not reach the next request, of the same command.
        for (const QByteArray& stray : {makeFrame(CmdGetVersion, 0, 0), QByteArray(6, '\0')}) {
            Plan p;
            p.steps = {block(300, {late(1300), late(0)}), block(301, {late(500)}), block(302)};
            p.action = StrayInWait;
            p.stray = stray;
            p.dropped = 1;
            QTest::newRow(qPrintable(QString("%1 in the wait for a late reply")
                                         .arg(stray.count('\0') == stray.size() ? "six zero bytes"
                                                                                : "another command's frame")))
                << p;
        }
        // A refusal is the attempt's answer: nothing more is owed.
        {
            Plan p;
            p.steps = {block(300, {PanelEmulator::status(8)}), block(301)};
            p.nextWithinMs = 300;
            QTest::newRow("refused, then answered: no wait") << p;
        }
        // The first reply comes late, fails its header CRC and comes in two
        // pieces: the first piece reaches the retry, the second the third
        // attempt. Neither has a reply's size, so neither answers anything:
        // the retry's reply, which comes behind the second piece, answers the
        // request, and the third attempt's is still waited for.
        {
            Plan p;
            Step first = block(300, {PanelEmulator::shortReply(CutAt), late(1200), late(900)});
            first.also = {PanelEmulator::badHeaderCrc(), late(1100)};
            p.steps = {first, block(301, {late(500)}), block(302)};
            p.action = TailInThird;
            p.dropped = 1;
            p.waits = true;
            QTest::newRow("a late reply's spoiled head and its tail are noise to the attempts they reach") << p;
        }
        {
            Plan p;
            p.steps = {block(300, {late(450)}, LinkCanceledByUser), block(301, {late(500)}), block(302)};
            p.action = CancelFirst;
            p.actionMs = 50;
            p.dropped = 1;
            QTest::newRow("cancel, reply 400 ms away") << p;
        }
        // Also with no descriptor to wake the waits, as in a process out of
        // them: they still see the cancel.
        for (bool noWakeDescriptor : {false, true}) {
            Plan p;
            p.noWakeDescriptor = noWakeDescriptor;
            Step clear;
            clear.command = CmdClearMemory;
            clear.attempts = {late(3050)};
            clear.error = LinkCanceledByUser;
            p.steps = {clear, block(301, {late(500)}), block(302)};
            p.action = CancelFirst;
            p.actionMs = 50;
            p.dropped = 1;
            QTest::newRow(noWakeDescriptor ? "no wake descriptor: cancel, CmdClearMemory reply 3 s away"
                                           : "cancel, CmdClearMemory reply 3 s away")
                << p;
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
        for (bool noWakeDescriptor : {false, true}) {
            Plan p;
            p.noWakeDescriptor = noWakeDescriptor;
            p.steps = {block(300, {lost(), lost(), lost()}, LinkTimeout)};
            p.action = StopInWait;
            QTest::newRow(noWakeDescriptor ? "no wake descriptor: stop during the wait" : "stop during the wait") << p;
        }
    }
    void ownReplies() { run(); }

    // Where no earlier attempt is owed, a reply spoiled in its data, or in
    // its header but whole (a reply's start and the size its length byte
    // gives), is the attempt's own: it costs a retry, not a wait. A cut one
    // cannot be told from noise: the attempt stays owed. Where an earlier
    // attempt is owed, a spoiled frame proves nothing (it may be no reply at
    // all): the link still owes a reply to the attempt it came in.
    void spoiledReplies_data()
    {
        QTest::addColumn<Plan>("plan");

        const struct {
            const char* name;
            QList<Fault> first;
            bool whole;
        } spoils[] = {
            {"spoiled in its data", {PanelEmulator::badDataCrc()}, true},
            {"spoiled in its header", {PanelEmulator::badHeaderCrc()}, true},
            {"spoiled in its header, cut at 6 bytes", {PanelEmulator::badHeaderCrc(), PanelEmulator::shortReply(6)},
             false},
            {"spoiled in its header, cut at 20 bytes",
             {PanelEmulator::badHeaderCrc(), PanelEmulator::shortReply(CutAt)}, false},
        };
        for (const auto& spoil : spoils) {
            for (bool isPage : {false, true}) {
                Plan p;
                Step first = isPage ? page(15) : block(300);
                first.attempts = {late(0)};
                first.also = spoil.first;
                p.steps = {first, isPage ? page(30) : block(301), isPage ? page(45) : block(302)};
                if (spoil.whole)
                    p.nextWithinMs = 300;
                else
                    p.waits = true;
                QTest::newRow(qPrintable(QString("%1 reply %2, then answered").arg(isPage ? "a page's" : "a block's",
                                                                                  spoil.name)))
                    << p;
            }
            Plan p;
            Step first = block(300, {lost(), late(0)});
            first.also = spoil.first;
            first.alsoOn = 2;
            p.steps = {first, block(301), block(302)};
            p.waits = true;
            QTest::newRow(qPrintable(QString("first attempt lost, the retry's reply %1").arg(spoil.name))) << p;
            if (!spoil.whole)
                continue;
            // The first attempt's reply comes after the retry's spoiled one:
            // the retry is still owed its own, and the link waits on.
            p.steps[0].attempts = {late(1300), late(0)};
            p.dropped = 1;
            QTest::newRow(qPrintable(QString("first attempt answered after the retry's reply %1").arg(spoil.name)))
                << p;
        }
        // A busy panel answers its queue in order; a spoiled frame that comes
        // while the first attempt is owed is none of their replies, and the
        // third attempt's reply must not reach the next request.
        {
            Plan p;
            p.busy = true;
            p.steps = {block(300, {late(1300), late(200), late(200)}), block(301), block(302)};
            p.action = SpoiledInSecond;
            p.dropped = 2;
            QTest::newRow("busy: a spoiled frame of the reply's shape while the first attempt is owed") << p;
        }
    }
    void spoiledReplies() { run(); }

    // What follows a header of the reply's shape is that frame's: a block
    // spoiled in its header whose data hold a whole reply to its request
    // costs a retry, and the retry's reply answers it with the block.
    void spoiledCarriers_data()
    {
        QTest::addColumn<Plan>("plan");
        for (int at : {0, 20, PanelEmulator::FirmwareBlockSize - 6}) {
            Plan p;
            p.innerFrameAt = at;
            Step first = block(300, {late(0)});
            first.also = {PanelEmulator::badHeaderCrc()};
            p.steps = {first, block(301)};
            p.maxAttempts = 2;
            p.nextWithinMs = 300;
            QTest::newRow(qPrintable(QString("a reply to the read-out from data byte %1").arg(at))) << p;
        }
    }
    void spoiledCarriers() { run(); }

    // The same on a busy panel, which answers its queue in order.
    void busyPanel_data()
    {
        QTest::addColumn<Plan>("plan");

        // A busy panel serves the retry after the late first attempt, so the
        // retry's reply comes a whole delay after the first one's.
        for (int ms : {1100, 1900}) {
            Plan p;
            p.busy = true;
            p.steps = {block(300, {late(ms), late(ms)}), block(301, {late(500)}), block(302)};
            p.dropped = 1;
            QTest::newRow(qPrintable(QString("busy, both attempts late by %1 ms").arg(ms))) << p;
        }
        // The first reply 2.5 s late, after the third attempt went out; each
        // later one 1.8 s behind the one before: 0.8 s inside the wait that
        // the one before it started, and the third beyond the wait that the
        // first started, so that only a deadline each reply moves holds it.
        for (bool third : {false, true}) {
            Plan p;
            p.busy = true;
            p.steps = {block(300, {late(2500), late(1800), late(third ? 1800 : 0)}), block(301, {late(500)}),
                       block(302)};
            p.dropped = 2;
            QTest::newRow(third ? "busy, three attempts: the first 2500 ms late, each later one 1800 ms behind"
                                : "busy, the first attempt 2500 ms late, the retry 1800 ms behind it")
                << p;
        }
        {
            Plan p;
            p.busy = true;
            for (int i = 0; i < 4; ++i)
                p.steps.append(block(20 + i, {late(1900), late(1900), late(1900)}));
            p.dropped = 4;
            QTest::newRow("busy, every reply late by 1900 ms") << p;
        }
        {
            Plan p;
            p.busy = true;
            p.steps = {block(300, {PanelEmulator::status(8), PanelEmulator::status(8)}), block(301)};
            p.nextWithinMs = 300;
            QTest::newRow("busy, refused twice, then answered: no wait") << p;
        }
    }
    void busyPanel() { run(); }

    // Noise right after a request, its reply up to 900 ms behind it, as a
    // panel that writes or clears its memory or is still busy gives it: the
    // noise is no reply, so the link waits on within the attempt's time-out
    // and takes the reply behind it. Each request gets its own reply, and
    // costs its reply's lateness (a retry at most, if load pushes the reply
    // past the time-out). In three cases, so that none takes more than a
    // minute.
    void noiseAhead_data() { noiseRows(NoiseAheadOfReads); }
    void noiseAhead() { run(); }
    void noiseAheadOfClearMemory_data() { noiseRows(NoiseAheadOfClearMemory); }
    void noiseAheadOfClearMemory() { run(); }
    void noiseAheadOfEveryAttempt_data() { noiseRows(NoiseAheadOfEveryAttempt); }
    void noiseAheadOfEveryAttempt() { run(); }

    // Frames that noise makes with a reply's first bytes, or that come whole
    // ahead of it (lineFrames): none is the reply, so the reply behind it
    // answers the request, at once, late or on a busy panel. A write the
    // panel refuses on every attempt ends refused; a panel that answers with
    // another command byte, and nothing else, is answered at the time-out.
    void framesAheadOfReplies_data()
    {
        QTest::addColumn<Plan>("plan");

        const struct {
            const char* name;
            Step first;
            Step next;
        } kinds[] = {{"a block", block(300), block(301)}, {"a written page", writePage(15), writePage(30)}};
        for (const auto& kind : kinds)
            for (const LineFrame& noise : lineFrames(kind.first.command))
                for (int ms : {0, 300})
                    for (bool busy : {false, true}) {
                        Plan p;
                        p.busy = busy;
                        Step first = kind.first;
                        first.attempts = {late(ms)};
                        first.also = {PanelEmulator::noise(noise.bytes)};
                        p.steps = {first, kind.next, block(302)};
                        p.maxAttempts = 2;
                        p.dropped = -1;
                        p.costWithinMs = ms + 400;
                        QTest::newRow(qPrintable(QString("%1%2, %3 ahead of the reply, %4 ms late")
                                                     .arg(busy ? "busy, " : "", kind.name, noise.name)
                                                     .arg(ms)))
                            << p;
                    }
        // A glitch pair makes no whole frame with a refusal's first bytes.
        for (const LineFrame& noise : lineFrames(CmdWriteApartments).mid(1)) {
            const Fault refused = PanelEmulator::status(StatusOutOfRange);
            Plan p;
            Step first = writePage(15, {refused, refused, refused});
            first.status = StatusOutOfRange;
            first.also = {PanelEmulator::noise(noise.bytes)};
            p.steps = {first, writePage(30)};
            p.nextWithinMs = 300;
            QTest::newRow(qPrintable(QString("a write refused on every attempt, %1 ahead of the first refusal")
                                         .arg(noise.name)))
                << p;
        }
        // Such a panel answers every attempt so: the retry repeats the first
        // attempt's frame, and both count as answered (no wait follows).
        for (bool isPage : {false, true}) {
            Plan p;
            for (int first : {15, 30}) {
                Step step = isPage ? page(first) : block(285 + first);
                step.attempts = {late(0), late(0)};
                step.also = {PanelEmulator::command(CmdGetVersion)};
                step.alsoOn = 0;
                step.answerCommand = CmdGetVersion;
                p.steps.append(step);
            }
            p.exactAttempts = 2;
            p.dropped = 0;
            p.costWithinMs = 2 * MySerialPort::replyTimeoutMs + 400;
            QTest::newRow(isPage ? "a page answered with another command byte"
                                 : "a block answered with another command byte")
                << p;
        }
        // A glitch pair and the reply's first four bytes make a whole frame
        // of another shape, on every attempt: the reply's own start came, so
        // it is no answer, and the request ends as that reply's time-out.
        for (const auto& kind : kinds) {
            Plan p;
            Step first = kind.first;
            first.attempts = {PanelEmulator::shortReply(4), PanelEmulator::shortReply(4), PanelEmulator::shortReply(4)};
            first.also = {PanelEmulator::noise(glitchPair(first.command))};
            first.alsoOn = 0;
            first.error = LinkTimeout;
            first.text = "Таймаут ожидания данных. Получено 4 байт из 6.";
            p.steps = {first, kind.next};
            p.exactAttempts = 3;
            p.dropped = 0;
            QTest::newRow(qPrintable(QString("%1, a glitch pair and its reply cut after four bytes on every attempt")
                                         .arg(kind.name)))
                << p;
        }
        // A whole frame of another command on the line (a reply that came
        // after its wait ended, or noise that makes one) and the attempt's
        // own reply lost: the stray is no answer, the retry's reply is.
        for (const auto& kind : kinds)
            for (const LineFrame& stray : strays()) {
                Plan p;
                Step first = kind.first;
                first.attempts = {lost(), late(0)};
                first.also = {PanelEmulator::noise(stray.bytes)};
                p.steps = {first, kind.next};
                p.exactAttempts = 2;
                p.dropped = 0;
                p.waits = true; // the lost reply is owed
                QTest::newRow(qPrintable(QString("%1, %2 ahead of a lost reply").arg(kind.name, stray.name))) << p;
            }
    }
    void framesAheadOfReplies() { run(); }

private:
    enum NoiseRows { NoiseAheadOfReads, NoiseAheadOfClearMemory, NoiseAheadOfEveryAttempt };
    void noiseRows(NoiseRows which)
    {
        QTest::addColumn<Plan>("plan");

        Step clear;
        clear.command = CmdClearMemory;
        struct Kind {
            const char* name;
            Step first;
            Step next;
        };
        QList<Kind> kinds;
        if (which == NoiseAheadOfReads)
            kinds = {{"a block", block(300), block(301)}, {"a page", page(15), page(30)}};
        if (which == NoiseAheadOfClearMemory)
            kinds = {{"CmdClearMemory", clear, block(301)}};
        for (const auto& kind : kinds)
            for (int size : {1, 6, 8, 20})
                for (int ms : {0, 150, 300, 900})
                    for (bool busy : {false, true}) {
                        Plan p;
                        p.busy = busy;
                        Step first = kind.first;
                        first.attempts = {late(ms)};
                        first.also = {PanelEmulator::noise(noiseOf(size, first.command))};
                        p.steps = {first, kind.next, block(302)};
                        p.maxAttempts = 2;
                        p.dropped = -1;
                        p.costWithinMs = ms + 400;
                        QTest::newRow(qPrintable(QString("%1%2, %3 bytes of noise, reply %4 ms late")
                                                     .arg(busy ? "busy, " : "", kind.name)
                                                     .arg(size)
                                                     .arg(ms)))
                            << p;
                    }
        if (which != NoiseAheadOfEveryAttempt)
            return;
        // Noise ahead of every attempt's reply, the first one's past its
        // time-out: the retry takes whichever reply comes first, and the
        // other is dropped.
        for (bool isPage : {false, true})
            for (int size : {6, 20})
                for (int ms : {0, 300})
                    for (bool busy : {false, true}) {
                        Plan p;
                        p.busy = busy;
                        Step first = isPage ? page(15) : block(300);
                        first.attempts = {late(1300), late(ms)};
                        first.also = {PanelEmulator::noise(noiseOf(size, first.command))};
                        first.alsoOn = 0;
                        p.steps = {first, isPage ? page(30) : block(301), isPage ? page(45) : block(302)};
                        p.maxAttempts = 2;
                        p.dropped = 1;
                        p.costWithinMs = 1300 + ms + 400;
                        QTest::newRow(qPrintable(QString("%1%2, %3 bytes of noise ahead of each reply, the first "
                                                         "1300 ms late, the retry's %4 ms")
                                                     .arg(busy ? "busy, " : "", isPage ? "a page" : "a block")
                                                     .arg(size)
                                                     .arg(ms)))
                            << p;
                    }
    }

private slots:

private:
    void run()
    {
        QFETCH(Plan, plan);
        QByteArray firmware = distinctBytes(PanelEmulator::FirmwareSize, PanelEmulator::FirmwareBlockSize);
        if (plan.innerFrameAt >= 0) {
            const QByteArray inner = makeFrame(CmdReadFirmware, 0, 0);
            firmware.replace(300 * PanelEmulator::FirmwareBlockSize + plan.innerFrameAt, inner.size(), inner);
        }
        f->emu.setFirmware(firmware);
        f->emu.setApartments(distinctBytes(PanelEmulator::Slots * PanelEmulator::ApartmentSize,
                                           PanelEmulator::ApartmentSize));
        if (plan.noWakeDescriptor)
            MySerialPort::setWakeDescriptorFunction([] { return -1; });
        startLink();
        QVERIFY(f->pausePolls());
        f->emu.setBusy(plan.busy);
        for (const Step& step : plan.steps)
            for (int i = 0; i < step.attempts.size(); ++i) {
                const bool also = step.alsoOn == 0 || i + 1 == step.alsoOn;
                for (const Fault& fault : (also ? step.also : QList<Fault>()) + QList<Fault>{step.attempts[i]}) {
                    if (step.command != CmdClearMemory)
                        f->emu.addBlockFault(step.command, step.block, i + 1, fault);
                    else
                        f->emu.addFault(step.command, i + 1, fault);
                }
            }
        const int droppedBefore = MySerialPort::lateRepliesDropped();
        auto sendStep = [&](const Step& step) { f->send(step.command, 0, requestData(step)); };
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
        if (plan.action == TailInThird) {
            const Step& first = plan.steps[0];
            const QByteArray tail = ownReply(first, f->emu).mid(CutAt);
            // Made of data bytes, it fails the header check like any tail.
            QVERIFY(checkFrame(tail).state == FrameCheck::HeaderCrcError);
            QVERIFY(f->emu.waitForRequests(3, 3000));
            f->emu.sendStray(tail);
        }
        if (plan.action == SpoiledInSecond) {
            const Step& first = plan.steps[0];
            QVERIFY(waitUntil([&] { return sentAt(f->emu.requests(), first).size() >= 2; }, 3000));
            QByteArray spoiled = ownReply(first, f->emu);
            spoiled[spoiled.size() - 1] = char(~uchar(spoiled.at(spoiled.size() - 1)));
            QVERIFY(checkFrame(spoiled).state == FrameCheck::DataCrcError);
            f->emu.sendStray(spoiled);
        }
        if (plan.action == StrayInWait) {
            QVERIFY(f->waitForReplies(1, 6000));
            f->emu.sendStray(plan.stray);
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
            if (!step.text.isEmpty())
                QCOMPARE(reply.text, step.text);
            if (reply.error != LinkNoError)
                continue;
            // A late reply that came in the same read stays behind the frame.
            const QByteArray own = ownReply(step, f->emu);
            QVERIFY2(reply.data.left(frameLength(reply.data)) == own,
                     qPrintable(QString("%1 got %2").arg(which, QString(reply.data.toHex()))));
        }

        // A request after one that nothing answered goes out by the deadline,
        // and a cancel in the wait does not bring it forward.
        const auto log = f->emu.requests();
        if (plan.action == JunkAfterFirst || plan.action == CancelInWait || plan.waits) {
            const qint64 next = sentAt(log, plan.steps[1]).first();
            const qint64 last = qMax(sentAt(log, plan.steps[0]).last(), lastReplyBefore(log, plan.steps[0], next));
            const qint64 deadline = MySerialPort::replyTimeoutMs + LateReplies::graceMs;
            QVERIFY2(next - last >= deadline - 20 && next - last <= deadline + 150,
                     qPrintable(QString("next request %1 ms after the last attempt or reply").arg(next - last)));
        }
        const int attempts = sentAt(log, plan.steps[0]).size();
        if (plan.maxAttempts > 0)
            QVERIFY2(attempts <= plan.maxAttempts, qPrintable(QString("%1 attempts").arg(attempts)));
        if (plan.exactAttempts > 0)
            QVERIFY2(attempts == plan.exactAttempts, qPrintable(QString("%1 attempts").arg(attempts)));
        if (plan.costWithinMs > 0) {
            const qint64 first = sentAt(log, plan.steps[0]).first();
            const qint64 next = sentAt(log, plan.steps[1]).first();
            QVERIFY2(next - first <= plan.costWithinMs,
                     qPrintable(QString("next request %1 ms after the first one").arg(next - first)));
        }
        if (plan.nextWithinMs > 0) {
            const qint64 last = sentAt(log, plan.steps[0]).last();
            const qint64 next = sentAt(log, plan.steps[1]).first();
            QVERIFY2(next - last <= plan.nextWithinMs,
                     qPrintable(QString("next request %1 ms after the last attempt").arg(next - last)));
        }
        // The last request's late replies come after its result.
        auto dropped = [&] { return MySerialPort::lateRepliesDropped() - droppedBefore; };
        const int expectDropped = plan.dropped >= 0 ? plan.dropped : attempts - 1;
        waitUntil([&] { return dropped() >= expectDropped; }, 4000);
        QCOMPARE(dropped(), expectDropped);
    }

private slots:
    // The frame scan of the wait: a frame split over reads, behind noise or
    // a header that leads nowhere is found; what makes no frame, or a frame
    // that is no reply to the exchange's command, is not counted.
    void frameScan_data()
    {
        QTest::addColumn<int>("owed");
        QTest::addColumn<QList<QByteArray>>("reads");
        QTest::addColumn<int>("frames");

        const QByteArray version = makeFrame(CmdGetVersion, 0, 9, QByteArray::fromHex("0207"));
        const QByteArray refusal = makeFrame(CmdGetVersion, StatusOutOfRange, 0);
        QByteArray badData = makeFrame(CmdGetVersion, 0, 0, QByteArray(4, 'x'));
        badData[badData.size() - 1] = char(~uchar(badData.at(badData.size() - 1)));
        QByteArray elsewhere = version;
        elsewhere[PanelFrame::address] = 0x55;
        appendCrc8(reinterpret_cast<uchar*>(elsewhere.data()), 5);
        // A header whose CRC holds though it is no reply's, with a length
        // that would take the reply behind it in.
        QByteArray swallowing = QByteArray::fromHex("55400000c8");
        swallowing.append(char(crc8(reinterpret_cast<const uchar*>(swallowing.constData()), 5)));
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
        QTest::newRow("another command's frame") << 1 << QList<QByteArray>{makeFrame(CmdReadSettings, 0, 0)} << 0;
        QTest::newRow("a frame from another address") << 1 << QList<QByteArray>{elsewhere} << 0;
        QTest::newRow("a header of no reply, then the reply") << 1 << QList<QByteArray>{swallowing, version} << 1;
    }
    void frameScan()
    {
        QFETCH(int, owed);
        QFETCH(QList<QByteArray>, reads);
        QFETCH(int, frames);
        Exchange x;
        x.sent = owed;
        x.command = CmdGetVersion;
        x.timeoutMs = 1000;
        LateReplies late(x);
        int found = 0;
        for (const QByteArray& bytes : reads)
            found += late.take(bytes, 0).size();
        QCOMPARE(found, frames);
        QCOMPARE(late.settled(), frames == owed);
    }

    // What an attempt's read makes of the bytes it has. A reply is a frame
    // that starts as one (address 0, the command) wherever it stands; a
    // header of its shape owns the bytes its length gives while they may be
    // its data; a whole frame of another shape is the answer only when it is
    // all that came and the time-out has come. Once the line is quiet,
    // bytes that failed their header CRC are a spoiled reply only with a
    // reply's start and exactly the size their length byte gives; what holds
    // no reply and can start none is noise.
    void replyOutcome_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("line");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("at");
        QTest::addColumn<int>("received");
        QTest::addColumn<int>("expected");
        QTest::addColumn<int>("loneBefore");

        const uchar cmd = CmdReadFirmware;
        const QByteArray reply = makeFrame(cmd, 0, 0, QByteArray::fromHex("0102030405"));
        QByteArray badHeader = reply;
        badHeader[PanelFrame::headerCrc] = char(~uchar(badHeader.at(PanelFrame::headerCrc)));
        QByteArray badData = reply;
        badData[badData.size() - 1] = char(~uchar(badData.at(badData.size() - 1)));
        QByteArray otherBadData = makeFrame(CmdReadSettings, 0, 0, QByteArray::fromHex("0102030405"));
        otherBadData[otherBadData.size() - 1] = char(~uchar(otherBadData.at(otherBadData.size() - 1)));
        // A reply whose data hold a whole frame of the same command, whole
        // and spoiled in its header.
        const QByteArray inner = makeFrame(cmd, 0, 0);
        const QByteArray carrier = makeFrame(cmd, 0, 0, QByteArray(3, 'x') + inner + QByteArray(3, 'y'));
        QByteArray badCarrier = carrier;
        badCarrier[PanelFrame::headerCrc] = char(~uchar(badCarrier.at(PanelFrame::headerCrc)));
        const QByteArray other = makeFrame(CmdReadSettings, 0, 0);
        QByteArray elsewhere = makeFrame(cmd, 0, 0, QByteArray::fromHex("0102"));
        elsewhere[PanelFrame::address] = char(0x55);
        appendCrc8(reinterpret_cast<uchar*>(elsewhere.data()), 5);
        const QByteArray glitch = glitchPair(cmd);
        const QByteArray zeros5(5, '\0');
        const QByteArray zeros600(600, '\0');
        const int T = int(LineState::Talking);
        const int Q = int(LineState::Quiet);
        const int O = int(LineState::Over);
        using R = ReplyOutcome;
        auto row = [](const char* tag, const QByteArray& bytes, int line, int kind, int at, int received = 0,
                      int expected = 6, int loneBefore = -1) {
            QTest::newRow(tag) << bytes << line << kind << at << received << expected << loneBefore;
        };
        row("nothing yet", QByteArray(), T, R::Wait, 0);
        row("the reply", reply, T, R::Reply, 0);
        row("the reply on its way", reply.left(9), T, R::Wait, 0, 9, reply.size());
        row("the reply's start, too short to check", reply.left(2), Q, R::Wait, 0, 2, 6);
        row("the reply on its way when the line is quiet", reply.left(9), Q, R::Wait, 0, 9, reply.size());
        row("its data are not searched", carrier.left(carrier.size() - 2), T, R::Wait, 0, carrier.size() - 2,
            carrier.size());
        row("spoiled in its data", badData, T, R::SpoiledData, 0);
        row("another command's, spoiled in its data", otherBadData, T, R::Wait, 0);
        row("another command's, spoiled in its data, line quiet", otherBadData, Q, R::Noise, otherBadData.size());
        row("spoiled in its header, whole, line talking", badHeader, T, R::Wait, 0);
        row("spoiled in its header, whole, line quiet", badHeader, Q, R::SpoiledHeader, 0);
        row("spoiled in its header, whole, time-out", badHeader, O, R::SpoiledHeader, 0);
        row("spoiled in its header, cut", badHeader.left(8), Q, R::Noise, 8);
        row("spoiled in its header, a byte more", badHeader + 'z', Q, R::Noise, badHeader.size() + 1);
        row("spoiled in its header, its data hold a reply, line talking", badCarrier, T, R::Wait, 0);
        row("spoiled in its header, its data hold a reply, line quiet", badCarrier, Q, R::SpoiledHeader, 0);
        row("spoiled in its header, on its way, its data hold a reply", badCarrier.left(badCarrier.size() - 2), T,
            R::Wait, 0);
        row("a spoiled reply, then the reply", badHeader + reply, T, R::Reply, badHeader.size());
        row("one byte of noise, then the reply", QByteArray(1, '\0') + reply, T, R::Reply, 1);
        row("noise, then the reply", noiseOf(20, cmd) + reply, T, R::Reply, 20);
        row("noise, then the reply on its way", noiseOf(20, cmd) + reply.left(9), Q, R::Wait, 0, 9, reply.size());
        row("noise, then another command's frame", noiseOf(20, cmd) + other, Q, R::Noise, 26);
        row("noise with a reply's start", noiseOf(6, cmd), T, R::Wait, 0);
        row("noise with a reply's start, line quiet", noiseOf(6, cmd), Q, R::Noise, 6);
        // Its length takes the reply in: the reply is known only once the
        // line is quiet short of that length.
        row("noise with a reply's start, then the reply", noiseOf(6, cmd) + reply, T, R::Wait, 0);
        row("noise with a reply's start, then the reply, line quiet", noiseOf(6, cmd) + reply, Q, R::Reply, 6);
        row("a header of no reply, then the reply", noiseOf(8, cmd) + reply, T, R::Reply, 8);
        row("a header of no reply alone", noiseOf(8, cmd), T, R::Wait, 0);
        row("a header of no reply alone, line quiet", noiseOf(8, cmd), Q, R::Noise, 8);
        // Frames that noise makes with the reply's first bytes.
        row("a glitch pair, then the reply", glitch + reply, T, R::Reply, 2);
        row("a glitch pair, then the reply on its way", glitch + reply.left(9), T, R::Wait, 0, 9, reply.size());
        row("a glitch pair, then the reply on its way, time-out", glitch + reply.left(9), O, R::Wait, 0, 9,
            reply.size());
        // With the reply's first four bytes it makes a whole frame of
        // another shape; the reply's own start came, so it is no answer.
        row("a glitch pair, then the reply cut after four bytes, time-out", glitch + reply.left(4), O, R::Wait, 0,
            4);
        row("the same, the attempt before ended with that frame", glitch + reply.left(4), O, R::Wait, 0, 4, 6,
            uchar(glitch.at(1)));
        row("five zero bytes, then the reply", zeros5 + reply, T, R::Reply, 5);
        row("600 zero bytes, then the reply", zeros600 + reply, T, R::Reply, 600);
        row("600 zero bytes: a flood keeps the longest frame", zeros600, T, R::Noise, 600 - 262, 1, 6);
        row("another command's frame, then the reply", other + reply, T, R::Reply, 6);
        row("another command's frame, then the reply spoiled in its data", other + badData, T, R::SpoiledData, 6);
        // A panel that answers with another command byte does so on every
        // attempt; a stray does not come again.
        row("another command's frame alone", other, T, R::Wait, 0);
        row("another command's frame alone, line quiet", other, Q, R::Wait, 0);
        row("another command's frame alone, time-out", other, O, R::Lone, 0);
        row("another command's frame alone, time-out, the attempt before ended with one", other, O, R::Repeated, 0,
            0, 6, CmdReadSettings);
        row("another command's frame alone, time-out, the attempt before ended with another's", other, O, R::Lone,
            0, 0, 6, CmdGetVersion);
        row("another command's frame alone, line quiet, the attempt before ended with one", other, Q, R::Wait, 0, 0,
            6, CmdReadSettings);
        row("another address's frame alone, time-out, the attempt before ended with one", elsewhere, O, R::Repeated,
            0, 0, 6, cmd);
        row("another command's frame and a byte, time-out", other + char(0x55), O, R::Noise, 7);
        row("another command's frame and a byte, time-out, the attempt before ended with one", other + char(0x55), O,
            R::Noise, 7, 0, 6, CmdReadSettings);
        // Six zero bytes are a line held at break level, and a lone zero
        // byte at the end of noise no reply's start once the line is quiet.
        row("six zero bytes, time-out", QByteArray(6, '\0'), O, R::Noise, 6);
        row("noise ending in a zero byte, line talking", noiseOf(20, cmd) + '\0', T, R::Wait, 0, 1, 6);
        row("noise ending in a zero byte, line quiet", noiseOf(20, cmd) + '\0', Q, R::Noise, 21);
    }
    void replyOutcome()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, line);
        QFETCH(int, kind);
        QFETCH(int, at);
        QFETCH(int, received);
        QFETCH(int, expected);
        QFETCH(int, loneBefore);
        const ReplyOutcome got = ::replyOutcome(bytes, CmdReadFirmware, LineState(line), loneBefore);
        QCOMPARE(int(got.kind), kind);
        QCOMPARE(got.at, at);
        QCOMPARE(got.received, received);
        QCOMPARE(got.expected, expected);
    }

    // The deadline: the last send (or the last answer, if later) + time-out +
    // grace; every whole frame that comes while more are owed moves it to its
    // own arrival + time-out + grace, as a busy panel starts the next queued
    // request only then. Noise never moves it; frames beyond what is owed are
    // not taken.
    void deadline_data()
    {
        QTest::addColumn<int>("owed");
        QTest::addColumn<int>("lastFrameMs"); // 0: no answer read
        QTest::addColumn<QList<int>>("framesAtMs");
        QTest::addColumn<int>("noiseAtMs");
        QTest::addColumn<int>("deadlineMs");

        const int span = 1000 + LateReplies::graceMs;
        QTest::newRow("nothing comes") << 1 << 0 << QList<int>{} << 0 << 10 + span;
        QTest::newRow("noise does not move it") << 1 << 0 << QList<int>{} << 2000 << 10 + span;
        QTest::newRow("an answer after the send") << 1 << 1900 << QList<int>{} << 0 << 1900 + span;
        QTest::newRow("each frame moves it") << 3 << 1900 << QList<int>{3800, 5700} << 4000 << 5700 + span;
    }
    void deadline()
    {
        QFETCH(int, owed);
        QFETCH(int, lastFrameMs);
        QFETCH(QList<int>, framesAtMs);
        QFETCH(int, noiseAtMs);
        QFETCH(int, deadlineMs);
        const qint64 ms = 1000000;
        Exchange x;
        x.sent = owed;
        x.command = CmdPollEvents;
        x.timeoutMs = 1000;
        x.lastSentNs = 10 * ms;
        x.lastFrameNs = lastFrameMs * ms;
        LateReplies late(x);
        const QByteArray frame = makeFrame(CmdPollEvents, 0, 0, QByteArray(1, char(0x11)));
        for (int at : framesAtMs)
            QCOMPARE(late.take(frame, at * ms).size(), 1);
        if (noiseAtMs > 0)
            QCOMPARE(late.take(QByteArray(20, char(0x55)), noiseAtMs * ms).size(), 0);
        QCOMPARE(late.deadlineNs(), deadlineMs * ms);
        QCOMPARE(late.settled(), false);
        QCOMPARE(late.tally().frames, framesAtMs.size());
    }

    // A poll that acknowledges is retried without acknowledging, and an event
    // the panel delivers again is not reported twice: every queued event is
    // reported exactly once, in order. Faults by poll, counted from the start:
    // the 1st poll delivers event 1, the 2nd acknowledges it and delivers 2,
    // the 3rd acknowledges 2.
    void eventsOnce_data() { eventRows(); }
    void eventsOnce() { runEvents(false); }

    // The same with every event the same bytes, as two exits by the button
    // are: a record equal to the last one is a new event once the
    // acknowledgement is known taken, from a status-0 reply to the
    // acknowledging attempt, in time or late. Where no frame ever comes for
    // it, the link keeps taking the record for a repeat.
    void identicalEvents_data() { eventRows(); }
    void identicalEvents() { runEvents(true); }

    // Identical events with noise ahead of two acknowledging polls' replies,
    // which come up to 900 ms late: every event is listed, and each faulted
    // poll costs its reply's lateness, no wait.
    void eventsBehindNoise_data()
    {
        addEventColumns();
        for (int size : {1, 6, 8, 20})
            for (int ms : {0, 150, 300, 900})
                for (bool busy : {false, true}) {
                    const Fault noise = PanelEmulator::noise(noiseOf(size, CmdPollEvents));
                    QTest::newRow(qPrintable(QString("%1%2 bytes of noise, reply %3 ms late")
                                                 .arg(busy ? "busy, " : "")
                                                 .arg(size)
                                                 .arg(ms)))
                        << busy << QList<int>{3, 3, 5, 5} << QList<Fault>{noise, late(ms), noise, late(ms)} << 0
                        << ms + 400;
                }
    }
    void eventsBehindNoise() { runEvents(true); }

    // The frames of lineFrames ahead of two acknowledging polls' replies, at
    // once or 300 ms late, busy or not: every event is listed once, distinct
    // or the same bytes, and each faulted poll costs its reply's lateness.
    void eventsBehindLineFrames_data() { lineFrameEventRows(); }
    void eventsBehindLineFrames() { runEvents(false); }
    void identicalEventsBehindLineFrames_data() { lineFrameEventRows(); }
    void identicalEventsBehindLineFrames() { runEvents(true); }

private:
    static void addEventColumns()
    {
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QList<int>>("occurrences");
        QTest::addColumn<QList<Fault>>("faults");
        QTest::addColumn<int>("lostWhenIdentical"); // events a link cannot tell from a repeat
        // > 0: a faulted poll's next poll goes out this soon after it
        QTest::addColumn<int>("pollCostMs");
    }

    void lineFrameEventRows()
    {
        addEventColumns();
        for (const LineFrame& frame : lineFrames(CmdPollEvents))
            for (int ms : {0, 300})
                for (bool busy : {false, true}) {
                    const Fault noise = PanelEmulator::noise(frame.bytes);
                    QTest::newRow(qPrintable(
                        QString("%1%2, reply %3 ms late").arg(busy ? "busy, " : "", frame.name).arg(ms)))
                        << busy << QList<int>{3, 3, 5, 5} << QList<Fault>{noise, late(ms), noise, late(ms)} << 0
                        << ms + 400;
                }
    }

    void eventRows()
    {
        addEventColumns();
        auto row = [](const char* tag, bool busy, QList<int> occurrences, QList<Fault> faults, int lost = 0) {
            QTest::newRow(tag) << busy << occurrences << faults << lost << 0;
        };
        row("acknowledging poll answered 1300 ms late", false, {3}, {late(1300)});
        row("acknowledging poll answered 2500 ms late", false, {3}, {late(2500)});
        // Nothing on the line shows that the acknowledgement was taken.
        row("acknowledgement taken, its reply lost", false, {3}, {PanelEmulator::shortReply(0)}, 1);
        // The retry brings the head event again.
        row("acknowledging poll lost", false, {3}, {lost()});
        row("acknowledging poll and its retry lost", false, {3, 4}, {lost(), lost()});
        row("acknowledgement refused", false, {3}, {PanelEmulator::status(9)});
        // The next poll brings it again.
        row("acknowledging poll failed", false, {3, 4, 5}, {lost(), lost(), lost()});
        row("every poll answered 1100 ms late", false, {0}, {late(1100)});
        // The retry is answered only after the late first attempt.
        row("busy, acknowledging poll answered 1900 ms late", true, {3}, {late(1900)});
        row("busy, acknowledging poll answered 2500 ms late", true, {3}, {late(2500)});
        row("busy, every poll answered 1100 ms late", true, {0}, {late(1100)});
        row("busy, every poll answered 1900 ms late", true, {0}, {late(1900)});
        // A status under a header CRC that holds is the panel's own.
        row("acknowledging poll's reply spoiled in its data", false, {3}, {PanelEmulator::badDataCrc()});
        // One spoiled in its header tells nothing.
        row("acknowledging poll's reply spoiled in its header", false, {3}, {PanelEmulator::badHeaderCrc()}, 1);
        // While the first attempt is owed a reply, the retry's spoiled one is no evidence.
        row("acknowledging poll lost, its retry's reply spoiled in its data", false, {3, 4},
            {lost(), PanelEmulator::badDataCrc()});
        // The first attempt's own status tells; a later answer's unknown one does not.
        row("acknowledging poll's reply spoiled in its data, its retry's in its header", false, {3, 4},
            {PanelEmulator::badDataCrc(), PanelEmulator::badHeaderCrc()});
        // A stray frame is no answer: the retry brings the next event.
        for (const LineFrame& stray : strays())
            row(qPrintable(QString("acknowledgement taken, its reply lost, %1 ahead of it").arg(stray.name)), false,
                {3, 3}, {PanelEmulator::noise(stray.bytes), PanelEmulator::shortReply(0)}, 1);
    }

    void runEvents(bool identical)
    {
        QFETCH(bool, busy);
        QFETCH(QList<int>, occurrences);
        QFETCH(QList<Fault>, faults);
        QFETCH(int, lostWhenIdentical);
        QFETCH(int, pollCostMs);

        QList<QByteArray> queued;
        for (int i = 0; i < 4; ++i) {
            queued << QByteArray::fromHex("3412000a") + char(identical ? 1 : i + 1);
            f->emu.pushEvent(queued.last());
        }
        f->emu.setBusy(busy);
        for (int i = 0; i < faults.size(); ++i)
            f->emu.addFault(CmdPollEvents, occurrences[i], faults[i]);
        // The emulator's clock on the wall clock's scale.
        const qint64 emulatorZero = QDateTime::currentMSecsSinceEpoch() - f->emu.elapsed();
        startLink();
        QVERIFY(waitUntil([&] { return f->emu.pendingEvents() == 0; }, 60000));
        // Polls after the last acknowledgement report the state alone.
        const int polls = f->emu.requests(CmdPollEvents).size();
        QVERIFY(f->emu.waitForCommand(CmdPollEvents, polls + 2, 12000));
        QTest::qWait(50);

        // Each event is stamped when its reply was read: within an attempt's
        // time-out after the poll request that went out last before it, not
        // after a wait for what the poll still owes, and soon after a reply
        // went out, not before (a stamp taken before the request went out
        // follows the previous poll's reply by a poll period).
        const auto pollLog = f->emu.requests(CmdPollEvents);
        for (const auto& e : f->events) {
            const qint64 at = e.time.toMSecsSinceEpoch();
            qint64 lastPoll = -1;
            qint64 lastReply = -1;
            for (const auto& r : pollLog) {
                if (emulatorZero + r.ms <= at + 5)
                    lastPoll = emulatorZero + r.ms;
                if (r.replyMs >= 0 && emulatorZero + r.replyMs <= at + 5)
                    lastReply = qMax(lastReply, emulatorZero + r.replyMs);
            }
            QVERIFY2(lastPoll >= 0 && at - lastPoll <= MySerialPort::replyTimeoutMs + 250,
                     qPrintable(QString("an event stamped %1 ms after the last poll before it").arg(at - lastPoll)));
            QVERIFY2(lastReply >= 0, "an event stamped before any reply went out");
            QVERIFY2(at - lastReply <= 150,
                     qPrintable(QString("an event stamped %1 ms after the last reply before it").arg(at - lastReply)));
        }
        // A faulted poll costs no more than it may: the next poll follows soon.
        if (pollCostMs > 0)
            for (int occurrence : occurrences) {
                if (occurrence >= pollLog.size())
                    continue;
                const qint64 took = pollLog[occurrence].ms - pollLog[occurrence - 1].ms;
                QVERIFY2(took <= MySerialPort::pollIntervalMs + pollCostMs,
                         qPrintable(QString("poll %1 took %2 ms to the next").arg(occurrence).arg(took)));
            }

        QList<QByteArray> reported;
        for (const auto& e : f->events) {
            QVERIFY(!e.data.isEmpty());
            QCOMPARE(int(uchar(e.data.back())), int(PanelEmulator::DefaultState));
            if (e.data.size() > 1)
                reported << e.data.left(e.data.size() - 1);
        }
        QCOMPARE(reported, queued.mid(identical ? lostWhenIdentical : 0));
    }
};

ZORVIK_TEST_GUILESS_MAIN(TestLinkLate)
#include "test_link_late.moc"
