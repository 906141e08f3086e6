/*
 * Checks crc8 and appendCrc8 against a bit-by-bit reference and fixed values: every one-byte
 * input, the first eight table entries, known frames and a check string, random buffers up to 255
 * bytes, and where an appended CRC lands. Lengths are passed as a uchar, so no case goes past 255
 * bytes.
 */
#include "panelframe.h"

#include <QRandomGenerator>
#include <QtTest>

namespace {
// Bit by bit, reflected polynomial 0x8C: independent of the table.
uchar referenceCrc8(const uchar* data, int length)
{
    // Starts at zero with no final XOR; for byte 0x01 the eight steps give 0x8C, 0x46, 0x23, 0x9D,
    // 0xC2, 0x61, 0xBC, 0x5E, which is the second entry of first below.
    uchar crc = 0;
    for (int i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? uchar((crc >> 1) ^ 0x8C) : uchar(crc >> 1);
    }
    return crc;
}

QByteArray bytes(const char* hex) { return QByteArray::fromHex(hex); }
const uchar* raw(const QByteArray& a) { return reinterpret_cast<const uchar*>(a.constData()); }
}

class TestCrc8 : public QObject
{
    Q_OBJECT
private slots:
    void tableEntries();
    void knownValues_data();
    void knownValues();
    void longBuffers();
    void appendWritesAfterData_data();
    void appendWritesAfterData();
};

void TestCrc8::tableEntries()
{
    for (int i = 0; i < 256; ++i) {
        const uchar b = uchar(i);
        QVERIFY2(crc8(&b, 1) == referenceCrc8(&b, 1), qPrintable(QString("byte 0x%1").arg(i, 2, 16, QChar('0'))));
    }
    // The first entries as the table is known by.
    const uchar first[8] = {0x00, 0x5E, 0xBC, 0xE2, 0x61, 0x3F, 0xDD, 0x83};
    for (int i = 0; i < 8; ++i) {
        const uchar b = uchar(i);
        QCOMPARE(crc8(&b, 1), first[i]);
    }
}

void TestCrc8::knownValues_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("crc");
    QTest::newRow("check value") << QByteArray("123456789") << 0xA1;
    QTest::newRow("poll") << bytes("0043000000") << 0x68;
    QTest::newRow("poll with acknowledge") << bytes("004300FF00") << 0xE9;
    QTest::newRow("version") << bytes("0040000000") << 0xE0;
    QTest::newRow("zero length") << QByteArray() << 0x00;
}

void TestCrc8::knownValues()
{
    QFETCH(QByteArray, data);
    QFETCH(int, crc);
    const uchar dummy = 0x5A;
    // The zero-length row still hands crc8 a real byte; the expected 0x00 shows that byte is not
    // folded in when the length is 0.
    const uchar* p = data.isEmpty() ? &dummy : raw(data);
    QCOMPARE(int(crc8(p, uchar(data.size()))), crc);
}

void TestCrc8::longBuffers()
{
    // Lengths up to the largest frame's data, against the bitwise reference.
    QRandomGenerator rng(20240517);
    // 255 is the most a uchar length can carry; 256 would wrap to 0.
    for (int length : {2, 7, 36, 62, 66, 127, 128, 254, 255}) {
        QByteArray data(length, '\0');
        for (char& c : data)
            c = char(rng.bounded(256));
        QCOMPARE(crc8(raw(data), uchar(length)), referenceCrc8(raw(data), length));
    }
}

void TestCrc8::appendWritesAfterData_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("crc");
    QTest::newRow("zero length") << QByteArray() << 0x00;
    QTest::newRow("poll header") << bytes("0043000000") << 0x68;
    QTest::newRow("version header") << bytes("0040000000") << 0xE0;
}

void TestCrc8::appendWritesAfterData()
{
    QFETCH(QByteArray, data);
    QFETCH(int, crc);
    // Two 0x77 bytes follow the data: the CRC must replace the first, at data[length], and the
    // second must survive, so exactly one byte is written.
    QByteArray buffer = data + QByteArray(2, char(0x77));
    appendCrc8(reinterpret_cast<uchar*>(buffer.data()), uchar(data.size()));
    QCOMPARE(buffer.left(data.size()), data);
    QCOMPARE(int(uchar(buffer.at(data.size()))), crc);
    QCOMPARE(buffer.at(data.size() + 1), char(0x77));
}

QTEST_GUILESS_MAIN(TestCrc8)
#include "test_crc8.moc"
