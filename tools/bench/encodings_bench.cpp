// Time of the value encodings the way the panel exchange, the text import and
// the database export use them for a full base: formatKey + parseKey of
// 25,000 codes across the 24 bits in each key format, 25,000 key slots'
// codes read with decodeUInt24, and packDigits + unpackDigits of 25,000
// apartments (1 to 5 digits) and 25,000 phones (11 and 12 digits) in their
// slots; every value must come back. A round trip cannot tell a fault that
// both directions share, so the texts and bytes of the edge codes and numbers,
// written out by hand, are checked too.
#include "benchsupport.h"
#include "encodings.h"

#include <QElapsedTimer>
#include <QTextStream>
#include <algorithm>
#include <iterator>
#include <vector>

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
    {KeyFormatTouchMemory, 0xC9A57E, "0000000000c9a57e"},
    {KeyFormatTouchMemory, 0x010000, "0000000000010000"},
    {KeyFormatTouchMemory, 0x00FFFF, "000000000000ffff"},
    {KeyFormatEmMarin, 0x12AB34, "018,43828"},
    {KeyFormatEmMarin, 0xFFFFFF, "255,65535"},
    {KeyFormatEmMarin, 0x010000, "001,00000"},
    {KeyFormatEmMarin, 0x00002A, "000,00042"},
    {KeyFormatEmMarin, 0xC9A57E, "201,42366"},
    {KeyFormatEmMarin, 0x800000, "128,00000"},
    {KeyFormatEmMarin, 0x00FFFF, "000,65535"},
    {KeyFormatCode, 0x12AB34, "1223476"},
    {KeyFormatCode, 9999999, "9999999"},
    {KeyFormatCode, 7, "7"},
    {KeyFormatCode, 0x800000, "8388608"},
    {KeyFormatCode, 0x010000, "65536"},
    {KeyFormatTenDigits, 0x12AB34, "0001223476"},
    {KeyFormatTenDigits, 0xFFFFFF, "0016777215"},
    {KeyFormatTenDigits, 1, "0000000001"},
    {KeyFormatTenDigits, 0xC9A57E, "0013215102"},
    {KeyFormatTenDigits, 0x800000, "0008388608"},
    {KeyFormatTenDigits, 0x010000, "0000065536"},
};

// Three bytes of a key slot or an event, least significant first, and their code.
struct Bytes24 {
    uchar bytes[3];
    uint code;
};
const Bytes24 bytes24[] = {
    {{0x34, 0xAB, 0x12}, 0x12AB34}, {{0x7E, 0xA5, 0xC9}, 0xC9A57E}, {{0xFF, 0xFF, 0xFF}, 0xFFFFFF},
    {{0x00, 0x00, 0x80}, 0x800000}, {{0x00, 0x01, 0x00}, 0x000100}, {{0x01, 0x00, 0x00}, 0x000001},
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
    {"24999", 4, {0x42, 0x99, 0x09, 0x00}, "24999"},
    {"10000", 4, {0xA1, 0xAA, 0x0A, 0x00}, "10000"},
    {"12345678", 4, {0x21, 0x43, 0x65, 0x87}, "12345678"},
    {"890123456789", 6, {0x98, 0x1A, 0x32, 0x54, 0x76, 0x98}, "890123456789"},
    {"80000000000", 6, {0xA8, 0xAA, 0xAA, 0xAA, 0xAA, 0x0A}, "80000000000"},
    {"8", 6, {0x08, 0x00, 0x00, 0x00, 0x00, 0x00}, "8"},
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
    for (const Bytes24& b : bytes24)
        checks.equal(QStringLiteral("decodeUInt24 of %1")
                         .arg(QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(b.bytes), 3).toHex(' '))),
                     decodeUInt24(b.bytes), b.code);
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

const int count = 25000;

