#pragma once

// The real link (QSerialPortThread over QSerialPort) on a pseudo-terminal with
// the panel emulator at the other end, and a record of everything it reports.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include "panelemulator.h"
#include "panelframe.h"
#include "qpacket.h"
#include "qserialportthread.h"

namespace testsupport {

class LinkFixture : public QObject
{
    Q_OBJECT
public:
    struct Reply {
        QSerialPortError error;
        QString text;
        QByteArray data;
    };
    struct Event {
        QByteArray data;
        QDateTime time;
    };
    struct Error {
        QSerialPortError error;
        QString text;
    };

    LinkFixture();
    ~LinkFixture() override;

    // Starts the link on the emulator's pty; false (with the reason) on failure.
    bool start(QString* why = nullptr);
    void stop() { thread.stop(); }

    // Builds a request like every sender does, listens to its reply through a
    // queued connection and hands it to the link.
    QPacket* send(uchar command, uchar parameter = 0, const QByteArray& data = QByteArray());
    // The same packet, listened to but not yet handed over: once sent, the
    // link may delete it at any moment, so connect to it before sendPrepared().
    QPacket* prepare(uchar command, uchar parameter = 0, const QByteArray& data = QByteArray());
    void sendPrepared(QPacket* packet) { emit thread.sendPacket(packet); }
    // A packet built from a complete frame (header + data + data CRC).
    static QPacket* packetFromFrame(const QByteArray& frame);

    // Pauses polling after the first poll (the loop turns it on when it
    // starts) and forgets what came so far: for tests that look at packets.
    bool pausePolls();

    bool waitForReplies(int count, int timeoutMs = 10000);
    bool waitForEvents(int count, int timeoutMs = 10000);
    bool waitForErrors(int count, int timeoutMs = 10000);

    PanelEmulator emu;
    QSerialPortThread thread;
    QList<Reply> replies;
    QList<Event> events;
    QList<Error> errors;
    // "error" and "reply" in the order they arrived in this thread.
    QStringList order;

public slots:
    void onReply(QSerialPortError error, QString text, QByteArray data);
};

} // namespace testsupport
