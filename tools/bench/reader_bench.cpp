// Desk-reader transaction round trip and cancel latency, against the
// in-process emulated reader and over a pseudo-terminal with the tty layer,
// compared with the fixed-sleep model: about 22 ms of waits per attempt plus
// the reply's time on the line (13 bytes x 11 bits at 19200 baud). Every
// round trip must bring the reader's key, the request and the reply as
// written out by hand below, in as many requests as three attempts a
// transaction take over the scripted faults; every cancel must end its read.
//   reader_bench [rounds] [--faults LIST]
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

// A key whose three bytes all differ, its top bit set; the key request and
// the reply that carries the key, CRCs included, written out by hand.
constexpr quint32 Key = 0xC9A57E;
const QByteArray keyRequest = QByteArray::fromHex("fe 00 00 00 05 00 01 00 db");
const QByteArray keyReply = QByteArray::fromHex("fe 00 00 00 05 00 01 03 39 7e a5 c9 5c");

// A fault lets the reply through only as "none" or "chunked".
bool replies(ReaderFault f) { return f == ReaderFault::None || f == ReaderFault::Chunked; }

// What rounds transactions of up to three attempts make of the faults, one
// taken by each request: the requests the reader sees and the transactions
// that fail.
struct Expected {
    int requests = 0;
    int failures = 0;
};
Expected expectedOf(QList<ReaderFault> faults, int rounds)
{
    Expected e;
    for (int i = 0; i < rounds; ++i) {
        bool ok = false;
        for (int attempt = 0; attempt < 3 && !ok; ++attempt) {
            ++e.requests;
            ok = replies(faults.isEmpty() ? ReaderFault::None : faults.takeFirst());
        }
        e.failures += !ok;
    }
    return e;
}

// The reader's faults, one per request from the first on, then its key.
void script(ReaderScript& s, const QList<ReaderFault>& faults)
{
    s.setKey(Key);
    s.setLineTiming(true);
    s.setFaults(faults);
}

// The bound of one transaction or cancel: three attempts that each time out
// take about 3 s, a round trip 30 ms. The reader's own time-out ends a
// transaction; a step past this bound ends the benchmark from the backstop
// (the wait blocks this thread).
constexpr int TransactionSeconds = 30;

// flush, 1 + 10 ms, mark, 1 ms, byte 0, 2 ms, space, 1 ms, 8 bytes, 6 ms, DTR, 1 ms
constexpr double fixedSleepsMs = 1 + 10 + 1 + 2 + 1 + 6 + 1;

// requests() counts what the reader has seen so far.
void roundTrip(const char* name, QInterface_CP210X& reader, int rounds, const QList<ReaderFault>& faults,
               benchsupport::Checks& checks, const std::function<int()>& requests)
{
    const Expected expectedCounts = expectedOf(faults, rounds);
    std::vector<double> ms;
    int failures = 0;
    QStringList wrong;
    const int requestsBefore = requests();
    for (int i = 0; i < rounds; ++i) {
        QByteArray reply;
        int error = 0;
        QString text;
        benchsupport::Step bound(checks, QStringLiteral("%1 round trip %2").arg(name).arg(i + 1), TransactionSeconds);
        QElapsedTimer t;
        t.start();
        const bool ok = reader.transact(keyRequest, &reply, &error, &text, 1000);
        ms.push_back(t.nsecsElapsed() / 1e6);
        failures += !ok;
        if (ok && reply != keyReply)
            wrong << QString::fromLatin1(reply.toHex(' '));
    }
    const double model = fixedSleepsMs + ReaderScript::lineTimeUs(13) / 1000.0;
    const double med = median(ms);
    const int requestCount = requests() - requestsBefore;
    printf("%-10s round trip: median %.2f ms, min %.2f, max %.2f (model %.2f ms, %+.1f %%), failures %d/%d, "
           "requests %d\n",
           name, med, *std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end()), model,
           (med / model - 1) * 100, failures, rounds, requestCount);
    checks.equal(QStringLiteral("%1 round trips failed").arg(name), failures, expectedCounts.failures);
    checks.verify(wrong.isEmpty(), QStringLiteral("%1 round trips with another reply than the key's").arg(name),
                  QStringLiteral("%1, the first %2, expected %3")
                      .arg(wrong.size()).arg(wrong.value(0), QString::fromLatin1(keyReply.toHex(' '))));
    checks.equal(QStringLiteral("%1 requests for %2 round trips").arg(name).arg(rounds), requestCount,
                 expectedCounts.requests);
}

