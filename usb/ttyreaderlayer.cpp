/*
 * Drives cp210x readers through their tty nodes with termios, ioctl, read and write. deviceCount
 * replaces a snapshot taken from the enumerator, and productString, devicePath and openDevice look
 * indices up in that snapshot, so each pass starts with deviceCount. openDevice opens the node
 * non-blocking and raw at 19200 baud, claims it exclusively, and maps a new handle to the
 * descriptor that later calls find through fdOf. A process-wide set of open paths refuses a second
 * open of a node until closeDevice or the destructor frees it.
 */
#include "ttyreaderlayer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

// Paths opened through any tty layer of this process: a second open is refused
// before the tty is touched.
std::mutex openPathsMutex;
// Shared by every TtyReaderLayer in the process and guarded, together with pathOfFd, by
// openPathsMutex.
QSet<QString> openPaths;
// Lets closeDevice and the destructor free a path knowing only the descriptor.
std::map<int, QString> pathOfFd;

// Trimmed contents. The result is empty when the file cannot be opened, which becomes a failed
// parse or an empty serial.
QByteArray readSysText(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll().trimmed();
}

qint64 nowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// errno values for a vanished device (EIO, ENODEV, ENXIO) become DeviceGone; any other value
// becomes the caller's fallback status.
int statusOfErrno(int err, int otherwise)
{
    return (err == EIO || err == ENODEV || err == ENXIO) ? ReaderStatus::DeviceGone : otherwise;
}

// The exclusive flag belongs to the tty, not to the descriptor: it outlives the
// close while anyone else keeps the tty open, and then only root could open it.
int releaseTty(int fd)
{
    // Its result is ignored so the descriptor is closed even if clearing fails; the return value
    // is that of close().
    ioctl(fd, TIOCNXCL);
    return ::close(fd);
}

} // namespace

TtyReaderLayer::TtyReaderLayer(Enumerator e) : enumerator(e ? std::move(e) : Enumerator(&TtyReaderLayer::defaultReaders)) {}

TtyReaderLayer::~TtyReaderLayer()
{
    std::lock_guard<std::mutex> lock(devicesMutex);
    for (const auto& d : devices) {
        {
            std::lock_guard<std::mutex> paths(openPathsMutex);
            openPaths.remove(pathOfFd[d.second]);
            pathOfFd.erase(d.second);
        }
        releaseTty(d.second);
    }
}

QList<TtyReaderEntry> TtyReaderLayer::sysfsReaders(const QString& sysRoot)
{
    QList<TtyReaderEntry> result;
    QDir ttys(sysRoot + QStringLiteral("/class/tty"));
    const QStringList names = ttys.entryList({QStringLiteral("ttyUSB*")}, QDir::AllEntries | QDir::System,
                                             QDir::Name);
    for (const QString& n : names) {
        const QString dev = ttys.filePath(n) + QStringLiteral("/device");
        // Skips every ttyUSB entry whose device/driver link does not resolve to a directory named
        // cp210x.
        if (QFileInfo(QFileInfo(dev + QStringLiteral("/driver")).canonicalFilePath()).fileName()
            != QLatin1String("cp210x"))
            continue;
        // The USB device (holding idProduct and serial) is an ancestor of
        // the usb-serial port.
        QDir up(QFileInfo(dev).canonicalFilePath());
        bool found = false;
        // Climbs at most four levels and stops at the first directory holding idProduct; a port
        // without one is skipped.
        for (int i = 0; i < 4 && !found; ++i) {
            if (!up.cdUp())
                break;
            found = QFileInfo::exists(up.filePath(QStringLiteral("idProduct")));
        }
        if (!found)
            continue;
        TtyReaderEntry e;
        bool ok = false;
        // idProduct is hex text; if it does not parse, the port is skipped.
        const uint pid = readSysText(up.filePath(QStringLiteral("idProduct"))).toUInt(&ok, 16);
        if (!ok)
            continue;
        // Normalised to upper-case hex padded to four digits: "ea60" parses to 0xEA60 and becomes
        // "EA60", while "1a" becomes "001A".
        e.productId = QByteArray::number(pid, 16).toUpper().rightJustified(4, '0');
        // An absent serial file leaves serial empty, which productString later reports as
        // DeviceNotFound.
        e.serial = readSysText(up.filePath(QStringLiteral("serial")));
        e.path = QStringLiteral("/dev/") + n;
        result.append(e);
    }
    return result;
}

