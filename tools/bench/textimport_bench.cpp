// Text import benchmark: an operator's file of about 25,000 lines with all 14
// columns (made from an operator's database: subscriber numbers with gaps and
// repeated for a second key, Cyrillic fields up to 255 characters and beyond,
// keys over 24 bits as ten digits, blanks to trim, the last line without a
// line break), in UTF-8 with LF and in windows-1251 with CR LF; its preview
// and its import in each subscriber mode through the real dialog, side by
// side with the sqlite3 command-line tool's .import of the same file into the
// same schema (a staging table, then the subscriber and key rows by the
// import's rules written out in SQL). The preview is compared cell by cell
// with the file (windows-1251 decoded by a table written out by hand), every
// imported database with what sqlite3 made of the UTF-8 file in that mode.
//
//   QT_QPA_PLATFORM=offscreen build/tools/bench/textimport_bench
//
// With --shapes it only previews the worst files the import takes (the most
// lines, the longest lines, the most separators, each up to the size bound)
// through the real dialog, each in a process of its own, and prints the
// time of the load and of the first paint and the process's peak memory;
// the refusals of the files just above the bounds follow:
//
//   QT_QPA_PLATFORM=offscreen build/tools/bench/textimport_bench --shapes

#include "benchsupport.h"
#include "dbfixture.h"
#include "qimporttodb.h"
#include "qzorvikwindow.h"
#include "testsupport.h"
#include "windowprobe.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QSqlQuery>
#include <QTableWidget>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace {

using namespace benchsupport;

// The bounds' shapes take the subscriber numbers of a full database.
constexpr int Lines = 25000;

// An operator's file, made from an operator's database with plain SQL: a line
// per key (its subscriber's number, apartment, phone and extra fields, the key
// as ten digits: a format-3 key's printed number, the code of the others) and
// one per subscriber without a key, at most 25,000. Every 50th line has blanks
// around its phone, every 61st a last field of 300 characters, both as files
// from other programs come: the import trims and cuts them.
QStringList operatorLines(testsupport::DbFixture& fixture)
{
    const QString source = fixture.newDatabase("source.zorvik");
    testsupport::DbConnection c(source);
    testsupport::OperatorData data;
    data.keys = 22500; // with the subscribers that have none, not above 25,000 lines
    const QString error = testsupport::fillOperatorDatabase(c.db(), data);
    if (!error.isEmpty())
        return {"(fill: " + error + ")"};
    QString fields;
    for (int f = 1; f <= 10; ++f)
        fields += QString(", s.field%1").arg(f);
    QSqlQuery q(c.db());
    q.setForwardOnly(true);
    q.exec("SELECT s.id, IFNULL(s.apartment, ''), s.phone, "
           "CASE WHEN c.id IS NULL THEN '' WHEN c.type = 3 THEN c.number ELSE printf('%010d', c.id) END" + fields +
           " FROM subscriber s LEFT JOIN card c ON c.subscriber_id = s.id ORDER BY s.id, c.number LIMIT 25000");
    QStringList lines;
    while (q.next()) {
        QStringList values;
        for (int i = 0; i < 14; ++i)
            values << q.value(i).toString();
        if (lines.size() % 50 == 7)
            values[2] = "  " + values[2] + ' ';
        if (lines.size() % 61 == 30)
            values[13] = QStringLiteral("Длинное примечание: ") + QString("Ёлкин ПЁТР, кв. 12. ").repeated(15).left(280);
        lines << values.join(';');
    }
    return lines;
}

// The lines without their first field, for the modes that find the subscriber themselves.
QStringList withoutSubscriber(QStringList lines)
{
    for (QString& line : lines)
        line = line.mid(line.indexOf(';') + 1);
    return lines;
}

// The file an operator's editor writes: UTF-8 with LF, or windows-1251 (by the
// table written out by hand) with CR LF; the last line without a line break.
QByteArray fileBytes(const QStringList& lines, bool windows1251)
{
    return windows1251 ? toWindows1251(lines.join("\r\n")) : lines.join('\n').toUtf8();
}

QString fieldList(const QString& prefix)
{
    QStringList names;
    for (int f = 1; f <= 10; ++f)
        names << prefix + QString::number(f);
    return names.join(", ");
}

