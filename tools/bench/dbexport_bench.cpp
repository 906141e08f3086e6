// The export of a full database (25,000 subscribers with a key each, ten extra
// fields filled) to a delimited file, side by side with the sqlite3 tool
// writing view_tree as CSV from the same file into the same folder. Prints one
// line per figure; the export's target is at most 2 times sqlite3.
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
#include <QTemporaryDir>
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

} // namespace

int main(int argc, char** argv)
{
    testsupport::initTestEnvironment();
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;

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

    std::vector<double> cli, taskAll, taskDefault, dialogAll;
    qint64 cliBytes = 0, allBytes = 0, defaultBytes = 0;
    QString message;
    for (int round = 0; round < rounds; ++round) {
        cli.push_back(sqliteCsv(path, out.filePath("sqlite3.csv")));
        cliBytes = QFile(out.filePath("sqlite3.csv")).size();
        taskAll.push_back(timed([&] { message = exportDatabase(path, out.filePath("all.csv"), all).message; }));
        allBytes = QFile(out.filePath("all.csv")).size();
        taskDefault.push_back(timed([&] { exportDatabase(path, out.filePath("default.csv"), defaults); }));
        defaultBytes = QFile(out.filePath("default.csv")).size();
    }
    std::printf("task result: %s\n", qPrintable(QString(message).replace("\r\n", " ")));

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
            if (boxes.last().icon != QMessageBox::Information)
                std::printf("dialog: %s\n", qPrintable(boxes.last().text));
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
    return 0;
}