QList<TtyReaderEntry> TtyReaderLayer::parseExtraReaders(const QString& text)
{
    QList<TtyReaderEntry> result;
    const QStringList items = text.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString& item : items) {
        // The path is the rest after the second colon.
        const int a = item.indexOf(QLatin1Char(':'));
        const int b = a < 0 ? -1 : item.indexOf(QLatin1Char(':'), a + 1);
        // For "EA60:ABC:/dev/pts/3", a is 4 and b is 8, giving serial "ABC" and path "/dev/pts/3".
        // An item with fewer than two colons, or with nothing after the second, is skipped.
        if (b < 0 || b + 1 >= item.size())
            continue;
        TtyReaderEntry e;
        // Only trimmed and upper-cased, not padded or checked as hex; an empty field makes
        // productString return DeviceNotFound.
        e.productId = item.left(a).trimmed().toUpper().toLatin1();
        e.serial = item.mid(a + 1, b - a - 1).trimmed().toLatin1();
        e.path = item.mid(b + 1).trimmed();
        result.append(e);
    }
    return result;
}

QList<TtyReaderEntry> TtyReaderLayer::defaultReaders()
{
    return sysfsReaders() + parseExtraReaders(qEnvironmentVariable("ZORVIK_EXTRA_READERS"));
}

QString TtyReaderLayer::name() const { return QStringLiteral("cp210x tty"); }

// The driver loads when a reader is plugged in, so nothing can be missing here.
bool TtyReaderLayer::initialise() { return true; }

int TtyReaderLayer::deviceCount(quint32* count)
{
    if (!count)
        return ReaderStatus::InvalidParameter;
    // The enumerator runs before the lock is taken; the new list replaces the old one whole, so
    // earlier indices may shift.
    QList<TtyReaderEntry> list = enumerator();
    std::lock_guard<std::mutex> lock(snapshotMutex);
    snapshot = list;
    *count = quint32(snapshot.size());
    return ReaderStatus::Success;
}

int TtyReaderLayer::productString(quint32 index, char* buffer, int option)
{
    if (!buffer)
        return ReaderStatus::InvalidParameter;
    QByteArray text;
    {
        std::lock_guard<std::mutex> lock(snapshotMutex);
        // Before the first deviceCount the snapshot is empty, and every index gets DeviceNotFound.
        if (index >= quint32(snapshot.size()))
            return ReaderStatus::DeviceNotFound;
        if (option == ReaderString::ProductId)
            text = snapshot.at(int(index)).productId;
        else if (option == ReaderString::Serial)
            text = snapshot.at(int(index)).serial;
        else
            return ReaderStatus::InvalidParameter;
    }
    if (text.isEmpty())
        return ReaderStatus::DeviceNotFound;
    // At most 256 bytes are copied, so a 300-byte text keeps 256 bytes and the NUL lands at
    // buffer[256].
    const int n = qMin(text.size(), ReaderString::bufferSize - 1);
    memcpy(buffer, text.constData(), size_t(n));
    buffer[n] = '\0';
    return ReaderStatus::Success;
}

