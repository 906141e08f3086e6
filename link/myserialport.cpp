#include "myserialport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QThread>
#include <QTime>

#include <atomic>
#include <optional>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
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

int makeWakeDescriptor()
{
    return ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}
std::atomic<MySerialPort::WakeDescriptorFunction> wakeDescriptorFunction{&makeWakeDescriptor};
std::atomic<int> lateDropped{0};

constexpr qint64 sliceNs = 1000000; // the 1 ms step of every wait
// How much of a late wake-up a pause takes back (see MySerialPort::pause).
constexpr qint64 catchUpNs = 500000;
// A wait for data that lasted longer than this was a real wait, not a late wake-up.
constexpr qint64 realWaitNs = 200000;

// What poll() reports for a line that hung up.
constexpr short hungUpEvents = POLLHUP | POLLERR | POLLNVAL;

// What a USB adapter may hold bytes back before handing them on (a latency
// timer of up to 16 ms), beyond their own line time.
constexpr qint64 handOnMarginNs = 20000000;

qint64 lineTimeNs(int bytes)
{
    return qint64(bytes) * MySerialPort::bitsPerByte * 1000000000LL / MySerialPort::lineBaud;
}

// Sleeps until the clock reads ns.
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
    , lineWake(wakeDescriptorFunction.load()())
{
}

void MySerialPort::setWakeDescriptorFunction(WakeDescriptorFunction make)
{
    wakeDescriptorFunction.store(make ? make : &makeWakeDescriptor);
}

int MySerialPort::lateRepliesDropped()
{
    return lateDropped.load();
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
    if (lineWake >= 0)
        ::close(lineWake);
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
    wakeLineWait();
}

void MySerialPort::onAbort()
{
    QMutexLocker lock(&mutex);
    aborted = true;
    wake.wakeAll();
    wakeLineWait();
}

