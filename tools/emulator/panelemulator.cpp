/*
 * Emulates a serial panel on the far side of a pseudo-terminal. The constructor opens the pty and
 * a wake pipe, then starts one serving thread. That thread loops through serve(): readInput()
 * gathers bytes with their arrival times, parseFrames() cuts requests out of them, and
 * handleFrame() applies scripted faults, runs execute() and queues the reply by due time.
 * sendDue() then writes each reply once it is due. Every member touched by both the serving thread
 * and callers is guarded by one mutex. The input buffers and the pending queue belong to the
 * serving thread alone.
 */
#include "panelemulator.h"

#include "panelframe.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutexLocker>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Filler byte that the Surplus and LongData faults append.
const uchar surplusByte = 0x55;

// Reads a little-endian uint16: bytes 0x34, 0x12 give 0x1234. The caller must make sure offset + 1
// is inside bytes.
int le16(const QByteArray& bytes, int offset)
{
    return uchar(bytes.at(offset)) | (uchar(bytes.at(offset + 1)) << 8);
}

// Sets FD_CLOEXEC, so the descriptor is closed in any process started through exec.
void setCloseOnExec(int fd)
{
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

// Copies as much of bytes as fits from offset on. Example: a target of 10 bytes, offset 8 and 5
// bytes copies only 2. An offset outside the target copies nothing.
void overwrite(QByteArray& target, int offset, const QByteArray& bytes)
{
    if (offset < 0 || offset >= target.size())
        return;
    const int n = qMin(bytes.size(), target.size() - offset);
    std::memcpy(target.data() + offset, bytes.constData(), size_t(n));
}

} // namespace

// Data is cut to 255 bytes because the length is one byte. The header CRC covers the five bytes
// before it. A data CRC is written only when there is data.
QByteArray makeFrame(uchar command, uchar status, uchar parameter, const QByteArray& data)
{
    const int n = qMin(data.size(), 255);
    QByteArray frame(PanelFrame::frameSize(n), '\0');
    uchar* p = reinterpret_cast<uchar*>(frame.data());
    p[PanelFrame::address] = 0;
    p[PanelFrame::command] = command;
    p[PanelFrame::status] = status;
    p[PanelFrame::parameter] = parameter;
    p[PanelFrame::length] = uchar(n);
    appendCrc8(p, 5);
    if (n > 0) {
        std::memcpy(p + PanelFrame::data, data.constData(), size_t(n));
        appendCrc8(p + PanelFrame::data, uchar(n));
    }
    return frame;
}

// Example: withNumber(300, rest) gives 0x2C 0x01 followed by rest. Bits above 16 are dropped.
QByteArray withNumber(int number, const QByteArray& rest)
{
    QByteArray bytes;
    bytes.append(char(number & 0xFF));
    bytes.append(char((number >> 8) & 0xFF));
    return bytes + rest;
}

// Reads only the header's length byte and never checks either CRC.
int frameLength(const QByteArray& bytes)
{
    if (bytes.size() < PanelFrame::headerSize)
        return 0;
    return PanelFrame::frameSize(uchar(bytes.at(PanelFrame::length)));
}

// Fails on a short buffer, a wrong header CRC, or (when N > 0) a wrong data CRC. Bytes after the
// frame are ignored.
bool frameValid(const QByteArray& frame)
{
    const int size = frameLength(frame);
    if (size == 0 || frame.size() < size)
        return false;
    const uchar* p = reinterpret_cast<const uchar*>(frame.constData());
    if (crc8(p, 5) != p[PanelFrame::headerCrc])
        return false;
    const uchar n = p[PanelFrame::length];
    return n == 0 || crc8(p + PanelFrame::data, n) == p[PanelFrame::dataCrc(n)];
}

// Takes N from the length byte. mid() returns less when the buffer holds fewer bytes.
QByteArray frameData(const QByteArray& frame)
{
    if (frame.size() < PanelFrame::headerSize)
        return QByteArray();
    return frame.mid(PanelFrame::data, uchar(frame.at(PanelFrame::length)));
}

