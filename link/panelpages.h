#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QtGlobal>

// The panel's subscriber and key memory, as the export writes it and the
// import reads it back: 25,000 subscriber numbers, each with an apartment
// slot and a phone slot, and 25,000 key slots. Slots travel in pages; an
// empty slot is all 0xFF.

constexpr int PanelSlots = 25000;
// The data bytes of a whole page (the last apartment and key pages hold less).
constexpr int PanelPageBytes = 60;

// How one kind of slot is grouped into pages.
struct PanelPageLayout {
    int perPage;  // slots per page
    int slotSize; // bytes per slot

    // Pages 0 .. pageCount() - 1 cover every slot.
    constexpr int pageCount() const { return (PanelSlots + perPage - 1) / perPage; }
    constexpr int firstSlot(int page) const { return page * perPage; }
    // Slots on page: perPage, fewer on the last page, 0 outside the memory.
    constexpr int slotCount(int page) const
    {
        return page < 0 ? 0 : qBound(0, PanelSlots - page * perPage, perPage);
    }
    // The data bytes of page.
    constexpr int pageBytes(int page) const { return slotCount(page) * slotSize; }
};

// Apartments: 15 slots of 4 bytes, pages 0 .. 1666 (the last one 10 slots).
constexpr PanelPageLayout ApartmentPageLayout{15, 4};
// Phones: 10 slots of 6 bytes, pages 0 .. 2499.
constexpr PanelPageLayout PhonePageLayout{10, 6};
// Keys: records of 5 bytes (code u24, subscriber u16) moved 12 at a time, pages 0 .. 2083 (the last one 4 records).
constexpr PanelPageLayout KeyPageLayout{12, 5};
constexpr int KeyRecordSize = 5;

// A subscriber number the panel has slots for: 0 .. 24999.
constexpr bool isPanelSubscriber(qint64 number) { return number >= 0 && number < PanelSlots; }

// An apartment or phone slot holds digits when at least one byte is neither 0x00 nor 0xFF.
bool isFilledSlot(const uchar* slot, int size);
// A key record is empty when its three code bytes are all 0xFF or all 0x00.
bool isFilledKeyRecord(const uchar* record);

// One key record: the low 24 bits of code, then the low 16 bits of subscriber.
QByteArray keyRecord(uint code, uint subscriber);

// The data of a write request: the first slot number as u16, then the slots.
QByteArray slotsWriteData(int firstSlot, const QByteArray& slots);
// The data of a read request: the first slot number as u16, then the slot count.
QByteArray slotsReadData(int firstSlot, int count);

// Export: pages by page number, only pages with a filled slot; a new page
// starts as all 0xFF.
using PanelPageMap = QMap<int, QByteArray>;

// Packs text (digits two per byte) into the slot of subscriber; an empty text
// leaves the pages as they are. subscriber must satisfy isPanelSubscriber.
void packSlotIntoPages(PanelPageMap& pages, const PanelPageLayout& layout, int subscriber, const QString& text);
// The write request data for page: its first slot, then the slots the page
// has in the panel (40 bytes for apartment page 1666); empty for a page the
// panel does not have.
QByteArray pageWriteData(const PanelPageLayout& layout, int page, const QByteArray& pageBytes);
// Key chunks: chunk c carries the records 12c .. 12c + 11 of records; empty
// for a chunk that records or the panel's 25,000 slots do not have.
int keyChunkCount(const QByteArray& records);
QByteArray keyChunkWriteData(const QByteArray& records, int chunk);

// Import: what the panel holds for one subscriber number. A subscriber is
// present only when one of its slots is filled.
struct PanelSubscriber {
    QList<uint> keys; // codes of the filled key slots, in slot order
    int id = -1;
    QString apartment; // empty: the slot is empty
    QString phone;
};
using PanelSubscribers = QMap<int, PanelSubscriber>;

// Reads the reply data of one page into subscribers. data must be exactly
// layout.pageBytes(page) bytes (the caller checks the reply's length);
// nothing outside the page is read.
void readApartmentPage(PanelSubscribers& subscribers, int page, const QByteArray& data);
void readPhonePage(PanelSubscribers& subscribers, int page, const QByteArray& data);
// Key records of subscribers 25000 and above are ignored.
void readKeyPage(PanelSubscribers& subscribers, const QByteArray& data);
