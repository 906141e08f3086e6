// The panel's memory pages: slot packing, filled/empty rules, request data
// and the parsing of page replies.

#include "panelframe.h"
#include "panelpages.h"
#include "qpacket.h"

#include <QtTest>
#include <memory>

namespace {
// Turns hex test vectors into bytes.
QByteArray hex(const char* text) { return QByteArray::fromHex(text); }
// Gives the uchar pointer the page functions take, without copying the bytes.
const uchar* raw(const QByteArray& a) { return reinterpret_cast<const uchar*>(a.constData()); }

// The bytes a sender puts on the wire for this request.
QByteArray wire(uchar command, const QByteArray& data = QByteArray())
{
    // The request has no parent, so the unique_ptr owns it and frees it after serializing.
    std::unique_ptr<QPacket> packet(newPanelRequest(command, 0, data));
    return packet->toByteArray();
}

// Formats each subscriber as "id:apartment|phone|keys", joined by spaces; for example "5:||1" is
// subscriber 5 with no apartment or phone and key code 1.
QString describe(const PanelSubscribers& subscribers)
{
    QStringList out;
    for (const PanelSubscriber& s : subscribers) {
        QStringList keys;
        for (uint k : s.keys)
            keys << QString::number(k);
        out << QString("%1:%2|%3|%4").arg(s.id).arg(s.apartment, s.phone, keys.join(','));
    }
    return out.join(' ');
}
}

class TestPanelPages : public QObject
{
    Q_OBJECT
private slots:
    void layouts_data();
    void layouts();
    void filledSlot_data();
    void filledSlot();
    void filledKeyRecord_data();
    void filledKeyRecord();
    void packSlot_data();
    void packSlot();
    void packSlotKeepsNeighbours();
    void packSlotOutsideTheMemory_data();
    void packSlotOutsideTheMemory();
    void requestFrames_data();
    void requestFrames();
    void pageWriteDataOutsideTheMemory_data();
    void pageWriteDataOutsideTheMemory();
    void keyRecords();
    void readDigitPages_data();
    void readDigitPages();
    void readKeyPage_data();
    void readKeyPage();
};

void TestPanelPages::layouts_data()
{
    QTest::addColumn<int>("perPage");
    QTest::addColumn<int>("slotSize");
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("lastSlots");
    QTest::addColumn<int>("lastFirst");
    // Each layout covers slots 0 to 24999. Apartments: 1666 full pages of 15 reach slot 24990,
    // which leaves a last page of 10. Keys: 2083 × 12 = 24996, which leaves 4.
    QTest::newRow("apartments") << 15 << 4 << 1667 << 10 << 24990;
    QTest::newRow("phones") << 10 << 6 << 2500 << 10 << 24990;
    QTest::newRow("keys") << 12 << 5 << 2084 << 4 << 24996;
}

void TestPanelPages::layouts()
{
    QFETCH(int, perPage);
    QFETCH(int, slotSize);
    QFETCH(int, pages);
    QFETCH(int, lastSlots);
    QFETCH(int, lastFirst);
    const PanelPageLayout layout = perPage == 15 ? ApartmentPageLayout : perPage == 10 ? PhonePageLayout : KeyPageLayout;
    QCOMPARE(layout.perPage, perPage);
    QCOMPARE(layout.slotSize, slotSize);
    QCOMPARE(layout.pageCount(), pages);
    QCOMPARE(layout.slotCount(0), perPage);
    QCOMPARE(layout.slotCount(pages - 1), lastSlots);
    QCOMPARE(layout.firstSlot(pages - 1), lastFirst);
    QCOMPARE(layout.pageBytes(pages - 1), lastSlots * slotSize);
    // Page numbers outside 0 to pageCount() - 1, on either side, have no slots.
    QCOMPARE(layout.slotCount(pages), 0);
    QCOMPARE(layout.slotCount(-1), 0);
}

void TestPanelPages::filledSlot_data()
{
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<bool>("filled");
    // A slot counts as filled only if it has a byte other than 00 or FF; any mix of only those two
    // values is empty.
    QTest::newRow("all FF") << hex("ffffffff") << false;
    QTest::newRow("all 00") << hex("00000000") << false;
    QTest::newRow("00 and FF mixed") << hex("00ff00ff") << false;
    QTest::newRow("apartment 0") << hex("0a000000") << true;
    QTest::newRow("one digit in the last byte") << hex("ffffff0b") << true;
    QTest::newRow("phone") << hex("a82143658709") << true;
}

void TestPanelPages::filledSlot()
{
    QFETCH(QByteArray, slot);
    QFETCH(bool, filled);
    QCOMPARE(isFilledSlot(raw(slot), slot.size()), filled);
}