// Empty slots and the firmware image start as 0xFF. The settings record starts as zeros.
PanelEmulator::PanelEmulator()
    : settingsRecord(SettingsSize, '\0'),
      apartmentSlots(Slots * ApartmentSize, char(0xFF)),
      phoneSlots(Slots * PhoneSize, char(0xFF)),
      keySlots(Slots * KeySize, char(0xFF)),
      firmwareImage(FirmwareSize, char(0xFF))
{
    clock.start();
    // The image ends with the device type and the version it reports.
    firmwareImage[FirmwareSize - 3] = char(versionType);
    firmwareImage[FirmwareSize - 2] = char(versionMajor);
    firmwareImage[FirmwareSize - 1] = char(versionMinor);

    // On failure master stays -1, so isOpen() is false, no thread starts, and the destructor has
    // nothing to join.
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        master = slave = -1;
        return;
    }
    setCloseOnExec(master);
    setCloseOnExec(slave);
    // Raw before anyone opens the slave, so nothing is echoed or translated.
    termios t;
    // The speed is set only for programs that read it back, since a pty does not pace bytes.
    if (::tcgetattr(slave, &t) == 0) {
        ::cfmakeraw(&t);
        ::cfsetspeed(&t, B57600);
        ::tcsetattr(slave, TCSANOW, &t);
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    // If ttyname_r fails, path stays empty.
    char name[128];
    if (::ttyname_r(slave, name, sizeof name) == 0)
        path = QString::fromLocal8Bit(name);

    // Writing one byte to this pipe wakes the serving thread's poll() at once, for stopping,
    // hang-up and stray bytes.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(master);
        ::close(slave);
        master = slave = -1;
        return;
    }
    wakeRead = pipeFds[0];
    wakeWrite = pipeFds[1];
    // Started last, once every descriptor the loop polls is open.
    worker = std::thread([this] { serve(); });
}

// Sets stopping under the lock, then wakes the thread and joins it before any descriptor is
// closed. This way serve() never polls a closed descriptor.
PanelEmulator::~PanelEmulator()
{
    if (worker.joinable()) {
        {
            QMutexLocker lock(&mutex);
            stopping = true;
        }
        const char wake = 1;
        while (::write(wakeWrite, &wake, 1) < 0 && errno == EINTR) {
        }
        worker.join();
    }
    // After hangUp() the serving thread has already closed master and slave.
    if (!hungUp) {
        for (int fd : {master, slave})
            if (fd >= 0)
                ::close(fd);
    }
    for (int fd : {wakeRead, wakeWrite})
        if (fd >= 0)
            ::close(fd);
}

// False after a failed constructor and after hangUp().
bool PanelEmulator::isOpen() const
{
    QMutexLocker lock(&mutex);
    return master >= 0 && !hungUp;
}

QString PanelEmulator::errorString() const
{
    return error;
}

QString PanelEmulator::devicePath() const
{
    return path;
}