// The sqlite3 tool makes of the 14-column UTF-8 file what the import must in
// a subscriber mode, written out from the import's rules: every text trimmed
// (blanks, a CR), a field cut to 255 characters and NULL when empty, an empty
// apartment NULL, the key's code its number's low 24 bits (1 .. 16777214).
// Mode 0: a subscriber from the first line of its number (clearing first when
// asked); mode 1: a new subscriber per line numbered from 0, without an
// apartment that an earlier line took; mode 2: subscriber 5 from the first
// line, each key once, the first line's.
double sqliteImport(Checks& checks, const QString& step, const QString& database, const QString& dataFile,
                    const QString& scriptFile, int mode, bool clear = false)
{
    QFile script(scriptFile);
    if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return -1;
    QStringList staged, trimmed;
    for (int f = 1; f <= 10; ++f) {
        staged << QString("f%1").arg(f);
        trimmed << QString("NULLIF(substr(trim(f%1, ' ' || char(13)), 1, 255), '')").arg(f);
    }
    const QString fields = fieldList("field");
    const QString values = trimmed.join(", ");
    const QString apartment = "NULLIF(trim(a, ' ' || char(13)), '')";
    const QString phone = "trim(p, ' ' || char(13))";
    const QString key = "trim(k, ' ' || char(13))";
    const QString code = QString("(CAST(%1 AS INTEGER) & 16777215)").arg(key);
    const QString keyed = QString("%1 <> '' AND %2 BETWEEN 1 AND 16777214").arg(key, code);
    QString inserts;
    switch (mode) {
    case 0:
        inserts = QString("INSERT INTO subscriber (id, apartment, phone, %1) SELECT s, %2, %3, %4 FROM staging "
                          "WHERE rowid IN (SELECT MIN(rowid) FROM staging GROUP BY s);\n"
                          "INSERT INTO card (id, subscriber_id, type, number, %1) SELECT %5, s, 3, %6, %4 "
                          "FROM staging WHERE %7;\n")
                      .arg(fields, apartment, phone, values, code, key, keyed);
        break;
    case 1:
        inserts = QString("INSERT INTO subscriber (id, apartment, phone, %1) SELECT rowid - 1, "
                          "CASE WHEN ROW_NUMBER() OVER (PARTITION BY %2 ORDER BY rowid) = 1 THEN %2 END, %3, %4 "
                          "FROM staging ORDER BY rowid;\n"
                          "INSERT INTO card (id, subscriber_id, type, number, %1) SELECT %5, rowid - 1, 3, %6, %4 "
                          "FROM staging WHERE %7;\n")
                      .arg(fields, apartment, phone, values, code, key, keyed);
        break;
    default:
        inserts = QString("INSERT INTO subscriber (id, apartment, phone, %1) SELECT 5, %2, %3, %4 FROM staging "
                          "WHERE rowid = 1;\n"
                          "INSERT OR IGNORE INTO card (id, subscriber_id, type, number, %1) SELECT %5, 5, 3, %6, %4 "
                          "FROM staging WHERE %7 ORDER BY rowid;\n")
                      .arg(fields, apartment, phone, values, code, key, keyed);
    }
    script.write(QString(".bail on\n"
                         "PRAGMA foreign_keys = ON;\n"
                         "CREATE TEMP TABLE staging (s, a, p, k, %1);\n"
                         ".separator \";\" \"\\n\"\n"
                         ".import '%2' staging\n"
                         "BEGIN;\n"
                         "%3%4"
                         "COMMIT;\n")
                     .arg(staged.join(", "), dataFile, clear ? "DELETE FROM subscriber;\n" : "", inserts)
                     .toUtf8());
    script.close();

    return runSqlite3(checks, step, {database}, scriptFile);
}

constexpr int Width = 60;

// The bound of a step (opening a window on a database, a preview, an import
// through the dialog, each about a second; a worst shape's preview about 4 s
// in a process of its own, started by --shapes): far from a loaded machine's
// times.
constexpr int StepSeconds = 120;
constexpr int ShapeSeconds = 300;

// Three rounds in their order, e.g. "rounds 10 / 11 / 13 ms".
QString rounds(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    QStringList texts;
    for (double ms : times)
        texts << QString::number(ms, 'f', 0);
    return QString("rounds %1 ms").arg(texts.join(" / "));
}

