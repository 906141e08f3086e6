/*
 * Command-line parsing, result checks and time bounds for benchmark tools. Arguments consumes the
 * command line piece by piece, each accessor removing what it takes, so done() can refuse whatever
 * is left. Checks counts every verification under a mutex, prints each failure as a WRONG line on
 * stderr, and gives the verdict in finish(). Step bounds a piece of work in two layers: a QTimer
 * in the application's thread notices an overrun or a stall, records it and closes open popups and
 * modal widgets, while the detached Backstop thread ends the process with _Exit when that event
 * loop is blocked or closing did not help. finish() arms one last backstop watch over the teardown
 * after it.
 */
#include "benchsupport.h"
#include "toolcommandline.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPointer>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace benchsupport {

namespace {

bool looksLikeOption(const QString& argument)
{
    // "-h" is an option, while "-" and "-3" are not, so a negative number reaches number() and is
    // refused there as out of range.
    return argument.startsWith(QLatin1Char('-')) && argument.size() > 1 && !argument.at(1).isDigit();
}

// Where two texts first differ: the length of what they share at their start.
int firstDifference(const QString& a, const QString& b)
{
    // For "abc" and "abd" this gives 2; difference() reports it as character 3.
    int at = 0;
    while (at < a.size() && at < b.size() && a.at(at) == b.at(at))
        ++at;
    return at;
}

// Control characters written out ("\r", "\t", "\x01"), so that a stray CR shows.
QString visible(const QString& text)
{
    QString shown;
    for (const QChar c : text) {
        if (c == QLatin1Char('\r'))
            shown += QLatin1String("\\r");
        else if (c == QLatin1Char('\n'))
            shown += QLatin1String("\\n");
        else if (c == QLatin1Char('\t'))
            shown += QLatin1String("\\t");
        else if (c.unicode() < 0x20)
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

// A text for a line that names a difference, quoted: whole up to 80
// characters, else 70 of them from 20 before the character at, "..." where cut,
// so that the part that differs is always shown.
QString excerpt(const QString& text, int at)
{
    if (text.size() <= 80)
        return QLatin1Char('"') + visible(text) + QLatin1Char('"');
    // For 200 characters and at 150: start = qBound(0, 130, 130) = 130, so characters 130 to 199
    // show with "..." before only; at 5 gives start 0 and "..." after only.
    const int start = qBound(0, at - 20, text.size() - 70);
    return QLatin1Char('"') + QLatin1String(start > 0 ? "..." : "") + visible(text.mid(start, 70))
           + QLatin1String(start + 70 < text.size() ? "..." : "") + QLatin1Char('"');
}

// Two texts that differ, each shown around their first difference (counted from 1).
QString difference(const QString& actual, const QString& expected)
{
    const int at = firstDifference(actual, expected);
    return QStringLiteral("at character %1: %2, expected %3")
        .arg(at + 1)
        .arg(excerpt(actual, at), excerpt(expected, at));
}

} // namespace

Arguments::Arguments(int argc, char** argv, const char* usage)
    : program(QFileInfo(QFile::decodeName(argv[0])).fileName())
{
    // argv[0] only names the program in messages; the rest are kept in order in left, which each
    // accessor below consumes.
    for (int i = 1; i < argc; ++i)
        left << QString::fromLocal8Bit(argv[i]);
    // Help is looked for anywhere on the line before any other parsing, and the program exits with
    // status 0 after printing usage.
    if (left.contains(QStringLiteral("--help")) || left.contains(QStringLiteral("-h"))) {
        std::fputs(usage, stdout);
        std::exit(0);
    }
}

bool Arguments::flag(const char* option)
{
    // Removes every occurrence, so a repeated flag counts once and leaves nothing for done() to
    // refuse.
    return left.removeAll(QLatin1String(option)) > 0;
}

QStringList Arguments::values(const char* option, int count)
{
    // Only the first occurrence is taken; the option and its values are erased together.
    const int at = int(left.indexOf(QLatin1String(option)));
    if (at < 0)
        return {};
    // For "-n" with count 1 it needs at + 1 < size: "-n 5" at the end passes, while "-n" as the
    // last argument is refused.
    if (at + count >= left.size())
        refuse(count == 1 ? QStringLiteral("%1 needs a value").arg(QLatin1String(option))
                          : QStringLiteral("%1 needs %2 values").arg(QLatin1String(option)).arg(count));
    const QStringList taken = left.mid(at + 1, count);
    left.erase(left.begin() + at, left.begin() + at + 1 + count);
    return taken;
}

int Arguments::number(const char* what, int fallback, int min, int max)
{
    if (left.isEmpty())
        return fallback;
    // Positional: the first argument left is taken, wherever the options stood.
    const QString text = left.takeFirst();
    if (looksLikeOption(text))
        refuseArgument(text);
    // At most 9 digits, so toInt() cannot overflow an int; a sign, a space or an empty text makes
    // it no number.
    bool digits = !text.isEmpty() && text.size() <= 9;
    for (const QChar c : text)
        digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    const int n = digits ? text.toInt() : -1;
    if (!digits || n < min || n > max)
        refuse(QStringLiteral("%1 must be a whole number from %2 to %3, not \"%4\"")
                   .arg(QLatin1String(what)).arg(min).arg(max).arg(text));
    return n;
}

QStringList Arguments::words(const QStringList& allowed)
{
    // Every remaining argument must be allowed; all are then taken at once, in order.
    for (const QString& word : qAsConst(left))
        if (!allowed.contains(word)) {
            if (looksLikeOption(word))
                refuseArgument(word);
            refuse(QStringLiteral("\"%1\" is none of %2").arg(word, allowed.join(QStringLiteral(", "))));
        }
    const QStringList taken = left;
    left.clear();
    return taken;
}

void Arguments::done()
{
    // Called last: anything not consumed above is refused, naming the first one.
    if (!left.isEmpty())
        refuseArgument(left.first());
}

void Arguments::refuse(const QString& message) const
{
    toolcommandline::refuse(program, message);
}

void Arguments::refuseArgument(const QString& argument) const
{
    refuse(looksLikeOption(argument) ? QStringLiteral("unknown option %1").arg(argument)
                                     : QStringLiteral("unexpected argument \"%1\"").arg(argument));
}

bool Checks::verify(bool ok, const QString& what, const QString& detail)
{
    // Every check is counted under the lock, so threads may verify at the same time.
    std::lock_guard<std::mutex> hold(lock);
    ++count;
    if (!ok) {
        failed << what;
        // stdout is flushed first, so that a WRONG line on stderr lands after the output it
        // concerns when both go to one terminal.
        std::fflush(stdout);
        std::fprintf(stderr, "WRONG: %s%s%s\n", qPrintable(what), detail.isEmpty() ? "" : ": ", qPrintable(detail));
        std::fflush(stderr);
    }
    return ok;
}

bool Checks::equal(const QString& what, qint64 actual, qint64 expected)
{
    return verify(actual == expected, what, QStringLiteral("%1, expected %2").arg(actual).arg(expected));
}

bool Checks::sameText(const QString& what, const QString& actual, const QString& expected)
{
    return verify(actual == expected, what, QStringLiteral("differs ") + difference(actual, expected));
}

bool Checks::sameLines(const QString& what, const QStringList& actual, const QStringList& expected)
{
    // Makes a source over a list for the generic overload: each call yields the next line, then
    // false for ever after; it refers to the list, which outlives the comparison.
    const auto from = [](const QStringList& lines) {
        return [&lines, i = 0](QString* line) mutable {
            if (i == lines.size())
                return false;
            *line = lines.at(i++);
            return true;
        };
    };
    return sameLines(what, from(actual), from(expected));
}

bool Checks::sameLines(const QString& what, const std::function<bool(QString*)>& actual,
                       const std::function<bool(QString*)>& expected)
{
    int actualCount = 0, expectedCount = 0, differs = 0; // line numbers from 1
    QString a, e, there;
    for (;;) {
        // Both sources are read every round, so each count ends as its number of lines, even after
        // the first difference.
        const bool hasActual = actual(&a);
        const bool hasExpected = expected(&e);
        actualCount += hasActual;
        expectedCount += hasExpected;
        if (!hasActual && !hasExpected)
            break;
        if (!differs && (hasActual != hasExpected || a != e)) {
            differs = std::max(actualCount, expectedCount);
            if (hasActual && hasExpected)
                there = QLatin1Char(' ') + difference(a, e);
            else
                there = QStringLiteral(": %1, expected %2")
                            .arg(hasActual ? excerpt(a, 0) : QStringLiteral("none"),
                                 hasExpected ? excerpt(e, 0) : QStringLiteral("none"));
        }
    }
    return verify(!differs, what,
                  QStringLiteral("%1 lines, expected %2; first difference in line %3%4")
                      .arg(actualCount).arg(expectedCount).arg(differs).arg(there));
}

bool Checks::sameBytes(const QString& what, const QByteArray& actual, const QByteArray& expected)
{
    // Equal bytes still count as a passed check.
    if (actual == expected)
        return verify(true, what);
    int at = 0;
    // Byte positions count from 0, unlike characters in difference(), which count from 1.
    while (at < actual.size() && at < expected.size() && actual.at(at) == expected.at(at))
        ++at;
    const auto byte = [](const QByteArray& bytes, int i) {
        // Each byte is shown in two hex digits, or as none past the end of the shorter array.
        return i < bytes.size() ? QStringLiteral("%1").arg(uchar(bytes.at(i)), 2, 16, QLatin1Char('0'))
                                : QStringLiteral("none");
    };
    return verify(false, what,
                  QStringLiteral("%1 bytes, expected %2; first difference at byte %3: %4, expected %5")
                      .arg(actual.size()).arg(expected.size()).arg(at).arg(byte(actual, at), byte(expected, at)));
}

int Checks::failures() const
{
    std::lock_guard<std::mutex> hold(lock);
    return int(failed.size());
}

QString Checks::verdict(int checks, const QStringList& wrong) const
{
    if (wrong.isEmpty())
        return QStringLiteral("results checked: all %1 checks passed").arg(checks);
    return QStringLiteral("RESULTS WRONG, the figures do not count: %1 of %2 checks failed: %3")
        .arg(wrong.size())
        .arg(checks)
        .arg(wrong.join(QStringLiteral("; ")));
}

// finish() is defined below, with the bounds.

namespace {

// The bytes 0x80 .. 0xFF of windows-1251 that an operator's texts use, and their characters.
const std::pair<uchar, ushort> Windows1251Extra[] = {
    {0xA0, 0x00A0}, {0xA8, 0x0401}, {0xAB, 0x00AB}, {0xB8, 0x0451}, {0xB9, 0x2116},
    {0xBB, 0x00BB}, {0x96, 0x2013}, {0x97, 0x2014},
};

} // namespace

QByteArray toWindows1251(const QString& text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        char b = '?';
        // ASCII stays as it is; А to я are contiguous in both, U+0410 giving 0xC0 and U+044F
        // giving 0xFF; any other character not in the table becomes '?'.
        if (u < 0x80)
            b = char(u);
        else if (u >= 0x0410 && u <= 0x044F) // А .. я
            b = char(0xC0 + (u - 0x0410));
        else
            for (const auto& extra : Windows1251Extra)
                if (extra.second == u)
                    b = char(extra.first);
        bytes += b;
    }
    return bytes;
}

QString fromWindows1251(const QByteArray& bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (const char ch : bytes) {
        const uchar b = uchar(ch);
        // Bytes from 0x80 to 0xBF that are not in the table become U+FFFD.
        ushort u = 0xFFFD;
        if (b < 0x80)
            u = b;
        else if (b >= 0xC0)
            u = ushort(0x0410 + (b - 0xC0));
        else
            for (const auto& extra : Windows1251Extra)
                if (extra.first == b)
                    u = extra.second;
        text += QChar(u);
    }
    return text;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // Sorts a copy; an even count takes the upper middle, so {1, 2, 3, 4} gives 3; an empty list
    // gives 0.
    return values.empty() ? 0 : values[values.size() / 2];
}

void row(int width, const char* what, double ms, const QString& extra)
{
    // Padded by characters, so that a Cyrillic name keeps the columns.
    std::printf("%s %9.1f ms  %s\n", qPrintable(QString::fromUtf8(what).leftJustified(width)), ms, qPrintable(extra));
    std::fflush(stdout);
}

long statusKb(const char* key)
{
    // Reads the process's own status file; -1 when it cannot be read or no line starts with key.
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // key must carry its colon: "VmRSS:" on "VmRSS:    1234 kB" takes the first word after it,
    // 1234.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').first().toLong();
    return -1;
}

namespace {

// Whether the child pid ended within ms; it is reaped then, its status in
// *status. Woken by its end at once (a pidfd), where the kernel has none by
// polling its status every millisecond.
bool reapWithin(pid_t pid, int ms, int* status)
{
    // A pidfd becomes readable when the process ends, so poll sleeps until then or until the time
    // is up.
    const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
        pollfd ended{fd, POLLIN, 0};
        int polled;
        QElapsedTimer t;
        t.start();
        // Retried on EINTR with what is left of ms, so a signal neither ends the wait early nor
        // extends it.
        do
            polled = ::poll(&ended, 1, int(qMax<qint64>(0, ms - t.elapsed())));
        while (polled < 0 && errno == EINTR);
        ::close(fd);
        // The child has ended once polled is positive, so this waitpid returns at once and reaps
        // it; on a timeout the child is left unreaped for the caller.
        return polled > 0 && ::waitpid(pid, status, 0) == pid;
    }
    QElapsedTimer t;
    t.start();
    for (;;) {
        const pid_t got = ::waitpid(pid, status, WNOHANG);
        if (got == pid)
            return true;
        // got < 0 means the pid is no child of this process or is already reaped.
        if (got < 0 || t.elapsed() > ms)
            return false;
        ::usleep(1000);
    }
}

} // namespace

