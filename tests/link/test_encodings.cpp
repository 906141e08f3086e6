/*
 * Tests the key and digit encodings: the key-format numbering and names, a little-endian 24-bit
 * reader, two packings of decimal digits into bytes (two per byte by nibble, or one per byte) with
 * their readers, and the conversion of key codes to and from text, optionally through a caller's
 * pattern. Writers run through written(), which catches stores past the given length. Round trips
 * then check that parseKey and matchKey accept formatKey's text back for edge codes and a sample
 * of the 24-bit range.
 */
#include "encodings.h"

#include <QtTest>

namespace {
QByteArray bytes(const char* hex) { return QByteArray::fromHex(hex); }
const uchar* raw(const QByteArray& a) { return reinterpret_cast<const uchar*>(a.constData()); }
const char guard = char(0x5C);

// Runs a writer on a buffer of `length` bytes filled with a guard value and
// followed by guard bytes; checks nothing past `length` is touched.
template <typename Writer>
QByteArray written(Writer write, const QString& digits, int length)
{
    // Bytes inside the length also start as the guard, so rows expecting 00 show that the writer
    // zero-fills unused bytes. An overrun returns a marker that fails the caller's comparison.
    QByteArray buffer(length + 4, guard);
    write(digits, reinterpret_cast<uchar*>(buffer.data()), length);
    if (buffer.mid(length) != QByteArray(4, guard))
        return QByteArray("overrun");
    return buffer.left(length);
}
}

class TestEncodings : public QObject
{
    Q_OBJECT
private slots:
    void keyFormats();
    void decodeUInt24_data();
    void decodeUInt24();
    void packDigits_data();
    void packDigits();
    void unpackDigits_data();
    void unpackDigits();
    void packRoundTrip();
    void encodeDigits_data();
    void encodeDigits();
    void decodeDigits_data();
    void decodeDigits();
    void formatKey_data();
    void formatKey();
    void parseKey_data();
    void parseKey();
    void roundTrip_data();
    void roundTrip();
    void roundTripSample();
};

void TestEncodings::keyFormats()
{
    // The functions below take the format as a plain int, so each enum value and the name at that
    // index must keep these positions.
    QCOMPARE(int(KeyFormatTouchMemory), 0);
    QCOMPARE(int(KeyFormatEmMarin), 1);
    QCOMPARE(int(KeyFormatCode), 2);
    QCOMPARE(int(KeyFormatTenDigits), 3);
    QCOMPARE(keyFormatNames(), QStringList({QString::fromUtf8("Ключи iButton (Формат TouchMemory)"),
                                            QString::fromUtf8("Proxy (Формат EM-Marin)"),
                                            QString::fromUtf8("Код (от 1 до 7 цифр)"),
                                            QString::fromUtf8("10 Цифр")}));
}

void TestEncodings::decodeUInt24_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<uint>("value");
    // Bytes are read low first, so 34 AB 12 gives 0x12AB34; nothing after the third byte is read.
    QTest::newRow("34 AB 12") << bytes("34AB12") << 0x12AB34u;
    QTest::newRow("zero") << bytes("000000") << 0u;
    QTest::newRow("low byte") << bytes("010000") << 1u;
    QTest::newRow("high bit") << bytes("000080") << 0x800000u;
    QTest::newRow("all ones") << bytes("FFFFFF") << 0xFFFFFFu;
    QTest::newRow("fourth byte ignored") << bytes("010203FF") << 0x030201u;
}

void TestEncodings::decodeUInt24()
{
    QFETCH(QByteArray, data);
    QFETCH(uint, value);
    QCOMPARE(::decodeUInt24(raw(data)), value);
}

