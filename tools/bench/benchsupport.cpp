#include "benchsupport.h"

#include <QFile>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace benchsupport {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void row(int width, const char* what, double ms, const QString& extra)
{
    std::printf("%-*s %9.1f ms  %s\n", width, what, ms, qPrintable(extra));
    std::fflush(stdout);
}

long statusKb(const char* key)
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').first().toLong();
    return -1;
}

// The tool is started with posix_spawn, not fork: a fork would leave every
// page of this process copy-on-write, and the benchmark's next touch of its
// own data (db_bench's tree and its rows) would pay a page fault per page.
double runSqlite3(const QStringList& arguments, const QString& input, const QString& output)
{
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
    if (!in.isEmpty())
        posix_spawn_file_actions_addopen(&actions, 0, in.constData(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QElapsedTimer t;
    t.start();
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return t.nsecsElapsed() / 1e6;
}

} // namespace benchsupport
