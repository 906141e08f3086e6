// Link timing against the panel emulator on a pty: time per request by data
// length (beside the time computed for a real line), poll period, idle CPU of
// the link thread and stop() latency.
//   build/tools/bench/link_bench

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QThread>
#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <functional>

#include "panelemulator.h"
#include "qpacket.h"
#include "qserialportthread.h"
#include "testsupport.h"

namespace {

void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

bool spinUntil(const std::function<bool()>& cond, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!cond() && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    return cond();
}

int txWait(int n) { return n / 5 + 1; }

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

} // namespace

int main(int argc, char** argv)
{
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
    spinUntil([&] { return emu.requests(CmdPollEvents).size() >= 12; }, 10000);
    const auto polls = emu.requests(CmdPollEvents);
    double period = double(polls.last().ms - polls[1].ms) / (polls.size() - 2);
    out << QString("poll period: %1 ms (over %2 polls; loop waits > 200 ms, plus the poll itself)\n")
               .arg(period, 0, 'f', 1).arg(polls.size() - 2);

    // Idle CPU of the link thread.
    const double before = testsupport::threadCpuSeconds("QSerialPortThread");
    QElapsedTimer idle;
    idle.start();
    spin(5000);
    const double cpu = 100.0 * (testsupport::threadCpuSeconds("QSerialPortThread") - before) / (idle.elapsed() / 1000.0);
    out << QString("idle link thread CPU: %1 % of one core (5 s)\n").arg(cpu, 0, 'f', 2);

    emit link.startEvents(false);
    spin(400);

    struct Case { const char* name; uchar command; QByteArray data; int replyBytes; };
    const QList<Case> cases = {
        {"N=0  CmdGetVersion", CmdGetVersion, QByteArray(), 2 + 7},
        {"N=2  CmdReadFirmware", CmdReadFirmware, withNumber(1), 64 + 7},
        {"N=62 CmdWriteApartments", CmdWriteApartments, withNumber(0, QByteArray(60, char(0x21))), 6},
        {"N=66 CmdWriteFirmware", CmdWriteFirmware, withNumber(3, QByteArray(64, char(0x5A))), 6},
    };
    const int count = 100;
    for (const Case& c : cases) {
        const QByteArray frame = makeRequest(c.command, 0, c.data);
        replies = 0;
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < count; ++i) {
            auto* packet = new QPacket(reinterpret_cast<const uchar*>(frame.constData()), frame.mid(6), nullptr);
            QObject::connect(packet, &QPacket::handleEvent, &sink, [&](QSerialPortError e, QString, QByteArray) {
                if (e == LinkNoError)
                    ++replies;
            }, Qt::QueuedConnection);
            emit link.sendPacket(packet);
        }
        spinUntil([&] { return replies >= count; }, 60000);
        const double each = double(timer.elapsed()) / count;
        // The waits of one request: byte 0 (2 x 1 ms + 1 ms), the rest (2 x t),
        // one pass of the read loop (1 ms) and one of the worker loop (1 ms).
        const int n = frame.size();
        const double model = 3 + 2 * txWait(n - 1) + 1 + 1;
        out << QString("%1: %2 ms per request (model %3 ms, %4 %); on a 57600-baud line, computed: %5 ms\n")
                   .arg(c.name).arg(each, 0, 'f', 2).arg(model, 0, 'f', 0)
                   .arg(100.0 * (each - model) / model, 0, 'f', 1).arg(lineModel(n, c.replyBytes), 0, 'f', 2);
    }

    // stop() latency: idle, and in the middle of a long reply wait.
    QElapsedTimer stopTimer;
    stopTimer.start();
    link.stop();
    out << QString("stop() while idle: %1 ms\n").arg(stopTimer.nsecsElapsed() / 1e6, 0, 'f', 2);

    link.start(emu.devicePath(), error, text);
    spin(300);
    emu.addFault(CmdClearMemory, 0, PanelEmulator::delay(5000));
    const QByteArray clear = makeRequest(CmdClearMemory);
    emit link.sendPacket(new QPacket(reinterpret_cast<const uchar*>(clear.constData()), QByteArray(), nullptr));
    emu.waitForCommand(CmdClearMemory, 1, 3000);
    spin(100);
    stopTimer.restart();
    link.stop();
    out << QString("stop() during a CmdClearMemory wait: %1 ms\n").arg(stopTimer.nsecsElapsed() / 1e6, 0, 'f', 2);
    return 0;
}
