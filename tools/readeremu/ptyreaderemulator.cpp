/*
 * Serves an emulated reader on a pseudo-terminal. start() opens the master and a raw slave, then
 * runs run() on a worker thread. run() reads request bytes from the master into take(), which
 * frames them and schedules the script's reply chunks in outgoing at absolute monotonic times.
 * run() writes them when due. m guards script, seen and outgoing, which the worker shares with
 * withScript() and requests(); frame and bad are used only on the worker.
 */
#include "ptyreaderemulator.h"

#include "readerframe.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {
// The monotonic clock ignores wall-clock changes. take() and run() both use it, so the scheduled
// times compare directly.
qint64 monotonicUs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}
} // namespace

PtyReaderEmulator::PtyReaderEmulator() = default;

PtyReaderEmulator::~PtyReaderEmulator() { stop(); }

bool PtyReaderEmulator::start(QString* error)
{
    // A second start() does nothing and reports success.
    if (running)
        return true;
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(strerror(errno));
        // stop() closes whatever was opened; no worker exists yet, so the join is skipped.
        stop();
        return false;
    }
    char name[128];
    if (ptsname_r(master, name, sizeof name) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(strerror(errno));
        stop();
        return false;
    }
    path = QString::fromLocal8Bit(name);
    slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t;
    if (slave < 0 || tcgetattr(slave, &t) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(strerror(errno));
        stop();
        return false;
    }
    // Raw mode turns off echo, line buffering and byte translation, so frame bytes pass through
    // unchanged.
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    // A non-blocking master keeps reads and writes from stalling the worker loop.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    running = true;
    // running is set before the thread starts, so run() does not exit at once.
    worker = std::thread([this] { run(); });
    return true;
}

void PtyReaderEmulator::stop()
{
    // Clearing running ends run() within one wait of at most 5 ms. The join comes before closing,
    // so the worker never touches a closed descriptor.
    running = false;
    if (worker.joinable())
        worker.join();
    if (slave >= 0)
        ::close(slave);
    if (master >= 0)
        ::close(master);
    slave = master = -1;
}

QString PtyReaderEmulator::readerEntry(const QString& serial, const QString& productId) const
{
    return productId + QLatin1Char(':') + serial + QLatin1Char(':') + path;
}

void PtyReaderEmulator::withScript(const std::function<void(ReaderScript&)>& f)
{
    std::lock_guard<std::mutex> lock(m);
    f(script);
}

QList<QByteArray> PtyReaderEmulator::requests() const
{
    std::lock_guard<std::mutex> lock(m);
    return seen;
}

void PtyReaderEmulator::take(const QByteArray& bytes, qint64 nowUs)
{
    frame += bytes;
    for (;;) {
        const int start = frame.indexOf(char(ReaderFrame::requestAddress));
        if (start < 0) {
            frame.clear();
            return;
        }
        // Bytes before the start address are noise and are dropped.
        frame.remove(0, start);
        const int len = ReaderScript::frameLength(frame);
        if (len == 0 || frame.size() < len)
            return;
        const QByteArray request = frame.left(len);
        if (!ReaderScript::frameValid(request)) {
            ++bad;
            // Removing one byte only means a valid request that starts inside the rejected bytes
            // is still found.
            frame.remove(0, 1); // look for the next start
            continue;
        }
        frame.remove(0, len);
        std::lock_guard<std::mutex> lock(m);
        seen.append(request);
        // Times count from when the bytes were read: delays of 2000 and 1000 µs give replies at
        // +2000 and +3000.
        qint64 at = nowUs;
        for (const ReaderChunk& c : script.respond(request)) {
            at += c.delayUs;
            outgoing.append({at, c.bytes});
        }
    }
}

void PtyReaderEmulator::run()
{
    char buffer[512];
    while (running) {
        qint64 now = monotonicUs();
        int waitMs = 5;
        {
            std::lock_guard<std::mutex> lock(m);
            while (!outgoing.isEmpty() && outgoing.first().atUs <= now) {
                const QByteArray b = outgoing.takeFirst().bytes;
                int done = 0;
                // Partial writes are continued. EAGAIN and EINTR retry at once, and any other
                // error drops the rest of this chunk.
                while (done < b.size()) {
                    const ssize_t n = ::write(master, b.constData() + done, size_t(b.size() - done));
                    if (n > 0)
                        done += int(n);
                    else if (n < 0 && errno != EAGAIN && errno != EINTR)
                        break;
                }
            }
            if (!outgoing.isEmpty())
                waitMs = int(qBound<qint64>(0, (outgoing.first().atUs - now) / 1000, 5));
        }
        pollfd p{master, POLLIN, 0};
        // Sub-millisecond waits are spun through poll(0) with a short nap.
        if (poll(&p, 1, waitMs) > 0 && (p.revents & POLLIN)) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0)
                take(QByteArray(buffer, int(n)), monotonicUs());
        } else if (waitMs == 0) {
            // The nap happens only when nothing was read, so incoming requests are taken without
            // delay.
            const timespec nap{0, 100 * 1000};
            nanosleep(&nap, nullptr);
        }
    }
}