void TestEncodings::packDigits_data()
{
    QTest::addColumn<QString>("digits");
    QTest::addColumn<int>("length");
    QTest::addColumn<QByteArray>("expected");
    // The first digit goes in the low nibble and the second in the high one. 0 is stored as 0xA
    // because a zero nibble marks an empty place: 100 gives 0xA1 (1, then 0 as A), then 0x0A.
    QTest::newRow("100") << "100" << 2 << bytes("A10A");
    QTest::newRow("123") << "123" << 2 << bytes("2103");
    // A non-digit counts as a 0, so the '-' becomes the A of A1.
    QTest::newRow("1-2 stores 1, 0, 2") << "1-2" << 2 << bytes("A102");
    // Only the first 2 x length digits are kept, here 1234; the rest is dropped without an error.
    QTest::newRow("overflow keeps 2 x length") << "123456" << 2 << bytes("2143");
    QTest::newRow("exactly 2 x length") << "1234567890" << 5 << bytes("21436587A9");
    QTest::newRow("zeros") << "00" << 1 << bytes("AA");
    QTest::newRow("single zero") << "0" << 3 << bytes("0A0000");
    QTest::newRow("empty text") << "" << 3 << bytes("000000");
    QTest::newRow("length 1") << "987" << 1 << bytes("89");
    QTest::newRow("length 0 writes nothing") << "12" << 0 << QByteArray();
    QTest::newRow("letters and blanks") << "a 9" << 2 << bytes("AA09");
    // A non-ASCII decimal digit is stored as 0, like letters and blanks.
    QTest::newRow("non-ASCII digit") << QString::fromUtf8("\u0663") << 1 << bytes("0A");
}

void TestEncodings::packDigits()
{
    QFETCH(QString, digits);
    QFETCH(int, length);
    QFETCH(QByteArray, expected);
    QCOMPARE(written(::packDigits, digits, length), expected);
}

void TestEncodings::unpackDigits_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("text");
    // Each byte is read low nibble, then high. Zero nibbles are skipped anywhere, so 00 05 gives
    // 5. A becomes 0 and any other value is written in decimal, so B gives 11 and F gives 15.
    QTest::newRow("A1 0A") << bytes("A10A") << "100";
    QTest::newRow("21 03") << bytes("2103") << "123";
    QTest::newRow("0B") << bytes("0B") << "11";
    QTest::newRow("FF") << bytes("FF") << "1515";
    QTest::newRow("00 05 skips the gap") << bytes("0005") << "5";
    QTest::newRow("50 high nibble only") << bytes("50") << "5";
    QTest::newRow("AA") << bytes("AA") << "00";
    QTest::newRow("A0 0A") << bytes("A00A") << "00";
    QTest::newRow("empty slot") << bytes("0000") << "";
    QTest::newRow("length 0") << QByteArray() << "";
}

void TestEncodings::unpackDigits()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, text);
    QCOMPARE(::unpackDigits(raw(data), data.size()), text);
}

void TestEncodings::packRoundTrip()
{
    // Every digit text of up to 2 x length digits, zeros included, comes back unchanged.
    const QString source = QStringLiteral("1029384756012");
    // Zeros survive only because they are packed as A. Moving the start by three changes which
    // digits share a byte. The bound keeps each slice whole: with length 6 and count 12, only
    // start 0 fits the 13 characters.
    for (int length = 1; length <= 6; ++length) {
        for (int count = 0; count <= 2 * length; ++count) {
            for (int start = 0; start + count <= source.size(); start += 3) {
                const QString digits = source.mid(start, count);
                QByteArray buffer(length, '\0');
                ::packDigits(digits, reinterpret_cast<uchar*>(buffer.data()), length);
                QCOMPARE(::unpackDigits(raw(buffer), length), digits);
            }
        }
    }
}

void TestEncodings::encodeDigits_data()
{
    QTest::addColumn<QString>("digits");
    QTest::addColumn<int>("length");
    QTest::addColumn<QByteArray>("expected");
    // One digit per byte in the low nibble, 0 as 0x0A, a non-digit as 0, spare bytes zeroed, and
    // only the first length digits kept: 102 over six bytes is 01 0A 02 00 00 00.
    QTest::newRow("102") << "102" << 6 << bytes("010A02000000");
    QTest::newRow("overflow") << "12345" << 3 << bytes("010203");
    QTest::newRow("non-digit stored as 0") << "x0" << 2 << bytes("0A0A");
    QTest::newRow("length 1") << "98" << 1 << bytes("09");
    QTest::newRow("length 0 writes nothing") << "12" << 0 << QByteArray();
    QTest::newRow("empty text") << "" << 2 << bytes("0000");
}