QString counts(const QString& path)
{
    testsupport::DbConnection c(path);
    return QString("%1 subscribers, %2 keys")
        .arg(c.scalar("SELECT COUNT(*) FROM subscriber").toInt())
        .arg(c.scalar("SELECT COUNT(*) FROM card").toInt());
}

// Every subscriber and key row of a database, each sorted, NULL told apart
// from an empty text.
struct Content {
    QStringList subscribers;
    QStringList keys;
};

Content content(const QString& path)
{
    const QString fields = fieldList("field");
    testsupport::DbConnection c(path);
    Content made{c.rows("SELECT id, apartment, phone, " + fields + " FROM subscriber"),
                 c.rows("SELECT subscriber_id, id, type, number, " + fields + " FROM card")};
    made.subscribers.sort();
    made.keys.sort();
    return made;
}

void sameContent(Checks& checks, const QString& what, const Content& actual, const Content& expected)
{
    checks.sameLines(what + ": subscribers", actual.subscribers, expected.subscribers);
    checks.sameLines(what + ": keys", actual.keys, expected.keys);
}

// The table's cells row by row, as the file's lines split at ";" (a short
// line with empty cells after its fields), the file decoded as written (CR LF
// lines keep their CR in the last field); one row at a time, so that the runs
// timed next meet no churned heap.
void samePreview(Checks& checks, const QString& what, const QTableWidget* table, const QByteArray& file,
                 bool windows1251)
{
    int row = 0;
    const auto shown = [&](QString* line) {
        if (row == table->rowCount())
            return false;
        QStringList cells;
        for (int c = 0; c < table->columnCount(); ++c)
            cells << (table->item(row, c) ? table->item(row, c)->text() : QString());
        *line = cells.join('|');
        ++row;
        return true;
    };
    int from = 0; // the start of the next line, -1 after the last
    const auto expected = [&](QString* line) {
        if (from < 0)
            return false;
        const int end = file.indexOf('\n', from);
        const QByteArray bytes = file.mid(from, end < 0 ? -1 : end - from);
        QStringList cells = (windows1251 ? fromWindows1251(bytes) : QString::fromUtf8(bytes)).split(';');
        while (cells.size() < table->columnCount())
            cells << QString();
        *line = cells.join('|');
        from = end < 0 ? -1 : end + 1;
        return true;
    };
    checks.sameLines(what, shown, expected);
}

// The window on a database file and the import dialog set up for the file:
// its encoding, ";", every column, ten-digit keys.
struct Session {
    std::unique_ptr<QZorvikWindow> window;
    std::unique_ptr<QImportToDB> dialog;

    bool open(const QString& database, int mode, const QString& codec = "UTF-8")
    {
        window.reset(new QZorvikWindow);
        if (!window->openDB(database))
            return false;
        dialog.reset(new QImportToDB(window.get(), &QZorvikWindowProbe::db(*window)));
        dialog->findChild<QComboBox*>("cboxCodecs")->setCurrentText(codec);
        dialog->findChild<QComboBox*>("cboxSeparator")->setCurrentIndex(1);
        dialog->findChild<QComboBox*>("cbType")->setCurrentIndex(3);
        dialog->findChild<QComboBox*>("cboxSubscriber")->setCurrentIndex(mode);
        if (mode == 2)
            dialog->findChild<QComboBox*>("cboxListSubscriber")->setEditText("5");
        for (int f = 1; f <= 10; ++f)
            dialog->findChild<QCheckBox*>(QString("cbField%1").arg(f))->setChecked(true);
        dialog->show();
        return true;
    }
};