int TtyReaderLayer::openDevice(quint32 index, ReaderHandle* handle)
{
    if (!handle)
        return ReaderStatus::InvalidParameter;
    QString path;
    {
        std::lock_guard<std::mutex> lock(snapshotMutex);
        if (index >= quint32(snapshot.size()))
            return ReaderStatus::DeviceNotFound;
        path = snapshot.at(int(index)).path;
    }
    // Held through the open and every check, so two callers cannot both pass the contains test for
    // one path.
    std::lock_guard<std::mutex> paths(openPathsMutex);
    if (openPaths.contains(path))
        return ReaderStatus::OpenFailed;
    // O_NONBLOCK makes the open and later reads and writes return at once; O_NOCTTY keeps the node
    // from becoming the controlling terminal.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == EACCES || errno == EPERM ? int(ReaderStatus::AccessDenied) : int(ReaderStatus::OpenFailed);
    // Root gets through another program's exclusive open: refuse it here.
    int heldExclusively = 0;
    if (ioctl(fd, TIOCGEXCL, &heldExclusively) == 0 && heldExclusively) {
        ::close(fd);
        return ReaderStatus::OpenFailed;
    }
    termios t;
    // While set, further opens of the node by non-root users fail.
    if (ioctl(fd, TIOCEXCL) != 0) {
        ::close(fd);
        return ReaderStatus::OpenFailed;
    }
    if (tcgetattr(fd, &t) != 0) {
        releaseTty(fd);
        return ReaderStatus::OpenFailed;
    }
    cfmakeraw(&t);
    // Raw mode with CREAD and CLOCAL, and no hardware or software flow control.
    t.c_cflag |= CREAD | CLOCAL;
    t.c_cflag &= ~tcflag_t(CRTSCTS);
    // Bytes with an unexpected ninth bit are delivered, not dropped or marked.
    t.c_iflag &= ~tcflag_t(INPCK | PARMRK | IGNPAR | IXON | IXOFF | IXANY);
    // With VMIN and VTIME both 0, read returns at once with whatever is buffered, possibly
    // nothing.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, B19200);
    cfsetospeed(&t, B19200);
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        releaseTty(fd);
        return ReaderStatus::OpenFailed;
    }
    // Recorded only after every step succeeded, so a failed open leaves no entry behind.
    openPaths.insert(path);
    pathOfFd[fd] = path;
    std::lock_guard<std::mutex> lock(devicesMutex);
    *handle = nextHandle++;
    devices[*handle] = fd;
    return ReaderStatus::Success;
}

QString TtyReaderLayer::devicePath(quint32 index)
{
    std::lock_guard<std::mutex> lock(snapshotMutex);
    return index < quint32(snapshot.size()) ? snapshot.at(int(index)).path : QString();
}

int TtyReaderLayer::setTimeouts(quint32 readMs, quint32 writeMs)
{
    readTimeoutMs = readMs;
    writeTimeoutMs = writeMs;
    return ReaderStatus::Success;
}

// Returns -1 for an unknown or closed handle, which every caller turns into InvalidHandle.
int TtyReaderLayer::fdOf(ReaderHandle handle)
{
    std::lock_guard<std::mutex> lock(devicesMutex);
    auto it = devices.find(handle);
    return it == devices.end() ? -1 : it->second;
}

// Read-modify-write: change edits a copy, and if it returns false the tty is left untouched.
int TtyReaderLayer::applyTermios(int fd, const std::function<bool(termios&)>& change)
{
    if (fd < 0)
        return ReaderStatus::InvalidHandle;
    termios t;
    if (tcgetattr(fd, &t) != 0)
        return statusOfErrno(errno, ReaderStatus::InvalidHandle);
    if (!change(t))
        return ReaderStatus::InvalidParameter;
    if (tcsetattr(fd, TCSANOW, &t) != 0)
        return statusOfErrno(errno, ReaderStatus::InvalidParameter);
    return ReaderStatus::Success;
}

int TtyReaderLayer::setBaudRate(ReaderHandle handle, quint32 baud)
{
    speed_t speed;
    // Any other rate, such as 14400, is InvalidParameter with the line untouched.
    switch (baud) {
    case 9600: speed = B9600; break;
    case 19200: speed = B19200; break;
    case 38400: speed = B38400; break;
    case 57600: speed = B57600; break;
    case 115200: speed = B115200; break;
    default: return ReaderStatus::InvalidParameter;
    }
    return applyTermios(fdOf(handle), [speed](termios& t) {
        return cfsetispeed(&t, speed) == 0 && cfsetospeed(&t, speed) == 0;
    });
}

