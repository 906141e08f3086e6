#include "myserialport.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QThread>
#include <QTime>

#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include "qpacket.h"

namespace {

QString linkText(const char* text)
{
    return QCoreApplication::translate("MySerialPort", text);
}

QString timeText()
{
    return QTime::currentTime().toString("hh:mm:ss.zzz");
}

// Record bytes holding the lock codes and the programming password.
bool isSecretRecordByte(int i)
{
    return (i >= 7 && i <= 18) || (i >= 20 && i <= 34);
}

} // namespace

MySerialPort::MySerialPort(QObject* parent)
    : QSerialPort(parent)
    , aborted(false)
    , canceled(false)
    , eventsMode(1)
    , acknowledgeDue(false)
{
}

MySerialPort::~MySerialPort()
{
    // Requests that never reached the panel: their senders get no reply.
    qDeleteAll(queue);
    queue.clear();
}

QByteArray MySerialPort::debugDump(const QByteArray& frame, uchar requestCommand)
{
    QByteArray hex = frame.toHex();
    if ((requestCommand == CmdWriteSettings || requestCommand == CmdReadSettings)
        && frame.size() > PanelFrame::length) {
        // Only data bytes: the data CRC of a short record stays readable.
        const int n = qMin(36, int(uchar(frame[PanelFrame::length])));
        for (int i = 0; i < n; ++i) {
            const int at = PanelFrame::data + i;
            if (at >= frame.size())
                break;
            if (isSecretRecordByte(i)) {
                hex[2 * at] = '*';
                hex[2 * at + 1] = '*';
            }
        }
    }
    return hex;
}

void MySerialPort::onHandler()
{
    {
        QMutexLocker lock(&mutex);
        canceled = false;
        eventsMode = 1;
        acknowledgeDue = false;
    }
    // The waits below are 1-2 ms each; the default 50 us timer slack per sleep adds up.
    ::prctl(PR_SET_TIMERSLACK, 1UL);
    QElapsedTimer pollMark;
    pollMark.start();
    for (;;) {
        if (isAborted())
            break;
        if (pollMark.elapsed() > pollIntervalMs) {
            int mode;
            {
                QMutexLocker lock(&mutex);
                mode = eventsMode;
            }
            if (mode == 1 || mode == 2)
                pollEvents();
            pollMark.restart();
        }
        QPacket* packet = nullptr;
        {
            QMutexLocker lock(&mutex);
            if (!queue.isEmpty())
                packet = queue.takeFirst();
        }
        if (packet)
            handlePacket(packet);
        QThread::msleep(1);
        // Nothing to send: sleep until the next poll is due or something arrives.
        QMutexLocker lock(&mutex);
        const qint64 untilPoll = pollIntervalMs + 1 - pollMark.elapsed();
        if (queue.isEmpty() && !aborted && untilPoll > 1)
            wake.wait(&mutex, ulong(untilPoll));
    }
    QList<QPacket*> left;
    {
        QMutexLocker lock(&mutex);
        left.swap(queue);
    }
    qDeleteAll(left);
}

void MySerialPort::onCancel()
{
    QMutexLocker lock(&mutex);
    canceled = true;
    wake.wakeAll();
}

void MySerialPort::onAbort()
{
    QMutexLocker lock(&mutex);
    aborted = true;
    wake.wakeAll();
}

void MySerialPort::sendPacket(QPacket* packet)
{
    QMutexLocker lock(&mutex);
    queue.append(packet);
    wake.wakeAll();
}

void MySerialPort::onStartEvents(bool value)
{
    QMutexLocker lock(&mutex);
    // Panel dialogs pause polling for their whole operation: the event
    // delivered before the pause must still be acknowledged, or the panel
    // delivers it again and it is listed twice.
    eventsMode = value ? (acknowledgeDue ? 2 : 1) : 0;
    wake.wakeAll();
}

bool MySerialPort::isAborted()
{
    QMutexLocker lock(&mutex);
    return aborted;
}

bool MySerialPort::isCanceled()
{
    QMutexLocker lock(&mutex);
    return canceled;
}

void MySerialPort::pollEvents()
{
    int mode;
    {
        QMutexLocker lock(&mutex);
        mode = eventsMode;
    }
    uchar header[PanelFrame::headerSize] = {0, CmdPollEvents, 0, uchar(mode == 2 ? 0xFF : 0), 0, 0};
    appendCrc8(header, 5);
    const QByteArray request(reinterpret_cast<const char*>(header), sizeof header);

    QSerialPortError code;
    QString text;
    QByteArray reply;
    if (transaction(request, replyTimeoutMs, code, text, reply)) {
        const int n = uchar(reply[PanelFrame::length]);
        {
            QMutexLocker lock(&mutex);
            acknowledgeDue = n != 1;
            if (eventsMode != 0)
                eventsMode = acknowledgeDue ? 2 : 1;
        }
        emit event(reply.mid(PanelFrame::data, n), QDateTime::currentDateTime());
    } else {
        QMutexLocker lock(&mutex);
        acknowledgeDue = false;
        if (eventsMode != 0)
            eventsMode = 1;
    }
    emit errorEvent(code, text);
}

