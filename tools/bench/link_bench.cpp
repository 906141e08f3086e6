// Link timing against the panel emulator on a pty: time per request by data
// length, with replies at once and at the line's pace (beside the time
// computed for a real line), poll period, idle CPU of the link thread, stop()
// latency, and polling a panel that does not answer: the failed poll cycle,
// when its failure is reported (the lamp turns red), how soon a panel that
// answers again is heard (the lamp turns green), and the link thread's
// wake-ups and CPU on a silent panel and on a hung-up line, what a reply
// spoiled by noise costs, and a panel that answers with another command
// byte. A figure counts when each of its requests, all different, got the
// reply the emulator sent to it, a read the block it named, and the writes
// are in the emulator's memory.
//   taskset -c 4-7 build/tools/bench/link_bench

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QThread>
#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "benchsupport.h"
#include "firmwareimage.h"
#include "handframes.h"
#include "panelemulator.h"
#include "qpacket.h"
#include "qserialportthread.h"
#include "testfirmware.h"
#include "testsupport.h"

namespace {

using benchsupport::median;

void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

// Waits for cond() as a step of seconds (a WRONG line when the bound passes
// first): woken by the link's reports at once, and every millisecond for the
// emulator's state.
bool waitFor(benchsupport::Checks& checks, const QString& step, int seconds, const std::function<bool()>& cond)
{
    return benchsupport::waitUntil(checks, step, seconds, cond, 1);
}

// The bounds, far from a loaded machine's times: a poll comes every 200 ms,
// a failed poll cycle takes about 5 s (three of them 15 s), a hundred
// requests at most 4 s, a stop() less than 100 ms.
constexpr int PollSeconds = 30;
constexpr int CycleSeconds = 60;
constexpr int CyclesSeconds = 150;
constexpr int RequestsSeconds = 60;
constexpr int StopSeconds = 30;

int txWait(int n) { return n / 5 + 1; }

// Frames of each command timed here, CRCs included, written out by hand from
// the frame layout (a CRC-8/MAXIM computed bit by bit apart from the
// program): the request as the link must send it and the reply as the
// emulator must frame it. The emulator frames with the program's own CRC
// routine, so these are where a wrong table shows.
const handframes::HandFrame handFrames[] = {
    {"poll", "00 43 00 00 00 68",
     "00 43 00 00 01 36 11 c3"},
    {"version, in boot mode", "00 40 00 00 00 e0",
     "00 40 00 09 02 ee 00 00 00"},
    {"read block 5", "00 7f 00 00 02 8e 05 00 ff",
     "00 7f 00 00 40 74 05 00 10 17 1e 25 2c 33 3a 41 48 4f 56 5d 64 6b 72 79 80 87 8e 95 9c a3 aa b1 "
     "b8 bf c6 cd d4 db e2 e9 f0 f7 fe 05 0c 13 1a 21 28 2f 36 3d 44 4b 52 59 60 67 6e 75 7c 83 8a 91 "
     "98 9f a6 ad b4 bb 3c"},
    {"write apartments from slot 15",
     "00 26 00 00 3e d8 0f 00 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 "
     "01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 "
     "01 01 01 01 c3",
     "00 26 00 00 00 79"},
    {"write block 1",
     "00 3f 00 00 42 28 01 00 fe fe fe fe fe fe fe fe fe fe fe fe fe fe fe fe fe fe fe fe fe fe fe fe "
     "fe fe fe fe fe fe fe fe fe fe fe fe fe fe fe fe fe fe fe fe fe fe fe fe fe fe fe fe fe fe fe fe "
     "fe fe fe fe fe fe fe fe bc",
     "00 3f 00 00 00 d2"},
    {"clear memory", "00 01 00 00 00 8f",
     "00 01 00 00 00 8f"},
};

// The hand-written frames of one command.
QList<handframes::HandFrame> framesOf(uchar command)
{
    QList<handframes::HandFrame> frames;
    for (const handframes::HandFrame& f : handFrames)
        if (uchar(QByteArray::fromHex(f.request).at(PanelFrame::command)) == command)
            frames.append(f);
    return frames;
}

// One request of n bytes with a reply of m bytes on a real 57600-baud line
// (11-bit bytes), the panel's own turnaround not counted. Byte 0 is drained
// inside its 2t wait, then the 1 ms pause; the data bytes wait 2t, or until
// the reply is in if that is later (the panel answers once the last request
// byte is in); one pass of the read loop and one of the worker loop.
double lineModel(int n, int m)
{
    const double perByte = 11.0 * 1000 / 57600; // ms
    const double byte0 = std::max(2.0 * txWait(1), perByte) + 1;
    const double rest = std::max(2.0 * txWait(n - 1), perByte * (n - 1 + m));
    return byte0 + rest + 1 + 1;
}

// Every poll result with its time on the emulator's clock.
struct Result {
    qint64 ms;
    QSerialPortError error;
};

// The first attempts of the polls that failed, by the request log: a poll's
// first attempt is the first request after a gap of more than the poll
// interval, or after a result.
QList<qint64> firstAttempts(const QList<PanelEmulator::Request>& polls, qint64 from, qint64 to)
{
    QList<qint64> firsts;
    qint64 previous = -1000000;
    for (const auto& r : polls) {
        if (r.ms >= from && r.ms < to && r.ms - previous > 1100)
            firsts.append(r.ms);
        previous = r.ms;
    }
    return firsts;
}

// Polls a panel that stops answering: three failed poll cycles, then the
// panel answers again, once right after a failure was reported (in the wait
// for late replies that follows it) and once in the middle of a failed
// poll's second attempt.
void silentLine(PanelEmulator& emu, QTextStream& out, benchsupport::Checks& checks)
{
    emu.clearFaults();
    emu.setBootMode(false);
    QSerialPortThread link;
    QSerialPort::SerialPortError error;
    QString text;
    if (!link.start(emu.devicePath(), error, text)) {
        checks.verify(false, "silent panel: the link started", text);
        return;
    }
    QList<Result> results;
    QObject sink;
    QObject::connect(&link, &QSerialPortThread::errorEvent, &sink, [&](QSerialPortError e, QString) {
        results.append({emu.elapsed(), e});
    });
    auto failures = [&] {
        return int(std::count_if(results.begin(), results.end(), [](const Result& r) { return r.error == LinkTimeout; }));
    };
    waitFor(checks, "silent panel: the first poll's result", PollSeconds, [&] { return !results.isEmpty(); });
    emu.clearRequests();
    const qint64 silentFrom = emu.elapsed();
    emu.setSilent(true);
    const int cycles = 3;
    const QString reported = QString("silent panel: %1 failures reported").arg(cycles);
    checks.verify(waitFor(checks, reported, CyclesSeconds, [&] { return failures() >= cycles; }), reported);

    // The cycle, from one failed poll's first attempt to the next one's.
    QList<qint64> firsts = firstAttempts(emu.requests(CmdPollEvents), silentFrom, emu.elapsed());
    const QString begun = QString("silent panel: %1 failed polls begun").arg(cycles + 1);
    checks.verify(waitFor(checks, begun, CycleSeconds,
                          [&] {
                              return firstAttempts(emu.requests(CmdPollEvents), silentFrom, emu.elapsed()).size()
                                     > cycles;
                          }),
                  begun);
    firsts = firstAttempts(emu.requests(CmdPollEvents), silentFrom, emu.elapsed());
    QList<qint64> reds;
    for (const Result& r : results)
        if (r.error == LinkTimeout)
            reds.append(r.ms);
    std::vector<double> cycle;
    std::vector<double> red;
    for (int i = 0; i + 1 < firsts.size() && i < reds.size(); ++i) {
        cycle.push_back(double(firsts[i + 1] - firsts[i]));
        red.push_back(double(reds[i] - firsts[i]));
    }
    // The link's timing, from each poll attempt's first byte: 7 ms to send it
    // (byte 0: 2 x 1 ms + 1 ms, the other five: 2 x 2 ms), its 1000 ms
    // time-out and the 10 ms pause; after the third, the wait for late
    // replies until its send + time-out + grace, then more than 200 ms to
    // the next poll.
    const int send = 3 + 2 * txWait(5);
    const int attempt = send + 1000 + 10;
    const int redModel = 2 * attempt + send + 1000;
    const int cycleModel = 2 * attempt + send + 1000 + 1600 + 201;
    out << QString("silent panel: failed poll cycle %1 ms (first attempt to first attempt, median of %2; model %3 ms)\n")
               .arg(median(cycle), 0, 'f', 0).arg(cycle.size()).arg(cycleModel);
    out << QString("silent panel: failure reported (lamp red) %1 ms after the poll's first attempt (model %2 ms)\n")
               .arg(median(red), 0, 'f', 0).arg(redModel);
    auto nearModel = [](double ms, int model) { return ms >= model - 15 && ms <= model + 150; };
    checks.verify(!cycle.empty() && nearModel(median(cycle), cycleModel),
                  QString("silent panel: the failed poll cycle near %1 ms").arg(cycleModel),
                  QString("%1 ms").arg(median(cycle)));
    checks.verify(!red.empty() && nearModel(median(red), redModel),
                  QString("silent panel: the failure reported near %1 ms").arg(redModel), QString("%1 ms").arg(median(red)));

    // The panel answers again right after a failure was reported.
    const int before = failures();
    checks.verify(waitFor(checks, "panel back at the failure: a failure first", CycleSeconds,
                          [&] { return failures() > before; }),
                  "panel back at the failure: a failure first");
    const qint64 redAt = emu.elapsed();
    const auto polls = emu.requests(CmdPollEvents);
    const qint64 lastAttempt = polls.last().ms;
    emu.setSilent(false);
    const int heard = results.size();
    checks.verify(waitFor(checks, "panel back at the failure: heard again", CycleSeconds,
                          [&] { return results.size() > heard && results.last().error == LinkNoError; }),
                  "panel back at the failure: heard again");
    const qint64 green = results.last().ms;
    // The wait for late replies runs to its deadline, then the next poll.
    const int greenModel = send + 1000 + 1600 + 201 + send;
    out << QString("panel back at the failure: lamp green %1 ms later, %2 ms after the last attempt's first byte "
                   "(model: the deadline, that + time-out + grace, and the next poll: %3 ms)\n")
               .arg(green - redAt).arg(green - lastAttempt).arg(greenModel);
    checks.verify(nearModel(double(green - lastAttempt), greenModel),
                  QString("panel back at the failure: heard near %1 ms after the last attempt").arg(greenModel),
                  QString("%1 ms").arg(green - lastAttempt));

    // The panel answers again in the middle of a failed poll's second attempt.
    emu.setSilent(true);
    checks.verify(waitFor(checks, "panel back during a second attempt: a failure first", CycleSeconds,
                          [&] { return failures() > before + 1; }),
                  "panel back during a second attempt: a failure first");
    const int count = emu.requests(CmdPollEvents).size();
    checks.verify(waitFor(checks, "panel back during a second attempt: the attempt began", CycleSeconds,
                          [&] { return emu.requests(CmdPollEvents).size() >= count + 2; }),
                  "panel back during a second attempt: the attempt began");
    spin(500);
    const qint64 backAt = emu.elapsed();
    const int heardAgain = results.size();
    emu.setSilent(false);
    checks.verify(waitFor(checks, "panel back during a second attempt: heard again", CycleSeconds,
                          [&] { return results.size() > heardAgain && results.last().error == LinkNoError; }),
                  "panel back during a second attempt: heard again");
    // The second attempt went out while the panel was silent: its time-out
    // runs out, and the third attempt is answered.
    const auto attempts = emu.requests(CmdPollEvents);
    const qint64 second = attempts.value(count + 1).ms;
    const qint64 heardAt = results.last().ms;
    out << QString("panel back during a second attempt: lamp green %1 ms later, %2 ms after the second attempt's "
                   "first byte (model %3 ms)\n")
               .arg(heardAt - backAt).arg(heardAt - second).arg(attempt + send);
    checks.verify(nearModel(double(heardAt - second), attempt + send),
                  QString("panel back during a second attempt: heard near %1 ms after it").arg(attempt + send),
                  QString("%1 ms").arg(heardAt - second));
    benchsupport::bounded(checks, "silent panel: stop()", StopSeconds, [&] { link.stop(); });
}

// What a line that brings nothing costs the link thread, a panel that
// stopped answering or a line that hung up (an unplugged adapter): its
// wake-ups and CPU while it fails poll after poll, beside a live idle link.
void quietLine(bool hangUp, QTextStream& out, benchsupport::Checks& checks)
{
    PanelEmulator emu;
    QSerialPortThread link;
    QSerialPort::SerialPortError error;
    QString text;
    const char* name = hangUp ? "hung-up line" : "silent panel";
    if (!checks.verify(link.start(emu.devicePath(), error, text), QString("%1: the link started").arg(name), text))
        return;
    int timeouts = 0;
    QObject sink;
    QObject::connect(&link, &QSerialPortThread::errorEvent, &sink, [&](QSerialPortError e, QString) {
        if (e == LinkTimeout)
            ++timeouts;
    });
    auto measure = [&](int ms, double* wakeups, double* cpu) {
        const qint64 w = testsupport::threadWakeups("QSerialPortThread");
        const double c = testsupport::threadCpuSeconds("QSerialPortThread");
        QElapsedTimer t;
        t.start();
        spin(ms);
        *wakeups = (testsupport::threadWakeups("QSerialPortThread") - w) / (t.elapsed() / 1000.0);
        *cpu = 100.0 * (testsupport::threadCpuSeconds("QSerialPortThread") - c) / (t.elapsed() / 1000.0);
    };
    spin(1000);
    double liveWakeups, liveCpu;
    measure(5000, &liveWakeups, &liveCpu);
    if (hangUp)
        emu.hangUp();
    else
        emu.setSilent(true);
    spin(500);
    double wakeups, cpu;
    measure(15000, &wakeups, &cpu);
    checks.verify(timeouts >= 2, QString("%1: its polls failed").arg(name), QString("%1 time-outs").arg(timeouts));
    out << QString("%1: link thread wakes %2 times a second, %3 % of one core (live idle link: %4 a second, %5 %)\n")
               .arg(name).arg(wakeups, 0, 'f', 1).arg(cpu, 0, 'f', 2).arg(liveWakeups, 0, 'f', 1)
               .arg(liveCpu, 0, 'f', 2);
    double stopMs = 0;
    benchsupport::bounded(checks, QString("%1: stop()").arg(name), StopSeconds, [&] {
        QElapsedTimer stopTimer;
        stopTimer.start();
        link.stop();
        stopMs = stopTimer.nsecsElapsed() / 1e6;
    });
    out << QString("%1: stop() %2 ms\n").arg(name).arg(stopMs, 0, 'f', 2);
}

} // namespace

