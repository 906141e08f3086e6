/*
 * Converts between subscriber data and the panel's paged slot memory. For export,
 * packSlotIntoPages gathers apartment or phone digits into per-page buffers of a PanelPageMap.
 * pageWriteData or keyChunkWriteData then turn one page, or one run of key records, into
 * write-request data led by the first slot number. For import, the read*Page functions walk the
 * data of one reply slot by slot and fill PanelSubscribers, adding an entry only for a filled
 * slot. Slot numbers and subscriber numbers coincide, so page p starts at subscriber p times
 * perPage.
 */
#include "panelpages.h"

#include "encodings.h"

namespace {

const uchar* raw(const QByteArray& bytes)
{
    return reinterpret_cast<const uchar*>(bytes.constData());
}

// Low byte first: 24990 (0x619E) gives 0x9E, then 0x61.
QByteArray u16(int value)
{
    QByteArray bytes(2, '\0');
    bytes[0] = char(value & 0xFF);
    bytes[1] = char((value >> 8) & 0xFF);
    return bytes;
}

// operator[] inserts a default subscriber when the number is new; id is set every time, so a fresh
// entry carries its number.
PanelSubscriber& entry(PanelSubscribers& subscribers, int number)
{
    PanelSubscriber& s = subscribers[number];
    s.id = number;
    return s;
}

// Whole slots only, and never beyond the page.
int wholeSlots(const PanelPageLayout& layout, int page, const QByteArray& data)
{
    return qMin(data.size() / layout.slotSize, layout.slotCount(page));
}

void readDigitPage(PanelSubscribers& subscribers, const PanelPageLayout& layout, int page, const QByteArray& data,
                   QString PanelSubscriber::*field)
{
    // A short reply gives fewer slots, and a trailing partial slot is dropped: 43 bytes of
    // apartment page 1666 read 10 slots.
    const int count = wholeSlots(layout, page, data);
    for (int i = 0; i < count; ++i) {
        const uchar* slot = raw(data) + i * layout.slotSize;
        if (isFilledSlot(slot, layout.slotSize))
            entry(subscribers, layout.firstSlot(page) + i).*field = unpackDigits(slot, layout.slotSize);
    }
}

} // namespace

bool isFilledSlot(const uchar* slot, int size)
{
    for (int i = 0; i < size; ++i)
        if (slot[i] != 0x00 && slot[i] != 0xFF)
            return true;
    return false;
}

bool isFilledKeyRecord(const uchar* record)
{
    const bool allFF = record[0] == 0xFF && record[1] == 0xFF && record[2] == 0xFF;
    const bool allZero = record[0] == 0 && record[1] == 0 && record[2] == 0;
    return !allFF && !allZero;
}

QByteArray keyRecord(uint code, uint subscriber)
{
    QByteArray record(KeyRecordSize, '\0');
    record[0] = char(code & 0xFF);
    record[1] = char((code >> 8) & 0xFF);
    record[2] = char((code >> 16) & 0xFF);
    record[3] = char(subscriber & 0xFF);
    record[4] = char((subscriber >> 8) & 0xFF);
    return record;
}

QByteArray slotsWriteData(int firstSlot, const QByteArray& slots)
{
    return u16(firstSlot) + slots;
}

QByteArray slotsReadData(int firstSlot, int count)
{
    return u16(firstSlot) + QByteArray(1, char(count & 0xFF));
}

void packSlotIntoPages(PanelPageMap& pages, const PanelPageLayout& layout, int subscriber, const QString& text)
{
    if (text.isEmpty() || !isPanelSubscriber(subscriber))
        return;
    // Phone subscriber 31 lands on page 3 at byte offset 6.
    const int page = subscriber / layout.perPage;
    const int offset = (subscriber % layout.perPage) * layout.slotSize;
    QByteArray& bytes = pages[page];
    if (bytes.isEmpty())
        bytes = QByteArray(layout.perPage * layout.slotSize, char(0xFF));
    packDigits(text, reinterpret_cast<uchar*>(bytes.data()) + offset, layout.slotSize);
}

QByteArray pageWriteData(const PanelPageLayout& layout, int page, const QByteArray& pageBytes)
{
    if (page < 0 || page >= layout.pageCount())
        return QByteArray();
    return slotsWriteData(layout.firstSlot(page), pageBytes.left(layout.pageBytes(page)));
}

int keyChunkCount(const QByteArray& records)
{
    const int chunkBytes = KeyPageLayout.perPage * KeyRecordSize;
    // Rounds up: 25 records (125 bytes) give 3 chunks, and the last carries one record.
    return (records.size() + chunkBytes - 1) / chunkBytes;
}

QByteArray keyChunkWriteData(const QByteArray& records, int chunk)
{
    const int chunkBytes = KeyPageLayout.perPage * KeyRecordSize;
    if (chunk < 0 || chunk >= qMin(keyChunkCount(records), KeyPageLayout.pageCount()))
        return QByteArray();
    // The last panel chunk, 2083, takes at most 20 bytes, so records beyond slot 24999 are never
    // sent.
    return slotsWriteData(KeyPageLayout.firstSlot(chunk), records.mid(chunk * chunkBytes, KeyPageLayout.pageBytes(chunk)));
}

void readApartmentPage(PanelSubscribers& subscribers, int page, const QByteArray& data)
{
    readDigitPage(subscribers, ApartmentPageLayout, page, data, &PanelSubscriber::apartment);
}

void readPhonePage(PanelSubscribers& subscribers, int page, const QByteArray& data)
{
    readDigitPage(subscribers, PhonePageLayout, page, data, &PanelSubscriber::phone);
}

void readKeyPage(PanelSubscribers& subscribers, const QByteArray& data)
{
    const int count = qMin(data.size() / KeyRecordSize, KeyPageLayout.perPage);
    for (int i = 0; i < count; ++i) {
        const uchar* record = raw(data) + i * KeyRecordSize;
        // The owner is a u16 and may reach 65535; isPanelSubscriber keeps only 0 .. 24999.
        const int owner = record[3] | record[4] << 8;
        if (isFilledKeyRecord(record) && isPanelSubscriber(owner))
            entry(subscribers, owner).keys.append(decodeUInt24(record));
    }
}
