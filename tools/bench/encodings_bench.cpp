// Time of formatKey + parseKey per key format, the way the text import and the
// database export use them for a full key base; every code must come back.
#include "benchsupport.h"
#include "encodings.h"

#include <QElapsedTimer>
#include <QTextStream>

int main(int argc, char** argv)
{
    benchsupport::Arguments arguments(argc, argv,
                                      "usage: encodings_bench\n"
                                      "Times formatKey + parseKey of 25,000 codes in each key format.\n");
    arguments.done();
    benchsupport::Checks checks;
    const int count = 25000;
    QTextStream out(stdout);
    for (int format = KeyFormatTouchMemory; format <= KeyFormatTenDigits; ++format) {
        // Codes that format 2 can read back, spread over the range.
        const uint limit = format == KeyFormatCode ? 10000000u : 0x1000000u;
        QElapsedTimer timer;
        timer.start();
        uint checksum = 0;
        int misses = 0;
        for (int i = 0; i < count; ++i) {
            const uint code = uint((quint64(i) * 2654435761u) % limit);
            const uint parsed = parseKey(format, formatKey(format, code), QString());
            checksum += parsed;
            misses += parsed != code;
        }
        const double ms = timer.nsecsElapsed() / 1e6;
        out << "format " << format << ": " << count << " formatKey+parseKey in "
            << QString::number(ms, 'f', 1) << " ms (" << QString::number(ms * 1000.0 / count, 'f', 2)
            << " us each), misses " << misses << ", checksum " << checksum << "\n";
        out.flush();
        checks.equal(QStringLiteral("format %1: codes not read back").arg(format), misses, 0);
    }
    return checks.finish();
}