void TestPanelPages::filledKeyRecord_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<bool>("filled");
    // Only the first three bytes, the code, decide; all FF or all 00 is empty, and the two owner
    // bytes are ignored.
    QTest::newRow("code 1 for 5") << hex("0100000500") << true;
    QTest::newRow("code FF FF FF") << hex("ffffff0500") << false;
    QTest::newRow("code 00 00 00") << hex("0000000500") << false;
    QTest::newRow("code 00 FF 00") << hex("00ff000500") << true;
    QTest::newRow("owner bytes do not count") << hex("ffffff0000") << false;
}

void TestPanelPages::filledKeyRecord()
{
    QFETCH(QByteArray, record);
    QFETCH(bool, filled);
    QCOMPARE(isFilledKeyRecord(raw(record)), filled);
}

void TestPanelPages::packSlot_data()
{
    QTest::addColumn<bool>("phone");
    QTest::addColumn<int>("subscriber");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("page");
    QTest::addColumn<QByteArray>("slot");
    // Digits are packed low nibble first, a 0 digit is written as nibble A, and unused nibbles
    // stay 0. "305" becomes a3 05 00 00, and a non-digit is stored as a 0 digit.
    QTest::newRow("apartment 0") << false << 0 << "0" << 0 << hex("0a000000");
    QTest::newRow("apartment 305") << false << 1 << "305" << 0 << hex("a3050000");
    QTest::newRow("apartment cut to 8 digits") << false << 14 << "305305305" << 0 << hex("a3355aa3");
    QTest::newRow("second page") << false << 15 << "7" << 1 << hex("07000000");
    // Subscriber 24995 falls on page 24995 / 15 = 1666, at slot 24995 % 15 = 5.
    QTest::newRow("last apartment page") << false << 24995 << "12" << 1666 << hex("21000000");
    QTest::newRow("phone") << true << 5 << "80123456789" << 0 << hex("a82143658709");
    QTest::newRow("phone, 12 digits") << true << 24999 << "123456789012" << 2499 << hex("21436587a921");
    QTest::newRow("non-digit as 0") << true << 10 << "1-2" << 1 << hex("a10200000000");
}

void TestPanelPages::packSlot()
{
    QFETCH(bool, phone);
    QFETCH(int, subscriber);
    QFETCH(QString, text);
    QFETCH(int, page);
    QFETCH(QByteArray, slot);
    const PanelPageLayout& layout = phone ? PhonePageLayout : ApartmentPageLayout;
    PanelPageMap pages;
    packSlotIntoPages(pages, layout, subscriber, text);
    QCOMPARE(pages.keys(), QList<int>{page});
    const QByteArray bytes = pages.value(page);
    // Every page buffer is 60 bytes, 15 × 4 or 10 × 6, even for the short last page.
    QCOMPARE(bytes.size(), 60);
    const int offset = (subscriber % layout.perPage) * layout.slotSize;
    QCOMPARE(bytes.mid(offset, layout.slotSize), slot);
    // Every byte outside the packed slot is FF, so an unwritten slot reads back as empty.
    QCOMPARE(bytes.left(offset) + bytes.mid(offset + layout.slotSize), QByteArray(60 - layout.slotSize, char(0xFF)));
}

void TestPanelPages::packSlotKeepsNeighbours()
{
    PanelPageMap pages;
    packSlotIntoPages(pages, ApartmentPageLayout, 1, "305");
    // Empty text writes nothing, so slot 2 keeps its FF bytes.
    packSlotIntoPages(pages, ApartmentPageLayout, 2, "");
    packSlotIntoPages(pages, ApartmentPageLayout, 0, "0");
    packSlotIntoPages(pages, ApartmentPageLayout, 1, "9"); // the slot is cleared first
    QCOMPARE(pages.size(), 1);
    // Slot 1 reads 09000000, not 09 over the old a3050000, so the whole slot is rewritten.
    QCOMPARE(pages.value(0).left(12), hex("0a00000009000000ffffffff"));
}

void TestPanelPages::packSlotOutsideTheMemory_data()
{
    QTest::addColumn<int>("subscriber");
    QTest::addColumn<QString>("text");
    QTest::newRow("-1") << -1 << "5";
    // Slot 24999 is the last one; 25000 and anything past it make no page for either layout.
    QTest::newRow("25000") << 25000 << "5";
    QTest::newRow("25005") << 25005 << "5";
    QTest::newRow("empty text") << 3 << "";
}

