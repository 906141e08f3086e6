#pragma once

// What the benchmarks share: the command line, timing a call, the median of
// rounds, one printed line per figure, the process's memory, the sqlite3 tool
// to compare with, and the checks of what the timed work produced.

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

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
// and gives the exit status, 1 when anything differed.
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
    int failures() const { return int(failed.size()); }
    int finish() const;

private:
    int count = 0;
    QStringList failed;
};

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
double runSqlite3(const QStringList& arguments, const QString& input = QString(),
                  const QString& output = QStringLiteral("/dev/null"));

} // namespace benchsupport