// ImportMaxFileLines lines of 14 fields in windows-1251 (a byte per
// character, so the most characters for the bytes), together as close to
// ImportMaxFileBytes as whole lines allow, no final line feed.
QByteArray largestFile()
{
    const int lineBytes = int(ImportMaxFileBytes / ImportMaxFileLines); // with its line feed
    QByteArray bytes;
    bytes.reserve(int(ImportMaxFileBytes));
    for (int i = 0; i < ImportMaxFileLines; ++i) {
        QByteArray line = QString("%1;%2;8916%3;%4").arg(i % Lines).arg(i + 1).arg(i, 8, 10, QChar('0'))
                              .arg(i % 16777214 + 1, 10, 10, QChar('0'))
                              .toLatin1();
        const int room = lineBytes - 1 - line.size() - 10; // ten separators
        for (int f = 0; f < 10; ++f)
            line += ';' + QByteArray(room / 10 + (f < room % 10 ? 1 : 0), char('a' + f));
        bytes += line;
        if (i + 1 < ImportMaxFileLines)
            bytes += '\n';
    }
    return bytes;
}

// ImportMaxFileLines short lines of 14 fields, each ended by a line feed.
QByteArray shortLines()
{
    QByteArray bytes;
    for (int i = 0; i < ImportMaxFileLines; ++i)
        bytes += QString("%1;%2;8916%3;%4;a;b;c;d;e;f;g;h;i;j\n").arg(i % Lines).arg(i + 1)
                     .arg(i, 8, 10, QChar('0')).arg(i + 1, 10, 10, QChar('0')).toLatin1();
    return bytes;
}

// count lines of line each, ended by a line feed.
QByteArray repeatedLine(const QByteArray& line, int count)
{
    return (line + '\n').repeated(count);
}

// As many lines of the longest length as the size bound takes.
const int LongLines = int(ImportMaxFileBytes / (ImportMaxLineLength + 1));

// A longest line cut into 14 cells as long as each other.
QByteArray longCells()
{
    const int cell = (ImportMaxLineLength - 13) / 14;
    QByteArray line;
    for (int n = 0; n < 14; ++n)
        line += (n ? ";" : "") + QByteArray(cell, char('a' + n));
    return line;
}

// The CPU time and the page faults of this process so far.
struct Usage {
    double userMs = 0;
    double systemMs = 0;
    long faults = 0;
};

Usage usage()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return {ms(u.ru_utime), ms(u.ru_stime), u.ru_minflt + u.ru_majflt};
}

// Counts the paint events of a widget.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// The import dialog shown, in windows-1251 (a byte per character), with
// ";" and every column: the most cells a line can give.
std::unique_ptr<QImportToDB> previewDialog(QZorvikWindow& window)
{
    auto dialog = std::make_unique<QImportToDB>(&window, &QZorvikWindowProbe::db(window));
    dialog->findChild<QComboBox*>("cboxSeparator")->setCurrentIndex(1);
    for (int f = 1; f <= 10; ++f)
        dialog->findChild<QCheckBox*>(QString("cbField%1").arg(f))->setChecked(true);
    dialog->show();
    QCoreApplication::processEvents();
    return dialog;
}

// One shape in this process (started for it alone, so that the peak is its
// own): the preview's load, then its first paint, and the peak memory. The
// status is 1 when the preview is not the file's.
int previewShape(testsupport::DbFixture& fixture, testsupport::BoxCatcher& boxes, const QString& file,
                 const QString& name)
{
    Checks checks;
    QZorvikWindow window;
    if (!window.openDB(fixture.newDatabase("shape.zorvik")))
        return 1;
    auto dialog = previewDialog(window);
    auto* table = dialog->findChild<QTableWidget*>("tableData");
    PaintCounter counter;
    table->viewport()->installEventFilter(&counter);
    QCoreApplication::processEvents();
    const long startKb = statusKb("VmHWM:");
    counter.paints = 0;
    const Usage before = usage();
    double load = 0, paint = 0;
    if (!bounded(checks, name + ": load and first paint", StepSeconds, [&] {
            load = timed([&] { dialog->loadFile(file); });
            // The first paint: what the event loop does next (the table's
            // deferred layout and update); forced when the platform painted nothing.
            paint = timed([&] {
                QCoreApplication::processEvents();
                if (!counter.paints)
                    table->viewport()->repaint();
            });
        }))
        return 1;
    const Usage after = usage();
    row(Width, qPrintable(name), load + paint,
        QString("load %1 + paint %2 ms (CPU user %3 + system %4 ms, %5 page faults); %6 rows x %7 columns; "
                "boxes %8; peak %9 MB (%10 MB before)")
            .arg(load, 0, 'f', 0)
            .arg(paint, 0, 'f', 0)
            .arg(after.userMs - before.userMs, 0, 'f', 0)
            .arg(after.systemMs - before.systemMs, 0, 'f', 0)
            .arg(after.faults - before.faults)
            .arg(table->rowCount())
            .arg(table->columnCount())
            .arg(boxes.count())
            .arg(statusKb("VmHWM:") / 1024)
            .arg(startKb / 1024));
    checks.equal(name + ": boxes", boxes.count(), 0);
    QFile f(file);
    checks.equal(name + ": rows of the preview", table->rowCount(),
                 f.open(QIODevice::ReadOnly) ? f.readAll().count('\n') + 1 : -1);
    return checks.failures() ? 1 : 0;
}

