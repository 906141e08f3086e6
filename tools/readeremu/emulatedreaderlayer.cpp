/*
 * Emulates the reader layer in process for tests. Every override takes the one mutex and logs
 * itself through enter(), then either returns a status queued by injectStatus() or runs its
 * emulation. Written bytes pass through receive(), which assembles request frames and schedules a
 * queued raw reply or the script's answer as timed arrivals. deliverDue() moves arrivals whose
 * time has passed into rx, where readBytes(), rxQueue() and flushBuffers() consume them.
 * deviceCount() must succeed before productString() or openDevice() can see any device, and only
 * one handle can be open at a time.
 */
#include "emulatedreaderlayer.h"

#include <cstring>

// The clock starts here, so log times and arrival times are both microseconds since the layer was
// made.
EmulatedReaderLayer::EmulatedReaderLayer() { clock.start(); }

void EmulatedReaderLayer::setDevices(const QVector<Device>& list)
{
    std::lock_guard<std::mutex> lock(m);
    table = list;
}

void EmulatedReaderLayer::setInitialises(bool on)
{
    std::lock_guard<std::mutex> lock(m);
    initialises = on;
}

void EmulatedReaderLayer::injectStatus(Call call, int status, int times)
{
    std::lock_guard<std::mutex> lock(m);
    // A times of zero or less queues nothing. Repeated calls append behind statuses already
    // queued, which are used first.
    for (int i = 0; i < times; ++i)
        injected[call].append(status);
}

void EmulatedReaderLayer::setCompletion(bool ok)
{
    std::lock_guard<std::mutex> lock(m);
    completion = ok;
}

void EmulatedReaderLayer::setReadyQueueStatus(quint32 status)
{
    std::lock_guard<std::mutex> lock(m);
    readyQueueStatus = status;
}

void EmulatedReaderLayer::queueReply(const QVector<ReaderChunk>& chunks)
{
    std::lock_guard<std::mutex> lock(m);
    rawReplies.append(chunks);
}

void EmulatedReaderLayer::feed(const QVector<ReaderChunk>& chunks)
{
    std::lock_guard<std::mutex> lock(m);
    schedule(chunks);
}

void EmulatedReaderLayer::withScript(const std::function<void(ReaderScript&)>& f)
{
    std::lock_guard<std::mutex> lock(m);
    f(script);
}

QVector<EmulatedReaderLayer::LogEntry> EmulatedReaderLayer::log() const
{
    std::lock_guard<std::mutex> lock(m);
    return calls;
}

void EmulatedReaderLayer::clearLog()
{
    std::lock_guard<std::mutex> lock(m);
    calls.clear();
}

QList<QByteArray> EmulatedReaderLayer::requests() const
{
    std::lock_guard<std::mutex> lock(m);
    return seen;
}

bool EmulatedReaderLayer::isOpen() const
{
    std::lock_guard<std::mutex> lock(m);
    return openHandle != 0;
}

quint16 EmulatedReaderLayer::lineWord() const
{
    std::lock_guard<std::mutex> lock(m);
    return word;
}

bool EmulatedReaderLayer::dtr() const
{
    std::lock_guard<std::mutex> lock(m);
    return dtrOn;
}

// Every caller already holds m. The entry is logged before the injected check, so calls answered
// by an injected status still appear, with the line word and DTR as they stood before the call.
// Returning -1 for "none" works because callers treat any status of 0 or more as injected.
int EmulatedReaderLayer::enter(Call call, quint32 argument, const QByteArray& data)
{
    calls.append({nowUs(), call, argument, data, word, dtrOn});
    auto it = injected.find(call);
    if (it == injected.end() || it->isEmpty())
        return -1;
    return it->takeFirst();
}

void EmulatedReaderLayer::schedule(const QVector<ReaderChunk>& chunks)
{
    // Delays add up from now: chunks with delays 1000 and 500 become due 1000 and 1500 µs from
    // now. They are appended after any arrivals already waiting.
    qint64 due = nowUs();
    for (const ReaderChunk& c : chunks) {
        due += c.delayUs;
        arriving.append({due, c.bytes});
    }
}

// A byte under mark parity starts a frame; bytes under space parity extend it
// and are ignored while no frame has started.
void EmulatedReaderLayer::receive(const QByteArray& bytes)
{
    // The line word is read once, so every byte of one write is judged under the same parity.
    const bool mark = ((word >> 4) & 0x0F) == 3;
    for (char b : bytes) {
        // A mark byte always restarts the frame and drops any partial one.
        if (mark)
            frame = QByteArray(1, b);
        else if (!frame.isEmpty())
            frame.append(b);
        else
            continue;
        const int len = ReaderScript::frameLength(frame);
        // A length of 0 means the length is not known yet, so collecting goes on.
        if (len == 0 || frame.size() < len)
            continue;
        const QByteArray request = frame;
        // The frame is cleared before the validity check, so a bad complete frame is dropped and
        // the next request must again start with a mark byte.
        frame.clear();
        if (!ReaderScript::frameValid(request))
            continue;
        seen.append(request);
        // A queued raw reply answers exactly one request, and the script is not asked for that
        // one.
        schedule(rawReplies.isEmpty() ? script.respond(request) : rawReplies.takeFirst());
    }
}

