#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QSerialPort>
#include <QWaitCondition>
#include <QString>

#include "panelframe.h"

class QPacket;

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
    bool transaction(const QByteArray& request, int timeoutMs, QSerialPortError& code, QString& text,
                     QByteArray& reply);
    void transmitWait(int n);
    void drainOutput();
    bool readReply(int timeoutMs, QSerialPortError& code, QString& text, QByteArray& reply);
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
};
