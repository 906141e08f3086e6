#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <mutex>

// The thirteen calls through which the desk-reader interface drives a CP210x
// bridge, plus the completion of a pending write or read. Every call returns
// a status: 0 success, 15 pending (write and read only), anything else a
// failure whose number the caller may show. One layer object per reader
// interface; implementations guard their own state.
namespace ReaderStatus {
enum : int {
    Success = 0,
    InvalidHandle = 1,
    ReadFailed = 2,
    WriteFailed = 3,
    OpenFailed = 4,
    InvalidParameter = 5,
    DeviceNotFound = 6,
    DeviceGone = 7, // unplugged: EIO or ENODEV
    Unsupported = 8,
    WriteTimeout = 9,
    AccessDenied = 10, // openDevice: the device node refuses this user
    Pending = 15
};
}

// Options of productString().
namespace ReaderString {
enum : int { Serial = 0, ProductId = 4 };
// Size of the buffer the caller passes; the text is always NUL-terminated
// within it.
constexpr int bufferSize = 257;
}

// Queue status of rxQueue() when received bytes wait.
constexpr quint32 ReaderQueueReady = 2;

// Opaque device handle; 0 is no device.
using ReaderHandle = quintptr;

// State of one pending write or read, handed back to complete().
struct ReaderOverlapped {
    quint32 requested = 0;
    quint32 done = 0;
    int operation = 0; // 0 none, 1 write, 2 read
};

class ReaderLayer
{
public:
    virtual ~ReaderLayer();

    // Name shown in load errors.
    virtual QString name() const = 0;
    // Brings the layer up; false when it cannot serve readers at all.
    virtual bool initialise() = 0;

    virtual int deviceCount(quint32* count) = 0;
    // buffer holds ReaderString::bufferSize bytes, zeroed by the caller.
    virtual int productString(quint32 index, char* buffer, int option) = 0;
    virtual int openDevice(quint32 index, ReaderHandle* handle) = 0;
    // The device node behind an index, where there is one.
    virtual QString devicePath(quint32 index);
    virtual int setTimeouts(quint32 readMs, quint32 writeMs) = 0;
    virtual int setBaudRate(ReaderHandle handle, quint32 baud) = 0;
    virtual int setBaudDivisor(ReaderHandle handle, quint16 divisor) = 0;
    // Word: data bits in bits 8-11, parity in bits 4-7 (0 none, 1 odd,
    // 2 even, 3 mark, 4 space), stop bits in bits 0-3 (0 one, 2 two).
    virtual int setLineControl(ReaderHandle handle, quint16 word) = 0;
    virtual int flushBuffers(ReaderHandle handle, bool tx, bool rx) = 0;
    virtual int closeDevice(ReaderHandle handle) = 0;
    virtual int writeBytes(ReaderHandle handle, const char* data, quint32 size, quint32* written,
                           ReaderOverlapped* overlapped) = 0;
    virtual int readBytes(ReaderHandle handle, char* buffer, quint32 size, quint32* got,
                          ReaderOverlapped* overlapped) = 0;
    virtual int rxQueue(ReaderHandle handle, quint32* bytes, quint32* queueStatus) = 0;
    // Modes of the output lines (RTS, DTR): 0 held inactive, 1 held active;
    // of the inputs (CTS, DSR, DCD): 0 status input.
    virtual int setFlowControl(ReaderHandle handle, int ctsMode, int rtsMode, int dtrMode,
                               int dsrMode, int dcdMode, bool xonXoff) = 0;
    // Waits for the pending operation of `overlapped`; its byte count in *count.
    virtual bool complete(ReaderHandle handle, ReaderOverlapped* overlapped, quint32* count) = 0;

    // Held around a whole enumeration (deviceCount, then productString and
    // openDevice by index), so that indices of one pass stay valid while
    // another thread enumerates too.
    std::unique_lock<std::mutex> lockEnumeration() { return std::unique_lock<std::mutex>(enumeration); }

private:
    std::mutex enumeration;
};

// A layer that never comes up: desk readers stay unavailable.
class FailingReaderLayer : public ReaderLayer
{
public:
    explicit FailingReaderLayer(const QString& name = QStringLiteral("failing")) : layerName(name) {}
    QString name() const override { return layerName; }
    bool initialise() override { return false; }
    int deviceCount(quint32*) override { return ReaderStatus::Unsupported; }
    int productString(quint32, char*, int) override { return ReaderStatus::Unsupported; }
    int openDevice(quint32, ReaderHandle*) override { return ReaderStatus::Unsupported; }
    int setTimeouts(quint32, quint32) override { return ReaderStatus::Unsupported; }
    int setBaudRate(ReaderHandle, quint32) override { return ReaderStatus::Unsupported; }
    int setBaudDivisor(ReaderHandle, quint16) override { return ReaderStatus::Unsupported; }
    int setLineControl(ReaderHandle, quint16) override { return ReaderStatus::Unsupported; }
    int flushBuffers(ReaderHandle, bool, bool) override { return ReaderStatus::Unsupported; }
    int closeDevice(ReaderHandle) override { return ReaderStatus::Unsupported; }
    int writeBytes(ReaderHandle, const char*, quint32, quint32*, ReaderOverlapped*) override
    {
        return ReaderStatus::Unsupported;
    }
    int readBytes(ReaderHandle, char*, quint32, quint32*, ReaderOverlapped*) override
    {
        return ReaderStatus::Unsupported;
    }
    int rxQueue(ReaderHandle, quint32*, quint32*) override { return ReaderStatus::Unsupported; }
    int setFlowControl(ReaderHandle, int, int, int, int, int, bool) override
    {
        return ReaderStatus::Unsupported;
    }
    bool complete(ReaderHandle, ReaderOverlapped*, quint32*) override { return false; }

private:
    QString layerName;
};

using ReaderLayerFactory = std::function<std::shared_ptr<ReaderLayer>()>;

// Replaces the layer that new reader interfaces get (tests; an empty
// function restores the default).
void setReaderLayerFactory(ReaderLayerFactory factory);
// The layer for a new reader interface: the factory's when one is set;
// otherwise ZORVIK_READER_LAYER=failing gives a layer that fails to come up,
// anything else the tty layer over the kernel's cp210x driver.
std::shared_ptr<ReaderLayer> createReaderLayer();