// The tool is started with posix_spawn, not fork: a fork would leave every
// page of this process copy-on-write, and the benchmark's next touch of its
// own data (db_bench's tree and its rows) would pay a page fault per page.
double runSqlite3(Checks& checks, const QString& step, const QStringList& arguments, const QString& input,
                  const QString& output)
{
    // The byte arrays own the argument strings and argv only points into them, so both must live
    // until the spawn.
    std::vector<QByteArray> bytes;
    bytes.push_back("sqlite3");
    for (const QString& argument : arguments)
        bytes.push_back(QFile::encodeName(argument));
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    const QByteArray in = QFile::encodeName(input);
    const QByteArray out = QFile::encodeName(output);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is redirected only when input is given; otherwise the child shares this
    // process's.
    if (!in.isEmpty())
        posix_spawn_file_actions_addopen(&actions, 0, in.constData(), O_RDONLY, 0);
    // Standard output always goes to output, created or truncated.
    posix_spawn_file_actions_addopen(&actions, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QElapsedTimer t;
    // The time counts the spawn as well as the run, up to the reap.
    t.start();
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed)
        return -1;
    int status = 0;
    // A child that outlives its bound is recorded as a failed check, killed and reaped so it
    // leaves no zombie; a spawn failure or a non-zero exit returns -1 without a check.
    if (!reapWithin(pid, Sqlite3Seconds * 1000, &status)) {
        checks.verify(false, step + QStringLiteral(": did not end"),
                      QStringLiteral("sqlite3 still running after its bound of %1 s; killed").arg(Sqlite3Seconds));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    // Milliseconds, from nanoseconds.
    return t.nsecsElapsed() / 1e6;
}

namespace {

qint64 nowMs()
{
    // A steady clock shared by all threads, so a deadline set in one thread compares with now in
    // the backstop's.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The thread that ends the process when a step neither ends nor lets its
// event loop report it: each watch has a deadline and what to do then (which
// never returns). It lives until the process ends: it is never destroyed, as
// the teardown it watches runs the static destructors too.
class Backstop
{
public:
    static Backstop& instance()
    {
        // Created on first use and never deleted; its constructor starts the thread.
        static Backstop* const backstop = new Backstop;
        return *backstop;
    }

    // The thread is woken only for a deadline that comes before all others:
    // a step costs the timed work no wake-up of another thread.
    int add(qint64 deadlineMs, std::function<void()> end)
    {
        std::lock_guard<std::mutex> hold(lock);
        // Checked before the insert: with no watches all_of is true, so the first watch always
        // wakes the thread.
        const bool first = comesFirst(deadlineMs);
        const int id = ++last;
        watches[id] = {deadlineMs, std::move(end)};
        if (first)
            wake.notify_all();
        return id;
    }
    void move(int id, qint64 deadlineMs)
    {
        std::lock_guard<std::mutex> hold(lock);
        const auto it = watches.find(id);
        if (it == watches.end())
            return;
        // Also compared with this watch's own old deadline: moving it later wakes no one, and the
        // thread finds the new deadline when the old one comes.
        const bool first = comesFirst(deadlineMs);
        it->second.deadlineMs = deadlineMs;
        if (first)
            wake.notify_all();
    }
    // Once this returns, the watch's end no longer runs. The thread finds it
    // gone when it wakes.
    void remove(int id)
    {
        std::lock_guard<std::mutex> hold(lock);
        watches.erase(id);
    }

private:
    struct Watch {
        qint64 deadlineMs;
        std::function<void()> end;
    };

    bool comesFirst(qint64 deadlineMs) const
    {
        // True only when strictly before every deadline; an equal one wakes no one, as the thread
        // already waits until then.
        return std::all_of(watches.begin(), watches.end(),
                           [deadlineMs](const auto& w) { return deadlineMs < w.second.deadlineMs; });
    }

    Backstop()
    {
        // Detached: it runs until the process ends.
        std::thread([this] { run(); }).detach();
    }

    void run()
    {
        // The lock is held except inside the waits, so the map never changes during the scan.
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            if (watches.empty()) {
                wake.wait(hold);
                continue;
            }
            const auto first = std::min_element(watches.begin(), watches.end(), [](const auto& a, const auto& b) {
                return a.second.deadlineMs < b.second.deadlineMs;
            });
            // Recomputed on every wake, since a notify, a removal or a spurious wake-up may have
            // changed the earliest deadline.
            const qint64 left = first->second.deadlineMs - nowMs();
            // Each end passed to add() here calls _Exit, so the loop does not go on past it.
            if (left <= 0)
                first->second.end(); // holding the lock: the step cannot go away meanwhile
            else
                wake.wait_for(hold, std::chrono::milliseconds(left));
        }
    }

    std::mutex lock;
    std::condition_variable wake;
    std::map<int, Watch> watches;
    // The last id given; ids start at 1, so a watch of 0 names none and removing it erases
    // nothing.
    int last = 0;
};

// What comes after finish() may take this long.
constexpr int TeardownSeconds = 120;

} // namespace

int Checks::finish() const
{
    int checks;
    QStringList wrong;
    {
        std::lock_guard<std::mutex> hold(lock);
        // Copied under the lock, so that the printing below happens without holding it.
        checks = count;
        wrong = failed;
    }
    std::fflush(stdout);
    // A pass goes to stdout, a failure to stderr.
    if (wrong.isEmpty())
        std::printf("%s\n", qPrintable(verdict(checks, wrong)));
    else
        std::fprintf(stderr, "%s\n", qPrintable(verdict(checks, wrong)));
    std::fflush(stdout);
    std::fflush(stderr);
    // The lines a hung teardown ends with, made now: by then this object and
    // the toolkit may be gone.
    const QString what = QStringLiteral("the teardown after the results: did not end");
    // Counts the teardown as one more check, failed, on top of those that have already failed.
    const std::string lines =
        QStringLiteral("WRONG: %1: still running after its bound of %2 s; the benchmark is ended here\n%3\n")
            .arg(what)
            .arg(TeardownSeconds)
            .arg(verdict(checks + 1, QStringList(wrong) << what))
            .toLocal8Bit()
            .toStdString();
    // The watch is never removed, so a process that has not ended within 120 s of finish() is
    // ended by the backstop with status 1.
    Backstop::instance().add(nowMs() + TeardownSeconds * 1000, [lines] {
        std::fflush(stdout);
        std::fputs(lines.c_str(), stderr);
        std::fflush(stderr);
        std::_Exit(1);
    });
    // 0 when all checks passed, else 1, as an exit status.
    return wrong.isEmpty() ? 0 : 1;
}

void Checks::endHere(const QString& what, const QString& detail)
{
    // Holds the lock to the end: _Exit leaves it held, so no other check prints after this one.
    std::lock_guard<std::mutex> hold(lock);
    ++count;
    failed << what;
    std::fflush(stdout);
    std::fprintf(stderr, "WRONG: %s: %s\n%s\n", qPrintable(what), qPrintable(detail),
                 qPrintable(verdict(count, failed)));
    std::fflush(stderr);
    // _Exit skips the static destructors and atexit handlers, which may be what hangs.
    std::_Exit(1);
}

// Shared by the step's thread, its timer and the backstop's thread, which reaches it through the
// watch's capture of this.
struct Step::State {
    Checks& checks;
    QString name;
    int seconds;
    std::function<qint64()> progress;
    int stallSeconds = 0;
    QElapsedTimer clock;
    // Set in the step's thread, read by the backstop.
    std::atomic<bool> passed{false};
    // The backstop id; 0 until start().
    int watch = 0;
    std::unique_ptr<QTimer> timer;
    qint64 lastProgress = 0;
    // Set where progress last changed; a stall is measured from it.
    qint64 movedAt = 0; // ms since the start

    State(Checks& checks, const QString& name, int seconds) : checks(checks), name(name), seconds(seconds) {}

    QString what() const { return name + QStringLiteral(": did not end"); }

    // The bound passed: the WRONG line, then what is open is closed tick by tick.
    void overrun(const QString& detail)
    {
        // Set first, so the backstop's endHere() and any later tick see the step as overrun.
        passed = true;
        const bool widgets = qobject_cast<QApplication*>(QCoreApplication::instance());
        checks.verify(false, what(), detail + QLatin1String(widgets ? "; what is open is closed" : ""));
        // Gives the closing ClosedSeconds before the backstop ends the process.
        Backstop::instance().move(watch, nowMs() + Step::ClosedSeconds * 1000);
        if (timer) {
            // From here the timer ticks every 250 ms to close whatever opens next.
            timer->setSingleShot(false);
            timer->start(250);
        }
        closeWhatIsOpen();
    }

    void tick()
    {
        // After an overrun each tick only closes what is open.
        if (passed) {
            closeWhatIsOpen();
            return;
        }
        const qint64 now = clock.elapsed();
        if (progress) {
            const qint64 value = progress();
            if (value != lastProgress) {
                lastProgress = value;
                movedAt = now;
            } else if (now - movedAt >= stallSeconds * 1000LL) {
                overrun(QStringLiteral("no progress for %1 s, %2 s after its start (its bound %3 s)")
                            .arg(stallSeconds)
                            .arg(now / 1000)
                            .arg(seconds));
                return;
            }
        }
        // At the bound the step is overrun; before it, a single-shot timer that fired early is
        // started again for the rest, while a progress step's timer keeps repeating every second.
        if (now >= seconds * 1000LL)
            overrun(QStringLiteral("still running after its bound of %1 s").arg(seconds));
        else if (timer->isSingleShot())
            timer->start(int(seconds * 1000LL - now)); // a timer may fire a little early
    }

    // The popup and the modal widget on top: the Escape key, from the event
    // loop (a message box's escape button, a dialog's reject(), a menu's
    // close); once that has not closed it within ForceSeconds, the end of its
    // exec() whatever it makes of a close. What it opens meanwhile comes on
    // top and gets the same at the next tick.
    static void closeWhatIsOpen()
    {
        // Only widgets can be closed; without a QApplication nothing is open to close.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
            return;
        // A dynamic property records when closing a widget was first asked, so the Escape is sent
        // once and the forced close follows ForceSeconds later.
        const char* const asked = "benchsupportClosingSince";
        for (QWidget* w : {QApplication::activePopupWidget(), QApplication::activeModalWidget()}) {
            if (!w)
                continue;
            const QVariant since = w->property(asked);
            if (!since.isValid()) {
                w->setProperty(asked, nowMs());
                // Queued, so the key is delivered from the event loop and not from inside this
                // tick.
                QMetaObject::invokeMethod(w, [w] {
                    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                    QCoreApplication::sendEvent(w, &escape);
                }, Qt::QueuedConnection);
            } else if (nowMs() - since.toLongLong() >= Step::ForceSeconds * 1000LL) {
                QMetaObject::invokeMethod(w, [w] {
                    // The qualified call skips any override of done().
                    if (auto* dialog = qobject_cast<QDialog*>(w))
                        dialog->QDialog::done(QDialog::Rejected);
                    else
                        w->hide();
                }, Qt::QueuedConnection);
            }
        }
    }

    // From the backstop's thread, with the step still running.
    void endHere()
    {
        // checks.endHere() never returns, so only one of the two messages is printed.
        if (passed)
            checks.endHere(name + QStringLiteral(": still running"),
                           QStringLiteral("%1 s after what was open was closed; the benchmark is ended here")
                               .arg(Step::ClosedSeconds));
        checks.endHere(what(), QStringLiteral("still running %1 s after its bound of %2 s, its event loop blocked; "
                                              "the benchmark is ended here")
                                   .arg(Step::BlockedSeconds)
                                   .arg(seconds));
    }

    void start()
    {
        clock.start();
        // Armed for every step, BlockedSeconds past the bound, so a step whose event loop is
        // blocked is still ended.
        watch = Backstop::instance().add(nowMs() + (seconds + Step::BlockedSeconds) * 1000LL, [this] { endHere(); });
        QCoreApplication* app = QCoreApplication::instance();
        // A timer needs the application's event loop; a step run in another thread, or without an
        // application, relies on the backstop and on overran().
        if (!app || app->thread() != QThread::currentThread())
            return; // no event loop to report from: the backstop alone
        timer.reset(new QTimer);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer.get(), &QTimer::timeout, [this] { tick(); });
        if (progress) {
            // The first value is the baseline; a stall then counts from the step's start, where
            // movedAt is 0.
            lastProgress = progress();
            timer->start(1000);
        } else {
            timer->setSingleShot(true);
            // Without progress, one shot at the bound is enough.
            timer->start(seconds * 1000);
        }
    }
};