void TestPanelPages::packSlotOutsideTheMemory()
{
    QFETCH(int, subscriber);
    QFETCH(QString, text);
    PanelPageMap pages;
    packSlotIntoPages(pages, ApartmentPageLayout, subscriber, text);
    packSlotIntoPages(pages, PhonePageLayout, subscriber, text);
    QVERIFY(pages.isEmpty());
}

void TestPanelPages::requestFrames_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray page(60, char(0xFF));
    // A header is 00, command, 00, parameter, data length, and then the CRC.
    QTest::newRow("clear") << wire(CmdClearMemory) << hex("00010000008f");
    QTest::newRow("read settings") << wire(CmdReadSettings) << hex("00640000009e");
    // The read data is the first slot as two little-endian bytes plus a slot count. Page 0 gives
    // 0000 and 0f, with the block CRC after them.
    QTest::newRow("read apartments, page 0")
        << wire(CmdReadApartments, slotsReadData(ApartmentPageLayout.firstSlot(0), ApartmentPageLayout.slotCount(0)))
        << hex("00620000037500000f41");
    // Page 1666 begins at slot 24990, which is 9e61 in little-endian, and holds 0a slots.
    QTest::newRow("read apartments, page 1666")
        << wire(CmdReadApartments,
                slotsReadData(ApartmentPageLayout.firstSlot(1666), ApartmentPageLayout.slotCount(1666)))
        << hex("0062000003759e610a3c");
    QTest::newRow("read cards, page 2083")
        << wire(CmdReadCards, slotsReadData(KeyPageLayout.firstSlot(2083), KeyPageLayout.slotCount(2083)))
        << hex("0061000003fda4610497");
    // Length 3e = 62: two bytes of first slot followed by the 60 page bytes.
    QTest::newRow("write apartments, header")
        << wire(CmdWriteApartments, pageWriteData(ApartmentPageLayout, 0, page)).left(6) << hex("002600003ed8");
    // The last page carries only its 10 slots, so the length is 2a = 2 + 40, and the first slot is
    // 24990.
    QTest::newRow("write apartments page 1666, header")
        << wire(CmdWriteApartments, pageWriteData(ApartmentPageLayout, 1666, page)).left(8) << hex("002600002a249e61");
    QTest::newRow("write phones, header")
        << wire(CmdWritePhones, pageWriteData(PhonePageLayout, 0, page)).left(6) << hex("002700003e57");
    // Thirteen records: chunk 0 takes twelve, chunk 1 takes the thirteenth alone.
    QByteArray keys;
    for (int i = 0; i < 12; ++i)
        keys += keyRecord(0x100 + i, 1);
    keys += keyRecord(1, 5);
    QTest::newRow("write cards, first chunk header") << wire(CmdWriteCards, keyChunkWriteData(keys, 0)).left(8)
                                                     << hex("002500003e500000");
    // The second chunk starts at slot 12 (0c00), so its length is 07 = 2 + one 5-byte record.
    QTest::newRow("write cards, second chunk of 13 keys") << wire(CmdWriteCards, keyChunkWriteData(keys, 1))
                                                          << hex("0025000007720c00010000050037");
    QTest::newRow("write settings, header") << wire(CmdWriteSettings, QByteArray(36, '\0')).left(6)
                                            << hex("00240000243c");
}

void TestPanelPages::requestFrames()
{
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, expected);
    QCOMPARE(frame.toHex(' '), expected.toHex(' '));
}

void TestPanelPages::pageWriteDataOutsideTheMemory_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("page");
    QTest::newRow("apartment page -1") << 0 << -1;
    // Valid apartment pages run 0 to 1666 and phone pages 0 to 2499; outside that range the write
    // data is empty.
    QTest::newRow("apartment page 1667") << 0 << 1667;
    QTest::newRow("phone page 2500") << 1 << 2500;
    QTest::newRow("key chunk -1") << 2 << -1;
    QTest::newRow("key chunk past the records") << 2 << 3;
    QTest::newRow("key chunk past the panel's slots") << 2 << 2084;
}

void TestPanelPages::pageWriteDataOutsideTheMemory()
{
    QFETCH(int, kind);
    QFETCH(int, page);
    const QByteArray bytes(60, char(0xFF));
    if (kind == 2) {
        const QByteArray records(KeyRecordSize * 25012, '\1');
        // Thirty bytes are six records, only chunk 0, so chunk 3 is past them. 25012 records would
        // fill 2085 chunks, but chunk 2084 is beyond slot 24999.
        QVERIFY(keyChunkWriteData(page == 3 ? records.left(30) : records, page).isEmpty());
    } else {
        QVERIFY(pageWriteData(kind == 0 ? ApartmentPageLayout : PhonePageLayout, page, bytes).isEmpty());
    }
}

