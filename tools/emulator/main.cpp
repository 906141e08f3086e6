// zorvik-panel-emulator: serves an emulated panel on a pseudo-terminal and
// prints the device path to open as the panel's port. Runs until SIGINT or
// SIGTERM.
//   --events N  queue a key event every N ms, from the first poll on (so a
//               program that connects late does not get a backlog at once)
//   --log       print every request and its reply on stderr
// --help prints the usage; an argument it cannot use ends it with one line on
// stderr and status 2.

#include "panelemulator.h"
#include "panelframe.h"
#include "toolcommandline.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <csignal>
#include <cstdio>

namespace {

volatile std::sig_atomic_t quit = 0;

void onSignal(int)
{
    quit = 1;
}

const char* parityName(PanelEmulator::Parity parity)
{
    switch (parity) {
    case PanelEmulator::ParityNone: return "none";
    case PanelEmulator::ParityMark: return "mark";
    case PanelEmulator::ParitySpace: return "space";
    default: return "?";
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Emulated ZORVIK panel on a pseudo-terminal.");
    parser.addHelpOption();
    const QCommandLineOption eventsOption("events", "Queue a key event every <ms> milliseconds, from the first poll on.",
                                          "ms");
    const QCommandLineOption logOption("log", "Print every request and its reply on stderr.");
    parser.addOption(eventsOption);
    parser.addOption(logOption);
    toolcommandline::parse(parser, app);

    int eventInterval = 0;
    if (parser.isSet(eventsOption)) {
        bool ok = false;
        eventInterval = parser.value(eventsOption).toInt(&ok);
        if (!ok || eventInterval <= 0)
            toolcommandline::refuse(QStringLiteral("--events needs a positive number of milliseconds, not \"%1\"")
                                        .arg(parser.value(eventsOption)));
    }
    const bool printLog = parser.isSet(logOption);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    PanelEmulator panel;
    if (!panel.isOpen()) {
        std::fprintf(stderr, "cannot open a pseudo-terminal: %s\n", qPrintable(panel.errorString()));
        return 1;
    }
    std::printf("%s\n", qPrintable(panel.devicePath()));
    std::fflush(stdout);

    QElapsedTimer sinceEvent;
    bool polled = false;
    uint keyCode = 1;
    while (!quit) {
        QThread::msleep(20);
        // Taken every pass so a long session does not pile up its log.
        const QList<PanelEmulator::Request> log = panel.takeRequests();
        for (const PanelEmulator::Request& r : log) {
            if (!polled && r.bytes.size() > PanelFrame::command && uchar(r.bytes[PanelFrame::command]) == CmdPollEvents) {
                polled = true;
                sinceEvent.start();
            }
            if (printLog) {
                std::fprintf(stderr, "%lld ms %s <- %s -> %s\n", static_cast<long long>(r.ms),
                             parityName(r.firstByteParity), r.bytes.toHex(' ').constData(),
                             r.reply.isEmpty() ? "(none)" : r.reply.toHex(' ').constData());
            }
        }
        if (eventInterval > 0 && polled && sinceEvent.elapsed() >= eventInterval) {
            sinceEvent.restart();
            QByteArray record(5, '\0');
            record[0] = char(keyCode & 0xFF);
            record[1] = char((keyCode >> 8) & 0xFF);
            record[2] = char((keyCode >> 16) & 0xFF);
            panel.pushEvent(record);
            keyCode = (keyCode + 1) & 0xFFFFFF;
        }
    }
    return 0;
}