Step::Step(Checks& checks, const QString& name, int seconds) : d(new State(checks, name, seconds))
{
    d->start();
}

Step::Step(Checks& checks, const QString& name, int seconds, std::function<qint64()> progress, int stallSeconds)
    : d(new State(checks, name, seconds))
{
    d->progress = std::move(progress);
    d->stallSeconds = stallSeconds;
    d->start();
}

Step::~Step()
{
    // Removed first, so the backstop cannot end the process once the step is over.
    Backstop::instance().remove(d->watch);
    d->timer.reset();
    // A step whose thread blocked past its bound.
    if (!d->passed && d->clock.elapsed() >= d->seconds * 1000LL)
        d->checks.verify(false, d->what(),
                         QStringLiteral("ended only after %1 s, its bound %2 s")
                             .arg(d->clock.elapsed() / 1000.0, 0, 'f', 1)
                             .arg(d->seconds));
}

bool Step::overran()
{
    // Checked here as well, as the timer cannot fire while the step's work holds the event loop,
    // nor where there is no timer.
    if (!d->passed && d->clock.elapsed() >= d->seconds * 1000LL)
        d->overrun(QStringLiteral("still running after its bound of %1 s").arg(d->seconds));
    return d->passed;
}

bool bounded(Checks& checks, const QString& step, int seconds, const std::function<void()>& f)
{
    Step bound(checks, step, seconds);
    // f runs in this thread; the bound is judged when it returns, and the step's destructor then
    // removes its watch.
    f();
    return !bound.overran();
}

