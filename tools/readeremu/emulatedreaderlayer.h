#pragma once

#include "readerlayer.h"
#include "readerscript.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QVector>
#include <functional>
#include <mutex>

// A reader layer with emulated readers in process: a device table, injected
// statuses per call, a scripted reader that answers requests whose first
// byte went out under mark parity, and a time-stamped call log.
class EmulatedReaderLayer : public ReaderLayer
{
public:
    enum Call {
        DeviceCount, ProductString, Open, SetTimeouts, SetBaudRate, SetBaudDivisor, SetLineControl,
        FlushBuffers, Close, Write, Read, RxQueue, SetFlowControl, Complete
    };
    struct Device {
        QByteArray productId;
        QByteArray serial;
        bool serialReadable = true;
    };
    struct LogEntry {
        qint64 timeUs;    // since the layer was made
        Call call;
        quint32 argument; // line word, DTR mode, byte count, index ...
        QByteArray data;  // bytes written or read
        quint16 lineWord; // line control in force at the call
        bool dtr;         // DTR in force at the call
    };

    EmulatedReaderLayer();

    void setDevices(const QVector<Device>& list);
    void setInitialises(bool on);
    // The next `times` calls of `call` return `status` (without effect).
    // For Write and Read, status 15 does the work and leaves it to complete().
    void injectStatus(Call call, int status, int times = 1);
    // What complete() answers for a pending write or read.
    void setCompletion(bool ok);
    // The queue status rxQueue() reports while bytes wait (2 normally).
    void setReadyQueueStatus(quint32 status);
    // Raw replies used, in order, before the script answers.
    void queueReply(const QVector<ReaderChunk>& chunks);
    // Bytes arriving unasked, from now on.
    void feed(const QVector<ReaderChunk>& chunks);
    void withScript(const std::function<void(ReaderScript&)>& f);

    QVector<LogEntry> log() const;
    void clearLog();
    // The requests the reader has seen, complete frames only.
    QList<QByteArray> requests() const;
    bool isOpen() const;
    quint16 lineWord() const;
    bool dtr() const;

    QString name() const override;
    bool initialise() override;
    int deviceCount(quint32* count) override;
    int productString(quint32 index, char* buffer, int option) override;
    int openDevice(quint32 index, ReaderHandle* handle) override;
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
    struct Arrival {
        qint64 dueUs;
        QByteArray bytes;
    };
    qint64 nowUs() const { return clock.nsecsElapsed() / 1000; }
    // Logs the call and takes an injected status; -1 when none is due.
    int enter(Call call, quint32 argument, const QByteArray& data = QByteArray());
    bool validHandle(ReaderHandle handle) const { return handle != 0 && handle == openHandle; }
    void schedule(const QVector<ReaderChunk>& chunks);
    void receive(const QByteArray& bytes);
    void deliverDue();

    mutable std::mutex m;
    QElapsedTimer clock;
    QVector<Device> table;
    QVector<Device> snapshot;
    bool initialises = true;
    QMap<int, QList<int>> injected;
    bool completion = true;
    quint32 readyQueueStatus = ReaderQueueReady;
    QList<QVector<ReaderChunk>> rawReplies;
    ReaderScript script;
    QVector<LogEntry> calls;
    QList<QByteArray> seen;
    ReaderHandle openHandle = 0;
    quint16 word = 0x0840;
    bool dtrOn = false;
    QByteArray frame;   // request being received
    QVector<Arrival> arriving;
    QByteArray rx;
    QByteArray pendingRead;
};