void TestPanelPages::keyRecords()
{
    // Code as three little-endian bytes, then the owner as two: 24999 is a761.
    QCOMPARE(keyRecord(0x12AB34, 24999), hex("34ab12a761"));
    // Only the low 24 bits of the code and 16 bits of the owner travel.
    QCOMPARE(keyRecord(0xFF000001u, 0x10005), hex("0100000500"));
    QByteArray records;
    QCOMPARE(keyChunkCount(records), 0);
    for (int i = 0; i < 13; ++i)
        records += keyRecord(uint(i + 1), 0);
    QCOMPARE(keyChunkCount(records), 2);
    // A full chunk is two bytes of first slot plus 12 × 5 record bytes.
    QCOMPARE(keyChunkWriteData(records, 0).size(), 62);
    QCOMPARE(keyChunkWriteData(records, 1), hex("0c00") + keyRecord(13, 0));
    QCOMPARE(keyChunkCount(records.left(60)), 1);
    // More records than the panel has slots: the last chunk stops at slot 24999.
    const QByteArray full = QByteArray(25008 * KeyRecordSize, '\x01');
    QCOMPARE(keyChunkWriteData(full, 2083).size(), 2 + 4 * KeyRecordSize);
    // Chunk 2083 starts at slot 24996 (a461) and holds only slots 24996 to 24999.
    QCOMPARE(keyChunkWriteData(full, 2083).left(2), hex("a461"));
}

void TestPanelPages::readDigitPages_data()
{
    QTest::addColumn<bool>("phone");
    QTest::addColumn<int>("page");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("subscribers");
    const QByteArray empty4 = hex("ffffffff"), zero4 = hex("00000000");
    // Slot 0 reads "0" and slot 1 reads "305"; the all-FF and all-00 slots yield no subscriber.
    QTest::newRow("apartments 0 and 305")
        << false << 0 << hex("0a000000") + hex("a3050000") + empty4 + zero4 + QByteArray(44, char(0xFF))
        << "0:0|| 1:305||";
    // Page 2 slot 0 is subscriber 30; a lone nibble B comes out as "11".
    QTest::newRow("apartment, nibbles B to F") << false << 2 << hex("b0000000") + QByteArray(56, char(0xFF))
                                               << "30:11||";
    QTest::newRow("last apartment page, 10 slots")
        << false << 1666 << QByteArray(36, char(0xFF)) + hex("09000000") << "24999:9||";
    // Whatever lies beyond the page's 10 slots is never read.
    QTest::newRow("last apartment page, more bytes than slots")
        << false << 1666 << QByteArray(40, char(0xFF)) + hex("01000000") + QByteArray(16, '\x22') << "";
    // The six bytes hold one empty slot and two bytes of a second slot, and that second slot is
    // skipped.
    QTest::newRow("a partial slot is not read") << false << 0 << hex("ffffffff0102") << "";
    QTest::newRow("phone, 12 digits")
        << true << 7 << QByteArray(6, char(0xFF)) + hex("21436587a921") + QByteArray(48, '\0')
        << "71:|123456789012|";
    QTest::newRow("phone 80123456789") << true << 0 << hex("a82143658709") + QByteArray(54, char(0xFF))
                                       << "0:|80123456789|";
}

void TestPanelPages::readDigitPages()
{
    QFETCH(bool, phone);
    QFETCH(int, page);
    QFETCH(QByteArray, data);
    QFETCH(QString, subscribers);
    PanelSubscribers read;
    if (phone)
        readPhonePage(read, page, data);
    else
        readApartmentPage(read, page, data);
    QCOMPARE(describe(read), subscribers);
}

void TestPanelPages::readKeyPage_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("subscribers");
    QTest::newRow("code 1 for subscriber 5") << hex("0100000500") << "5:||1";
    QTest::newRow("empty slots") << hex("ffffff0500") + hex("0000000500") + hex("ffffffffff") << "";
    // The owner comes from the record itself; a761 (24999) is kept and a861 (25000) is dropped.
    QTest::newRow("owner 25000 ignored") << hex("010000a861") + hex("020000a761") << "24999:||2";
    QTest::newRow("keys in slot order")
        << hex("0300000700") + hex("0100000200") + hex("0200000700") + hex("34ab120200") << "2:||1,1223476 7:||3,2";
    QTest::newRow("more than 12 records: the rest is not read")
        << QByteArray(60, char(0xFF)) + hex("0100000500") << "";
}

void TestPanelPages::readKeyPage()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, subscribers);
    PanelSubscribers read;
    ::readKeyPage(read, data);
    QCOMPARE(describe(read), subscribers);
}

QTEST_APPLESS_MAIN(TestPanelPages)
#include "test_panelpages.moc"
