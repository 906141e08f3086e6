#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVector>

// One piece of a reply: `bytes` arrive `delayUs` after the previous piece
// (the first after the end of the request).
struct ReaderChunk {
    qint64 delayUs = 0;
    QByteArray bytes;
};

// What the reader does with one request.
enum class ReaderFault {
    None,         // a good reply
    Silence,      // no reply at all
    BadHeaderCrc, // the header CRC is off by one
    BadDataCrc,   // the data CRC is off by one
    Refuse,       // status byte 1
    Short,        // only the first 5 bytes
    Chunked       // the header, then the rest 20 ms later
};

// The desk reader's behaviour, shared by the in-process and the pty
// emulators: answers key requests with the key code (little-endian, three
// data bytes; zeros while no key is presented), one fault per request from
// the fault list first.
class ReaderScript
{
public:
    void setKey(quint32 code) { keyCode = code & 0xFFFFFF; }
    quint32 key() const { return keyCode; }
    // Replies before the key is presented (they carry code 0).
    void setKeyAfter(int replies) { keyAfter = replies; }
    void setFaults(const QList<ReaderFault>& list) { faults = list; }
    void appendFault(ReaderFault f) { faults.append(f); }
    int faultsLeft() const { return faults.size(); }
    // Delays each reply by the request's and its own time on a 19200-baud
    // line (11 bits a byte).
    void setLineTiming(bool on) { lineTiming = on; }
    int requests() const { return requestCount; }

    // Comma-separated names: none, silence, header-crc, data-crc, refuse,
    // short, chunked. False on an unknown name.
    static bool parseFaults(const QString& text, QList<ReaderFault>* out);
    // Those names, for a usage text: "none, silence, ...".
    static QString faultNames();
    // A reply frame echoing bytes 0-4 and 6 of `request`.
    static QByteArray frame(const QByteArray& request, uchar status, const QByteArray& data);
    // The key request: FE 00 00 00 05 00 01 00 and its header CRC.
    static QByteArray keyRequest();
    // Length of a frame whose first bytes are `head`, once 9 bytes are known; 0 before.
    static int frameLength(const QByteArray& head);
    // Whether both CRCs of a complete frame are right.
    static bool frameValid(const QByteArray& frame);
    static qint64 lineTimeUs(int bytes);

    // The reply to one complete, valid request.
    QVector<ReaderChunk> respond(const QByteArray& request);

private:
    quint32 keyCode = 0;
    int keyAfter = 0;
    QList<ReaderFault> faults;
    bool lineTiming = false;
    int requestCount = 0;
};