void MySerialPort::handlePacket(QPacket* packet)
{
    const int timeout = packet->header[PanelFrame::command] == CmdClearMemory ? clearMemoryTimeoutMs : replyTimeoutMs;
    QSerialPortError code;
    QString text;
    QByteArray reply;
    transaction(packet->toByteArray(), timeout, code, text, reply);
    emit errorEvent(code, text);
    emit packet->handleEvent(code, text, reply);
    delete packet;
}

bool MySerialPort::transaction(const QByteArray& request, int timeoutMs, QSerialPortError& code, QString& text,
                               QByteArray& reply)
{
    const uchar command = request.size() > PanelFrame::command ? uchar(request[PanelFrame::command]) : 0;
    bool abortEnding = false;
    bool cancelEnding = false;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        // Nothing is sent once a stop has been asked for (a packet taken right
        // after an aborted poll included), nor again after a cancel.
        if (isAborted()) {
            abortEnding = true;
            break;
        }
        if (attempt > 1) {
            if (isCanceled()) {
                cancelEnding = true;
                break;
            }
        }
        code = LinkNoError;
        text.clear();
        reply.clear();

        clear(QSerialPort::AllDirections);
        clearError();

        setParity(QSerialPort::MarkParity);
        write(request.constData(), 1);
        transmitWait(1);
        QThread::msleep(1);

        setParity(QSerialPort::SpaceParity);
        write(request.constData() + 1, request.size() - 1);
        transmitWait(request.size() - 1);

        qDebug() << "<-" << debugDump(request, command);

        const bool read = readReply(timeoutMs, code, text, reply);
        if (read && uchar(reply[PanelFrame::status]) == StatusOk) {
            qDebug() << "->" << debugDump(reply, command);
            return true;
        }
        if (read) {
            qDebug() << "ERROR ERROR ERROR ERROR ERROR ERROR ERROR" << timeText() << reply.size()
                     << debugDump(reply, command);
        } else {
            if (isAborted()) {
                abortEnding = true;
                break;
            }
            if (isCanceled()) {
                cancelEnding = true;
                break;
            }
            qDebug().noquote() << linkText("%1 Error: %2 Description: %3").arg(timeText()).arg(int(code)).arg(text);
        }
        if (attempt == attempts)
            return false;
        QThread::msleep(attemptPauseMs);
    }
    if (abortEnding) {
        code = LinkClosedByUser;
        text = linkText("Соединение закрыто пользователем.");
    } else if (cancelEnding) {
        code = LinkCanceledByUser;
        text = linkText("Выполнение команды прервано пользователем.");
        QMutexLocker lock(&mutex);
        canceled = false;
    }
    return false;
}

void MySerialPort::drainOutput()
{
    // The toolkit keeps written bytes in its own buffer until a wait: hand them
    // all to the driver and let the line drain before the parity changes.
    QElapsedTimer timer;
    timer.start();
    while (bytesToWrite() > 0 && timer.elapsed() < replyTimeoutMs && !isAborted())
        waitForBytesWritten(1);
    if (handle() >= 0)
        ::tcdrain(handle());
}

void MySerialPort::transmitWait(int n)
{
    const int t = n / 5 + 1; // floor(0.2 n) + 1 ms
    waitForBytesWritten(t);
    drainOutput();
    // Until a stop or a cancel, or t ms have passed: one wait on the condition
    // rather than t sleeps of 1 ms, which would each overshoot a little.
    QElapsedTimer timer;
    timer.start();
    {
        QMutexLocker lock(&mutex);
        while (!aborted && !canceled) {
            const qint64 left = t - timer.elapsed();
            if (left <= 0)
                break;
            wake.wait(&mutex, ulong(left));
        }
    }
    QThread::msleep(t);
}

bool MySerialPort::readReply(int timeoutMs, QSerialPortError& code, QString& text, QByteArray& reply)
{
    code = LinkNoError;
    text.clear();
    int expected = PanelFrame::headerSize;
    bool crcError = false;
    QElapsedTimer start;
    start.start();
    while (!isAborted()) {
        if (isCanceled() || reply.size() >= expected)
            break;
        if (start.elapsed() >= timeoutMs)
            break;
        if (waitForReadyRead(1) || bytesAvailable() > 0)
            reply.append(readAll());
        QThread::msleep(1);
        if (reply.size() >= PanelFrame::headerSize) {
            const uchar* bytes = reinterpret_cast<const uchar*>(reply.constData());
            if (crc8(bytes, 5) != bytes[PanelFrame::headerCrc]) {
                code = LinkHeaderCrcError;
                text = linkText("Неверная контрольная сумма пакета команды.");
                crcError = true;
                break;
            }
            const int n = bytes[PanelFrame::length];
            if (n > 0) {
                expected = PanelFrame::frameSize(n);
                if (reply.size() >= expected) {
                    const uchar nn = uchar(n);
                    if (crc8(bytes + PanelFrame::data, nn) != bytes[PanelFrame::dataCrc(n)]) {
                        code = LinkDataCrcError;
                        text = linkText("Неверная контрольная сумма пакета данных.");
                        crcError = true;
                        break;
                    }
                }
            }
        }
    }
    if (crcError)
        return false;
    if (reply.size() < expected) {
        code = LinkTimeout;
        text = linkText("Таймаут ожидания данных. Получено %1 байт из %2.").arg(reply.size()).arg(expected);
        return false;
    }
    return true;
}
