// Desk-reader transaction round trip and cancel latency, against the
// in-process emulated reader and over a pseudo-terminal with the tty layer,
// compared with the fixed-sleep model: about 22 ms of waits per attempt plus
// the reply's time on the line (13 bytes x 11 bits at 19200 baud).
//   reader_bench [rounds]
#include "benchsupport.h"
#include "emulatedreaderlayer.h"
#include "ptyreaderemulator.h"
#include "qinterface_cp210x.h"
#include "readerscript.h"
#include "ttyreaderlayer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using benchsupport::median;

// flush, 1 + 10 ms, mark, 1 ms, byte 0, 2 ms, space, 1 ms, 8 bytes, 6 ms, DTR, 1 ms
constexpr double fixedSleepsMs = 1 + 10 + 1 + 2 + 1 + 6 + 1;

void roundTrip(const char* name, QInterface_CP210X& reader, int rounds)
{
    const QByteArray request = ReaderScript::keyRequest();
    std::vector<double> ms;
    int failures = 0;
    for (int i = 0; i < rounds; ++i) {
        QByteArray reply;
        int error = 0;
        QString text;
        QElapsedTimer t;
        t.start();
        failures += !reader.transact(request, &reply, &error, &text, 1000);
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    const double model = fixedSleepsMs + ReaderScript::lineTimeUs(13) / 1000.0;
    const double med = median(ms);
    printf("%-10s round trip: median %.2f ms, min %.2f, max %.2f (model %.2f ms, %+.1f %%), failures %d/%d\n", name,
           med, *std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end()), model,
           (med / model - 1) * 100, failures, rounds);
}

void cancelLatency(const char* name, QInterface_CP210X& reader, int rounds,
                   const std::function<void()>& silence)
{
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        silence();
        reader.resetCancel();
        QElapsedTimer t;
        t.start();
        std::atomic<qint64> at{0};
        std::thread canceler([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(40 + 7 * (i % 5)));
            at = t.nsecsElapsed();
            reader.cancel();
        });
        QByteArray reply;
        int error = 0;
        QString text;
        reader.transact(ReaderScript::keyRequest(), &reply, &error, &text, 1000);
        const qint64 end = t.nsecsElapsed();
        canceler.join();
        ms.push_back((end - at) / 1e6);
    }
    reader.resetCancel();
    printf("%-10s cancel while reading: median %.2f ms, max %.2f ms (%d runs)\n", name, median(ms),
           *std::max_element(ms.begin(), ms.end()), rounds);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 50;

    {
        auto layer = std::make_shared<EmulatedReaderLayer>();
        layer->setDevices({{"EA68", "41234", true}});
        layer->withScript([](ReaderScript& s) {
            s.setKey(0x123456);
            s.setLineTiming(true);
        });
        QInterface_CP210X reader(layer, nullptr);
        if (!reader.load() || !reader.open(QStringLiteral("41234"))) {
            fprintf(stderr, "emulated reader: %s\n", qPrintable(reader.errorString()));
            return 1;
        }
        roundTrip("emulated", reader, rounds);
        cancelLatency("emulated", reader, 10, [&] {
            layer->withScript([](ReaderScript& s) { s.setFaults({ReaderFault::Silence}); });
        });
        reader.close();
    }
    {
        PtyReaderEmulator emulator;
        QString error;
        if (!emulator.start(&error)) {
            fprintf(stderr, "pty: %s\n", qPrintable(error));
            return 1;
        }
        emulator.withScript([](ReaderScript& s) {
            s.setKey(0x123456);
            s.setLineTiming(true);
        });
        const QString path = emulator.slavePath();
        auto layer = std::make_shared<TtyReaderLayer>(
            [path] { return QList<TtyReaderEntry>{{"EA68", "41234", path}}; });
        QInterface_CP210X reader(layer, nullptr);
        if (!reader.load() || !reader.open(QStringLiteral("41234"))) {
            fprintf(stderr, "pty reader: %s\n", qPrintable(reader.errorString()));
            return 1;
        }
        roundTrip("pty", reader, rounds);
        cancelLatency("pty", reader, 10, [&] {
            emulator.withScript([](ReaderScript& s) { s.setFaults({ReaderFault::Silence}); });
        });
        reader.close();
    }
    return 0;
}