int main(int argc, char** argv)
{
    benchsupport::Arguments arguments(argc, argv,
        "usage: link_bench\n"
        "Times the link against the panel emulator: poll period, idle CPU, time per request (replies at\n"
        "once and at the line's pace), stop(), a panel that stops answering, and what a silent panel\n"
        "and a hung-up line cost the link thread, what replies spoiled by noise cost, and a panel that\n"
        "answers with another command byte. Best on cores of its own: taskset -c 4-7 link_bench\n");
    arguments.done();
    benchsupport::Checks checks;

    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules("*.debug=false");
    QTextStream out(stdout);

    PanelEmulator emu;
    emu.setBootMode(true);
    QSerialPortThread link;
    QSerialPort::SerialPortError error;
    QString text;
    if (!link.start(emu.devicePath(), error, text)) {
        out << "start failed: " << text << "\n";
        return 1;
    }
    int replies = 0;
    QObject sink;

    // Poll period while idle.
    if (checks.verify(waitFor(checks, "12 polls", PollSeconds, [&] { return emu.requests(CmdPollEvents).size() >= 12; }),
                      "12 polls")) {
        const auto polls = emu.requests(CmdPollEvents);
        double period = double(polls.last().ms - polls[1].ms) / (polls.size() - 2);
        out << QString("poll period: %1 ms (over %2 polls; loop waits > 200 ms, plus the poll itself)\n")
                   .arg(period, 0, 'f', 1).arg(polls.size() - 2);
        // More than 200 ms, and the poll itself takes about 10.
        checks.verify(period > 200 && period < 240, "poll period: more than 200 ms, less than 240",
                      QString("%1 ms").arg(period, 0, 'f', 1));
        handframes::checkFrames(polls, framesOf(CmdPollEvents), "poll period: ", checks);
    }

    // Idle CPU of the link thread.
    const double before = testsupport::threadCpuSeconds("QSerialPortThread");
    QElapsedTimer idle;
    idle.start();
    spin(5000);
    const double cpu = 100.0 * (testsupport::threadCpuSeconds("QSerialPortThread") - before) / (idle.elapsed() / 1000.0);
    out << QString("idle link thread CPU: %1 % of one core (5 s)\n").arg(cpu, 0, 'f', 2);

    emit link.startEvents(false);
    spin(400);

    // The requests of a case differ from one another (a block or a slot of
    // its own, a payload of its own), so a reply taken for another request
    // of the case shows. data: request i's data; written: where the case's
    // writes land, read back from the emulator's memory; stored: what must be
    // there. Every case starts on the same memory.
    struct Case {
        const char* name;
        uchar command;
        std::function<QByteArray(int)> data;
        int replyBytes;
        std::function<QByteArray()> written;
        std::function<QByteArray()> stored;
    };
    const int count = 100;
    const QByteArray image = testsupport::firmwarePattern();
    const int apartmentBytes = 60;
    const auto apartments = [](int i) { return QByteArray(apartmentBytes, char(i)); };
    const auto block = [](int i) { return QByteArray(FirmwareImage::blockSize, char(0xFF - i)); };
    const auto joined = [](const std::function<QByteArray(int)>& payload) {
        QByteArray bytes;
        for (int i = 0; i < count; ++i)
            bytes += payload(i);
        return bytes;
    };
    const QList<Case> cases = {
        {"N=0  CmdGetVersion", CmdGetVersion, [](int) { return QByteArray(); }, 2 + 7, {}, {}},
        {"N=2  CmdReadFirmware", CmdReadFirmware, [](int i) { return withNumber(i); }, 64 + 7, {}, {}},
        {"N=62 CmdWriteApartments", CmdWriteApartments,
         [&](int i) { return withNumber(i * apartmentBytes / PanelEmulator::ApartmentSize, apartments(i)); }, 6,
         [&] { return emu.apartments().left(count * apartmentBytes); }, [&] { return joined(apartments); }},
        {"N=66 CmdWriteFirmware", CmdWriteFirmware, [&](int i) { return withNumber(i, block(i)); }, 6,
         [&] { return emu.firmware().left(count * FirmwareImage::blockSize); }, [&] { return joined(block); }},
    };
    // Hands the link every frame at once and waits for their replies: what
    // each request's packet was handed, and the milliseconds per request.
    const auto sendAll = [&](const QString& step, const QList<QByteArray>& frames, QList<QByteArray>& received) {
        replies = 0;
        received.clear();
        for (int i = 0; i < frames.size(); ++i)
            received << QByteArray();
        emu.clearRequests();
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < frames.size(); ++i) {
            const QByteArray& frame = frames.at(i);
            auto* packet = new QPacket(reinterpret_cast<const uchar*>(frame.constData()), frame.mid(6), nullptr);
            QObject::connect(packet, &QPacket::handleEvent, &sink, [&, i](QSerialPortError e, QString, QByteArray data) {
                if (e == LinkNoError)
                    ++replies;
                received[i] = data;
            }, Qt::QueuedConnection);
            emit link.sendPacket(packet);
        }
        waitFor(checks, step + ": the replies", RequestsSeconds, [&] { return replies >= frames.size(); });
        return double(timer.elapsed()) / frames.size();
    };
    // Replies at once, and replies whose bytes come at the line's pace, as
    // they reach a real port: then the link waits for them inside its read.
    for (const int pacing : {0, int(PanelEmulator::LineByteMicroseconds)})
    for (const Case& c : cases) {
        emu.setReplyPacing(pacing);
        emu.setFirmware(image);
        emu.setApartments(QByteArray(count * apartmentBytes, char(0xFF)));
        const QString name = QString(pacing ? "paced, %1" : "%1").arg(c.name);
        QList<QByteArray> frames;
        for (int i = 0; i < count; ++i)
            frames << makeRequest(c.command, 0, c.data(i));
        QList<QByteArray> received;
        const double each = sendAll(name, frames, received);
        // Each request with the reply it was handed, against the emulator's
        // log of each request it took and the reply it sent.
        const auto exchange = [](const QByteArray& request, const QByteArray& reply) {
            return QString::fromLatin1(request.toHex(' ') + " -> " + reply.toHex(' '));
        };
        QStringList handed;
        for (int i = 0; i < count; ++i)
            handed << exchange(frames.at(i), received.at(i));
        QStringList sent;
        for (const PanelEmulator::Request& r : emu.requests(c.command))
            sent << exchange(r.bytes, r.reply);
        checks.equal(QString("%1: replies without error").arg(name), replies, count);
        checks.sameLines(QString("%1: each request with its reply, as the emulator took and sent them").arg(name),
                         handed, sent);
        if (c.command == CmdReadFirmware) {
            QStringList blocks;
            QStringList expected;
            for (int i = 0; i < count; ++i) {
                blocks << QString::fromLatin1(frameData(received.at(i)).toHex(' '));
                expected << QString::fromLatin1(firmwareBlock(image, i).toHex(' '));
            }
            checks.sameLines(QString("%1: each reply holds the block its request names").arg(name), blocks, expected);
        }
        if (c.written)
            checks.sameBytes(QString("%1: the emulator's memory").arg(name), c.written(), c.stored());
        if (!pacing)
            handframes::checkFrames(emu.requests(c.command), framesOf(c.command), name + ": ", checks);
        // The waits of one request: byte 0 (2 x 1 ms + 1 ms), the rest (2 x t),
        // one pass of the read loop (1 ms) and one of the worker loop (1 ms).
        // Replies at the line's pace are set against the time computed for the line.
        const int n = frames.first().size();
        const double model = 3 + 2 * txWait(n - 1) + 1 + 1;
        const double line = lineModel(n, c.replyBytes);
        if (pacing)
            out << QString("%1: %2 ms per request (on a 57600-baud line, computed: %3 ms, %4 %; model %5 ms)\n")
                       .arg(name).arg(each, 0, 'f', 2).arg(line, 0, 'f', 2)
                       .arg(100.0 * (each - line) / line, 0, 'f', 1).arg(model, 0, 'f', 0);
        else
            out << QString("%1: %2 ms per request (model %3 ms, %4 %); on a 57600-baud line, computed: %5 ms\n")
                       .arg(name).arg(each, 0, 'f', 2).arg(model, 0, 'f', 0)
                       .arg(100.0 * (each - model) / model, 0, 'f', 1).arg(line, 0, 'f', 2);
    }

    emu.setReplyPacing(0);

    // Noise on a clean line: the first reply to each of ten read-out blocks
    // spoiled in its data or in its header, the retry's reply whole. Nothing
    // earlier is owed then, so it costs the retry, not a wait for late replies.
    // Noise ahead of a reply (eight bytes that begin as a reply does but fail
    // their header CRC) is no reply: the reply behind it, at once or 300 ms
    // late (a panel busy writing its memory), answers the request. Nor is a
    // frame that noise makes with the reply's first bytes.
    {
        emu.setFirmware(image);
        const int first = 200;
        const int blocks = 10;
        QList<QByteArray> frames;
        for (int i = 0; i < blocks; ++i)
            frames << makeRequest(CmdReadFirmware, 0, withNumber(first + i));
        const PanelEmulator::Fault noise = PanelEmulator::noise(QByteArray::fromHex("007f1337ff2a55aa"));
        // Two glitch bytes that make a whole frame with the reply's first
        // four (address 0, CmdReadFirmware, status 0, parameter 0): the CRC-8
        // of ff 97 00 7f 00 is 00, worked out by hand. And six zero bytes, a
        // line held at break level.
        const QByteArray glitch = QByteArray::fromHex("ff97");
        const struct {
            const char* name;
            QList<PanelEmulator::Fault> faults;
            int attempts;
            bool busy; // the panel answers its queue in order
            bool everyAttempt = false; // the faults on every attempt, not the first alone
        } spoils[] = {
            {"clean", {}, 1, false},
            {"first reply spoiled in its data", {PanelEmulator::badDataCrc()}, 2, false},
            {"first reply spoiled in its header", {PanelEmulator::badHeaderCrc()}, 2, false},
            {"8 bytes of noise ahead of each reply", {noise}, 1, false},
            {"8 bytes of noise ahead of each reply, 300 ms late", {noise, PanelEmulator::delay(300)}, 1, false},
            {"busy panel, 8 bytes of noise ahead of each reply, 300 ms late", {noise, PanelEmulator::delay(300)}, 1,
             true},
            {"a glitch pair ahead of each reply", {PanelEmulator::noise(glitch)}, 1, false},
            {"6 zero bytes ahead of each reply", {PanelEmulator::noise(QByteArray(6, '\0'))}, 1, false},
            // Taken only when the retry repeats it, each at the time-out.
            {"a panel that answers with another command byte", {PanelEmulator::command(CmdGetVersion)}, 2, false,
             true},
        };
        double clean = 0;
        for (const auto& spoil : spoils) {
            emu.clearFaults();
            emu.setBusy(spoil.busy);
            for (int i = 0; i < blocks; ++i)
                for (int attempt = 1; attempt <= (spoil.everyAttempt ? spoil.attempts : 1); ++attempt)
                    for (const PanelEmulator::Fault& fault : spoil.faults)
                        emu.addBlockFault(CmdReadFirmware, first + i, attempt, fault);
            const QString name = QString("%1 CmdReadFirmware blocks, %2").arg(blocks).arg(spoil.name);
            QList<QByteArray> received;
            const double each = sendAll(name, frames, received);
            checks.equal(QString("%1: replies without error").arg(name), replies, blocks);
            checks.equal(QString("%1: requests").arg(name), emu.requests(CmdReadFirmware).size(), blocks * spoil.attempts);
            QStringList got;
            QStringList expected;
            for (int i = 0; i < blocks; ++i) {
                got << QString::fromLatin1(frameData(received.at(i)).toHex(' '));
                expected << QString::fromLatin1(firmwareBlock(image, first + i).toHex(' '));
            }
            checks.sameLines(QString("%1: each reply holds the block its request names").arg(name), got, expected);
            if (spoil.faults.isEmpty())
                clean = each;
            out << QString("%1: %2 ms per block").arg(name).arg(each, 0, 'f', 2)
                << (spoil.faults.isEmpty() ? QString("\n") : QString(" (clean: %1 ms)\n").arg(clean, 0, 'f', 2));
        }
        emu.clearFaults();
        emu.setBusy(false);
    }

    // stop() latency: idle, and in the middle of a long reply wait.
    // The time of each stop() is taken inside its step.
    QElapsedTimer stopTimer;
    double idleStop = 0;
    benchsupport::bounded(checks, "stop() while idle", StopSeconds, [&] {
        stopTimer.start();
        link.stop();
        idleStop = stopTimer.nsecsElapsed() / 1e6;
    });
    out << QString("stop() while idle: %1 ms\n").arg(idleStop, 0, 'f', 2);
    // A few milliseconds; a loop that missed the stop would take a poll or more.
    checks.verify(idleStop < 100, "stop() while idle: under 100 ms", QString("%1 ms").arg(idleStop));

    link.start(emu.devicePath(), error, text);
    spin(300);
    emu.addFault(CmdClearMemory, 0, PanelEmulator::delay(5000));
    const QByteArray clear = makeRequest(CmdClearMemory);
    emit link.sendPacket(new QPacket(reinterpret_cast<const uchar*>(clear.constData()), QByteArray(), nullptr));
    checks.verify(emu.waitForCommand(CmdClearMemory, 1, 3000), "stop() during a CmdClearMemory wait: the request out");
    spin(100);
    double waitStop = 0;
    benchsupport::bounded(checks, "stop() during a CmdClearMemory wait", StopSeconds, [&] {
        stopTimer.restart();
        link.stop();
        waitStop = stopTimer.nsecsElapsed() / 1e6;
    });
    out << QString("stop() during a CmdClearMemory wait: %1 ms\n").arg(waitStop, 0, 'f', 2);
    // The reply is 5 s away: a wait that missed the stop would last that long.
    checks.verify(waitStop < 100, "stop() during a CmdClearMemory wait: under 100 ms", QString("%1 ms").arg(waitStop));
    handframes::checkFrames(emu.requests(CmdClearMemory), framesOf(CmdClearMemory), "stop() during a CmdClearMemory wait: ",
                            checks);

    out.flush();
    silentLine(emu, out, checks);
    out.flush();
    quietLine(false, out, checks);
    quietLine(true, out, checks);
    out.flush();
    return checks.finish();
}