// Each pass checks stopping and hang-up, moves strays into the queue, polls with a timeout of at
// most 10 ms, then reads, frames and sends.
void PanelEmulator::serve()
{
    for (;;) {
        // The 10 ms cap makes parseFrames() and sendDue() run even when no byte arrives, so stale
        // partial frames expire and due replies go out.
        int timeout = 10;
        bool closeLine = false;
        {
            QMutexLocker lock(&mutex);
            if (stopping)
                return;
            // The flag is read under the lock and acted on outside it. The closes happen on this
            // thread.
            closeLine = hangUpAsked && !hungUp;
        }
        if (closeLine) {
            // Closed here, so no poll of this thread ever sees a reused descriptor.
            ::close(master);
            ::close(slave);
            // Replies still waiting are discarded, since there is no line left to send them on.
            pending.clear();
            QMutexLocker lock(&mutex);
            hungUp = true;
            lineClosed.wakeAll();
        }
        if (hungUp) {
            // Nothing left to serve: wait for the destructor.
            pollfd wake = {wakeRead, POLLIN, 0};
            if (::poll(&wake, 1, -1) < 0 && errno != EINTR)
                return;
            char drained[16];
            while (::read(wakeRead, drained, sizeof drained) > 0) {
            }
            continue;
        }
        // Swapped out under the lock, so sendStray() callers only ever hold the mutex briefly.
        QList<QByteArray> stray;
        {
            QMutexLocker lock(&mutex);
            stray.swap(strays);
        }
        for (const QByteArray& bytes : stray) {
            // Due now: behind what is already due, ahead of what is not.
            const qint64 now = clock.elapsed();
            auto at = std::upper_bound(pending.begin(), pending.end(), now,
                                       [](qint64 d, const PendingReply& r) { return d < r.due; });
            pending.insert(at, PendingReply{now, bytes});
        }
        // Example: a reply due at 1005 ms when the clock reads 1002 gives a 3 ms timeout. An
        // overdue reply gives 0, and a far one is capped at 10.
        if (!pending.isEmpty())
            timeout = int(qBound<qint64>(0, pending.first().due - clock.elapsed(), 10));
        pollfd fds[2] = {{master, POLLIN, 0}, {wakeRead, POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR)
            return;
        // The wake byte takes priority. The pass restarts so that flags and strays are handled
        // before the master is read.
        if (ready > 0 && (fds[1].revents & POLLIN)) {
            // stopping and hangUpAsked are checked at the top
            char drained[16];
            while (::read(wakeRead, drained, sizeof drained) > 0) {
            }
            continue;
        }
        if (ready > 0 && (fds[0].revents & POLLIN))
            readInput();
        else if (ready > 0 && (fds[0].revents & (POLLHUP | POLLERR)))
            ::usleep(1000); // cannot happen while our slave is open; do not spin
        // Runs even without new input, so a partial frame can time out.
        parseFrames();
        sendDue();
    }
}

PanelEmulator::Parity PanelEmulator::sampleParity() const
{
    // On Linux the master reports the slave's termios, i.e. what the program
    // set. The pty driver clears PARENB, but CMSPAR and PARODD stay as set.
    termios t;
    if (::tcgetattr(master, &t) != 0)
        return ParityUnknown;
    if (t.c_cflag & CMSPAR)
        return (t.c_cflag & PARODD) ? ParityMark : ParitySpace;
    return ParityNone;
}

// Parity and time are sampled once per call, so every byte of the batch shares them. The loop
// drains the non-blocking master until read() returns EAGAIN or 0.
void PanelEmulator::readInput()
{
    const Parity parity = sampleParity();
    const qint64 nowNs = clock.nsecsElapsed();
    const qint64 now = nowNs / 1000000;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            break;
        }
        input.append(buffer, int(n));
        for (ssize_t i = 0; i < n; ++i) {
            inputParity.append(parity);
            inputMs.append(now);
            inputUs.append(nowNs / 1000);
        }
    }
}

// input, inputParity, inputMs and inputUs stay the same length, because drop() trims all four
// together.
void PanelEmulator::parseFrames()
{
    auto drop = [this](int count) {
        input.remove(0, count);
        inputParity.remove(0, count);
        inputMs.remove(0, count);
        inputUs.remove(0, count);
    };
    while (!input.isEmpty()) {
        // A request frame starts with address 0, so any other byte is skipped.
        if (input.at(0) != 0) {
            drop(1);
            continue;
        }
        // A frame start that stays incomplete is noise, not a request.
        const bool stale = clock.elapsed() - inputMs.last() > frameTimeoutMs;
        if (input.size() < PanelFrame::headerSize) {
            if (stale) {
                drop(1);
                continue;
            }
            return;
        }
        const uchar* p = reinterpret_cast<const uchar*>(input.constData());
        // Dropping one byte and rescanning means a corrupt header gets no reply, and a real frame
        // start inside it can still be found.
        if (crc8(p, 5) != p[PanelFrame::headerCrc]) {
            drop(1);
            continue;
        }
        const int size = PanelFrame::frameSize(p[PanelFrame::length]);
        if (input.size() < size) {
            if (stale) {
                drop(1);
                continue;
            }
            return;
        }
        // The data CRC is not checked here. handleFrame() answers a bad one with
        // StatusDataCrcError.
        const QByteArray frame = input.left(size);
        const qint64 ms = inputMs.first();
        const QVector<Parity> parity = inputParity.mid(0, size);
        const QVector<qint64> us = inputUs.mid(0, size);
        drop(size);
        handleFrame(frame, ms, parity, us);
    }
}

