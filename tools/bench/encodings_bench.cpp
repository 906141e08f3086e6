// Time of formatKey + parseKey per key format, the way the text import and the
// database export use them for a full key base; every code must come back.
// A round trip cannot tell a fault that both directions share, so the texts
// and bytes of a few codes and numbers, written out by hand, are checked too.
#include "benchsupport.h"
#include "encodings.h"

#include <QElapsedTimer>
#include <QTextStream>
#include <algorithm>
#include <iterator>

namespace {

// A code and its text in a format: formatKey gives the text, parseKey the code back.
struct KeyText {
    int format;
    uint code;
    const char* text;
};
const KeyText keyTexts[] = {
    {KeyFormatTouchMemory, 0x12AB34, "000000000012ab34"},
    {KeyFormatTouchMemory, 0x000001, "0000000000000001"},
    {KeyFormatTouchMemory, 0xFFFFFF, "0000000000ffffff"},
    {KeyFormatTouchMemory, 0xA0B0C0, "0000000000a0b0c0"},
    {KeyFormatEmMarin, 0x12AB34, "018,43828"},
    {KeyFormatEmMarin, 0xFFFFFF, "255,65535"},
    {KeyFormatEmMarin, 0x010000, "001,00000"},
    {KeyFormatEmMarin, 0x00002A, "000,00042"},
    {KeyFormatCode, 0x12AB34, "1223476"},
    {KeyFormatCode, 9999999, "9999999"},
    {KeyFormatCode, 7, "7"},
    {KeyFormatTenDigits, 0x12AB34, "0001223476"},
    {KeyFormatTenDigits, 0xFFFFFF, "0016777215"},
    {KeyFormatTenDigits, 1, "0000000001"},
};

// Texts that are read but never written: upper-case hexadecimal digits, the
// first ten TouchMemory digits ignored, values out of range, too many digits.
const KeyText keyReadings[] = {
    {KeyFormatTouchMemory, 0x00000A, "FFFFFFFFFF00000A"},
    {KeyFormatTouchMemory, 0x12AB34, "000000000012AB34"},
    {KeyFormatEmMarin, 0, "256,00000"},
    {KeyFormatEmMarin, 0, "000,65536"},
    {KeyFormatCode, 0, "23456789"},
    {KeyFormatTenDigits, 1, "0016777217"},
};

// Digits two per byte in length bytes, and what comes back from the bytes
// (the digits themselves unless some were cut or were no digits).
struct PackedDigits {
    const char* digits;
    int length;
    uchar bytes[6];
    const char* back;
};
const PackedDigits packedDigits[] = {
    {"100", 2, {0xA1, 0x0A}, "100"},
    {"123", 2, {0x21, 0x03}, "123"},
    {"0", 4, {0x0A, 0x00, 0x00, 0x00}, "0"},
    {"305", 4, {0xA3, 0x05, 0x00, 0x00}, "305"},
    {"305305305", 4, {0xA3, 0x35, 0x5A, 0xA3}, "30530530"},
    {"1-2", 2, {0xA1, 0x02}, "102"},
    {"80123456789", 6, {0xA8, 0x21, 0x43, 0x65, 0x87, 0x09}, "80123456789"},
    {"891600012345", 6, {0x98, 0x61, 0xAA, 0x1A, 0x32, 0x54}, "891600012345"},
};

QString hex(uint code) { return QStringLiteral("0x%1").arg(code, 6, 16, QLatin1Char('0')); }

void checkWrittenOutCases(benchsupport::Checks& checks)
{
    for (const KeyText& k : keyTexts) {
        checks.sameText(QStringLiteral("format %1: text of %2").arg(k.format).arg(hex(k.code)),
                        formatKey(k.format, k.code), QLatin1String(k.text));
        checks.equal(QStringLiteral("format %1: code of \"%2\"").arg(k.format).arg(QLatin1String(k.text)),
                     parseKey(k.format, QLatin1String(k.text), QString()), k.code);
    }
    for (const KeyText& k : keyReadings)
        checks.equal(QStringLiteral("format %1: code of \"%2\"").arg(k.format).arg(QLatin1String(k.text)),
                     parseKey(k.format, QLatin1String(k.text), QString()), k.code);
    for (const PackedDigits& p : packedDigits) {
        uchar buffer[6];
        std::fill(std::begin(buffer), std::end(buffer), uchar(0x55));
        packDigits(QLatin1String(p.digits), buffer, p.length);
        const QByteArray expected(reinterpret_cast<const char*>(p.bytes), p.length);
        checks.sameBytes(
            QStringLiteral("packed digits of \"%1\" in %2 bytes").arg(QLatin1String(p.digits)).arg(p.length),
            QByteArray(reinterpret_cast<const char*>(buffer), p.length), expected);
        checks.sameText(QStringLiteral("digits of the packed bytes %1").arg(QString::fromLatin1(expected.toHex(' '))),
                        unpackDigits(p.bytes, p.length), QLatin1String(p.back));
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchsupport::Arguments arguments(argc, argv,
                                      "usage: encodings_bench\n"
                                      "Times formatKey + parseKey of 25,000 codes in each key format.\n");
    arguments.done();
    benchsupport::Checks checks;
    checkWrittenOutCases(checks);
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
