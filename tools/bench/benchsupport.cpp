#include "benchsupport.h"
#include "toolcommandline.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace benchsupport {

namespace {

bool looksLikeOption(const QString& argument)
{
    return argument.startsWith(QLatin1Char('-')) && argument.size() > 1 && !argument.at(1).isDigit();
}

// Where two texts first differ: the length of what they share at their start.
int firstDifference(const QString& a, const QString& b)
{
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
    for (int i = 1; i < argc; ++i)
        left << QString::fromLocal8Bit(argv[i]);
    if (left.contains(QStringLiteral("--help")) || left.contains(QStringLiteral("-h"))) {
        std::fputs(usage, stdout);
        std::exit(0);
    }
}

bool Arguments::flag(const char* option)
{
    return left.removeAll(QLatin1String(option)) > 0;
}

QStringList Arguments::values(const char* option, int count)
{
    const int at = int(left.indexOf(QLatin1String(option)));
    if (at < 0)
        return {};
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
    const QString text = left.takeFirst();
    if (looksLikeOption(text))
        refuseArgument(text);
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
    ++count;
    if (!ok) {
        failed << what;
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
    if (actual == expected)
        return verify(true, what);
    int at = 0;
    while (at < actual.size() && at < expected.size() && actual.at(at) == expected.at(at))
        ++at;
    const auto byte = [](const QByteArray& bytes, int i) {
        return i < bytes.size() ? QStringLiteral("%1").arg(uchar(bytes.at(i)), 2, 16, QLatin1Char('0'))
                                : QStringLiteral("none");
    };
    return verify(false, what,
                  QStringLiteral("%1 bytes, expected %2; first difference at byte %3: %4, expected %5")
                      .arg(actual.size()).arg(expected.size()).arg(at).arg(byte(actual, at), byte(expected, at)));
}

int Checks::finish() const
{
    if (failed.isEmpty()) {
        std::printf("results checked: all %d checks passed\n", count);
        std::fflush(stdout);
        return 0;
    }
    std::fflush(stdout);
    std::fprintf(stderr, "RESULTS WRONG, the figures do not count: %d of %d checks failed: %s\n", int(failed.size()),
                 count, qPrintable(failed.join(QStringLiteral("; "))));
    return 1;
}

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
