// The worker's waits and line timing: sending with its transmit wait and a
// bounded drain, the paced steps, and the wait for data that a stop or a
// cancel wakes.

#include "serialline.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#ifndef sigev_notify_thread_id
#define sigev_notify_thread_id _sigev_un._tid
#endif

using namespace serialline;

namespace {

std::atomic<MySerialPort::DrainFunction> drainFunction{&::tcdrain};

int makeWakeDescriptor()
{
    return ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}
std::atomic<MySerialPort::WakeDescriptorFunction> wakeDescriptorFunction{&makeWakeDescriptor};

// How much of a late wake-up a pause takes back (see MySerialPort::pause).
constexpr qint64 catchUpNs = 500000;

// What poll() reports for a line that hung up.
constexpr short hungUpEvents = POLLHUP | POLLERR | POLLNVAL;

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

namespace serialline {

int makeLineWake()
{
    return wakeDescriptorFunction.load()();
}

void QuietLine::heard(qint64 nowNs, int held)
{
    heardAny = true;
    endNs = nowNs + lineTimeNs(qMax(0, PanelFrame::frameSize(255) - held)) + handOnMarginNs;
}

} // namespace serialline

void MySerialPort::setWakeDescriptorFunction(WakeDescriptorFunction make)
{
    wakeDescriptorFunction.store(make ? make : &makeWakeDescriptor);
}

void MySerialPort::setDrainFunction(DrainFunction drain)
{
    drainFunction.store(drain ? drain : &::tcdrain);
}

void MySerialPort::wakeLineWait()
{
    const quint64 one = 1;
    if (lineWake >= 0 && ::write(lineWake, &one, sizeof one) < 0) {
        // The counter is full, so a wake-up is pending anyway.
    }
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