void MySerialPort::wakeLineWait()
{
    const quint64 one = 1;
    if (lineWake >= 0 && ::write(lineWake, &one, sizeof one) < 0) {
        // The counter is full, so a wake-up is pending anyway.
    }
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

namespace {

QByteArray pollRequest(uchar parameter)
{
    uchar header[PanelFrame::headerSize] = {0, CmdPollEvents, 0, parameter, 0, 0};
    appendCrc8(header, 5);
    return QByteArray(reinterpret_cast<const char*>(header), sizeof header);
}

} // namespace

void MySerialPort::pollEvents()
{
    int mode;
    {
        QMutexLocker lock(&mutex);
        mode = eventsMode;
    }
    const bool acknowledging = mode == 2;
    // The panel drops its head event when an acknowledgement reaches it. An
    // attempt that got no reply may have reached it, so its retry does not
    // acknowledge again (that would drop the event the lost reply carried):
    // the panel then delivers its head event once more.
    const Exchange x = transaction(pollRequest(acknowledging ? 0xFF : 0), replyTimeoutMs,
                                   acknowledging ? pollRequest(0) : QByteArray());
    // The event's time is when its reply was read, whatever is waited for below.
    const QDateTime readAt = QDateTime::currentDateTime();
    // Only the first attempt acknowledges, so its own answer tells whether
    // the panel took it: a status under a header CRC that holds is the
    // panel's own, also when the data CRC fails. Without that answer (none in
    // its time, or one spoiled in its header) the replies tell: they come one
    // per attempt, so once every attempt has its status-0 reply, the first
    // one's is among them; a refusal, or an answer spoiled in its header
    // (whose status is unknown), shows that it may not have. Two events can
    // be the same bytes (two exits by the button), so a record equal to the
    // one listed last is a repeat only where nothing shows that the
    // acknowledgement was taken.
    // The wait for what is still owed runs once, when the answer needs it or
    // at the end.
    std::optional<LateTally> late;
    auto settle = [&] {
        if (!late)
            late = dropLateReplies(x);
        return *late;
    };
    auto acknowledgementTaken = [&] {
        if (x.firstStatus >= 0)
            return x.firstStatus == StatusOk;
        const LateTally dropped = settle();
        return x.answered + dropped.frames == x.sent && x.refused + dropped.refused == 0 && x.unsure == 0;
    };
    if (x.ok) {
        const int n = uchar(x.reply[PanelFrame::length]);
        QByteArray data = x.reply.mid(PanelFrame::data, n);
        if (n > 1) {
            // The event record; the last byte is the panel state.
            const QByteArray record = data.left(n - 1);
            bool repeat = false;
            if (record == lastRecord) {
                if (acknowledging && x.sent > 1) {
                    // Whether the first attempt reached the panel shows only
                    // when its reply has come: wait for what is owed first.
                    repeat = !acknowledgementTaken();
                } else {
                    repeat = !acknowledging && acknowledgeUnsure;
                }
            }
            if (repeat) {
                qDebug() << "event delivered again, not shown" << record.toHex();
                data = data.right(1);
            } else {
                lastRecord = record;
            }
        }
        acknowledgeUnsure = false;
        {
            QMutexLocker lock(&mutex);
            acknowledgeDue = n != 1;
            if (eventsMode != 0)
                eventsMode = acknowledgeDue ? 2 : 1;
        }
        emit event(data, readAt);
        emit errorEvent(x.code, x.text);
    } else {
        {
            QMutexLocker lock(&mutex);
            acknowledgeDue = false;
            if (eventsMode != 0)
                eventsMode = 1;
        }
        emit errorEvent(x.code, x.text);
        // Not taken, or not known to be: the next reply may bring the event
        // listed last again.
        if (acknowledging && x.sent > 0)
            acknowledgeUnsure = !acknowledgementTaken();
    }
    settle();
}

void MySerialPort::handlePacket(QPacket* packet)
{
    const int timeout = packet->header[PanelFrame::command] == CmdClearMemory ? clearMemoryTimeoutMs : replyTimeoutMs;
    const Exchange x = transaction(packet->toByteArray(), timeout);
    emit errorEvent(x.code, x.text);
    emit packet->handleEvent(x.code, x.text, x.reply);
    delete packet;
    dropLateReplies(x);
}

// What an unanswered attempt may still bring is left to dropLateReplies(),
// after the result has been reported: see LateReplies.
Exchange MySerialPort::transaction(const QByteArray& request, int timeoutMs, const QByteArray& retry)
{
    Exchange x;
    x.command = request.size() > PanelFrame::command ? uchar(request[PanelFrame::command]) : 0;
    x.timeoutMs = timeoutMs;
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
        const QByteArray& bytes = attempt > 1 && !retry.isEmpty() ? retry : request;
        x.code = LinkNoError;
        x.text.clear();
        x.reply.clear();

        clear(QSerialPort::AllDirections);
        clearError();

        // Only byte 0 must have left the line before the parity changes; the
        // rest has gone long before the reply is complete.
        setParity(QSerialPort::MarkParity);
        transmit(bytes.constData(), 1, true);
        pause(sliceNs);

        setParity(QSerialPort::SpaceParity);
        transmit(bytes.constData() + 1, bytes.size() - 1, false);
        ++x.sent;
        x.lastSentNs = pace.nsecsElapsed();

        qDebug() << "<-" << debugDump(bytes, x.command);

        Spoiled spoiled = Spoiled::None;
        const bool read = readReply(timeoutMs, x.command, x.sent - 1 == x.answered, x.code, x.text, x.reply, spoiled);
        const bool answered = read || spoiled != Spoiled::None;
        // A status under a header CRC that holds is the panel's own.
        const bool refused =
            answered && spoiled != Spoiled::HeaderCrc && uchar(x.reply[PanelFrame::status]) != StatusOk;
        if (answered) {
            ++x.answered;
            if (spoiled == Spoiled::HeaderCrc)
                ++x.unsure;
            if (refused)
                ++x.refused;
            if (attempt == 1 && spoiled != Spoiled::HeaderCrc)
                x.firstStatus = uchar(x.reply[PanelFrame::status]);
            x.lastFrameNs = pace.nsecsElapsed();
            // What followed a header that failed was dropped with it.
            x.rest = spoiled == Spoiled::HeaderCrc
                ? QByteArray()
                : x.reply.mid(PanelFrame::frameSize(uchar(x.reply[PanelFrame::length])));
        } else {
            // The start of a reply, or bytes that failed a CRC: a frame may
            // still start inside them.
            x.rest = x.reply;
        }
        if (read && !refused) {
            qDebug() << "->" << debugDump(x.reply, x.command);
            x.ok = true;
            return x;
        }
        if (read) {
            qDebug() << "ERROR ERROR ERROR ERROR ERROR ERROR ERROR" << timeText() << x.reply.size()
                     << debugDump(x.reply, x.command);
        } else {
            if (isAborted()) {
                abortEnding = true;
                break;
            }
            if (isCanceled()) {
                cancelEnding = true;
                break;
            }
            qDebug().noquote() << linkText("%1 Error: %2 Description: %3").arg(timeText()).arg(int(x.code)).arg(x.text);
        }
        if (attempt == attempts)
            return x;
        QThread::msleep(attemptPauseMs);
    }
    if (abortEnding) {
        x.code = LinkClosedByUser;
        x.text = linkText("Соединение закрыто пользователем.");
    } else if (cancelEnding) {
        x.code = LinkCanceledByUser;
        x.text = linkText("Выполнение команды прервано пользователем.");
        QMutexLocker lock(&mutex);
        canceled = false;
    }
    return x;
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
        if (!waitForBytesWritten(1) && bytesToWrite() > 0 && lineHungUp())
            return; // they will never go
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

bool MySerialPort::readReply(int timeoutMs, uchar command, bool ownLine, QSerialPortError& code, QString& text,
                             QByteArray& reply, Spoiled& spoiled)
{
    code = LinkNoError;
    text.clear();
    spoiled = Spoiled::None;
    ReplyScan scan;
    // Bytes that were no reply came and were dropped.
    bool noiseSeen = false;
    // While the bytes make no frame: when the line will have been quiet for
    // as long as the rest of the longest frame takes to come.
    qint64 quietEnd = 0;
    QElapsedTimer start;
    start.start();
    while (!isAborted()) {
        if (isCanceled())
            break;
        if (start.elapsed() >= timeoutMs)
            break;
        const qint64 before = pace.nsecsElapsed();
        const qint64 endNs = before + qint64(timeoutMs) * 1000000 - start.nsecsElapsed();
        const bool noise = scan.state == ReplyScan::Noise;
        const bool got = waitForData(noise ? qMin(quietEnd, endNs) : endNs, true);
        if (got)
            reply.append(readAll());
        // A pass that waited for data pauses afresh; one that found the reply
        // already there counts its pause from the end of the wait before it.
        if (pace.nsecsElapsed() - before > realWaitNs)
            restartPace();
        pause(sliceNs);
        if (!got) {
            if (!noise || stopAsked(true) || quietEnd >= endNs || pace.nsecsElapsed() < quietEnd)
                continue;
            // The line went quiet: a reply spoiled in its header has come
            // whole by now. Anything else was noise; the reply may still come.
            if (spoiledReplyShape(reply, command)) {
                code = LinkHeaderCrcError;
                text = linkText("Неверная контрольная сумма пакета команды.");
                // Its own reply, spoiled, when nothing earlier is owed.
                if (ownLine)
                    spoiled = Spoiled::HeaderCrc;
                return false;
            }
            reply.clear();
            noiseSeen = true;
            scan = ReplyScan();
            continue;
        }
        scan = scanReply(reply, command);
        if (scan.state == ReplyScan::Whole) {
            reply.remove(0, scan.at);
            return true;
        }
        if (scan.state == ReplyScan::DataCrcError) {
            code = LinkDataCrcError;
            text = linkText("Неверная контрольная сумма пакета данных.");
            if (ownLine)
                spoiled = Spoiled::DataCrc;
            return false;
        }
        if (scan.state == ReplyScan::Noise) {
            // A flood holds no more than a frame can still start in.
            const int longest = PanelFrame::frameSize(255);
            if (reply.size() > 2 * longest)
                reply.remove(0, reply.size() - (longest - 1));
            quietEnd = pace.nsecsElapsed() + lineTimeNs(qMax(0, longest - reply.size())) + handOnMarginNs;
        }
    }
    if (scan.state == ReplyScan::Noise || (noiseSeen && reply.isEmpty())) {
        code = LinkHeaderCrcError;
        text = linkText("Неверная контрольная сумма пакета команды.");
        return false;
    }
    code = LinkTimeout;
    text = linkText("Таймаут ожидания данных. Получено %1 байт из %2.").arg(reply.size()).arg(scan.expected);
    return false;
}

// Holds the line until what the last transaction still owes has come or its
// deadline has passed (see LateReplies). A stop ends the wait at once; a
// cancel does not, since the panel may still answer, and it stays set, so
// that it still ends the next transaction as a cancel with nothing running
// does.
LateTally MySerialPort::dropLateReplies(const Exchange& exchange)
{
    LateReplies late(exchange);
    if (late.settled() || isAborted())
        return late.tally(); // the normal path: every attempt was answered
    QByteArray got;
    for (;;) {
        for (const QByteArray& frame : late.take(got, pace.nsecsElapsed())) {
            qDebug() << "late reply dropped" << debugDump(frame, exchange.command);
            ++lateDropped;
        }
        if (late.settled() || isAborted() || pace.nsecsElapsed() >= late.deadlineNs())
            break;
        got.clear();
        if (waitForData(late.deadlineNs(), false))
            got = readAll();
    }
    restartPace();
    return late.tally();
}

// A line that hung up (an unplugged adapter, a closed far end) reports it on
// every wait at once.
bool MySerialPort::lineHungUp()
{
    const int fd = int(handle());
    if (fd < 0)
        return true;
    pollfd line = {fd, POLLIN, 0};
    return ::poll(&line, 1, 0) > 0 && (line.revents & hungUpEvents);
}

// Waits until data can be read, the link's clock reads ns, or a stop (and,
// when cancelable, a cancel) comes; true when there is data. It sleeps in
// one wait, woken by the data or by the stop, rather than in 1 ms slices: a
// silent panel costs a wake-up per attempt, not two a millisecond. A line
// that hung up reports it on every wait at once, so it is then left out.
bool MySerialPort::waitForData(qint64 ns, bool cancelable)
{
    if (bytesAvailable() > 0)
        return true;
    quint64 wakes;
    while (lineWake >= 0 && ::read(lineWake, &wakes, sizeof wakes) > 0) {
    }
    if (stopAsked(cancelable))
        return false;
    bool hungUp = false;
    for (;;) {
        qint64 left = ns - pace.nsecsElapsed();
        if (left <= 0)
            return false;
        if (lineWake < 0) {
            // Nothing would wake it: look at the flags every slice.
            if (stopAsked(cancelable))
                return false;
            left = qMin(left, sliceNs);
        }
        pollfd fds[2] = {{hungUp ? -1 : int(handle()), POLLIN, 0}, {lineWake, POLLIN, 0}};
        const timespec timeout = {time_t(left / 1000000000), long(left % 1000000000)};
        if (::ppoll(fds, 2, &timeout, nullptr) < 0 && errno != EINTR)
            return false;
        if (fds[1].revents & POLLIN)
            return false; // a stop or a cancel: the caller looks which
        if (fds[0].revents & hungUpEvents) {
            hungUp = true;
            continue;
        }
        // The toolkit reads what is there into its buffer.
        if (fds[0].revents & POLLIN)
            return waitForReadyRead(0) || bytesAvailable() > 0;
    }
}

bool MySerialPort::stopAsked(bool cancelable)
{
    QMutexLocker lock(&mutex);
    return aborted || (cancelable && canceled);
}