// Runs entirely under the mutex, so faults, counters, memory and the log change as one step for
// callers.
void PanelEmulator::handleFrame(const QByteArray& frame, qint64 ms, const QVector<Parity>& parity,
                                const QVector<qint64>& us)
{
    QMutexLocker lock(&mutex);
    const uchar command = uchar(frame.at(PanelFrame::command));
    // Counts start at 1 for the first request of each command, matching the targets addFault()
    // computes.
    const int count = ++commandCount[command];

    QList<Fault> active;
    // Faults with occurrence 0 stay. A one-shot fault is removed once it matches.
    for (auto it = faults.begin(); it != faults.end();) {
        if (it->command == command && (it->occurrence == 0 || it->occurrence == count)) {
            active.append(it->fault);
            if (it->occurrence != 0) {
                it = faults.erase(it);
                continue;
            }
        }
        ++it;
    }
    const QByteArray data = frameData(frame);
    // Block faults only apply to requests carrying at least the two-byte number.
    if (data.size() >= 2) {
        const int block = le16(data, 0);
        // Example: command 0x12 with block 3 is keyed as 0x00120003.
        const int blockSeen = ++blockCount[quint32(command) << 16 | quint32(block)];
        for (auto it = blockFaults.begin(); it != blockFaults.end();) {
            if (it->command == command && it->block == block
                && (it->occurrence == 0 || it->occurrence == blockSeen)) {
                active.append(it->fault);
                if (it->occurrence != 0) {
                    it = blockFaults.erase(it);
                    continue;
                }
            }
            ++it;
        }
    }
    auto has = [&active](Fault::Kind kind) {
        return std::any_of(active.begin(), active.end(), [kind](const Fault& f) { return f.kind == kind; });
    };
    // When several faults of one kind apply, the largest value wins.
    auto valueOf = [&active](Fault::Kind kind) {
        int value = 0;
        for (const Fault& f : active)
            if (f.kind == kind)
                value = qMax(value, f.value);
        return value;
    };

    QByteArray reply;
    // Later steps edit the finished reply, so the order matters. Command is changed before
    // BadHeaderCrc, so the inversion acts on the recomputed CRC. Short truncates last, which
    // includes any surplus bytes.
    if (!silent && !has(Fault::Silence)) {
        // A Status fault skips both the data CRC check and execution.
        if (has(Fault::Status))
            reply = makeFrame(command, uchar(valueOf(Fault::Status)), 0);
        else if (!frameValid(frame))
            reply = makeFrame(command, StatusDataCrcError, 0);
        else
            reply = execute(frame);

        // The data faults rebuild a well-formed frame from the reply's status and parameter,
        // keeping the request's command.
        if (has(Fault::ShortData))
            reply = makeFrame(command, uchar(reply.at(PanelFrame::status)), uchar(reply.at(PanelFrame::parameter)),
                              frameData(reply).left(valueOf(Fault::ShortData)));
        if (has(Fault::LongData))
            reply = makeFrame(command, uchar(reply.at(PanelFrame::status)), uchar(reply.at(PanelFrame::parameter)),
                              frameData(reply) + QByteArray(valueOf(Fault::LongData), char(surplusByte)));
        // N is read after ShortData and LongData have resized the data.
        const int n = uchar(reply.at(PanelFrame::length));
        if (has(Fault::Altered) && n > 0 && reply.size() >= PanelFrame::frameSize(n)) {
            // Example: Altered with value 7 on a 5-byte data block inverts data byte 2 and then
            // rewrites the data CRC.
            const int at = PanelFrame::data + valueOf(Fault::Altered) % n;
            reply[at] = char(~uchar(reply.at(at)));
            appendCrc8(reinterpret_cast<uchar*>(reply.data()) + PanelFrame::data, uchar(n));
        }
        if (has(Fault::Command)) {
            reply[PanelFrame::command] = char(valueOf(Fault::Command));
            appendCrc8(reinterpret_cast<uchar*>(reply.data()), 5);
        }
        if (has(Fault::BadHeaderCrc))
            reply[PanelFrame::headerCrc] = char(~uchar(reply.at(PanelFrame::headerCrc)));
        if (has(Fault::BadDataCrc) && n > 0)
            reply[PanelFrame::dataCrc(n)] = char(~uchar(reply.at(PanelFrame::dataCrc(n))));
        if (has(Fault::Surplus))
            reply.append(QByteArray(valueOf(Fault::Surplus), char(surplusByte)));
        if (has(Fault::Short))
            reply.truncate(valueOf(Fault::Short));
    }

    // Each request is logged, even when silent or faulted. reply holds exactly the bytes that will
    // be queued.
    Request request;
    request.ms = ms;
    request.bytes = frame;
    request.firstByteParity = parity.value(0, ParityUnknown);
    request.byteParity = parity;
    request.byteUs = us;
    request.reply = reply;
    request.id = ++requestCount;
    log.append(request);
    // Wakes waitFor() callers.
    logged.wakeAll();

    // Noise is due at arrival, so it goes out before the reply, whatever delays the reply.
    // upper_bound puts it after entries with the same due time.
    const qint64 arrived = clock.elapsed();
    for (const Fault& f : active)
        if (f.kind == Fault::Noise && !f.bytes.isEmpty()) {
            auto at = std::upper_bound(pending.begin(), pending.end(), arrived,
                                       [](qint64 d, const PendingReply& r) { return d < r.due; });
            pending.insert(at, PendingReply{arrived, f.bytes});
        }

    // Example: with busy set, busyUntil 500, arrival 300 and Delay 20, the reply is due at 520,
    // and busyUntil becomes 520 for the next request.
    qint64 due = clock.elapsed();
    if (!silent && !has(Fault::Silence)) {
        if (busy)
            due = qMax(due, busyUntil);
        due += valueOf(Fault::Delay);
        if (busy)
            busyUntil = due;
    }
    // An empty reply, from silence or Short 0, is never queued.
    if (!reply.isEmpty()) {
        auto at = std::upper_bound(pending.begin(), pending.end(), due,
                                   [](qint64 d, const PendingReply& r) { return d < r.due; });
        pending.insert(at, PendingReply{due, reply, busy, request.id});
    }
}

