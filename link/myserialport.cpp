#include "myserialport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QThread>
#include <QTime>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#ifndef sigev_notify_thread_id
#define sigev_notify_thread_id _sigev_un._tid
#endif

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

std::atomic<MySerialPort::DrainFunction> drainFunction{&::tcdrain};
std::atomic<MySerialPort::LineSettingsFunction> lineSettingsFunction{&::tcgetattr};
std::atomic<MySerialPort::SerialDeviceTest> serialDeviceTest{&MySerialPort::isSerialDevice};

constexpr qint64 sliceNs = 1000000; // the 1 ms step of every wait
// How much of a late wake-up a pause takes back (see MySerialPort::pause).
constexpr qint64 catchUpNs = 500000;
// A wait for data that lasted longer than this was a real wait, not a late wake-up.
constexpr qint64 realWaitNs = 200000;

qint64 lineTimeNs(int bytes)
{
    return qint64(bytes) * MySerialPort::bitsPerByte * 1000000000LL / MySerialPort::lineBaud;
}

// Sleeps until the clock reads ns. A port whose line hung up answers every
// wait at once, so a wait that returned early sleeps out its slice here
// instead of being called again at once.
void sleepUntil(const QElapsedTimer& clock, qint64 ns)
{
    const qint64 left = ns - clock.nsecsElapsed();
    if (left > 0)
        QThread::usleep(ulong((left + 999) / 1000));
}