void EmulatedReaderLayer::deliverDue()
{
    const qint64 now = nowUs();
    // Delivery stops at the first arrival not yet due, so later entries wait behind it even when
    // their own time is earlier.
    while (!arriving.isEmpty() && arriving.first().dueUs <= now)
        rx += arriving.takeFirst().bytes;
}

QString EmulatedReaderLayer::name() const { return QStringLiteral("emulated"); }

bool EmulatedReaderLayer::initialise()
{
    std::lock_guard<std::mutex> lock(m);
    return initialises;
}

int EmulatedReaderLayer::deviceCount(quint32* count)
{
    std::lock_guard<std::mutex> lock(m);
    const int s = enter(DeviceCount, 0);
    if (s >= 0)
        return s;
    // Later calls work on this copy, so a setDevices() after the count changes nothing until the
    // next deviceCount().
    snapshot = table;
    *count = quint32(snapshot.size());
    return ReaderStatus::Success;
}

int EmulatedReaderLayer::productString(quint32 index, char* buffer, int option)
{
    std::lock_guard<std::mutex> lock(m);
    const int s = enter(ProductString, index, QByteArray::number(option));
    if (s >= 0)
        return s;
    // The snapshot stays empty until deviceCount() has succeeded once, so every index fails before
    // that.
    if (index >= quint32(snapshot.size()))
        return ReaderStatus::DeviceNotFound;
    const Device& d = snapshot.at(int(index));
    QByteArray text;
    if (option == ReaderString::ProductId)
        text = d.productId;
    else if (option == ReaderString::Serial && d.serialReadable)
        text = d.serial;
    else
        return ReaderStatus::InvalidParameter;
    // Longer text keeps its first bufferSize - 1 bytes, so the terminator always fits.
    const int n = qMin(text.size(), ReaderString::bufferSize - 1);
    memcpy(buffer, text.constData(), size_t(n));
    buffer[n] = '\0';
    return ReaderStatus::Success;
}

int EmulatedReaderLayer::openDevice(quint32 index, ReaderHandle* handle)
{
    std::lock_guard<std::mutex> lock(m);
    const int s = enter(Open, index);
    if (s >= 0)
        return s;
    if (index >= quint32(snapshot.size()) || openHandle != 0)
        return ReaderStatus::OpenFailed;
    // Handles are index + 1, so 0 never matches validHandle(): index 0 gets handle 1. The
    // openHandle test allows a single open device.
    openHandle = index + 1;
    *handle = openHandle;
    // Each open restores the line word and drops received, in-flight and partly framed bytes. DTR
    // and the request history are kept.
    word = 0x0840;
    rx.clear();
    arriving.clear();
    frame.clear();
    return ReaderStatus::Success;
}

int EmulatedReaderLayer::setTimeouts(quint32 readMs, quint32)
{
    std::lock_guard<std::mutex> lock(m);
    const int s = enter(SetTimeouts, readMs);
    return s >= 0 ? s : int(ReaderStatus::Success);
}

int EmulatedReaderLayer::setBaudRate(ReaderHandle handle, quint32 baud)
{
    std::lock_guard<std::mutex> lock(m);
    const int s = enter(SetBaudRate, baud);
    if (s >= 0)
        return s;
    // The handle is checked first, and 19200 is the only rate accepted.
    return !validHandle(handle) ? int(ReaderStatus::InvalidHandle)
           : baud == 19200      ? int(ReaderStatus::Success)
                                : int(ReaderStatus::InvalidParameter);
}

int EmulatedReaderLayer::setBaudDivisor(ReaderHandle handle, quint16 divisor)
{
    std::lock_guard<std::mutex> lock(m);
    const int s = enter(SetBaudDivisor, divisor);
    if (s >= 0)
        return s;
    return validHandle(handle) ? int(ReaderStatus::Success) : int(ReaderStatus::InvalidHandle);
}

int EmulatedReaderLayer::setLineControl(ReaderHandle handle, quint16 w)
{
    std::lock_guard<std::mutex> lock(m);
    const int s = enter(SetLineControl, w);
    if (s >= 0)
        return s;
    if (!validHandle(handle))
        return ReaderStatus::InvalidHandle;
    word = w;
    return ReaderStatus::Success;
}

