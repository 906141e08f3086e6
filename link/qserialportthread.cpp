/*
 * Owns the link thread and the port worker it runs. start opens and configures the port in the
 * calling thread, wires the signals, moves the worker into this thread and starts it. run then
 * hands control to the worker's loop through handler. Worker events reach the owner over queued
 * connections, while commands reach the worker over direct connections, so they run in the thread
 * that emits them.
 */
#include "qserialportthread.h"

#include <QCoreApplication>

#include "myserialport.h"
#include "qpacket.h"

QSerialPortThread::QSerialPortThread(QObject* parent)
    : QThread(parent)
    , port(nullptr)
{
}

QSerialPortThread::~QSerialPortThread()
{
    stop();
}

bool QSerialPortThread::start(QString number, QSerialPort::SerialPortError& error, QString& errorString)
{
    error = QSerialPort::NoError;
    errorString.clear();
    if (isRunning()) {
        // A second start while the thread runs is refused and keeps the first port.
        error = QSerialPort::OpenError;
        errorString = QCoreApplication::translate("MySerialPort", "Соединение с панелью уже установлено.");
        return false;
    }

    port = new MySerialPort(nullptr);
    port->setPortName(number);
    port->setBaudRate(57600, QSerialPort::AllDirections);
    port->setDataBits(QSerialPort::Data8);
    port->setFlowControl(QSerialPort::NoFlowControl);
    port->setParity(QSerialPort::MarkParity);
    port->setStopBits(QSerialPort::OneStop);
    if (!port->open(QIODevice::ReadWrite)) {
        error = port->error();
        errorString = port->errorString();
        delete port;
        port = nullptr;
        return false;
    }
    // Many USB adapters' drivers drop mark and space parity without a word:
    // the port opens, and every poll would time out for no visible reason.
    if (!port->carriesAddressBit(number, errorString)) {
        error = QSerialPort::UnsupportedOperationError;
        port->close();
        delete port;
        port = nullptr;
        return false;
    }

    connect(port, &MySerialPort::event, this, &QSerialPortThread::event, Qt::QueuedConnection);
    // The queued errorEvent needs QSerialPortError registered before its arguments can be copied
    // across threads.
    registerSerialPortErrorType();
    connect(port, &MySerialPort::errorEvent, this, &QSerialPortThread::errorEvent, Qt::QueuedConnection);
    connect(this, &QSerialPortThread::sendPacket, port, &MySerialPort::sendPacket, Qt::DirectConnection);
    connect(this, &QSerialPortThread::startEvents, port, &MySerialPort::onStartEvents, Qt::DirectConnection);
    connect(this, &QSerialPortThread::handler, port, &MySerialPort::onHandler, Qt::DirectConnection);
    connect(this, &QSerialPortThread::abort, port, &MySerialPort::onAbort, Qt::DirectConnection);
    connect(this, &QSerialPortThread::cancel, port, &MySerialPort::onCancel, Qt::DirectConnection);
    // The worker is disposed of by deleteLater when the thread finishes, not by stop.
    connect(this, &QThread::finished, port, &QObject::deleteLater, Qt::DirectConnection);

    // The worker is moved before the thread starts, so it belongs to the thread that runs its
    // loop.
    port->moveToThread(this);
    QThread::start();
    return true;
}

void QSerialPortThread::stop()
{
    if (isRunning()) {
        emit abort();
        // abort reaches the worker directly; wait then blocks until its loop has returned from
        // run.
        wait();
    }
    // The worker is deleted as the thread finishes.
    port = nullptr;
}

void QSerialPortThread::run()
{
    // handler is connected directly, so the worker's loop runs in this thread until it returns.
    emit handler();
}
