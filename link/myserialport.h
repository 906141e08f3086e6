#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QSerialPort>
#include <QWaitCondition>
#include <QString>

#include "exchange.h"
#include "panelframe.h"

class QPacket;
struct termios;

// The port worker: lives in the link thread and runs its loop there (no event
// loop). Other threads reach it only through the slots below, which touch the
// queue and the flags under the mutex and return at once.
class MySerialPort : public QSerialPort
{
    Q_OBJECT
public:
    explicit MySerialPort(QObject* parent = nullptr);
    ~MySerialPort() override;

    // Timing constants of the link.
    static constexpr int pollIntervalMs = 200;
    static constexpr int replyTimeoutMs = 1000;
    static constexpr int clearMemoryTimeoutMs = 8000;
    static constexpr int attempts = 3;
    static constexpr int attemptPauseMs = 10;
    // The line: 57600 baud, 11 bits a byte (start, 8 data, parity, stop).
    static constexpr int lineBaud = 57600;
    static constexpr int bitsPerByte = 11;
    // What a hand-over to the driver or a drain may take beyond the bytes'
    // own line time (a USB adapter sends in 1 ms frames) before the link
    // gives up on it.
    static constexpr int drainMarginMs = 10;

    // Waits until the transmitter has sent what the driver holds for fd:
    // tcdrain, unless a test stands in a line that drains slowly. nullptr
    // restores tcdrain.
    using DrainFunction = int (*)(int fd);
    static void setDrainFunction(DrainFunction drain);

    // The line settings as the driver holds them (tcgetattr), and whether an
    // open descriptor is a real serial device rather than a pseudo-terminal
    // (a tty with a device behind it in sysfs). Tests stand in a driver that
    // drops flags; nullptr restores the default.
    using LineSettingsFunction = int (*)(int fd, termios* settings);
    static void setLineSettingsFunction(LineSettingsFunction read);
    using SerialDeviceTest = bool (*)(int fd);
    static void setSerialDeviceTest(SerialDeviceTest test);
    static bool isSerialDevice(int fd);

    // Makes the descriptor that wakes a wait for data when a stop or a cancel
    // comes (an eventfd); -1 when none can be had, as in a process out of
    // descriptors, and the waits then look at the flags every millisecond.
    // Tests stand in one that fails; nullptr restores the default. Read when
    // a port is made.
    using WakeDescriptorFunction = int (*)();
    static void setWakeDescriptorFunction(WakeDescriptorFunction make);

    // Late replies dropped by every link of the process so far: frames that
    // came for an attempt after its wait had ended.
    static int lateRepliesDropped();

    // On an open real serial device: sets mark and then space parity, reads
    // each back and leaves mark set. False, with a text naming the port
    // (location) and the flag that did not take, when the driver dropped
    // PARENB or CMSPAR: the address bit would never reach the line.
    bool carriesAddressBit(const QString& location, QString& why);

    // The hex dump written to the debug output for a frame; settings records
    // have their lock codes and programming password masked.
    static QByteArray debugDump(const QByteArray& frame, uchar requestCommand);

signals:
    void event(QByteArray data, QDateTime datetime);
    void errorEvent(QSerialPortError error, QString errorString);

public slots:
    void onHandler();
    void onCancel();
    void onAbort();
    void sendPacket(QPacket* packet);
    void onStartEvents(bool value);

private:
    void pollEvents();
    void handlePacket(QPacket* packet);
    // Up to three attempts; retry, when given, is sent from the second on.
    // The result says what may still be on its way (exchange.h), and
    // dropLateReplies() waits for it before anything else is sent.
    Exchange transaction(const QByteArray& request, int timeoutMs, const QByteArray& retry = QByteArray());
    void transmit(const char* bytes, int n, bool drain);
    void handOver(const QElapsedTimer& handed, qint64 boundNs);
    void drainLine(const QElapsedTimer& handed, qint64 boundNs);
    // One attempt's read; loneBefore as for replyOutcome().
    ReplyOutcome::Kind readReply(int timeoutMs, uchar command, int loneBefore, QSerialPortError& code, QString& text,
                                 QByteArray& reply);
    LateTally dropLateReplies(const Exchange& exchange);
    bool lineHungUp();
    bool waitForData(qint64 ns, bool cancelable);
    bool stopAsked(bool cancelable);
    void wakeLineWait();
    void pause(qint64 ns);
    void restartPace();
    bool isAborted();
    bool isCanceled();

    QMutex mutex;
    bool aborted;
    bool canceled;
    int eventsMode;
    QList<QPacket*> queue;
    // The last poll delivered an event that no poll has acknowledged yet; kept
    // through a pause so that polling resumes with the acknowledgement.
    bool acknowledgeDue;
    // Wakes an idle loop when a packet, a stop or a mode change arrives, so an
    // idle link does not spin every millisecond.
    QWaitCondition wake;
    // The link thread's clock, and when its last timed step was due to end
    // (see pause()); touched by the link thread only.
    QElapsedTimer pace;
    qint64 pacedNs = 0;
    // An acknowledging poll went out and no reply to it was read: the panel
    // may or may not have dropped its head event, so the next reply may
    // bring the event shown last again. Link thread only, as is the record.
    bool acknowledgeUnsure = false;
    QByteArray lastRecord;
    // Wakes a wait for data when a stop or a cancel comes (an eventfd).
    int lineWake;
};