void TestEncodings::encodeDigits()
{
    QFETCH(QString, digits);
    QFETCH(int, length);
    QFETCH(QByteArray, expected);
    QCOMPARE(written(::encodeDigits, digits, length), expected);
}

void TestEncodings::decodeDigits_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("text");
    QTest::newRow("102") << bytes("010A02000000") << "102";
    // Only each byte's low nibble is read: F1 A3 gives 1 and 3, and 50 has a zero low nibble, so
    // it reads as empty.
    QTest::newRow("high nibble ignored") << bytes("F1A3") << "13";
    QTest::newRow("0B and 0F") << bytes("0B0F") << "1115";
    QTest::newRow("gap skipped") << bytes("0003") << "3";
    QTest::newRow("high nibble only") << bytes("50") << "";
    QTest::newRow("length 0") << QByteArray() << "";
}

void TestEncodings::decodeDigits()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, text);
    QCOMPARE(::decodeDigits(raw(data), data.size()), text);
}

void TestEncodings::formatKey_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<uint>("code");
    QTest::addColumn<QString>("text");
    // Format 0 is sixteen lowercase hex digits of the whole 32-bit code, zero-padded.
    QTest::newRow("0: 0x12AB34") << 0 << 0x12AB34u << "000000000012ab34";
    QTest::newRow("0: 1") << 0 << 1u << "0000000000000001";
    QTest::newRow("0: high bits shown") << 0 << 0xFFFFFFFFu << "00000000ffffffff";
    // Format 1 writes bits 16-23 as three decimal digits and bits 0-15 as five: 0x12 is 018 and
    // 0xAB34 is 43828. Bits 24-31 are dropped.
    QTest::newRow("1: 0x12AB34") << 1 << 0x12AB34u << "018,43828";
    QTest::newRow("1: 0") << 1 << 0u << "000,00000";
    QTest::newRow("1: drops bits 24-31") << 1 << 0xFF12AB34u << "018,43828";
    QTest::newRow("1: 0xFFFFFF") << 1 << 0xFFFFFFu << "255,65535";
    // Format 2 is unpadded decimal of the full code (0x12AB34 is 1223476), and any unknown format
    // is written the same way. Format 3 pads that number to ten digits.
    QTest::newRow("2: 0x12AB34") << 2 << 0x12AB34u << "1223476";
    QTest::newRow("2: 0") << 2 << 0u << "0";
    QTest::newRow("2: 10000000 has eight digits") << 2 << 10000000u << "10000000";
    QTest::newRow("2: high bits shown") << 2 << 0xFFFFFFFFu << "4294967295";
    QTest::newRow("3: 0x12AB34") << 3 << 0x12AB34u << "0001223476";
    QTest::newRow("3: 0") << 3 << 0u << "0000000000";
    QTest::newRow("3: high bits shown") << 3 << 0xFFFFFFFFu << "4294967295";
    QTest::newRow("other format 4") << 4 << 0x12AB34u << "1223476";
    QTest::newRow("other format -1") << -1 << 7u << "7";
}

void TestEncodings::formatKey()
{
    QFETCH(int, format);
    QFETCH(uint, code);
    QFETCH(QString, text);
    QCOMPARE(::formatKey(format, code), text);
}

