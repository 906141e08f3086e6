// A desk card reader on a pseudo-terminal, for trying the program without one:
//   zorvik-reader-emulator [--serial 41234] [--key 0x123456] [--key-after N]
//                          [--faults silence,header-crc,...] [--line-timing]
// It prints the pty and the ZORVIK_EXTRA_READERS line to start the program with,
// then answers until interrupted. --help prints the usage; an argument it
// cannot use ends it with one line on stderr and status 2.
#include "ptyreaderemulator.h"
#include "toolcommandline.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {
// Only the handler writes it and only the main loop reads it. A volatile sig_atomic_t is the type
// a handler may write.
volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) { stopRequested = 1; }

// Empty text is refused. Signs, spaces and hex digits fail the range test, so "+41234" is refused.
bool digitsOnly(const QString& text)
{
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return !text.isEmpty();
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Emulated desk card reader on a pseudo-terminal.");
    parser.addHelpOption();
    const QCommandLineOption serialOption("serial", "The reader's USB serial number (default 41234).", "number",
                                          "41234");
    const QCommandLineOption keyOption("key", "The key code it answers with, up to 0xFFFFFF (default 0x123456).",
                                       "code", "0x123456");
    const QCommandLineOption keyAfterOption("key-after", "Replies without a key before the key (default 0).", "n",
                                            "0");
    const QCommandLineOption faultsOption(
        "faults", "One fault per request, in order: " + ReaderScript::faultNames() + '.', "list");
    const QCommandLineOption lineTimingOption("line-timing", "Replies take their time on a 19200-baud line.");
    parser.addOptions({serialOption, keyOption, keyAfterOption, faultsOption, lineTimingOption});
    toolcommandline::parse(parser, app);
    using toolcommandline::refuse;

    // The serial stands between colons of the ZORVIK_EXTRA_READERS entry.
    const QString serial = parser.value(serialOption);
    // Only decimal digits pass, so "41 234" or "0xA0" end the tool.
    if (!digitsOnly(serial))
        refuse(QStringLiteral("--serial needs the reader's serial number, not \"%1\"").arg(serial));
    bool ok = false;
    // Base 0 makes toUInt follow C prefixes: "0x123456" is read as hex, "1193046" as decimal, and
    // a leading 0 as octal.
    const quint32 key = parser.value(keyOption).toUInt(&ok, 0);
    if (!ok || key > 0xFFFFFF)
        refuse(QStringLiteral("--key needs a code from 0 to 0xFFFFFF, not \"%1\"").arg(parser.value(keyOption)));
    const int keyAfter = parser.value(keyAfterOption).toInt(&ok);
    // Negative counts are refused; 0 is accepted.
    if (!ok || keyAfter < 0)
        refuse(QStringLiteral("--key-after needs a number of replies, not \"%1\"").arg(parser.value(keyAfterOption)));
    QList<ReaderFault> faults;
    if (!ReaderScript::parseFaults(parser.value(faultsOption), &faults))
        refuse(QStringLiteral("--faults takes %1, not \"%2\"")
                   .arg(ReaderScript::faultNames(), parser.value(faultsOption)));
    const bool lineTiming = parser.isSet(lineTimingOption);

    PtyReaderEmulator emulator;
    // The script is set before start(), so the worker thread never answers a request with the
    // defaults.
    emulator.withScript([&](ReaderScript& s) {
        s.setKey(key);
        s.setKeyAfter(keyAfter);
        s.setFaults(faults);
        s.setLineTiming(lineTiming);
    });
    QString error;
    // A failed start exits with status 1, apart from the 2 of a refused argument.
    if (!emulator.start(&error)) {
        fprintf(stderr, "cannot open a pseudo-terminal: %s\n", qPrintable(error));
        return 1;
    }
    // The handlers go in only after the pty is open; until then an interrupt keeps its default
    // action.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    printf("%s\nZORVIK_EXTRA_READERS=%s\n", qPrintable(emulator.slavePath()),
           qPrintable(emulator.readerEntry(serial)));
    // The flush lets a caller reading stdout through a pipe see both lines at once rather than at
    // exit.
    fflush(stdout);
    // The flag is checked every 100 ms, and a signal cuts usleep short, so the loop ends soon
    // after an interrupt.
    while (!stopRequested)
        usleep(100 * 1000);
    // stop() joins the worker before the counts are read, so the totals printed are final.
    emulator.stop();
    printf("requests %d, bad requests %d\n", emulator.requests().size(), emulator.badRequests());
    return 0;
}
