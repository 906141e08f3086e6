#include "exchange.h"

FrameCheck checkFrame(const QByteArray& bytes)
{
    return checkFrame(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size());
}

FrameCheck checkFrame(const uchar* p, int size)
{
    FrameCheck check;
    if (size < PanelFrame::headerSize)
        return check;
    if (crc8(p, 5) != p[PanelFrame::headerCrc]) {
        check.state = FrameCheck::HeaderCrcError;
        return check;
    }
    const uchar n = p[PanelFrame::length];
    check.size = PanelFrame::frameSize(n);
    if (size < check.size)
        return check;
    check.state = n == 0 || crc8(p + PanelFrame::data, n) == p[PanelFrame::dataCrc(n)] ? FrameCheck::Whole
                                                                                      : FrameCheck::DataCrcError;
    return check;
}

bool replyStart(const QByteArray& bytes, int at, uchar command)
{
    return at < bytes.size() && bytes.at(at) == 0
        && (at + PanelFrame::command >= bytes.size() || uchar(bytes.at(at + PanelFrame::command)) == command);
}

ReplyScan scanReply(const QByteArray& bytes, uchar command)
{
    ReplyScan scan;
    const FrameCheck first = checkFrame(bytes);
    scan.expected = first.size;
    if (first.state == FrameCheck::Whole) {
        scan.state = ReplyScan::Whole;
        return scan;
    }
    const bool replyHead = replyStart(bytes, 0, command);
    if (first.state == FrameCheck::DataCrcError && replyHead) {
        scan.state = ReplyScan::DataCrcError;
        return scan;
    }
    // A frame of the reply's shape on its way (or too little to tell): the
    // reply itself, whose data are not searched for frames.
    if (first.state == FrameCheck::Incomplete && (bytes.size() < PanelFrame::headerSize || replyHead))
        return scan;
    const uchar* p = reinterpret_cast<const uchar*>(bytes.constData());
    for (int at = 1; at + PanelFrame::headerSize <= bytes.size(); ++at) {
        if (replyStart(bytes, at, command) && checkFrame(p + at, bytes.size() - at).state == FrameCheck::Whole) {
            scan.state = ReplyScan::Whole;
            scan.at = at;
            return scan;
        }
    }
    // A header whose CRC holds, of no reply's shape, is still awaited as
    // any frame; what failed its CRC can make none.
    if (first.state != FrameCheck::Incomplete)
        scan.state = ReplyScan::Noise;
    return scan;
}

bool spoiledReplyShape(const QByteArray& bytes, uchar command)
{
    return bytes.size() >= PanelFrame::headerSize && replyStart(bytes, 0, command)
        && bytes.size() == PanelFrame::frameSize(uchar(bytes.at(PanelFrame::length)))
        && checkFrame(bytes).state == FrameCheck::HeaderCrcError;
}

LateReplies::LateReplies(const Exchange& exchange)
    : due(exchange.sent - exchange.answered)
    , command(exchange.command)
    , spanNs(qint64(exchange.timeoutMs + graceMs) * 1000000)
    , deadline(qMax(exchange.lastSentNs, exchange.lastFrameNs) + spanNs)
    , bytes(exchange.rest)
{
}

QList<QByteArray> LateReplies::take(const QByteArray& more, qint64 nowNs)
{
    bytes.append(more);
    QList<QByteArray> frames;
    const uchar* p = reinterpret_cast<const uchar*>(bytes.constData());
    int from = 0;
    while (due > 0 && from < bytes.size()) {
        if (!replyStart(bytes, from, command)) {
            ++from; // no reply starts here
            continue;
        }
        const FrameCheck check = checkFrame(p + from, bytes.size() - from);
        if (check.state == FrameCheck::Incomplete)
            break;
        if (check.state != FrameCheck::Whole) {
            ++from;
            continue;
        }
        const QByteArray frame = bytes.mid(from, check.size);
        frames.append(frame);
        ++taken.frames;
        if (uchar(frame[PanelFrame::status]) != StatusOk)
            ++taken.refused;
        from += check.size;
        --due;
        deadline = qMax(deadline, nowNs + spanNs);
    }
    bytes.remove(0, from);
    return frames;
}