void cancelLatency(const char* name, QInterface_CP210X& reader, int rounds, benchsupport::Checks& checks,
                   const std::function<void()>& silence)
{
    std::vector<double> ms;
    int notCanceled = 0;
    for (int i = 0; i < rounds; ++i) {
        silence();
        reader.resetCancel();
        benchsupport::Step bound(checks, QStringLiteral("%1 cancel %2").arg(name).arg(i + 1), TransactionSeconds);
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
        const bool ok = reader.transact(keyRequest, &reply, &error, &text, 1000);
        const qint64 end = t.nsecsElapsed();
        notCanceled += ok || error != 11;
        canceler.join();
        ms.push_back((end - at) / 1e6);
    }
    reader.resetCancel();
    printf("%-10s cancel while reading: median %.2f ms, max %.2f ms (%d runs)\n", name, median(ms),
           *std::max_element(ms.begin(), ms.end()), rounds);
    checks.equal(QStringLiteral("%1 reads that a cancel did not end").arg(name), notCanceled, 0);
}

} // namespace

int main(int argc, char** argv)
{
    benchsupport::Arguments arguments(argc, argv,
        "usage: reader_bench [rounds] [--faults LIST]\n"
        "Times rounds (default 50) desk-reader round trips and ten cancels, in process and on a pty.\n"
        "--faults LIST  the reader's first replies misbehave, one fault per request, as with the reader\n"
        "               emulator's --faults (silence,header-crc,data-crc,refuse,short,chunked); a\n"
        "               transaction makes up to three attempts, and the checks expect the requests\n"
        "               and failed round trips that gives\n");
    QList<ReaderFault> faults;
    const QStringList faultList = arguments.values("--faults", 1);
    if (!faultList.isEmpty() && !ReaderScript::parseFaults(faultList.first(), &faults))
        arguments.refuse(
            QStringLiteral("--faults takes %1, not \"%2\"").arg(ReaderScript::faultNames(), faultList.first()));
    const int rounds = arguments.number("rounds", 50, 1, 100000);
    arguments.done();
    benchsupport::Checks checks;

    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));

    {
        auto layer = std::make_shared<EmulatedReaderLayer>();
        layer->setDevices({{"EA68", "41234", true}});
        layer->withScript([&](ReaderScript& s) { script(s, faults); });
        QInterface_CP210X reader(layer, nullptr);
        if (!reader.load() || !reader.open(QStringLiteral("41234"))) {
            fprintf(stderr, "emulated reader: %s\n", qPrintable(reader.errorString()));
            return 1;
        }
        roundTrip("emulated", reader, rounds, faults, checks, [&] { return layer->requests().size(); });
        cancelLatency("emulated", reader, 10, checks, [&] {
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
        emulator.withScript([&](ReaderScript& s) { script(s, faults); });
        const QString path = emulator.slavePath();
        auto layer = std::make_shared<TtyReaderLayer>(
            [path] { return QList<TtyReaderEntry>{{"EA68", "41234", path}}; });
        QInterface_CP210X reader(layer, nullptr);
        if (!reader.load() || !reader.open(QStringLiteral("41234"))) {
            fprintf(stderr, "pty reader: %s\n", qPrintable(reader.errorString()));
            return 1;
        }
        roundTrip("pty", reader, rounds, faults, checks, [&] { return emulator.requests().size(); });
        cancelLatency("pty", reader, 10, checks, [&] {
            emulator.withScript([](ReaderScript& s) { s.setFaults({ReaderFault::Silence}); });
        });
        reader.close();
    }
    return checks.finish();
}
