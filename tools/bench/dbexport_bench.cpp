// The export of a full database (25,000 subscribers with a key each, ten extra
// fields filled) to a delimited file, side by side with the sqlite3 tool
// writing view_tree as CSV from the same file into the same folder. Prints one
// line per figure; the export's target is at most 2 times sqlite3. Every file
// written is compared with the rows of view_tree read with plain SQL.
//
//   QT_QPA_PLATFORM=offscreen build/tools/bench/dbexport_bench [rounds]

#include "benchsupport.h"
#include "dbfixture.h"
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
#include <QTextCodec>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using namespace benchsupport;

// sqlite3 -csv 'select * from view_tree' > out.
double sqliteCsv(const QString& database, const QString& out)
{
    return runSqlite3({"-csv", database, "select * from view_tree"}, QString(), out);
}

constexpr int Width = 48;

// The lines the export must write: every row of view_tree, a key's line with
// its subscriber's apartment and phone, the chosen columns joined by the
// separator, each ended by CR LF (hence the empty last item).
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
    QString sql = "SELECT v.master_id, IFNULL(CASE WHEN v.slave_id IS NULL THEN v.apartment ELSE s.apartment END, ''), "
                  "IFNULL(CASE WHEN v.slave_id IS NULL THEN v.phone ELSE s.phone END, ''), "
                  "IFNULL(CASE WHEN v.slave_id IS NULL THEN '' ELSE v.number END, '')";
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

// A written file's lines, decoded with the codec it was written in.
QStringList fileLines(const QString& path, const QString& codec)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {QString("(cannot read %1)").arg(path)};
    return QTextCodec::codecForName(codec.toLatin1())->toUnicode(f.readAll()).split("\r\n");
}

} // namespace

int main(int argc, char** argv)
{
    benchsupport::Arguments arguments(argc, argv,
        "usage: dbexport_bench [rounds]\n"
        "Times the export of a full database to a delimited file beside sqlite3 -csv, the median of\n"
        "rounds (default 5).\n");
    const int rounds = arguments.number("rounds", 5, 1, 1000);
    arguments.done();
    Checks checks;

    testsupport::initTestEnvironment();
    QApplication app(argc, argv);

    testsupport::DbFixture fixture;
    const QString path = fixture.newDatabase("bench.zorvik");
    {
        testsupport::DbConnection c(path);
        const QString error = testsupport::fillDatabase(c.db(), 25000);
        if (!error.isEmpty()) {
            std::fprintf(stderr, "fill: %s\n", qPrintable(error));
            return 1;
        }
    }
    std::printf("database: 25,000 subscribers, 25,000 keys, %lld bytes\n", QFile(path).size());
    QTemporaryDir out;

    DbExportOptions all;
    all.columns.fill(true);
    all.separator = ";";
    all.header = true;
    all.codec = "UTF-8";
    DbExportOptions defaults; // the form's defaults: four columns, tab, windows-1251
    defaults.columns = {true, true, true, true};

    QStringList allLines, defaultLines;
    int viewRows = 0;
    {
        testsupport::DbConnection c(path);
        allLines = expectedLines(c.db(), all);
        defaultLines = expectedLines(c.db(), defaults);
        viewRows = c.scalar("SELECT COUNT(*) FROM view_tree").toInt();
    }
    checks.equal("rows of view_tree", viewRows, 50000);

    std::vector<double> cli, taskAll, taskDefault, dialogAll;
    qint64 cliBytes = 0, allBytes = 0, defaultBytes = 0;
    QRuntimeError allResult, defaultResult;
    for (int round = 0; round < rounds; ++round) {
        const QString what = QString("round %1: ").arg(round + 1);
        cli.push_back(sqliteCsv(path, out.filePath("sqlite3.csv")));
        cliBytes = QFile(out.filePath("sqlite3.csv")).size();
        checks.verify(cli.back() >= 0, what + "sqlite3 -csv ran");
        {
            QFile csv(out.filePath("sqlite3.csv"));
            checks.equal(what + "lines of sqlite3 -csv", csv.open(QIODevice::ReadOnly) ? csv.readAll().count('\n') : -1,
                         viewRows);
        }
        taskAll.push_back(timed([&] { allResult = exportDatabase(path, out.filePath("all.csv"), all); }));
        allBytes = QFile(out.filePath("all.csv")).size();
        checks.verify(allResult.code == 0, what + "export task, all columns", allResult.message);
        checks.sameLines(what + "file of the export task, all columns", fileLines(out.filePath("all.csv"), all.codec),
                         allLines);
        taskDefault.push_back(
            timed([&] { defaultResult = exportDatabase(path, out.filePath("default.csv"), defaults); }));
        defaultBytes = QFile(out.filePath("default.csv")).size();
        checks.verify(defaultResult.code == 0, what + "export task, 4 columns", defaultResult.message);
        checks.sameLines(what + "file of the export task, 4 columns",
                         fileLines(out.filePath("default.csv"), defaults.codec), defaultLines);
    }
    std::printf("task result: %s\n", qPrintable(QString(allResult.message).replace("\r\n", " ")));

    // The whole run as the operator starts it: the dialog, its task on the pool
    // with a progress signal per line to the wait dialog, the result box.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE");
        db.setDatabaseName(path);
        db.open();
        QExportFromDB dialog(nullptr, &db);
        dialog.show();
        for (QCheckBox* box : dialog.findChildren<QCheckBox*>())
            box->setChecked(true); // every column and the header
        dialog.findChild<QComboBox*>("cboxSeparator")->setCurrentIndex(1);
        dialog.findChild<QComboBox*>("cboxCodecs")->setCurrentText("UTF-8");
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
            dialog.findChild<QPushButton*>("pbExport")->click();
            dialogAll.push_back(t.nsecsElapsed() / 1e6);
            const QString what = QString("round %1: ").arg(round + 1);
            checks.verify(boxes.last().icon == QMessageBox::Information, what + "export dialog's success box",
                          QString(boxes.last().text).replace("\r\n", " "));
            checks.sameLines(what + "file of the export dialog", fileLines(target, "UTF-8"), allLines);
        }
        db.close();
    }

    const double sqlite = median(cli);
    row(Width, "sqlite3 -csv 'select * from view_tree'", sqlite, QString("%1 bytes").arg(cliBytes));
    row(Width, "export task, all 14 columns, header, UTF-8", median(taskAll),
        QString("%1 bytes; x%2 of sqlite3").arg(allBytes).arg(median(taskAll) / sqlite, 0, 'f', 2));
    row(Width, "export task, 4 columns, windows-1251", median(taskDefault),
        QString("%1 bytes; x%2 of sqlite3").arg(defaultBytes).arg(median(taskDefault) / sqlite, 0, 'f', 2));
    row(Width, "export dialog, all columns, to the result box", median(dialogAll),
        QString("x%1 of sqlite3").arg(median(dialogAll) / sqlite, 0, 'f', 2));
    std::printf("medians of %d rounds\n", rounds);
    return checks.finish();
}
