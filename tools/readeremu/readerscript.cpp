/*
 * Describes the desk reader's behaviour for the emulators. It parses fault names through one table
 * and builds and checks frames whose layout comes from ReaderFrame, with appendCrc8 filling and
 * crc8 checking the header and data CRCs. respond takes one fault from the front of the list for
 * each request and counts every request. It sends zeros until more than keyAfter requests have
 * come, then the key code, and splits the reply into timed chunks.
 */
#include "readerscript.h"

#include "panelframe.h"
#include "readerframe.h"

#include <QStringList>

#include <algorithm>
#include <iterator>

namespace {

// Table order is the order faultNames prints; every name parseFaults accepts must appear here.
const struct {
    const char* name;
    ReaderFault fault;
} faultNamesTable[] = {
    {"none", ReaderFault::None},       {"silence", ReaderFault::Silence}, {"header-crc", ReaderFault::BadHeaderCrc},
    {"data-crc", ReaderFault::BadDataCrc}, {"refuse", ReaderFault::Refuse}, {"short", ReaderFault::Short},
    {"chunked", ReaderFault::Chunked},
};

} // namespace

bool ReaderScript::parseFaults(const QString& text, QList<ReaderFault>* out)
{
    // The list is built apart so that *out is left untouched when any name is unknown.
    QList<ReaderFault> list;
    // Empty parts are skipped, so "" or "," gives an empty list and true.
    const QStringList names = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& raw : names) {
        // Matching is done after trimming and lowercasing, so " Header-CRC" is accepted.
        const QString n = raw.trimmed().toLower();
        const auto* known = std::find_if(std::begin(faultNamesTable), std::end(faultNamesTable),
                                         [&n](const auto& entry) { return n == QLatin1String(entry.name); });
        if (known == std::end(faultNamesTable))
            return false;
        list.append(known->fault);
    }
    // With a null out the call only validates the text.
    if (out)
        *out = list;
    return true;
}

QString ReaderScript::faultNames()
{
    QStringList names;
    for (const auto& entry : faultNamesTable)
        names << QLatin1String(entry.name);
    return names.join(QStringLiteral(", "));
}

QByteArray ReaderScript::frame(const QByteArray& request, uchar status, const QByteArray& data)
{
    // Unfilled bytes stay zero: a request shorter than five bytes leaves the rest of bytes 0-4 at
    // zero, and a request of six bytes or fewer leaves byte 6 zero.
    QByteArray f(ReaderFrame::headerSize, '\0');
    for (int i = 0; i < ReaderFrame::status && i < request.size(); ++i)
        f[i] = request.at(i);
    f[ReaderFrame::status] = char(status);
    f[6] = request.size() > 6 ? request.at(6) : char(0);
    f[ReaderFrame::length] = char(data.size());
    // This fills byte 8 with the CRC of bytes 0..7, which frameValid checks the same way.
    appendCrc8(reinterpret_cast<uchar*>(f.data()), ReaderFrame::headerCrc);
    if (!data.isEmpty()) {
        // The extra zero byte takes the data CRC, so 3 data bytes make 9 + 3 + 1 = 13 bytes,
        // matching frameSize(3).
        QByteArray block = data;
        block.append('\0');
        appendCrc8(reinterpret_cast<uchar*>(block.data()), uchar(data.size()));
        f += block;
    }
    return f;
}

QByteArray ReaderScript::keyRequest()
{
    // The length byte is zero, so the request is only a header; the appended byte is overwritten
    // by its CRC.
    QByteArray r = QByteArray::fromHex("FE00000005000100");
    r.append('\0');
    appendCrc8(reinterpret_cast<uchar*>(r.data()), 8);
    return r;
}

int ReaderScript::frameLength(const QByteArray& head)
{
    // Zero means "not yet known", not an empty frame.
    if (head.size() < ReaderFrame::headerSize)
        return 0;
    return ReaderFrame::frameSize(uchar(head.at(ReaderFrame::length)));
}

bool ReaderScript::frameValid(const QByteArray& f)
{
    const int len = frameLength(f);
    if (len == 0 || f.size() < len)
        return false;
    const uchar* b = reinterpret_cast<const uchar*>(f.constData());
    if (crc8(b, ReaderFrame::headerCrc) != b[ReaderFrame::headerCrc])
        return false;
    const int n = b[ReaderFrame::length];
    // A frame with N = 0 has no data CRC to check.
    return n == 0 || crc8(b + ReaderFrame::data, uchar(n)) == b[ReaderFrame::dataCrc(n)];
}

// Rounds up bytes * 11 bits at 19200 baud: 9 bytes give 99000000 / 19200 = 5156.25, so 5157 µs.
qint64 ReaderScript::lineTimeUs(int bytes) { return (qint64(bytes) * 11 * 1000000 + 19199) / 19200; }

QVector<ReaderChunk> ReaderScript::respond(const QByteArray& request)
{
    // The count rises before the fault is taken, so silenced requests also count toward keyAfter.
    ++requestCount;
    const ReaderFault fault = faults.isEmpty() ? ReaderFault::None : faults.takeFirst();
    if (fault == ReaderFault::Silence)
        return {};
    // With keyAfter 2, requests 1 and 2 get code 0 and request 3 gets the key.
    const quint32 code = requestCount > keyAfter ? keyCode : 0;
    QByteArray data(3, '\0');
    data[0] = char(code & 0xFF);
    data[1] = char((code >> 8) & 0xFF);
    data[2] = char((code >> 16) & 0xFF);
    QByteArray reply = frame(request, fault == ReaderFault::Refuse ? 1 : 0, data);
    // The data always has 3 bytes, so the last byte is the data CRC; Short keeps 5 bytes, cutting
    // the reply off before the status byte.
    if (fault == ReaderFault::BadHeaderCrc)
        reply[ReaderFrame::headerCrc] = char(reply.at(ReaderFrame::headerCrc) + 1);
    else if (fault == ReaderFault::BadDataCrc)
        reply[reply.size() - 1] = char(reply.at(reply.size() - 1) + 1);
    else if (fault == ReaderFault::Short)
        reply.truncate(5);
    // With line timing the reply starts once the request's last write (all
    // but the address byte) has left the line.
    const qint64 start = lineTiming ? lineTimeUs(qMax(0, request.size() - 1)) : 0;
    QVector<ReaderChunk> chunks;
    if (fault == ReaderFault::Chunked) {
        // The header arrives after the request time plus its own line time, and the remaining 4
        // bytes arrive 20000 µs after it, with no line time added.
        chunks.append({start + (lineTiming ? lineTimeUs(ReaderFrame::headerSize) : 0),
                       reply.left(ReaderFrame::headerSize)});
        chunks.append({20000, reply.mid(ReaderFrame::headerSize)});
    } else {
        // A 9-byte request and 13-byte reply with timing give 4584 µs for the 8 non-address bytes
        // plus 7448 µs, so 12032 µs in all.
        chunks.append({start + (lineTiming ? lineTimeUs(reply.size()) : 0), reply});
    }
    return chunks;
}
