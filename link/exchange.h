#pragma once

// What one transaction leaves behind, and the rule that keeps a reply that
// came late from being taken for the next request's.

#include <QByteArray>
#include <QList>
#include <QString>

#include "panelframe.h"

// Where the frame at the start of a buffer stands.
struct FrameCheck {
    enum State { Incomplete, Whole, HeaderCrcError, DataCrcError };
    State state = Incomplete;
    int size = PanelFrame::headerSize; // what the frame takes, as far as its header tells
};
FrameCheck checkFrame(const QByteArray& bytes);
FrameCheck checkFrame(const uchar* bytes, int size);

// Whether the bytes at offset at begin as the panel's reply to command does:
// address 0 and the request's command, as far as they have come. Noise
// almost never does.
bool replyStart(const QByteArray& bytes, int at, uchar command);

// How far an attempt's read has come when its bytes are judged.
enum class LineState {
    Talking, // bytes may still be on their way
    Quiet,   // nothing came for as long as the rest of the longest frame takes, and a margin
    Over     // the attempt's time-out has come
};

// What an attempt's read makes of the bytes it has. A reply is a frame that
// starts as one (address 0, the request's command) wherever it stands: noise
// ahead of it, or a frame that noise made with the reply's first bytes, is
// no reply. A header of the reply's shape whose CRC fails owns the bytes its
// length gives: nothing in them is searched until the line is quiet. A whole
// frame of another shape is taken only at the time-out, when it is all the
// line brought and no start of the reply came with it; it answers the
// attempt only when the attempt before ended with one of the same command
// byte (a panel that answers with another command byte does so every time;
// a stray does not come again). loneBefore: that command byte, -1 when the
// attempt before ended otherwise or there was none.
struct ReplyOutcome {
    enum Kind {
        Wait,          // the reply may still come
        Reply,         // a whole frame with both CRCs right at `at`
        SpoiledData,   // a header of the reply's shape at `at` whose CRC holds, its data CRC wrong
        SpoiledHeader, // from `at` to the end a frame of the reply's shape and size, its header CRC wrong
        Noise,         // the first `at` bytes hold no reply and can start none: drop them
        Lone,          // at the time-out, a whole frame of another shape, all the line brought:
                       // no answer yet, the attempt times out and its retry tells
        Repeated       // the same with loneBefore's command byte: the answer
    };
    Kind kind = Wait;
    int at = 0;
    // What a time-out would report now: the bytes of the reply on its way,
    // and the size it takes.
    int received = 0;
    int expected = PanelFrame::headerSize;
};
ReplyOutcome replyOutcome(const QByteArray& bytes, uchar command, LineState line, int loneBefore);

// The result of one transaction: what its sender gets, and what may still
// be on its way.
struct Exchange {
    bool ok = false;
    QSerialPortError code = LinkNoError;
    QString text;
    QByteArray reply;         // the last attempt's, as read
    uchar command = 0;
    int timeoutMs = 0;
    int sent = 0;             // attempts whose request went out
    // Of them, those answered: by a whole frame with both CRCs right, a
    // refusal included, or by a spoiled one while no earlier attempt was
    // still owed a reply (nothing on the line can then be another reply's
    // tail). Where one is owed, a frame that fails a CRC proves nothing: it
    // may be the tail of an earlier reply cut by the buffer clear of a retry.
    // An attempt that ended with a lone frame of another shape counts once
    // the next attempt has repeated it.
    int answered = 0;
    int refused = 0;          // of those answers, refusals
    int unsure = 0;           // of those answers, spoiled in the header: their status is unknown
    int firstStatus = -1;     // the status of the first attempt's own answer; -1 without one, or
                              // when it was spoiled in its header
    qint64 lastSentNs = 0;    // when the last attempt's request had gone out, on the link's clock
    qint64 lastFrameNs = 0;   // when the last answer was read, on the same clock; 0 without one
    QByteArray rest;          // read past the last reply, or what the last attempt read without one
};

// What the wait after a transaction took off the line.
struct LateTally {
    int frames = 0;
    int refused = 0;
};

// A reply carries nothing that ties it to its request, so every attempt that
// went out unanswered (timed out, or its wait ended by a cancel) may still be
// answered. Nothing is sent until as many whole frames have come and been
// dropped, or until the deadline: the last attempt's send time, its reply
// time-out and the grace. A busy panel answers its queue in order and starts
// on the next request only when it has answered the one before, so every
// whole frame that comes while more are owed moves the deadline to its own
// arrival + time-out + grace. Bytes that make no frame, or no reply to the
// exchange's command, do not move it.
class LateReplies
{
public:
    // A reply 2.5 s late to the last attempt of a 1000 ms request still comes
    // inside, with room for the reply's own bytes and a late wake-up.
    static constexpr int graceMs = 1600;

    explicit LateReplies(const Exchange& exchange);
    // Nothing more is owed.
    bool settled() const { return due <= 0; }
    qint64 deadlineNs() const { return deadline; }
    const LateTally& tally() const { return taken; }
    // Adds bytes read from the line at nowNs (the link's clock); returns the
    // whole replies now complete, as many as are owed at most. What makes no
    // such frame is skipped a byte at a time, so a frame split over reads or
    // behind noise is still found.
    QList<QByteArray> take(const QByteArray& more, qint64 nowNs);

private:
    int due;
    uchar command;
    qint64 spanNs;
    qint64 deadline;
    QByteArray bytes;
    LateTally taken;
};
