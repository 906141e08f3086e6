#include "exchange.h"

FrameCheck checkFrame(const QByteArray& bytes)
{
    FrameCheck check;
    if (bytes.size() < PanelFrame::headerSize)
        return check;
    const uchar* p = reinterpret_cast<const uchar*>(bytes.constData());
    if (crc8(p, 5) != p[PanelFrame::headerCrc]) {
        check.state = FrameCheck::HeaderCrcError;
        return check;
    }
    const uchar n = p[PanelFrame::length];
    check.size = PanelFrame::frameSize(n);
    if (bytes.size() < check.size)
        return check;
    check.state = n == 0 || crc8(p + PanelFrame::data, n) == p[PanelFrame::dataCrc(n)] ? FrameCheck::Whole
                                                                                      : FrameCheck::DataCrcError;
    return check;
}

LateReplies::LateReplies(const Exchange& exchange)
    : due(exchange.sent - exchange.answered)
    , spanNs(qint64(exchange.timeoutMs + graceMs) * 1000000)
    , deadline(qMax(exchange.lastSentNs, exchange.lastFrameNs) + spanNs)
    , bytes(exchange.rest)
{
}

QList<QByteArray> LateReplies::take(const QByteArray& more, qint64 nowNs)
{
    bytes.append(more);
    QList<QByteArray> frames;
    while (due > 0) {
        const FrameCheck check = checkFrame(bytes);
        if (check.state == FrameCheck::Incomplete)
            break;
        if (check.state == FrameCheck::Whole) {
            frames.append(bytes.left(check.size));
            ++taken.frames;
            if (uchar(bytes[PanelFrame::status]) != StatusOk)
                ++taken.refused;
            bytes.remove(0, check.size);
            --due;
            deadline = qMax(deadline, nowNs + spanNs);
        } else {
            bytes.remove(0, 1); // no whole frame starts here
        }
    }
    return frames;
}