// Builds the reply from the request and updates the memory model. It returns a frame in every
// case, and the refusals carry N = 0.
QByteArray PanelEmulator::execute(const QByteArray& frame)
{
    const uchar command = uchar(frame.at(PanelFrame::command));
    const uchar parameter = uchar(frame.at(PanelFrame::parameter));
    const QByteArray data = frameData(frame);
    const int n = data.size();
    const QByteArray ok = makeFrame(command, StatusOk, 0);
    const QByteArray outOfRange = makeFrame(command, StatusOutOfRange, 0);

    // uint16 first slot + whole records, all inside the slot range.
    auto writeSlots = [&](QByteArray& area, int recordSize) {
        // Example: a 10-byte write of 4-byte records holds 2 records. With first slot 24999 it
        // would end at 25001, beyond Slots, so it is refused.
        if (n < 2 || (n - 2) % recordSize != 0)
            return outOfRange;
        const int first = le16(data, 0);
        const int records = (n - 2) / recordSize;
        if (first + records > Slots)
            return outOfRange;
        overwrite(area, first * recordSize, data.mid(2));
        return ok;
    };
    // uint16 first slot + record count; the reply must fit one frame.
    auto readSlots = [&](const QByteArray& area, int recordSize) {
        // Example: 5-byte records allow at most 51 per read (255 bytes). A count of 52 is refused.
        if (n != 3)
            return outOfRange;
        const int first = le16(data, 0);
        const int records = uchar(data.at(2));
        if (first + records > Slots || records * recordSize > 255)
            return outOfRange;
        return makeFrame(command, StatusOk, 0, area.mid(first * recordSize, records * recordSize));
    };

    switch (command) {
    case CmdBootMode:
        // Only parameters 0 and 1 are accepted.
        if (parameter > 1)
            return outOfRange;
        boot = parameter == 1;
        return ok;
    // Settings and the firmware image are left as they are.
    case CmdClearMemory:
        apartmentSlots.fill(char(0xFF));
        phoneSlots.fill(char(0xFF));
        keySlots.fill(char(0xFF));
        return ok;
    case CmdControl: {
        // With bit 7 set, the low three bits replace bits 4 to 6 of the state. Otherwise they
        // replace bits 0 to 2. Each control also queues an event record.
        const uchar mode = parameter & 0x07;
        if (parameter & 0x80)
            panelState = uchar((panelState & ~0x70) | (mode << 4));
        else
            panelState = uchar((panelState & ~0x07) | mode);
        QByteArray event(KeySize, '\0');
        event[0] = char(parameter);
        event[4] = char(EventControlCode);
        eventQueue.append(event);
        return ok;
    }
    case CmdWriteSettings:
        if (n != SettingsSize)
            return outOfRange;
        settingsRecord = data;
        return ok;
    case CmdWriteCards:
        return writeSlots(keySlots, KeySize);
    case CmdWriteApartments:
        return writeSlots(apartmentSlots, ApartmentSize);
    case CmdWritePhones:
        return writeSlots(phoneSlots, PhoneSize);
    case CmdWriteFirmware: {
        // Outside boot mode the panel answers as if the command were unknown.
        if (!boot)
            return makeFrame(command, StatusUnknownCommand, 0);
        // Example: block 895 is written at offset 57280, the last of the image's 896 blocks.
        if (n != 2 + FirmwareBlockSize || le16(data, 0) >= FirmwareBlocks)
            return outOfRange;
        overwrite(firmwareImage, le16(data, 0) * FirmwareBlockSize, data.mid(2));
        return ok;
    }
    case CmdGetVersion: {
        QByteArray version;
        // Boot mode reports DeviceType and version 0.0, whatever setVersion() set.
        version.append(char(boot ? 0 : versionMajor));
        version.append(char(boot ? 0 : versionMinor));
        return makeFrame(command, StatusOk, boot ? uchar(DeviceType) : versionType, version);
    }
    case CmdPollEvents: {
        // 0xFF acknowledges the event the previous poll delivered, and nothing else.
        if (parameter == 0xFF && headDelivered && !eventQueue.isEmpty())
            eventQueue.removeFirst();
        // The head is marked delivered so that only the next poll's 0xFF can remove it. The state
        // byte is appended after the event, or stands alone when the queue is empty.
        headDelivered = !eventQueue.isEmpty();
        QByteArray reply = headDelivered ? eventQueue.first() : QByteArray();
        reply.append(char(panelState));
        return makeFrame(command, StatusOk, 0, reply);
    }
    case CmdReadCards:
        return readSlots(keySlots, KeySize);
    case CmdReadApartments:
        return readSlots(apartmentSlots, ApartmentSize);
    case CmdReadPhones:
        return readSlots(phoneSlots, PhoneSize);
    case CmdReadSettings:
        // The record goes out whole, with no check on the request's data.
        return makeFrame(command, StatusOk, 0, settingsRecord);
    case CmdReadFirmware: {
        if (n != 2 || le16(data, 0) >= FirmwareBlocks)
            return outOfRange;
        return makeFrame(command, StatusOk, 0,
                         firmwareImage.mid(le16(data, 0) * FirmwareBlockSize, FirmwareBlockSize));
    }
    default:
        return makeFrame(command, StatusUnknownCommand, 0);
    }
}