bool waitUntil(Step& step, const std::function<bool()>& cond, int pollMs)
{
    QEventLoop loop;
    // Quits once the condition holds or the step is overrun.
    const auto check = [&] {
        if (cond() || step.overran())
            loop.quit();
    };
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, check);
    poll.start(pollMs);
    // Also checked each time the event loop is about to sleep, so a condition met by an event is
    // seen without waiting for the next poll.
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &loop, check);
    // Checked once before the loop starts, which would otherwise wait for the first poll or event.
    if (!cond() && !step.overran())
        loop.exec();
    // An overrun step counts as failed even if the condition has come true.
    return !step.overran() && cond();
}

bool waitUntil(Checks& checks, const QString& step, int seconds, const std::function<bool()>& cond, int pollMs)
{
    // A condition already met creates no step and arms no watch.
    if (cond())
        return true;
    Step bound(checks, step, seconds);
    return waitUntil(bound, cond, pollMs);
}

bool waitForProcess(Checks& checks, const QString& step, QProcess& process, int seconds)
{
    // waitForFinished also returns false for a process that is not running, so NotRunning counts
    // as ended.
    if (process.waitForFinished(seconds * 1000) || process.state() == QProcess::NotRunning)
        return true;
    checks.verify(false, step + QStringLiteral(": did not end"),
                  QStringLiteral("%1 still running after its bound of %2 s; killed")
                      .arg(QFileInfo(process.program()).fileName())
                      .arg(seconds));
    process.kill();
    // Waits for the killed process, so that it is reaped before returning false.
    process.waitForFinished(Step::BlockedSeconds * 1000);
    return false;
}

} // namespace benchsupport