int EmulatedReaderLayer::flushBuffers(ReaderHandle handle, bool tx, bool rxToo)
{
    std::lock_guard<std::mutex> lock(m);
    // Both flags go into the logged argument: transmit only gives 1, receive only 2, both 3.
    const int s = enter(FlushBuffers, (tx ? 1u : 0u) | (rxToo ? 2u : 0u));
    if (s >= 0)
        return s;
    if (!validHandle(handle))
        return ReaderStatus::InvalidHandle;
    if (rxToo) {
        // Due bytes are delivered first so that they are discarded too. Arrivals still in flight
        // survive the flush.
        deliverDue();
        rx.clear();
    }
    return ReaderStatus::Success;
}

int EmulatedReaderLayer::closeDevice(ReaderHandle handle)
{
    std::lock_guard<std::mutex> lock(m);
    const int s = enter(Close, quint32(handle));
    if (s >= 0)
        return s;
    if (!validHandle(handle))
        return ReaderStatus::InvalidHandle;
    // Closing leaves rx and the arrivals in place; the next open clears them.
    openHandle = 0;
    return ReaderStatus::Success;
}

int EmulatedReaderLayer::writeBytes(ReaderHandle handle, const char* data, quint32 size, quint32* written,
                                    ReaderOverlapped* overlapped)
{
    std::lock_guard<std::mutex> lock(m);
    const QByteArray bytes(data, int(size));
    const int s = enter(Write, size, bytes);
    // The count is zeroed before the injected check, so an injected failure reports nothing
    // written.
    if (written)
        *written = 0;
    // Pending is the one injected status that still does the work: the bytes reach the reader and
    // the counts go into overlapped for complete().
    if (s >= 0 && s != ReaderStatus::Pending)
        return s;
    if (!validHandle(handle))
        return ReaderStatus::InvalidHandle;
    receive(bytes);
    if (s == ReaderStatus::Pending) {
        if (overlapped)
            *overlapped = ReaderOverlapped{size, size, 1};
        return s;
    }
    if (written)
        *written = size;
    return ReaderStatus::Success;
}

int EmulatedReaderLayer::readBytes(ReaderHandle handle, char* buffer, quint32 size, quint32* got,
                                   ReaderOverlapped* overlapped)
{
    std::lock_guard<std::mutex> lock(m);
    const int s = enter(Read, size);
    if (got)
        *got = 0;
    if (s >= 0 && s != ReaderStatus::Pending)
        return s;
    if (!validHandle(handle))
        return ReaderStatus::InvalidHandle;
    deliverDue();
    // At most size bytes are taken and the rest stay for the next read. With nothing waiting this
    // returns Success with a count of 0.
    const QByteArray bytes = rx.left(int(size));
    rx.remove(0, bytes.size());
    memcpy(buffer, bytes.constData(), size_t(bytes.size()));
    // enter() has just appended this call's entry, so last() is it; its data becomes the bytes
    // actually read.
    calls.last().data = bytes;
    if (s == ReaderStatus::Pending) {
        if (overlapped)
            *overlapped = ReaderOverlapped{size, quint32(bytes.size()), 2};
        return s;
    }
    if (got)
        *got = quint32(bytes.size());
    return ReaderStatus::Success;
}

int EmulatedReaderLayer::rxQueue(ReaderHandle handle, quint32* bytes, quint32* queueStatus)
{
    std::lock_guard<std::mutex> lock(m);
    const int s = enter(RxQueue, 0);
    *bytes = 0;
    *queueStatus = 0;
    if (s >= 0)
        return s;
    if (!validHandle(handle))
        return ReaderStatus::InvalidHandle;
    deliverDue();
    *bytes = quint32(rx.size());
    *queueStatus = rx.isEmpty() ? 0 : readyQueueStatus;
    return ReaderStatus::Success;
}

int EmulatedReaderLayer::setFlowControl(ReaderHandle handle, int ctsMode, int rtsMode, int dtrMode, int dsrMode,
                                        int dcdMode, bool xonXoff)
{
    std::lock_guard<std::mutex> lock(m);
    const int s = enter(SetFlowControl, quint32(dtrMode));
    if (s >= 0)
        return s;
    if (!validHandle(handle))
        return ReaderStatus::InvalidHandle;
    // Only DTR off (0) or on (1), with every other mode off, is emulated. Anything else returns
    // Unsupported and leaves DTR unchanged.
    if (ctsMode || rtsMode || dsrMode || dcdMode || xonXoff || (dtrMode != 0 && dtrMode != 1))
        return ReaderStatus::Unsupported;
    dtrOn = dtrMode == 1;
    return ReaderStatus::Success;
}

bool EmulatedReaderLayer::complete(ReaderHandle, ReaderOverlapped* overlapped, quint32* count)
{
    std::lock_guard<std::mutex> lock(m);
    // The status from enter() is not used here, so the answer comes only from setCompletion().
    enter(Complete, overlapped ? overlapped->operation : 0);
    if (count)
        *count = completion && overlapped ? overlapped->done : 0;
    return completion;
}
