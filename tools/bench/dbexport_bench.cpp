// The export of an operator's database (24,990 subscribers with gaps, 25,000
// keys in all four formats, Cyrillic extra fields up to 255 characters) to a
// delimited file, side by side with the sqlite3 tool writing view_tree as CSV
// from the same file into the same folder: every column in UTF-8 and in
// windows-1251 (the transcoding an operator's fields cost), the form's four
// columns, and the key column written from the codes. Prints one line per
// figure; the export's target is at most 2 times sqlite3. Every file written is
// compared with the rows of view_tree read with plain SQL (the key texts of the
// codes made by SQL's printf), a windows-1251 file decoded by a table written
// out by hand, and the lines of the edge codes with key texts written out by
// hand.
//
//   QT_QPA_PLATFORM=offscreen build/tools/bench/dbexport_bench [rounds]

#include "benchsupport.h"
#include "dbfixture.h"
#include "edgekeys.h"
#include "exporttasks.h"
#include "qexportfromdb.h"
#include "testsupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

namespace {

using namespace benchsupport;

// sqlite3 -csv 'select * from view_tree' > out.
double sqliteCsv(Checks& checks, const QString& step, const QString& database, const QString& out)
{
    return runSqlite3(checks, step, {"-csv", database, "select * from view_tree"}, QString(), out);
}

constexpr int Width = 60;

// The bound of an export, by its task or through its dialog (about 1.5 s
// each): far from a loaded machine's times.
constexpr int StepSeconds = 120;

// The export's entry "Proxy (Формат EM-Marin)": every key written from its code.
constexpr int EmMarinEntry = 2;

// The lines the export must write: every row of view_tree, a key's line with
// its subscriber's apartment and phone, the chosen columns joined by the
// separator, each ended by CR LF (hence the empty last item). The key column
// holds the stored text, or the text of the code in the entry's format made
// by SQL's printf from the key formats.
QStringList expectedLines(QSqlDatabase& db, const DbExportOptions& options)
{
    QStringList lines;
    if (options.header) {
        QStringList names = {"Абонент", "Квартира", "Телефон", "Ключ"};
        for (int f = 1; f <= 10; ++f)
            names << QString("Доп. поле %1").arg(f);
        QStringList chosen;
        for (int c = 0; c < ExportColumnCount; ++c)
            if (options.columns[c])
                chosen << names.at(c);
        lines << chosen.join(options.separator);
    }
    const char* const keyTexts[] = {
        "v.number",
        "printf('0000%012x', v.slave_id)",
        "printf('%03d,%05d', v.slave_id >> 16, v.slave_id & 65535)",
        "v.slave_id",
        "printf('%010d', v.slave_id)",
    };
    QString sql = QString("SELECT v.master_id, IFNULL(CASE WHEN v.slave_id IS NULL THEN v.apartment ELSE s.apartment END, ''), "
                          "IFNULL(CASE WHEN v.slave_id IS NULL THEN v.phone ELSE s.phone END, ''), "
                          "IFNULL(CASE WHEN v.slave_id IS NULL THEN '' ELSE %1 END, '')")
                      .arg(keyTexts[options.keyText]);
    for (int f = 1; f <= 10; ++f)
        sql += QString(", IFNULL(v.field%1, '')").arg(f);
    sql += " FROM view_tree v LEFT JOIN subscriber s ON v.slave_id IS NOT NULL AND s.id = v.master_id "
           "ORDER BY v.master_id, v.number";
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.exec(sql);
    while (q.next()) {
        QStringList fields;
        for (int c = 0; c < ExportColumnCount; ++c)
            if (options.columns[c])
                fields << q.value(c).toString();
        lines << fields.join(options.separator);
    }
    lines << QString();
    return lines;
}

// A written file's lines, decoded as it was written (windows-1251 through the
// table written out by hand).
QStringList fileLines(const QString& path, const QString& codec)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {QString("(cannot read %1)").arg(path)};
    const QByteArray bytes = f.readAll();
    return (codec == "windows-1251" ? fromWindows1251(bytes) : QString::fromUtf8(bytes)).split("\r\n");
}

