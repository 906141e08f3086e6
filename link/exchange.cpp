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

ReplyOutcome replyOutcome(const QByteArray& bytes, uchar command, LineState line, int loneBefore)
{
    ReplyOutcome out;
    const int size = bytes.size();
    const uchar* p = reinterpret_cast<const uchar*>(bytes.constData());
    // Nothing more of what has come is still on its way.
    const bool settled = line != LineState::Talking;
    // Where the reply may be on its way: a header of its shape whose CRC
    // holds, or a start too short to check.
    int pending = -1;
    for (int k = 0; k < size;) {
        if (!replyStart(bytes, k, command)) {
            ++k;
            continue;
        }
        if (size - k < PanelFrame::headerSize) {
            // Once the line is quiet, a lone zero byte at the end is no
            // reply's start: a reply's bytes come back to back.
            if (!settled || size - k > PanelFrame::command)
                pending = k;
            break;
        }
        const FrameCheck check = checkFrame(p + k, size - k);
        if (check.state == FrameCheck::Whole || check.state == FrameCheck::DataCrcError) {
            out.kind = check.state == FrameCheck::Whole ? ReplyOutcome::Reply : ReplyOutcome::SpoiledData;
            out.at = k;
            return out;
        }
        if (check.state == FrameCheck::Incomplete) {
            // The reply on its way: its data are not searched.
            pending = k;
            out.expected = check.size;
            break;
        }
        // Its header failed: a reply spoiled there, or noise that looks like
        // one. While the line talks, the bytes its length gives may still be
        // its data: nothing in them is searched until the line is quiet.
        const int n = p[k + PanelFrame::length];
        const int span = PanelFrame::frameSize(n);
        if (size - k <= span && !settled)
            break;
        if (size - k == span) {
            out.kind = ReplyOutcome::SpoiledHeader;
            out.at = k;
            return out;
        }
        if (size - k < span) {
            ++k; // cut short, or noise: what came after its first byte may hold the reply
            continue;
        }
        // More came than it takes. Where its data CRC holds it was a frame hit
        // in its header, and what it holds is its data; otherwise noise.
        const bool frame = n > 0 && crc8(p + k + PanelFrame::data, uchar(n)) == p[k + PanelFrame::dataCrc(n)];
        k += frame ? span : 1;
    }
    // A whole frame of another shape that is all the line brought, with no
    // start of the reply in it (a glitch pair and a reply cut after its
    // first four bytes make one): a panel that answers with another command
    // byte does so on every attempt, a stray does not come again, so it is
    // the answer only when the attempt before ended with one of the same
    // command byte. Six zero bytes are a line held at break level, not an
    // answer.
    const FrameCheck first = checkFrame(bytes);
    const bool lone = pending < 0 && first.state == FrameCheck::Whole && first.size == size
        && bytes.count('\0') != size;
    if (lone && line == LineState::Over) {
        out.kind = int(p[PanelFrame::command]) == loneBefore ? ReplyOutcome::Repeated : ReplyOutcome::Lone;
        return out;
    }
    if (pending >= 0) {
        out.received = size - pending;
    } else if (settled && !lone && size > 0) {
        out.kind = ReplyOutcome::Noise;
        out.at = size;
        return out;
    }
    // A flood keeps no more than the longest frame: whatever is still to be
    // decided lies within it.
    const int longest = PanelFrame::frameSize(255);
    if (size > 2 * longest) {
        out.kind = ReplyOutcome::Noise;
        out.at = size - longest;
    }
    return out;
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
