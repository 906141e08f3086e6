// A desk card reader on a pseudo-terminal, for trying the program without one:
//   zorvik-reader-emulator [--serial 41234] [--key 0x123456] [--key-after N]
//                          [--faults silence,header-crc,...] [--line-timing]
// It prints the pty and the ZORVIK_EXTRA_READERS line to start the program with,
// then answers until interrupted.
#include "ptyreaderemulator.h"

#include <QCoreApplication>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {
volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) { stopRequested = 1; }
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString serial = QStringLiteral("41234");
    quint32 key = 0x123456;
    int keyAfter = 0;
    bool lineTiming = false;
    QList<ReaderFault> faults;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        const QString next = i + 1 < args.size() ? args.at(i + 1) : QString();
        bool ok = true;
        if (a == QLatin1String("--serial")) {
            serial = next;
            ++i;
        } else if (a == QLatin1String("--key")) {
            key = next.toUInt(&ok, 0);
            ++i;
        } else if (a == QLatin1String("--key-after")) {
            keyAfter = next.toInt(&ok);
            ++i;
        } else if (a == QLatin1String("--faults")) {
            ok = ReaderScript::parseFaults(next, &faults);
            ++i;
        } else if (a == QLatin1String("--line-timing")) {
            lineTiming = true;
        } else {
            ok = false;
        }
        if (!ok) {
            fprintf(stderr,
                    "usage: %s [--serial 41234] [--key 0x123456] [--key-after N] "
                    "[--faults silence,header-crc,data-crc,refuse,short,chunked] [--line-timing]\n",
                    argv[0]);
            return 2;
        }
    }
    PtyReaderEmulator emulator;
    emulator.withScript([&](ReaderScript& s) {
        s.setKey(key);
        s.setKeyAfter(keyAfter);
        s.setFaults(faults);
        s.setLineTiming(lineTiming);
    });
    QString error;
    if (!emulator.start(&error)) {
        fprintf(stderr, "cannot open a pseudo-terminal: %s\n", qPrintable(error));
        return 1;
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    printf("%s\nZORVIK_EXTRA_READERS=%s\n", qPrintable(emulator.slavePath()),
           qPrintable(emulator.readerEntry(serial)));
    fflush(stdout);
    while (!stopRequested)
        usleep(100 * 1000);
    emulator.stop();
    printf("requests %d, bad requests %d\n", emulator.requests().size(), emulator.badRequests());
    return 0;
}
