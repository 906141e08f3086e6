#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QSerialPort>
#include <QString>
#include <QThread>

#include "panelframe.h"

class MySerialPort;
class QPacket;

// The link thread: opens the chosen port and runs the port worker's loop
// inside run(). The GUI thread talks to the worker only through the signals
// below, which are connected directly to the worker's slots.
class QSerialPortThread : public QThread
{
    Q_OBJECT
public:
    explicit QSerialPortThread(QObject* parent = nullptr);
    // Stops a running link: destroying a running QThread would abort the process.
    ~QSerialPortThread() override;

    MySerialPort* port;

signals:
    void handler();
    void abort();
    void cancel();
    void startEvents(bool value);
    void event(QByteArray data, QDateTime datetime);
    void sendPacket(QPacket* packet);
    void errorEvent(QSerialPortError error, QString errorString);

public slots:
    bool start(QString number, QSerialPort::SerialPortError& error, QString& errorString);
    void stop();

protected:
    void run() override;
};