void TestEncodings::parseKey_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("regExp");
    QTest::addColumn<uint>("code");
    QTest::addColumn<bool>("fits");

    // Format 0 needs exactly sixteen hex digits in either case but keeps only the last six:
    // FFFFFFFFFF00000A gives 0x0A.
    QTest::newRow("0: lower case") << 0 << "000000000012ab34" << "" << 0x12AB34u << true;
    QTest::newRow("0: upper case, first ten ignored") << 0 << "FFFFFFFFFF00000A" << "" << 0x0Au << true;
    QTest::newRow("0: code 0 fits") << 0 << "0000000000000000" << "" << 0u << true;
    QTest::newRow("0: 15 digits") << 0 << "000000000012ab3" << "" << 0u << false;
    QTest::newRow("0: 17 digits") << 0 << "000000000012ab345" << "" << 0u << false;
    QTest::newRow("0: not hex") << 0 << "g00000000012ab34" << "" << 0u << false;

    // Format 1 needs three digits, a comma and five digits, with the first at most 255 and the
    // second at most 65535. The code is first << 16 | second: 18 << 16 | 43828 is 0x12AB34.
    QTest::newRow("1: 018,43828") << 1 << "018,43828" << "" << 0x12AB34u << true;
    QTest::newRow("1: 255,65535") << 1 << "255,65535" << "" << 0xFFFFFFu << true;
    QTest::newRow("1: A over 255") << 1 << "256,00000" << "" << 0u << false;
    QTest::newRow("1: B over 65535") << 1 << "000,65536" << "" << 0u << false;
    QTest::newRow("1: short first field") << 1 << "18,43828" << "" << 0u << false;
    QTest::newRow("1: wrong separator") << 1 << "018;43828" << "" << 0u << false;

    // Format 2 accepts one to seven ASCII digits and nothing else, so the eight-digit text
    // formatKey writes for 10000000 is refused.
    QTest::newRow("2: 9999999") << 2 << "9999999" << "" << 9999999u << true;
    QTest::newRow("2: 0 fits") << 2 << "0" << "" << 0u << true;
    QTest::newRow("2: eight digits") << 2 << "23456789" << "" << 0u << false;
    QTest::newRow("2: leading blank") << 2 << " 123" << "" << 0u << false;
    QTest::newRow("2: letter") << 2 << "12a" << "" << 0u << false;
    QTest::newRow("2: empty") << 2 << "" << "" << 0u << false;
    QTest::newRow("2: non-ASCII digits match but do not convert")
        << 2 << QString::fromUtf8("\u0661\u0662\u0663") << "" << 0u << false;

    // Format 3 needs exactly ten digits and keeps the low 24 bits: 16777217 is 0x1000001, so the
    // code is 1.
    QTest::newRow("3: reduced to 24 bits") << 3 << "0016777217" << "" << 1u << true;
    QTest::newRow("3: 9999999999") << 3 << "9999999999" << "" << uint(9999999999ull & 0xFFFFFF) << true;
    QTest::newRow("3: nine digits") << 3 << "123456789" << "" << 0u << false;

    // An unknown format never matches, even with a pattern that would.
    QTest::newRow("unknown format 4") << 4 << "123" << "" << 0u << false;
    QTest::newRow("unknown format with pattern") << -1 << "123" << "(\\d+)" << 0u << false;

    // A non-empty pattern replaces the built-in check. It is searched for anywhere in the text,
    // case-sensitively, and its capture group is converted in the format's base. Without a group,
    // nothing is read.
    QTest::newRow("custom: no capture group") << 2 << "key 123" << "\\d+" << 0u << false;
    QTest::newRow("custom: group, searched not anchored") << 2 << "key 123 end" << "(\\d+)" << 123u << true;
    QTest::newRow("custom: case-sensitive") << 2 << "K123" << "k(\\d+)" << 0u << false;
    QTest::newRow("custom: two groups") << 1 << "A=18 B=43828" << "A=(\\d+) B=(\\d+)" << 0x12AB34u << true;
    QTest::newRow("custom: one group for format 1") << 1 << "1234" << "(\\d+)" << 0u << false;
    QTest::newRow("custom: hex group") << 0 << "id:12ab34;" << "id:([0-9a-f]+)" << 0x12AB34u << true;
    QTest::newRow("custom: hex group does not convert") << 0 << "zz" << "(z+)" << 0u << false;
    // When the first group fails to convert, the second is still used, so the code comes out 5 as
    // if the first were 0, yet matchKey reports no match.
    QTest::newRow("custom: first group does not convert") << 1 << "x,5" << "(\\w),(\\d)" << 5u << false;
    QTest::newRow("custom: invalid pattern") << 2 << "123" << "(\\d+" << 0u << false;
}

