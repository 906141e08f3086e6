#pragma once

// What the benchmarks share: the command line, timing a call, the median of
// rounds, one printed line per figure, the process's memory, the sqlite3 tool
// to compare with, the checks of what the timed work produced, and the bounds
// on every wait.

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QProcess;

namespace benchsupport {

// The command line of a benchmark, read before anything is set up. "--help"
// or "-h" prints the usage on stdout and ends the program with status 0; an
// argument that cannot be used ends it with one line on stderr and status 2.
// Options are taken by name wherever they stand, the other arguments in their
// order; done() refuses whatever is left.
class Arguments
{
public:
    Arguments(int argc, char** argv, const char* usage);

    // Whether the option (e.g. "--shapes") is given.
    bool flag(const char* option);
    // The count values after the option (e.g. "--shape FILE NAME"); empty when it is not given.
    QStringList values(const char* option, int count);
    // The next argument as a whole number from min to max; fallback when none is left.
    int number(const char* what, int fallback, int min, int max);
    // Every argument left, each one of allowed.
    QStringList words(const QStringList& allowed);
    void done();

    // "<program>: <message>" on stderr, then the end with status 2.
    [[noreturn]] void refuse(const QString& message) const;

private:
    [[noreturn]] void refuseArgument(const QString& argument) const;

    QString program;
    QStringList left;
};

// The checks of the work a benchmark timed, each against a source of its own
// (the emulator's memory, the database read with plain SQL, the rows of the
// same query): a figure counts only when they all pass. A check that fails
// says at once on stderr what differs; finish() ends the output with one line
// and gives the exit status, 1 when anything differed. What comes after
// finish() (the teardown) is bounded too: a teardown that hangs ends the
// process with a WRONG line and status 1.
class Checks
{
public:
    bool verify(bool ok, const QString& what, const QString& detail = QString());
    bool equal(const QString& what, qint64 actual, qint64 expected);
    // The texts around their first difference: a long text is cut, never there.
    bool sameText(const QString& what, const QString& actual, const QString& expected);
    // Line by line, naming the first line that differs and showing both around
    // the first character that differs.
    bool sameLines(const QString& what, const QStringList& actual, const QStringList& expected);
    // The same for lines taken one at a time (each source puts its next line
    // in the string, false at its end), so that a long comparison holds no
    // copy of its rows beside the work a benchmark times next.
    bool sameLines(const QString& what, const std::function<bool(QString*)>& actual,
                   const std::function<bool(QString*)>& expected);
    // Byte by byte, naming the first byte that differs.
    bool sameBytes(const QString& what, const QByteArray& actual, const QByteArray& expected);
    int failures() const;
    int finish() const;

    // A failed check, the final line and the end of the process with status
    // 1, at once and without the teardown (which may be what hangs); for a
    // step that did not end, from any thread.
    [[noreturn]] void endHere(const QString& what, const QString& detail);

private:
    QString verdict(int count, const QStringList& failed) const;

    // The checks are made in the benchmark's thread; a step that does not
    // end is reported from another.
    mutable std::mutex lock;
    int count = 0;
    QStringList failed;
};

// Every wait of a benchmark has a bound far from what its step takes on a
// slow, loaded machine, so that a failed or stuck step ends the benchmark
// with a WRONG line naming it and status 1, never a hang.
//
// A step (an action that opens a modal dialog and waits for its exec(), a
// wait below, a call that blocks) runs while a Step lives. When its bound
// passes, or when its progress (if given) has stood still for stallSeconds,
// and the thread's event loop runs (in the dialog's exec(), a message box, a
// wait), the WRONG line "<step>: did not end: ..." is recorded at once and
// what is open is closed so that an exec() returns: the active popup and
// modal widget get the Escape key (a message box's escape button, a
// dialog's reject()), and one still open ForceSeconds later is ended outright
// (QDialog::done), whatever it makes of a close; overran() is then true, and
// the benchmark ends with its final line. A thread of its own ends the process (the WRONG line,
// the final line, status 1) when the step still runs BlockedSeconds after its
// bound without its event loop having run (the thread blocked in a call), or
// ClosedSeconds after what was open was closed. A blocked step that ends
// after its bound gets its WRONG line at its end.
class Step
{
public:
    static constexpr int ForceSeconds = 5;
    static constexpr int BlockedSeconds = 30;
    static constexpr int ClosedSeconds = 60;

    Step(Checks& checks, const QString& name, int seconds);
    // progress: a count that grows while the step gets on (e.g. the requests
    // the emulator took); checked once a second.
    Step(Checks& checks, const QString& name, int seconds, std::function<qint64()> progress, int stallSeconds);
    ~Step();
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

    // Whether the step did not end within its bound (the WRONG line is out).
    bool overran();

private:
    struct State;
    std::unique_ptr<State> d;
};

// Runs f() as a step of its own of seconds; false, with the WRONG line, when
// it did not end within them.
bool bounded(Checks& checks, const QString& step, int seconds, const std::function<void()>& f);

// Runs the event loop until cond() holds, within the step: false, with the
// WRONG line, when its bound passed first. cond() is checked whenever the
// loop has nothing left to do, so an event that makes it hold (a reply, a
// button enabled) ends the wait at once, and every pollMs for what changes
// without an event (another thread's state).
bool waitUntil(Step& step, const std::function<bool()>& cond, int pollMs = 20);
// The same as a step of its own of seconds.
bool waitUntil(Checks& checks, const QString& step, int seconds, const std::function<bool()>& cond, int pollMs = 20);

// Waits for a started process to end, as a step of seconds; true when it has
// ended (or never ran). One that runs past the bound gets the WRONG line, is
// killed, and false.
bool waitForProcess(Checks& checks, const QString& step, QProcess& process, int seconds);

// windows-1251 written out by hand from its code table (ASCII, the Russian
// letters with Ё and ё, "№", "«", "»", the dashes and the no-break space), so
// that a file in that encoding is made or read without the codec the program
// uses. A character outside the table gives '?', a byte outside it U+FFFD.
QByteArray toWindows1251(const QString& text);
QString fromWindows1251(const QByteArray& bytes);

// Milliseconds that f() takes.
template <typename F>
double timed(F&& f)
{
    QElapsedTimer t;
    t.start();
    f();
    return t.nsecsElapsed() / 1e6;
}

// The middle value (the upper one of an even count), 0 for none.
double median(std::vector<double> values);

// One figure: its name padded to width, the milliseconds, then the rest.
void row(int width, const char* what, double ms, const QString& extra = QString());

// A value of /proc/self/status in kB, e.g. "VmHWM:" or "VmRSS:"; -1 if unread.
long statusKb(const char* key);

// Runs the sqlite3 tool with arguments, its standard input from the file
// input (none when empty) and its output into the file output; milliseconds
// from its start to its successful end, -1 if it could not start or failed.
// A run is a step of Sqlite3Seconds: one still running then is killed, with
// the WRONG line "<step>: did not end: ...", and gives -1.
constexpr int Sqlite3Seconds = 120;
double runSqlite3(Checks& checks, const QString& step, const QStringList& arguments, const QString& input = QString(),
                  const QString& output = QStringLiteral("/dev/null"));

} // namespace benchsupport