// The table written out by hand holds the codes the fixture stores.
constexpr bool edgeKeysAreTheFixtures()
{
    constexpr size_t n = std::size(testsupport::OperatorEdgeCodes);
    if (std::size(edgekeys::edgeKeys) != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (edgekeys::edgeKeys[i].code != testsupport::OperatorEdgeCodes[i])
            return false;
    return true;
}
static_assert(edgeKeysAreTheFixtures(), "edgekeys.h and OperatorEdgeCodes name different codes");

// The lines of the edge codes in a file written from the codes in EM-Marin
// form, against their texts written out by hand: every key of each code (in
// any format, under any subscriber) shows the text, no other key does.
void sameEdgeTexts(Checks& checks, const QString& what, const QStringList& lines, const QString& database)
{
    testsupport::DbConnection c(database);
    for (const edgekeys::EdgeKey& edge : edgekeys::edgeKeys) {
        const QLatin1String text(edge.texts[1]);
        QStringList shown; // the subscribers of the lines that show the text
        for (const QString& line : lines) {
            const QStringList fields = line.split('\t');
            if (fields.size() == 4 && fields.at(3) == text)
                shown << fields.at(0);
        }
        shown.sort();
        QStringList owners =
            c.rows(QString("SELECT subscriber_id FROM card WHERE id = %1 ORDER BY CAST(subscriber_id AS TEXT)").arg(edge.code));
        checks.sameLines(QString("%1: the lines of code 0x%2 show \"%3\"").arg(what).arg(edge.code, 6, 16, QChar('0'))
                             .arg(text),
                         shown, owners);
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchsupport::Arguments arguments(argc, argv,
        "usage: dbexport_bench [rounds]\n"
        "Times the export of an operator's database to a delimited file beside sqlite3 -csv, the median of\n"
        "rounds (default 5).\n");
    const int rounds = arguments.number("rounds", 5, 1, 1000);
    arguments.done();
    Checks checks;

    testsupport::initTestEnvironment();
    QApplication app(argc, argv);

    testsupport::DbFixture fixture;
    const QString path = fixture.newDatabase("bench.zorvik");
    int viewRows = 0;
    {
        testsupport::DbConnection c(path);
        const QString error = testsupport::fillOperatorDatabase(c.db());
        if (!error.isEmpty()) {
            std::fprintf(stderr, "fill: %s\n", qPrintable(error));
            return 1;
        }
        viewRows = c.scalar("SELECT COUNT(*) FROM view_tree").toInt();
        const QString fields = "field1 || field2 || field3 || field4 || field5 || field6 || field7 || field8 || "
                               "field9 || field10";
        std::printf("database: %d subscribers, %d keys, %lld bytes; the extra fields hold %s characters in %s "
                    "bytes of UTF-8\n",
                    c.scalar("SELECT COUNT(*) FROM subscriber").toInt(), c.scalar("SELECT COUNT(*) FROM card").toInt(),
                    QFile(path).size(),
                    qPrintable(c.scalar("SELECT SUM(length(" + fields + ")) FROM view_tree").toString()),
                    qPrintable(c.scalar("SELECT SUM(length(CAST(" + fields + " AS BLOB))) FROM view_tree").toString()));
        checks.equal("rows of view_tree: every subscriber and key", viewRows,
                     c.scalar("SELECT (SELECT COUNT(*) FROM subscriber) + (SELECT COUNT(*) FROM card)").toInt());
    }
    QTemporaryDir out;

    struct Run {
        const char* name;
        DbExportOptions options;
        QStringList lines;
        std::vector<double> ms;
        qint64 bytes = 0;
    };
    DbExportOptions all;
    all.columns.fill(true);
    all.separator = ";";
    all.header = true;
    all.codec = "UTF-8";
    DbExportOptions all1251 = all;
    all1251.codec = "windows-1251";
    DbExportOptions defaults; // the form's defaults: four columns, tab, windows-1251, the stored key texts
    defaults.columns = {true, true, true, true};
    DbExportOptions fromCodes = defaults;
    fromCodes.keyText = EmMarinEntry;
    std::vector<Run> runs;
    runs.push_back({"export task, all 14 columns, header, UTF-8", all, {}, {}});
    runs.push_back({"export task, all 14 columns, header, windows-1251", all1251, {}, {}});
    runs.push_back({"export task, 4 columns, windows-1251", defaults, {}, {}});
    runs.push_back({"export task, 4 columns, keys from codes (EM-Marin)", fromCodes, {}, {}});
    {
        testsupport::DbConnection c(path);
        for (Run& run : runs)
            run.lines = expectedLines(c.db(), run.options);
    }

    std::vector<double> cli, dialogAll;
    qint64 cliBytes = 0;
    QRuntimeError result;
    for (int round = 0; round < rounds; ++round) {
        const QString what = QString("round %1: ").arg(round + 1);
        cli.push_back(sqliteCsv(checks, what + "sqlite3 -csv", path, out.filePath("sqlite3.csv")));
        cliBytes = QFile(out.filePath("sqlite3.csv")).size();
        checks.verify(cli.back() >= 0, what + "sqlite3 -csv ran");
        for (size_t r = 0; r < runs.size(); ++r) {
            Run& run = runs[r];
            const QString target = out.filePath(QString("run%1.csv").arg(r));
            if (!bounded(checks, what + run.name, StepSeconds,
                         [&] { run.ms.push_back(timed([&] { result = exportDatabase(path, target, run.options); })); }))
                return checks.finish();
            run.bytes = QFile(target).size();
            checks.verify(result.code == 0, what + run.name, result.message);
            const QStringList written = fileLines(target, run.options.codec);
            checks.sameLines(what + "file of the " + run.name, written, run.lines);
            if (run.options.keyText == EmMarinEntry && round == 0)
                sameEdgeTexts(checks, run.name, written, path);
        }
    }
    std::printf("task result: %s\n", qPrintable(QString(result.message).replace("\r\n", " ")));

    // The whole run as the operator starts it: the dialog with every column in
    // its default encoding, its task on the pool with a progress signal per
    // line to the wait dialog, the result box.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE");
        db.setDatabaseName(path);
        db.open();
        QExportFromDB dialog(nullptr, &db);
        dialog.show();
        for (QCheckBox* box : dialog.findChildren<QCheckBox*>())
            box->setChecked(true); // every column and the header
        dialog.findChild<QComboBox*>("cboxSeparator")->setCurrentIndex(1);
        testsupport::BoxCatcher boxes;
        testsupport::DialogCatcher dialogs;
        for (int round = 0; round < rounds; ++round) {
            const QString target = out.filePath(QString("dialog%1.csv").arg(round)); // no overwrite question
            // From the file dialog's acceptance to the end of the run (the
            // catcher answers the result box at once).
            QElapsedTimer t;
            dialogs.onNext<QFileDialog>([target, &t](QFileDialog* d) {
                d->selectFile(target);
                t.start();
                static_cast<QDialog*>(d)->accept();
            });
            const QString what = QString("round %1: ").arg(round + 1);
            if (!bounded(checks, what + "the export dialog", StepSeconds,
                         [&] { dialog.findChild<QPushButton*>("pbExport")->click(); }))
                return checks.finish();
            dialogAll.push_back(t.nsecsElapsed() / 1e6);
            checks.verify(boxes.last().icon == QMessageBox::Information, what + "export dialog's success box",
                          QString(boxes.last().text).replace("\r\n", " "));
            checks.sameLines(what + "file of the export dialog", fileLines(target, "windows-1251"), runs[1].lines);
        }
        db.close();
    }

    const double sqlite = median(cli);
    row(Width, "sqlite3 -csv 'select * from view_tree'", sqlite, QString("%1 bytes").arg(cliBytes));
    for (const Run& run : runs)
        row(Width, run.name, median(run.ms),
            QString("%1 bytes; x%2 of sqlite3").arg(run.bytes).arg(median(run.ms) / sqlite, 0, 'f', 2));
    row(Width, "export dialog, all columns, windows-1251, to the result box", median(dialogAll),
        QString("x%1 of sqlite3").arg(median(dialogAll) / sqlite, 0, 'f', 2));
    std::printf("medians of %d rounds\n", rounds);
    return checks.finish();
}