// Times count round trips, roundTrip(i) true when the i-th value came back.
template <typename F>
void timeRoundTrips(QTextStream& out, const QString& what, F&& roundTrip, benchsupport::Checks& checks)
{
    QElapsedTimer timer;
    timer.start();
    int misses = 0;
    for (int i = 0; i < count; ++i)
        misses += !roundTrip(i);
    const double ms = timer.nsecsElapsed() / 1e6;
    out << what << ": " << count << " in " << QString::number(ms, 'f', 2) << " ms ("
        << QString::number(ms * 1000.0 / count, 'f', 3) << " us each), misses " << misses << "\n";
    out.flush();
    checks.equal(what + QStringLiteral(": values not read back"), misses, 0);
}

// The i-th of count values spread over 0 .. limit - 1, all different while limit allows.
quint64 spread(int i, quint64 limit) { return quint64(i) * 2654435761u % limit; }

} // namespace

int main(int argc, char** argv)
{
    benchsupport::Arguments arguments(argc, argv,
                                      "usage: encodings_bench\n"
                                      "Times formatKey + parseKey of 25,000 codes in each key format, decodeUInt24 of\n"
                                      "25,000 key slots and packDigits + unpackDigits of 25,000 apartments and phones.\n");
    arguments.done();
    benchsupport::Checks checks;
    checkWrittenOutCases(checks);
    QTextStream out(stdout);
    for (int format = KeyFormatTouchMemory; format <= KeyFormatTenDigits; ++format) {
        // Codes that format 2 can read back (seven digits), the whole 24 bits for the others.
        const quint64 limit = format == KeyFormatCode ? 10000000u : 0x1000000u;
        timeRoundTrips(out, QStringLiteral("format %1 formatKey+parseKey").arg(format), [&](int i) {
            const uint code = uint(spread(i, limit));
            return parseKey(format, formatKey(format, code), QString()) == code;
        }, checks);
    }

    // Key slots as the panel's pages hold them, least significant byte first;
    // every byte takes every value.
    std::vector<uint> codes(count);
    std::vector<uchar> keySlots(3 * size_t(count));
    bool seen[3][256] = {};
    for (int i = 0; i < count; ++i) {
        codes[i] = uint(spread(i, 0x1000000u));
        for (int b = 0; b < 3; ++b) {
            keySlots[3 * size_t(i) + b] = uchar(codes[i] >> (8 * b));
            seen[b][keySlots[3 * size_t(i) + b]] = true;
        }
    }
    for (int b = 0; b < 3; ++b)
        checks.equal(QStringLiteral("key slots: values of byte %1").arg(b),
                     std::count(seen[b], seen[b] + 256, true), 256);
    timeRoundTrips(out, QStringLiteral("key slots decodeUInt24"),
                   [&](int i) { return decodeUInt24(&keySlots[3 * size_t(i)]) == codes[i]; }, checks);

    // Apartments 0 to 24999, and phones of 12 digits as the test-data
    // generator makes them beside mobile numbers of 11.
    QStringList apartments, phones;
    for (int i = 0; i < count; ++i) {
        apartments << QString::number(i);
        phones << (i % 2 == 0 ? QStringLiteral("8916%1").arg(i, 8, 10, QLatin1Char('0'))
                              : QStringLiteral("8%1").arg(spread(i, 10000000000ull), 10, 10, QLatin1Char('0')));
    }
    uchar slot[6];
    timeRoundTrips(out, QStringLiteral("apartments of 1 to 5 digits packDigits+unpackDigits in 4 bytes"), [&](int i) {
        packDigits(apartments.at(i), slot, 4);
        return unpackDigits(slot, 4) == apartments.at(i);
    }, checks);
    timeRoundTrips(out, QStringLiteral("phones of 11 and 12 digits packDigits+unpackDigits in 6 bytes"), [&](int i) {
        packDigits(phones.at(i), slot, 6);
        return unpackDigits(slot, 6) == phones.at(i);
    }, checks);
    return checks.finish();
}