// Sends, in order, each queued reply whose due time has passed. A partial write keeps the rest at
// the head for the next pass.
void PanelEmulator::sendDue()
{
    const qint64 now = clock.elapsed();
    // Read once per pass, so a change takes effect at the next pass.
    int paced;
    {
        QMutexLocker lock(&mutex);
        paced = pacing;
    }
    while (!pending.isEmpty() && pending.first().due <= now) {
        // Example: a queued reply due at 100 that goes out at 104 shifts every queued reply, and
        // busyUntil, by 4 ms.
        if (pending.first().queued && now > pending.first().due) {
            // Sent late (this thread was held up): a busy panel starts on
            // what waits behind it only now.
            const qint64 late = now - pending.first().due;
            for (PendingReply& r : pending)
                if (r.queued)
                    r.due += late;
            QMutexLocker lock(&mutex);
            busyUntil += late;
        }
        // Searched from the end, since the matching entry is usually recent. Only the first send
        // sets replyMs.
        if (pending.first().request >= 0) {
            // The log's entry of this reply learns when it went out.
            QMutexLocker lock(&mutex);
            for (int i = log.size() - 1; i >= 0; --i)
                if (log[i].id == pending.first().request) {
                    if (log[i].replyMs < 0)
                        log[i].replyMs = clock.elapsed();
                    break;
                }
        }
        QByteArray& bytes = pending.first().bytes;
        if (paced > 0) {
            // Blocks until the whole reply is out, and is then removed even if sendPaced() stopped
            // early.
            sendPaced(bytes, paced);
            pending.removeFirst();
            continue;
        }
        while (!bytes.isEmpty()) {
            const ssize_t n = ::write(master, bytes.constData(), size_t(bytes.size()));
            if (n < 0 && errno == EINTR)
                continue;
            // Returning leaves the unwritten rest in bytes, still first in the queue.
            if (n <= 0)
                return; // the slave's input is full; try again on the next pass
            bytes.remove(0, int(n));
        }
        pending.removeFirst();
    }
}