void TestEncodings::parseKey()
{
    QFETCH(int, format);
    QFETCH(QString, text);
    QFETCH(QString, regExp);
    QFETCH(uint, code);
    QFETCH(bool, fits);
    QCOMPARE(::parseKey(format, text, regExp), code);
    // No row expects this value, so the check fails if matchKey leaves its output unwritten. The
    // rows show it writes the code even when it returns false, and a null pointer leaves the
    // answer unchanged.
    uint matched = 0xDEADBEEF;
    QCOMPARE(::matchKey(format, text, regExp, &matched), fits);
    QCOMPARE(matched, code);
    QCOMPARE(::matchKey(format, text, regExp, nullptr), fits);
}

void TestEncodings::roundTrip_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<uint>("code");
    QTest::addColumn<bool>("fits");
    // These edge codes sit at byte boundaries of the 24-bit range, and formats 0, 1 and 3 carry
    // all of them.
    const uint edges[] = {0, 1, 0xFF, 0x100, 0xFFFF, 0x10000, 0xFFFFFF};
    for (int format : {0, 1, 3}) {
        for (uint code : edges)
            QTest::addRow("%d: 0x%x", format, code) << format << code << true;
    }
    // Format 2 reads back at most seven digits, so 0xFFFFFF (16777215) is written but refused,
    // while 0x10000 (65536) fits.
    for (uint code : edges)
        QTest::addRow("2: 0x%x", code) << 2 << code << (code <= 9999999);
    QTest::newRow("2: 9999999") << 2 << 9999999u << true;
    QTest::newRow("2: 10000000") << 2 << 10000000u << false;
}

void TestEncodings::roundTrip()
{
    QFETCH(int, format);
    QFETCH(uint, code);
    QFETCH(bool, fits);
    const QString text = ::formatKey(format, code);
    // A code that does not fit parses to 0, not to a truncated value.
    QCOMPARE(::parseKey(format, text, QString()), fits ? code : 0u);
    QCOMPARE(::matchKey(format, text, QString(), nullptr), fits);
}

void TestEncodings::roundTripSample()
{
    // A fixed stride through the 24-bit range plus a seeded sample; the full
    // range through the pattern engine would take minutes.
    QRandomGenerator rng(0x2B7E1516);
    QVector<uint> codes;
    // Stepping by 9973 from 0 gives 1683 codes up to 0xFFFFFF. With 1500 seeded codes below
    // 0x1000000, the run is repeatable.
    for (uint code = 0; code <= 0xFFFFFF; code += 9973)
        codes << code;
    for (int i = 0; i < 1500; ++i)
        codes << rng.bounded(0x1000000u);
    for (int format : {0, 1, 3}) {
        for (uint code : qAsConst(codes)) {
            uint parsed = 0;
            const bool fits = ::matchKey(format, ::formatKey(format, code), QString(), &parsed);
            if (!fits || parsed != code)
                QFAIL(qPrintable(QString("format %1, code %2").arg(format).arg(code)));
        }
    }
    for (uint code : qAsConst(codes)) {
        const uint parsed = ::parseKey(2, ::formatKey(2, code), QString());
        // Format 2 round-trips only codes of up to seven digits; larger ones must come back as 0.
        if (parsed != (code <= 9999999 ? code : 0u))
            QFAIL(qPrintable(QString("format 2, code %1").arg(code)));
    }
}

QTEST_GUILESS_MAIN(TestEncodings)
#include "test_encodings.moc"