// The divisor only matters together with the rate, which always follows.
int TtyReaderLayer::setBaudDivisor(ReaderHandle handle, quint16)
{
    return fdOf(handle) < 0 ? int(ReaderStatus::InvalidHandle) : int(ReaderStatus::Success);
}

bool TtyReaderLayer::lineControlFlags(quint16 word, uint* flags)
{
    // Word 0x0800 gives CS8, no parity and one stop bit; 0x0722 gives CS7, even parity and two
    // stop bits. Bits 12 to 15 are ignored.
    const int dataBits = (word >> 8) & 0x0F;
    const int parity = (word >> 4) & 0x0F;
    const int stopBits = word & 0x0F;
    tcflag_t size;
    switch (dataBits) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: return false;
    }
    tcflag_t par;
    switch (parity) {
    case 0: par = 0; break;
    case 1: par = PARENB | PARODD; break;
    case 2: par = PARENB; break;
    case 3: par = PARENB | CMSPAR | PARODD; break; // mark
    case 4: par = PARENB | CMSPAR; break;          // space
    default: return false;
    }
    if (stopBits != 0 && stopBits != 2)
        return false;
    if (flags)
        *flags = uint(size | par | (stopBits == 2 ? CSTOPB : 0));
    return true;
}

int TtyReaderLayer::setLineControl(ReaderHandle handle, quint16 word)
{
    uint flags = 0;
    if (!lineControlFlags(word, &flags))
        return ReaderStatus::InvalidParameter;
    return applyTermios(fdOf(handle), [flags](termios& t) {
        // Every framing bit is cleared first, so going from even to no parity does not leave
        // PARENB set.
        t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
        t.c_cflag |= tcflag_t(flags);
        return true;
    });
}

int TtyReaderLayer::flushBuffers(ReaderHandle handle, bool tx, bool rx)
{
    const int fd = fdOf(handle);
    if (fd < 0)
        return ReaderStatus::InvalidHandle;
    if (!tx && !rx)
        return ReaderStatus::Success;
    const int which = tx && rx ? TCIOFLUSH : tx ? TCOFLUSH : TCIFLUSH;
    return tcflush(fd, which) == 0 ? int(ReaderStatus::Success) : statusOfErrno(errno, ReaderStatus::InvalidHandle);
}

int TtyReaderLayer::closeDevice(ReaderHandle handle)
{
    int fd;
    {
        std::lock_guard<std::mutex> lock(devicesMutex);
        auto it = devices.find(handle);
        if (it == devices.end())
            return ReaderStatus::InvalidHandle;
        fd = it->second;
        devices.erase(it);
    }
    {
        std::lock_guard<std::mutex> paths(openPathsMutex);
        openPaths.remove(pathOfFd[fd]);
        pathOfFd.erase(fd);
    }
    return releaseTty(fd) == 0 ? int(ReaderStatus::Success) : int(ReaderStatus::InvalidHandle);
}

int TtyReaderLayer::writeBytes(ReaderHandle handle, const char* data, quint32 size, quint32* written,
                               ReaderOverlapped*)
{
    const int fd = fdOf(handle);
    if (written)
        *written = 0;
    if (fd < 0)
        return ReaderStatus::InvalidHandle;
    if (size > 0 && !data)
        return ReaderStatus::InvalidParameter;
    // One deadline covers both loops: if accepting the bytes takes 700 of 1000 ms, draining gets
    // 300.
    const qint64 deadline = nowMs() + writeTimeoutMs;
    quint32 done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n > 0) {
            // Partial writes advance done and *written, so on timeout or error the caller learns
            // how many bytes the driver took.
            done += quint32(n);
            if (written)
                *written = done;
            continue;
        }
        // Zero bytes, EAGAIN or EINTR: wait for room up to the time left, then try again.
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return statusOfErrno(errno, ReaderStatus::WriteFailed);
        const qint64 left = deadline - nowMs();
        if (left <= 0)
            return ReaderStatus::WriteTimeout;
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, int(left));
    }
    // Done once the driver has handed every byte to the bridge; the line
    // time that follows is the caller's to wait.
    for (;;) {
        int queued = 0;
        // TIOCOUTQ counts bytes still queued in the driver; the loop checks it every 200
        // microseconds.
        if (ioctl(fd, TIOCOUTQ, &queued) != 0)
            return statusOfErrno(errno, ReaderStatus::WriteFailed);
        if (queued <= 0)
            return ReaderStatus::Success;
        if (nowMs() >= deadline)
            return ReaderStatus::WriteTimeout;
        const timespec pause{0, 200 * 1000};
        nanosleep(&pause, nullptr);
    }
}