// Writes one byte at a time on a fixed schedule from the first byte, retrying while the slave's
// input is full. It gives up on stopping or on any error other than EAGAIN or EINTR.
void PanelEmulator::sendPaced(const QByteArray& bytes, int microseconds)
{
    // Each byte at its own point in time, counted from the first one, so a
    // late wake-up does not add up over the reply. The serving thread does
    // nothing else meanwhile: the link sends nothing while it awaits a reply.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < bytes.size(); ++i) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(qint64(i) * microseconds));
        for (;;) {
            const ssize_t n = ::write(master, bytes.constData() + i, 1);
            if (n == 1)
                break;
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN)
                return;
            // The slave's input is full; it drains as the program reads.
            {
                // Checked during the wait, so the destructor's join is not held up by a full
                // slave.
                QMutexLocker lock(&mutex);
                if (stopping)
                    return;
            }
            ::usleep(100);
        }
    }
}

// Negative values become 0, which means unpaced.
void PanelEmulator::setReplyPacing(int microseconds)
{
    QMutexLocker lock(&mutex);
    pacing = qMax(0, microseconds);
}

int PanelEmulator::replyPacing() const
{
    QMutexLocker lock(&mutex);
    return pacing;
}

// Turns a relative occurrence into an absolute count. Example: after 3 requests of this command,
// occurrence 2 targets the 5th. Zero or less means every request.
void PanelEmulator::addFault(uchar command, int occurrence, Fault fault)
{
    QMutexLocker lock(&mutex);
    const int target = occurrence <= 0 ? 0 : commandCount[command] + occurrence;
    faults.append(ScriptedFault{command, target, fault});
}

void PanelEmulator::addBlockFault(uchar command, int block, Fault fault)
{
    QMutexLocker lock(&mutex);
    blockFaults.append(BlockFault{command, block, fault});
}

// Same conversion as addFault(), counted per command and block.
void PanelEmulator::addBlockFault(uchar command, int block, int occurrence, Fault fault)
{
    QMutexLocker lock(&mutex);
    const int seen = blockCount.value(quint32(command) << 16 | quint32(block));
    blockFaults.append(BlockFault{command, block, fault, occurrence <= 0 ? 0 : seen + occurrence});
}

// Ignored once the line is closed or when bytes is empty. The wake makes the serving thread queue
// the bytes as due at once.
void PanelEmulator::sendStray(const QByteArray& bytes)
{
    {
        QMutexLocker lock(&mutex);
        if (master < 0 || hungUp || bytes.isEmpty())
            return;
        strays.append(bytes);
    }
    const char wake = 1;
    while (::write(wakeWrite, &wake, 1) < 0 && errno == EINTR) {
    }
}

void PanelEmulator::clearFaults()
{
    QMutexLocker lock(&mutex);
    faults.clear();
    blockFaults.clear();
}

// Resets busyUntil, so the next reply is not held back by earlier timing.
void PanelEmulator::setBusy(bool value)
{
    QMutexLocker lock(&mutex);
    busy = value;
    busyUntil = 0;
}

void PanelEmulator::setSilent(bool value)
{
    QMutexLocker lock(&mutex);
    silent = value;
}

// wait() releases the mutex, which lets serve() take it to set hungUp. A second call returns at
// once because hungUp is already true.
void PanelEmulator::hangUp()
{
    QMutexLocker lock(&mutex);
    if (master < 0 || !worker.joinable())
        return;
    hangUpAsked = true;
    const char wake = 1;
    while (::write(wakeWrite, &wake, 1) < 0 && errno == EINTR) {
    }
    while (!hungUp)
        lineClosed.wait(&mutex);
}

QByteArray PanelEmulator::settings() const
{
    QMutexLocker lock(&mutex);
    return settingsRecord;
}

// A longer record is clipped to SettingsSize. A shorter one leaves the rest unchanged.
void PanelEmulator::setSettings(const QByteArray& record)
{
    QMutexLocker lock(&mutex);
    overwrite(settingsRecord, 0, record);
}

QByteArray PanelEmulator::apartments() const
{
    QMutexLocker lock(&mutex);
    return apartmentSlots;
}

// Writes from byte firstSlot * ApartmentSize, so a slot beyond the end writes nothing.
void PanelEmulator::setApartments(const QByteArray& bytes, int firstSlot)
{
    QMutexLocker lock(&mutex);
    overwrite(apartmentSlots, firstSlot * ApartmentSize, bytes);
}

QByteArray PanelEmulator::phones() const
{
    QMutexLocker lock(&mutex);
    return phoneSlots;
}

void PanelEmulator::setPhones(const QByteArray& bytes, int firstSlot)
{
    QMutexLocker lock(&mutex);
    overwrite(phoneSlots, firstSlot * PhoneSize, bytes);
}

QByteArray PanelEmulator::keys() const
{
    QMutexLocker lock(&mutex);
    return keySlots;
}