// Just above each bound, with a preview loaded: refused at once, the preview kept.
int refusals(testsupport::DbFixture& fixture, testsupport::BoxCatcher& boxes)
{
    Checks checks;
    QZorvikWindow window;
    if (!window.openDB(fixture.newDatabase("refusals.zorvik")))
        return 1;
    auto dialog = previewDialog(window);
    auto* table = dialog->findChild<QTableWidget*>("tableData");
    if (!dialog->loadFile(fixture.writeFile("small.txt", "1;2;3\n4;5;6\n")))
        return 1;
    const int kept = table->rowCount();
    const QString large = fixture.path("large.txt");
    {
        QFile f(large);
        if (!f.open(QIODevice::WriteOnly) || !f.resize(ImportMaxFileBytes + 1))
            return 1;
    }
    struct Refused {
        const char* name;
        QString file;
    };
    const Refused refused[] = {
        {"refused: one byte above the size bound", large},
        {"refused: one line above the line bound",
         fixture.writeFile("many.txt", QByteArray(ImportMaxFileLines + 1, '\n'))},
        {"refused: a line one character above the bound",
         fixture.writeFile("long.txt", repeatedLine(QByteArray(ImportMaxLineLength + 1, 'x'), LongLines - 1))},
    };
    for (const Refused& r : refused) {
        boxes.clear();
        double ms = 0;
        if (!bounded(checks, r.name, StepSeconds, [&] { ms = timed([&] { dialog->loadFile(r.file); }); }))
            return 1;
        QString text = boxes.count() ? boxes.last().text : QString("no box");
        text.replace("\r\n", " ");
        row(Width, r.name, ms, QString("%1 rows kept; %2").arg(table->rowCount()).arg(text));
        checks.equal(QString(r.name) + ": boxes", boxes.count(), 1);
        checks.equal(QString(r.name) + ": rows kept", table->rowCount(), kept);
    }
    return checks.failures() ? 1 : 0;
}

// Every worst accepted shape, each previewed in a process of its own; each
// child says what it found wrong.
int previewShapes(testsupport::DbFixture& fixture)
{
    Checks checks;
    std::vector<std::pair<QString, QString>> shapes; // file, name
    const auto add = [&](const char* name, const QByteArray& bytes) {
        shapes.emplace_back(fixture.writeFile(QString("shape%1.txt").arg(shapes.size()), bytes),
                            QString("%1 (%2 bytes)").arg(name).arg(bytes.size()));
    };
    add("100,000 short lines of 14 fields", shortLines());
    add("100,000 lines of 14 fields, up to the size bound", largestFile());
    add("one longest line, no separator", QByteArray(ImportMaxLineLength, 'x'));
    add("longest lines up to the size bound, no separator",
        repeatedLine(QByteArray(ImportMaxLineLength, 'x'), LongLines));
    add("longest lines cut into 14 long cells", repeatedLine(longCells(), LongLines));
    add("one widest line, 65,536 separators", QByteArray(ImportMaxLineLength, ';'));
    add("widest lines up to the size bound", repeatedLine(QByteArray(ImportMaxLineLength, ';'), LongLines));
    add("widest lines of one-letter fields (a;a;...)",
        repeatedLine(QByteArray("a;").repeated(ImportMaxLineLength / 2), LongLines));

    std::printf("bounds: %lld bytes, %d lines, %d characters a line; windows-1251, \";\", 14 columns; "
                "every shape in a process of its own\n",
                qlonglong(ImportMaxFileBytes), ImportMaxFileLines, ImportMaxLineLength);
    {
        // What fresh memory costs on this machine: most of a large preview's
        // time where a page fault is slow (a virtual machine).
        const Usage before = usage();
        const double ms = timed([] {
            std::vector<char> block(size_t(256) << 20);
            for (size_t i = 0; i < block.size(); i += 4096)
                block[i] = 1;
        });
        const Usage after = usage();
        row(Width, "machine: first touch of 256 MB", ms,
            QString("CPU user %1 + system %2 ms, %3 page faults")
                .arg(after.userMs - before.userMs, 0, 'f', 0)
                .arg(after.systemMs - before.systemMs, 0, 'f', 0)
                .arg(after.faults - before.faults));
    }
    std::fflush(stdout);
    int failed = 0;
    const auto child = [&](const QString& step, const QStringList& arguments) {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(QCoreApplication::applicationFilePath(), arguments);
        if (!waitForProcess(checks, step, process, ShapeSeconds) || process.exitStatus() != QProcess::NormalExit
            || process.exitCode() != 0)
            ++failed;
    };
    for (const auto& shape : shapes)
        child(shape.second, {"--shape", shape.first, shape.second});
    child("the refusals", {"--refusals"});
    checks.equal("shapes and refusals that failed", failed, 0);
    return checks.finish();
}

} // namespace