int TtyReaderLayer::readBytes(ReaderHandle handle, char* buffer, quint32 size, quint32* got, ReaderOverlapped*)
{
    const int fd = fdOf(handle);
    if (got)
        *got = 0;
    if (fd < 0)
        return ReaderStatus::InvalidHandle;
    if (size == 0)
        return ReaderStatus::Success;
    if (!buffer)
        return ReaderStatus::InvalidParameter;
    const ssize_t n = ::read(fd, buffer, size);
    if (n < 0) {
        // Nothing buffered, or an interrupted call, is success with *got left at 0.
        if (errno == EAGAIN || errno == EINTR)
            return ReaderStatus::Success;
        return statusOfErrno(errno, ReaderStatus::ReadFailed);
    }
    if (got)
        *got = quint32(n);
    return ReaderStatus::Success;
}

int TtyReaderLayer::rxQueue(ReaderHandle handle, quint32* bytes, quint32* queueStatus)
{
    const int fd = fdOf(handle);
    if (bytes)
        *bytes = 0;
    if (queueStatus)
        *queueStatus = 0;
    if (fd < 0)
        return ReaderStatus::InvalidHandle;
    int n = 0;
    // FIONREAD counts the bytes waiting to be read; a negative value is clamped to 0.
    if (ioctl(fd, FIONREAD, &n) != 0)
        return statusOfErrno(errno, ReaderStatus::ReadFailed);
    if (bytes)
        *bytes = quint32(qMax(n, 0));
    if (queueStatus)
        *queueStatus = n > 0 ? ReaderQueueReady : 0;
    return ReaderStatus::Success;
}

int TtyReaderLayer::setFlowControl(ReaderHandle handle, int ctsMode, int rtsMode, int dtrMode, int dsrMode,
                                   int dcdMode, bool xonXoff)
{
    const int fd = fdOf(handle);
    if (fd < 0)
        return ReaderStatus::InvalidHandle;
    // Only status inputs and RTS and DTR held at 0 or 1 are supported; any input handshake or
    // XON/XOFF is Unsupported.
    if (ctsMode != 0 || dsrMode != 0 || dcdMode != 0 || xonXoff || (rtsMode != 0 && rtsMode != 1)
        || (dtrMode != 0 && dtrMode != 1))
        return ReaderStatus::Unsupported;
    // dtrMode 1 with rtsMode 0 sets DTR with TIOCMBIS and clears RTS with TIOCMBIC; an empty mask
    // skips its ioctl.
    const int set = (dtrMode ? TIOCM_DTR : 0) | (rtsMode ? TIOCM_RTS : 0);
    const int clear = (dtrMode ? 0 : TIOCM_DTR) | (rtsMode ? 0 : TIOCM_RTS);
    for (const auto& op : {std::make_pair(TIOCMBIS, set), std::make_pair(TIOCMBIC, clear)}) {
        if (!op.second)
            continue;
        int bits = op.second;
        if (ioctl(fd, op.first, &bits) != 0) {
            // A line without modem control (a pseudo-terminal) has no DTR.
            if (errno == ENOTTY || errno == EINVAL)
                continue;
            return statusOfErrno(errno, ReaderStatus::InvalidHandle);
        }
    }
    return ReaderStatus::Success;
}

// Writes and reads complete at once here; there is never anything pending.
bool TtyReaderLayer::complete(ReaderHandle, ReaderOverlapped*, quint32* count)
{
    if (count)
        *count = 0;
    return false;
}