// The signal that cuts a drain short: a drain of a wedged adapter waits in
// the kernel until a signal comes. Its handler does nothing, and it is
// installed without SA_RESTART so that the drain returns with EINTR.
int drainAlarmSignal()
{
    static const int signal = [] {
        const int number = SIGRTMIN + 4;
        struct sigaction action = {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        ::sigaction(number, &action, nullptr);
        return number;
    }();
    return signal;
}

// Runs drain(fd) for at most ns: a timer of this thread's own signals it when
// the time is up. A signal that comes after the drain has ended is taken
// away before the thread goes on, so no other wait of the link sees it.
void boundedDrain(MySerialPort::DrainFunction drain, int fd, qint64 ns)
{
    const int number = drainAlarmSignal();
    struct sigevent event = {};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = number;
    event.sigev_notify_thread_id = pid_t(::syscall(SYS_gettid));
    timer_t timer;
    if (::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) {
        drain(fd); // no timer to be had: drain as before
        return;
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, number);
    sigset_t before;
    ::pthread_sigmask(SIG_UNBLOCK, &set, &before);
    struct itimerspec due = {};
    due.it_value.tv_sec = time_t(ns / 1000000000);
    due.it_value.tv_nsec = long(ns % 1000000000);
    ::timer_settime(timer, 0, &due, nullptr);
    drain(fd);
    ::timer_delete(timer);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    const struct timespec none = {0, 0};
    while (::sigtimedwait(&set, nullptr, &none) == number) {
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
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

void MySerialPort::setDrainFunction(DrainFunction drain)
{
    drainFunction.store(drain ? drain : &::tcdrain);
}

void MySerialPort::setLineSettingsFunction(LineSettingsFunction read)
{
    lineSettingsFunction.store(read ? read : &::tcgetattr);
}

void MySerialPort::setSerialDeviceTest(SerialDeviceTest test)
{
    serialDeviceTest.store(test ? test : &MySerialPort::isSerialDevice);
}

bool MySerialPort::isSerialDevice(int fd)
{
    // Found by the device number, so a link such as /dev/serial/by-id/...
    // counts as what it points to. A pseudo-terminal, like a virtual
    // console, has no device behind it.
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    const QByteArray path = QByteArray("/sys/dev/char/") + QByteArray::number(major(st.st_rdev)) + ':'
        + QByteArray::number(minor(st.st_rdev)) + "/device";
    struct stat device;
    return ::stat(path.constData(), &device) == 0;
}

bool MySerialPort::carriesAddressBit(const QString& location, QString& why)
{
    const int fd = int(handle());
    // A pseudo-terminal carries no parity at all; its driver clears PARENB itself.
    if (fd < 0 || !serialDeviceTest.load()(fd))
        return true;
    struct Step {
        QSerialPort::Parity parity;
        const char* name;
    };
    for (const Step& step : {Step{QSerialPort::MarkParity, "MARK"}, Step{QSerialPort::SpaceParity, "SPACE"}}) {
        setParity(step.parity);
        termios settings;
        if (lineSettingsFunction.load()(fd, &settings) != 0) {
            const QString reason = QString::fromLocal8Bit(std::strerror(errno));
            why = linkText("Порт '%1': не удалось прочитать настройки линии.\r\n%2").arg(location, reason);
            return false;
        }
        const char* lost = !(settings.c_cflag & PARENB) ? "PARENB" : !(settings.c_cflag & CMSPAR) ? "CMSPAR" : nullptr;
        if (lost) {
            why = linkText("Порт '%1' не поддерживает адресный бит панели: драйвер не принял четность %2 (флаг %3).")
                      .arg(location, QLatin1String(step.name), QLatin1String(lost));
            return false;
        }
    }
    setParity(QSerialPort::MarkParity);
    return true;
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
    pace.start();
    pacedNs = 0;
    QElapsedTimer pollMark;
    pollMark.start();
    for (;;) {
        if (isAborted())
            break;
        bool exchanged = false;
        if (pollMark.elapsed() > pollIntervalMs) {
            int mode;
            {
                QMutexLocker lock(&mutex);
                mode = eventsMode;
            }
            if (mode == 1 || mode == 2) {
                pollEvents();
                exchanged = true;
            }
            pollMark.restart();
        }
        QPacket* packet = nullptr;
        {
            QMutexLocker lock(&mutex);
            if (!queue.isEmpty())
                packet = queue.takeFirst();
        }
        if (packet) {
            handlePacket(packet);
            exchanged = true;
        }
        if (!exchanged)
            restartPace();
        pause(sliceNs);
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
    dropLateReplies();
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
    dropLateReplies();
}

bool MySerialPort::transaction(const QByteArray& request, int timeoutMs, QSerialPortError& code, QString& text,
                               QByteArray& reply)
{
    const uchar command = request.size() > PanelFrame::command ? uchar(request[PanelFrame::command]) : 0;
    bool abortEnding = false;
    bool cancelEnding = false;
    // An attempt that timed out may still be answered, during a later
    // attempt or after the request: a reply carries nothing that ties it to
    // its request, so the surplus must not reach the next one.
    int timedOut = 0;
    auto expectLate = [&] {
        lateReplies = timedOut;
        lateTimeoutMs = timeoutMs;
        lateCommand = command;
        lateBytes.clear();
        if (timedOut == 0)
            return;
        if (code == LinkNoError && reply.size() >= PanelFrame::headerSize)
            lateBytes = reply.mid(PanelFrame::frameSize(uchar(reply[PanelFrame::length])));
        else if (code == LinkTimeout)
            lateBytes = reply; // the start of a reply; the rest may follow
    };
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

        // Only byte 0 must have left the line before the parity changes; the
        // rest has gone long before the reply is complete.
        setParity(QSerialPort::MarkParity);
        transmit(request.constData(), 1, true);
        pause(sliceNs);

        setParity(QSerialPort::SpaceParity);
        transmit(request.constData() + 1, request.size() - 1, false);

        qDebug() << "<-" << debugDump(request, command);

        const bool read = readReply(timeoutMs, code, text, reply);
        if (read && uchar(reply[PanelFrame::status]) == StatusOk) {
            qDebug() << "->" << debugDump(reply, command);
            expectLate();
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
            if (code == LinkTimeout)
                ++timedOut;
        }
        if (attempt == attempts) {
            expectLate();
            return false;
        }
        QThread::msleep(attemptPauseMs);
    }
    expectLate();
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

// Writes n bytes and waits their transmit time, 2t with t = floor(0.2 n) + 1 ms,
// counted from when they were handed to the port. With drain, the wait also
// lasts until they have left the line, if that is later: on a real line the
// drain runs inside the 2t, not before it. A stop or a cancel shortens the
// wait to t from the moment it is seen.
void MySerialPort::transmit(const char* bytes, int n, bool drain)
{
    const qint64 t = qint64(n / 5 + 1) * 1000000;
    write(bytes, n);
    QElapsedTimer handed;
    handed.start();
    const qint64 handedAt = pace.nsecsElapsed();
    // A line that hung up or stalls holds the link no longer than the bytes'
    // own line time plus a margin.
    const qint64 bound = lineTimeNs(n) + qint64(drainMarginMs) * 1000000;
    handOver(handed, bound);
    // Bytes that never reached the driver (a line that hung up) need no drain.
    if (drain && bytesToWrite() == 0)
        drainLine(handed, bound);
    qint64 end = qMax(2 * t, handed.nsecsElapsed());
    bool stopSeen = false;
    QMutexLocker lock(&mutex);
    for (;;) {
        const qint64 now = handed.nsecsElapsed();
        if (!stopSeen && (aborted || canceled)) {
            stopSeen = true;
            end = qMin(end, now + t);
        }
        if (now >= end)
            break;
        QDeadlineTimer deadline(Qt::PreciseTimer);
        deadline.setPreciseRemainingTime(0, end - now, Qt::PreciseTimer);
        wake.wait(&mutex, deadline);
    }
    pacedNs = handedAt + end;
}

// Sleeps ns, counted from when the last timed step was due to end rather than
// from when the thread woke from it: a wake-up comes 0.1-0.2 ms late, and a
// request has several such steps in a row. At most catchUpNs of lateness is
// taken back, so a pause never shrinks below half of what it asks for.
void MySerialPort::pause(qint64 ns)
{
    const qint64 now = pace.nsecsElapsed();
    const qint64 from = qBound(now - catchUpNs, pacedNs, now);
    pacedNs = from + ns;
    sleepUntil(pace, pacedNs);
}

// The next pause counts from now: nothing timed came before it.
void MySerialPort::restartPace()
{
    pacedNs = pace.nsecsElapsed();
}

// The toolkit keeps written bytes in its own buffer until a wait: hand them
// to the driver.
void MySerialPort::handOver(const QElapsedTimer& handed, qint64 boundNs)
{
    while (bytesToWrite() > 0) {
        const qint64 now = handed.nsecsElapsed();
        if (now >= boundNs || isAborted())
            return;
        waitForBytesWritten(1);
        if (bytesToWrite() > 0)
            sleepUntil(handed, qMin(now + sliceNs, boundNs));
    }
}

// Waits until the driver's queue is empty and then for the transmitter
// itself, both within the bound: the queue is watched, and the drain of the
// last character is cut short by a timer when the adapter never reports it
// sent.
void MySerialPort::drainLine(const QElapsedTimer& handed, qint64 boundNs)
{
    const int fd = int(handle());
    if (fd < 0)
        return;
    for (;;) {
        int queued = 0;
        if (::ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0)
            break;
        const qint64 now = handed.nsecsElapsed();
        if (now >= boundNs || isAborted())
            return; // the line does not move; the next attempt discards what is left
        sleepUntil(handed, qMin(now + sliceNs, boundNs));
    }
    boundedDrain(drainFunction.load(), fd, qMax(boundNs - handed.nsecsElapsed(), lineTimeNs(1)));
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
        const qint64 sliceEnd = start.nsecsElapsed() + sliceNs;
        const qint64 before = pace.nsecsElapsed();
        if (waitForReadyRead(1) || bytesAvailable() > 0)
            reply.append(readAll());
        else
            sleepUntil(start, sliceEnd);
        // A pass that waited for data pauses afresh; one that found the reply
        // already there counts its pause from the end of the wait before it.
        if (pace.nsecsElapsed() - before > realWaitNs)
            restartPace();
        pause(sliceNs);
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

// Reads and drops whole frames until as many as the last request's attempts
// that timed out have come, or no byte has come for its reply time-out. A
// stop or a cancel ends the wait at once; a cancel stays set, so that it
// still ends the next transaction as a cancel with nothing running does.
void MySerialPort::dropLateReplies()
{
    const int expected = lateReplies;
    lateReplies = 0;
    QByteArray bytes;
    bytes.swap(lateBytes);
    if (expected <= 0)
        return;
    int dropped = 0;
    QElapsedTimer quiet;
    quiet.start();
    for (;;) {
        while (bytes.size() >= PanelFrame::headerSize) {
            const uchar* p = reinterpret_cast<const uchar*>(bytes.constData());
            if (crc8(p, 5) != p[PanelFrame::headerCrc]) {
                bytes.remove(0, 1); // no frame starts here
                continue;
            }
            const int size = PanelFrame::frameSize(p[PanelFrame::length]);
            if (bytes.size() < size)
                break;
            qDebug() << "late reply dropped" << debugDump(bytes.left(size), lateCommand);
            bytes.remove(0, size);
            if (++dropped >= expected) {
                restartPace();
                return;
            }
        }
        {
            QMutexLocker lock(&mutex);
            if (aborted || canceled)
                break;
        }
        if (quiet.elapsed() >= lateTimeoutMs)
            break;
        const qint64 sliceEnd = quiet.nsecsElapsed() + sliceNs;
        QByteArray got;
        if (waitForReadyRead(1) || bytesAvailable() > 0)
            got = readAll();
        if (got.isEmpty()) {
            sleepUntil(quiet, sliceEnd); // a line that hung up answers every wait at once
        } else {
            bytes.append(got);
            quiet.restart();
        }
    }
    restartPace();
}