int main(int argc, char** argv)
{
    Arguments arguments(argc, argv,
        "usage: textimport_bench [--shapes]\n"
        "Times the preview and the import of a 25,000-line file in each mode beside sqlite3's .import.\n"
        "--shapes            previews the worst files the import takes, each in a process of its own,\n"
        "                    then the refusals of the files just above the bounds\n"
        "--shape FILE NAME   one such preview, --refusals the refusals (what --shapes starts)\n");
    const bool shapes = arguments.flag("--shapes");
    const QStringList shape = arguments.values("--shape", 2);
    const bool refused = arguments.flag("--refusals");
    arguments.done();
    if (int(shapes) + int(!shape.isEmpty()) + int(refused) > 1)
        arguments.refuse("--shapes, --shape and --refusals go alone");

    testsupport::initTestEnvironment();
    QApplication app(argc, argv);
    testsupport::DbFixture fixture;
    testsupport::BoxCatcher boxes;
    // A failed insert writes a debug line; a full database would print thousands.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type != QtDebugMsg)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });

    if (shapes)
        return previewShapes(fixture);
    if (!shape.isEmpty())
        return previewShape(fixture, boxes, shape.at(0), shape.at(1));
    if (refused)
        return refusals(fixture, boxes);
    Checks checks;

    const QStringList lines = operatorLines(fixture);
    const int lineCount = int(lines.size());
    const QByteArray bytes = fileBytes(lines, false);
    const QByteArray bytes1251 = fileBytes(lines, true);
    const QString dataFile = fixture.writeFile("import.txt", bytes);
    const QString file1251 = fixture.writeFile("import1251.txt", bytes1251);
    const QString shortFile = fixture.writeFile("import13.txt", fileBytes(withoutSubscriber(lines), false));
    std::printf("file: %d lines of an operator's database, 14 columns, the last line without a line break; "
                "%lld bytes in UTF-8 (LF), %lld in windows-1251 (CR LF); modes 1 and 2 read it without column 1\n",
                lineCount, qlonglong(bytes.size()), qlonglong(bytes1251.size()));
    std::printf("the import takes at most %lld bytes (x%.1f of this file) and %d lines (x%.1f)\n",
                qlonglong(ImportMaxFileBytes), double(ImportMaxFileBytes) / bytes.size(), ImportMaxFileLines,
                double(ImportMaxFileLines) / lineCount);

    // What each run made of the file, checked once every figure is out: the
    // copies of 50,000 rows would churn the heap that the next run meets.
    // What sqlite3 made of the file in the run's mode is what the run must make.
    enum Expected { Mode0, Mode1, Mode2, AsFilled };
    struct Made {
        QString what;
        QString path;
        Expected expected;
    };
    std::vector<Made> made;
    QString references[3];
    const auto fillFull = [](const QString& path) {
        testsupport::DbConnection c(path);
        testsupport::OperatorData full;
        full.subscribers = full.keys = 25000;
        return testsupport::fillOperatorDatabase(c.db(), full);
    };

    // sqlite3: the median of three runs on fresh files, empty and full.
    const auto sqliteMedian = [&](bool full, const char* name) {
        std::vector<double> times;
        QString outcome;
        for (int round = 0; round < 3; ++round) {
            const QString target = fixture.newDatabase(QString("sqlite%1%2.zorvik").arg(full).arg(round));
            if (full)
                checks.sameText(QString("%1, round %2: the full database filled").arg(name).arg(round + 1),
                                fillFull(target), QString());
            const QString what = QString("%1, round %2").arg(name).arg(round + 1);
            times.push_back(sqliteImport(checks, what, target, dataFile, fixture.path("import.sql"), 0, full));
            outcome = counts(target);
            checks.verify(times.back() >= 0, what + ": sqlite3 ran");
            if (references[0].isEmpty())
                references[0] = target;
            else
                made.push_back({what, target, Mode0});
        }
        row(Width, name, median(times), QString("(%1); %2").arg(rounds(times), outcome));
        return median(times);
    };
    const double sqlite = sqliteMedian(false, "sqlite3 .import + INSERT ... SELECT, empty database");
    const double sqliteFull = sqliteMedian(true, "sqlite3, the same after DELETE FROM subscriber (full)");
    for (int mode = 1; mode <= 2; ++mode) {
        references[mode] = fixture.newDatabase(QString("sqlite-mode%1.zorvik").arg(mode));
        const QString what = QString("sqlite3 ran for mode %1").arg(mode);
        checks.verify(sqliteImport(checks, what, references[mode], dataFile, fixture.path("import.sql"), mode) >= 0,
                      what);
    }

    struct Preview {
        const char* name;
        QString file;
        const QByteArray& bytes;
        bool windows1251;
        int rounds;
    };
    const Preview previews[] = {
        {"preview, UTF-8: read, decode, split, mark, fill the table", dataFile, bytes, false, 3},
        {"preview, windows-1251, CR LF: the same", file1251, bytes1251, true, 3},
    };
    for (const Preview& p : previews) {
        Session s;
        bool opened = false;
        if (!bounded(checks, QString("%1: the window opened").arg(p.name), StepSeconds, [&] {
                opened = s.open(fixture.newDatabase("preview.zorvik"), 0, p.windows1251 ? "windows-1251" : "UTF-8");
            }))
            return checks.finish();
        if (!opened)
            return 1;
        auto* table = s.dialog->findChild<QTableWidget*>("tableData");
        for (int round = 0; round < p.rounds; ++round) {
            double load = 0;
            if (!bounded(checks, QString("%1, round %2").arg(p.name).arg(round + 1), StepSeconds, [&] {
                    load = timed([&] {
                        s.dialog->loadFile(p.file);
                        QCoreApplication::processEvents();
                    });
                }))
                return checks.finish();
            row(Width, p.name, load, QString("%1 rows x %2 columns").arg(table->rowCount()).arg(table->columnCount()));
            samePreview(checks, QString("%1, round %2").arg(p.name).arg(round + 1), table, p.bytes, p.windows1251);
        }
        if (p.windows1251)
            continue;
        double rebuild = 0;
        if (!bounded(checks, "preview: rebuild", StepSeconds, [&] {
                rebuild = timed([&] {
                    s.dialog->findChild<QPushButton*>("pbRefresh")->click();
                    QCoreApplication::processEvents();
                });
            }))
            return checks.finish();
        row(Width, "preview: rebuild (Обновить)", rebuild);
        samePreview(checks, "preview, rebuilt", table, bytes, false);
    }

    struct Run {
        const char* name;
        int mode;
        bool full;
        bool windows1251;
    };
    const Run runs[] = {
        {"import, mode 0 (subscriber column), empty database", 0, false, false},
        {"import, mode 0, the windows-1251 file (CR LF)", 0, false, true},
        {"import, mode 1 (new subscribers), empty database", 1, false, false},
        {"import, mode 2 (one subscriber), empty database", 2, false, false},
        {"import, mode 0, clearing a full database first", 0, true, false},
        {"import, mode 1, 25,000 taken: the limit, rolled back", 1, true, false},
    };
    // Three rounds each on a fresh file; the median counts (the machine may be shared).
    int serial = 0;
    for (const Run& run : runs) {
        std::vector<double> times;
        QString outcome;
        for (int round = 0; round < 3; ++round) {
            const QString what = QString("%1, round %2").arg(run.name).arg(round + 1);
            const QString path = fixture.newDatabase(QString("import%1.zorvik").arg(++serial));
            if (run.full)
                checks.sameText(what + ": the full database filled", fillFull(path), QString());
            Session s;
            const QString file = run.windows1251 ? file1251 : run.mode == 0 ? dataFile : shortFile;
            bool loaded = false;
            if (!bounded(checks, what + ": the window opened, the file loaded", StepSeconds, [&] {
                    loaded = s.open(path, run.mode, run.windows1251 ? "windows-1251" : "UTF-8")
                             && s.dialog->loadFile(file);
                }))
                return checks.finish();
            if (!loaded)
                return 1;
            s.dialog->findChild<QCheckBox*>("cbClearDB")->setChecked(run.full && run.mode == 0);
            boxes.clear();
            // The wait dialog's exec() and the result box.
            if (!bounded(checks, what, StepSeconds, [&] {
                    times.push_back(timed([&] { s.dialog->findChild<QPushButton*>("pbImport")->click(); }));
                }))
                return checks.finish();
            QString result = boxes.last().text;
            result.replace("\r\n", " ");
            outcome = counts(path) + "; " + result;
            // Mode 1 on a full database must leave it as it was.
            made.push_back({what, path, run.full && run.mode == 1 ? AsFilled : Expected(run.mode)});
        }
        const double base = run.full && run.mode == 0 ? sqliteFull : sqlite;
        row(Width, run.name, median(times),
            QString("x%1 of sqlite3 (%2); %3").arg(median(times) / base, 0, 'f', 2).arg(rounds(times), outcome));
    }

    // The task alone, in this thread, without the wait dialog.
    {
        const QString path = fixture.newDatabase("task.zorvik");
        Session s;
        bool loaded = false;
        if (!bounded(checks, "task alone: the window opened, the file loaded", StepSeconds,
                     [&] { loaded = s.open(path, 0) && s.dialog->loadFile(dataFile); }))
            return checks.finish();
        if (!loaded)
            return 1;
        const TextImportOptions options = s.dialog->importOptions();
        double ms = 0;
        if (!bounded(checks, "task alone", StepSeconds, [&] { ms = timed([&] { s.dialog->importData(options); }); }))
            return checks.finish();
        row(Width, "task alone, mode 0, empty database", ms,
            QString("x%1 of sqlite3; %2").arg(ms / sqlite, 0, 'f', 2).arg(counts(path)));
        made.push_back({"task alone", path, Mode0});
    }

    // sqlite3's own results against the file's lines: a subscriber per number
    // (mode 0), per line (mode 1) or one (mode 2), a key per line that has one.
    Content expected[3];
    for (int mode = 0; mode < 3; ++mode)
        expected[mode] = content(references[mode]);
    {
        QSet<QString> numbers;
        int keyed = 0;
        for (const QString& line : lines) {
            const QStringList fields = line.split(';');
            numbers.insert(fields.at(0));
            keyed += !fields.at(3).isEmpty();
        }
        checks.equal("sqlite3's import, mode 0: subscribers", expected[0].subscribers.size(), numbers.size());
        checks.equal("sqlite3's import, mode 0: keys", expected[0].keys.size(), keyed);
        checks.equal("sqlite3's import, mode 1: subscribers", expected[1].subscribers.size(), lineCount);
        checks.equal("sqlite3's import, mode 1: keys", expected[1].keys.size(), keyed);
        checks.equal("sqlite3's import, mode 2: subscribers", expected[2].subscribers.size(), 1);
    }
    const QString filledFile = fixture.newDatabase("filled.zorvik");
    checks.sameText("the full database filled for comparison", fillFull(filledFile), QString());
    const Content filled = content(filledFile);
    for (const Made& m : made)
        sameContent(checks, m.what, content(m.path), m.expected == AsFilled ? filled : expected[m.expected]);
    return checks.finish();
}
