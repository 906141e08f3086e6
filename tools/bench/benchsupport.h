#pragma once

// What the benchmarks share: timing a call, the median of rounds, one printed
// line per figure, the process's memory, and the sqlite3 tool to compare with.

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <vector>

namespace benchsupport {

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