void PanelEmulator::setKeys(const QByteArray& bytes, int firstSlot)
{
    QMutexLocker lock(&mutex);
    overwrite(keySlots, firstSlot * KeySize, bytes);
}

QByteArray PanelEmulator::firmware() const
{
    QMutexLocker lock(&mutex);
    return firmwareImage;
}

// Offsets are in 64-byte blocks.
void PanelEmulator::setFirmware(const QByteArray& bytes, int firstBlock)
{
    QMutexLocker lock(&mutex);
    overwrite(firmwareImage, firstBlock * FirmwareBlockSize, bytes);
}

bool PanelEmulator::bootMode() const
{
    QMutexLocker lock(&mutex);
    return boot;
}

void PanelEmulator::setBootMode(bool on)
{
    QMutexLocker lock(&mutex);
    boot = on;
}

// Outside boot mode, CmdGetVersion reports these values.
void PanelEmulator::setVersion(uchar type, uchar major, uchar minor)
{
    QMutexLocker lock(&mutex);
    versionType = type;
    versionMajor = major;
    versionMinor = minor;
}

uchar PanelEmulator::state() const
{
    QMutexLocker lock(&mutex);
    return panelState;
}

void PanelEmulator::setState(uchar value)
{
    QMutexLocker lock(&mutex);
    panelState = value;
}

// Cut or padded with zeros to KeySize. Example: a 3-byte record becomes the 3 bytes followed by
// two zeros.
void PanelEmulator::pushEvent(const QByteArray& record)
{
    QByteArray event = record.left(KeySize);
    event.append(QByteArray(KeySize - event.size(), '\0'));
    QMutexLocker lock(&mutex);
    eventQueue.append(event);
}

int PanelEmulator::pendingEvents() const
{
    QMutexLocker lock(&mutex);
    return eventQueue.size();
}

QList<QByteArray> PanelEmulator::events() const
{
    QMutexLocker lock(&mutex);
    return eventQueue;
}

// Resets headDelivered so that the next 0xFF poll does not remove an event it never delivered.
void PanelEmulator::clearEvents()
{
    QMutexLocker lock(&mutex);
    eventQueue.clear();
    headDelivered = false;
}

QList<PanelEmulator::Request> PanelEmulator::requests() const
{
    QMutexLocker lock(&mutex);
    return log;
}

// Filters the log by each entry's command byte.
QList<PanelEmulator::Request> PanelEmulator::requests(uchar command) const
{
    QMutexLocker lock(&mutex);
    QList<Request> result;
    for (const Request& r : log)
        if (uchar(r.bytes.at(PanelFrame::command)) == command)
            result.append(r);
    return result;
}

void PanelEmulator::clearRequests()
{
    QMutexLocker lock(&mutex);
    log.clear();
}

// The swap happens under one lock, so no request lands between reading the log and clearing it.
QList<PanelEmulator::Request> PanelEmulator::takeRequests()
{
    QMutexLocker lock(&mutex);
    QList<Request> taken;
    taken.swap(log);
    return taken;
}

// The caller must hold the mutex. A negative command counts every entry.
int PanelEmulator::countLocked(int command) const
{
    if (command < 0)
        return log.size();
    return int(std::count_if(log.begin(), log.end(), [command](const Request& r) {
        return uchar(r.bytes.at(PanelFrame::command)) == command;
    }));
}

// Waits in slices of at most 5 ms. Between slices it runs the calling thread's events without the
// lock, so code that answers replies in its slots can proceed.
bool PanelEmulator::waitFor(int command, int count, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        {
            QMutexLocker lock(&mutex);
            if (countLocked(command) >= count)
                return true;
            if (deadline.hasExpired())
                return false;
            // Woken by handleFrame() or by the slice expiring. The count is checked again straight
            // away.
            logged.wait(&mutex, QDeadlineTimer(qMin<qint64>(deadline.remainingTime(), 5)));
            if (countLocked(command) >= count)
                return true;
        }
        // Senders that answer replies in their own slots must keep running.
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
    }
}

// Counts every logged request.
bool PanelEmulator::waitForRequests(int count, int timeoutMs) const
{
    return waitFor(-1, count, timeoutMs);
}

// Counts only logged requests with this command byte.
bool PanelEmulator::waitForCommand(uchar command, int count, int timeoutMs) const
{
    return waitFor(command, count, timeoutMs);
}
