#pragma once

#include "readerlayer.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>

// One serial device the tty layer can offer.
struct TtyReaderEntry {
    QByteArray productId; // four upper-case hex digits, e.g. "EA68"
    QByteArray serial;    // the USB serial string; empty when unreadable
    QString path;         // e.g. /dev/ttyUSB0 or a pseudo-terminal
};

// The reader layer over the kernel's cp210x driver (/dev/ttyUSBn).
class TtyReaderLayer : public ReaderLayer
{
public:
    using Enumerator = std::function<QList<TtyReaderEntry>()>;

    // Without an enumerator: the cp210x ttys found in sysfs followed by the
    // entries of ZORVIK_EXTRA_READERS.
    explicit TtyReaderLayer(Enumerator enumerator = Enumerator());
    ~TtyReaderLayer() override;

    // The cp210x ttys in sysfs, in device-name order.
    static QList<TtyReaderEntry> sysfsReaders(const QString& sysRoot = QStringLiteral("/sys"));
    // "PID:SERIAL:PATH" entries separated by ';' (ZORVIK_EXTRA_READERS).
    static QList<TtyReaderEntry> parseExtraReaders(const QString& text);
    static QList<TtyReaderEntry> defaultReaders();
    // The termios c_cflag bits (CSIZE, PARENB, PARODD, CMSPAR, CSTOPB) of a
    // line-control word; false for a word the line cannot take.
    static bool lineControlFlags(quint16 word, uint* flags);

    QString name() const override;
    bool initialise() override;
    int deviceCount(quint32* count) override;
    int productString(quint32 index, char* buffer, int option) override;
    int openDevice(quint32 index, ReaderHandle* handle) override;
    QString devicePath(quint32 index) override;
    int setTimeouts(quint32 readMs, quint32 writeMs) override;
    int setBaudRate(ReaderHandle handle, quint32 baud) override;
    int setBaudDivisor(ReaderHandle handle, quint16 divisor) override;
    int setLineControl(ReaderHandle handle, quint16 word) override;
    int flushBuffers(ReaderHandle handle, bool tx, bool rx) override;
    int closeDevice(ReaderHandle handle) override;
    int writeBytes(ReaderHandle handle, const char* data, quint32 size, quint32* written,
                   ReaderOverlapped* overlapped) override;
    int readBytes(ReaderHandle handle, char* buffer, quint32 size, quint32* got,
                  ReaderOverlapped* overlapped) override;
    int rxQueue(ReaderHandle handle, quint32* bytes, quint32* queueStatus) override;
    int setFlowControl(ReaderHandle handle, int ctsMode, int rtsMode, int dtrMode, int dsrMode,
                       int dcdMode, bool xonXoff) override;
    bool complete(ReaderHandle handle, ReaderOverlapped* overlapped, quint32* count) override;

private:
    int fdOf(ReaderHandle handle);
    int applyTermios(int fd, const std::function<bool(struct termios&)>& change);

    Enumerator enumerator;
    std::mutex snapshotMutex;
    QList<TtyReaderEntry> snapshot;
    std::mutex devicesMutex;
    std::map<ReaderHandle, int> devices; // handle -> fd
    ReaderHandle nextHandle = 1;
    std::atomic<quint32> readTimeoutMs{1000};
    std::atomic<quint32> writeTimeoutMs{1000};
};
