// Database benchmarks on a full database (25,000 subscribers with a key each,
// made by the generator), side by side with the sqlite3 command-line tool
// reading view_tree from the same file. Prints one line per figure.
//
//   QT_QPA_PLATFORM=offscreen build/tools/bench/db_bench

#include "benchsupport.h"
#include "dbfixture.h"
#include "testsupport.h"
#include "windowprobe.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QSqlQuery>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>

namespace {

using namespace benchsupport;

// Largest gap between ticks of a 10 ms timer in the GUI thread.
class StallMeter : public QObject
{
public:
    StallMeter()
    {
        timer.setInterval(10);
        connect(&timer, &QTimer::timeout, this, [this] {
            const qint64 now = clock.elapsed();
            worst = qMax(worst, now - last);
            last = now;
        });
    }
    void start()
    {
        worst = 0;
        clock.start();
        last = 0;
        timer.start();
    }
    qint64 stop()
    {
        timer.stop();
        return qMax(worst, clock.elapsed() - last);
    }

private:
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 worst = 0;
};

// The sqlite3 tool reading the whole view. It is started with posix_spawn, not
// fork: a fork would leave every page of this process copy-on-write, and the
// tree's next touch of its rows would pay a page fault per page.
double sqliteRead(const QString& path)
{
    return runSqlite3({path, "select * from view_tree"});
}

constexpr int Width = 44;

} // namespace

int main(int argc, char** argv)
{
    testsupport::initTestEnvironment();
    QApplication app(argc, argv);
    testsupport::DbFixture fixture;
    const QString path = fixture.newDatabase("bench.zorvik");
    testsupport::BoxCatcher boxes(QMessageBox::Yes);

    auto* w = new QZorvikWindow;
    w->show();
    if (!w->openDB(path)) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        return 1;
    }
    auto* tree = w->findChild<QTreeWidget*>("treeView");
    auto* found = w->findChild<QTreeWidget*>("treeFind");
    StallMeter stall;

    // The generator, including the clear before it and the reload after it.
    stall.start();
    const double generation = timed([&] { QMetaObject::invokeMethod(w, "on_actionGeneration_triggered"); });
    row(Width, "generator + reload (24,999 + 24,999 rows)", generation, QString("GUI stall max %1 ms").arg(stall.stop()));
    {
        testsupport::DbConnection c(path);
        QSqlQuery q(c.db());
        q.exec("INSERT INTO subscriber (id, apartment, phone) VALUES (24999, '24999', '891600024999')");
        q.exec("INSERT INTO card (id, type, number, subscriber_id) VALUES (25000, 0, '00000000000061A8', 24999)");
    }
    std::printf("file size %lld bytes, boxes shown %d\n", QFile(path).size(), boxes.count());

    for (int round = 0; round < 3; ++round) {
        const double cli = sqliteRead(path);
        stall.start();
        const double refresh = timed([&] { QMetaObject::invokeMethod(w, "refreshData", Q_ARG(bool, false)); });
        const qint64 worst = stall.stop();
        row(Width, "sqlite3 'select * from view_tree'", cli);
        row(Width, "refreshData, sorted by column 0", refresh,
            QString("%1 rows; x%2 of sqlite3; GUI stall max %3 ms; RSS %4 MB, peak %5 MB")
                .arg(tree->topLevelItemCount())
                .arg(refresh / cli, 0, 'f', 2)
                .arg(worst)
                .arg(statusKb("VmRSS:") / 1024)
                .arg(statusKb("VmHWM:") / 1024));
    }
    tree->sortByColumn(3, Qt::AscendingOrder);
    stall.start();
    const double byPhone = timed([&] { QMetaObject::invokeMethod(w, "refreshData", Q_ARG(bool, false)); });
    row(Width, "refreshData, sorted by column 3", byPhone, QString("GUI stall max %1 ms").arg(stall.stop()));
    tree->sortByColumn(0, Qt::AscendingOrder);

    // The worst search: "contains" an empty text lists every row.
    w->findChild<QComboBox*>("cboxTypeFind")->setCurrentIndex(0);
    w->findChild<QComboBox*>("cboxColumn")->setCurrentIndex(0);
    w->findChild<QLineEdit*>("leCondition")->clear();
    QAction* search = w->findChild<QAction*>("actionSearch");
    for (int round = 0; round < 3; ++round) {
        const double ms = timed([&] { search->trigger(); });
        row(Width, "search: contains \"\" in column 0", ms, QString("%1 results").arg(found->topLevelItemCount()));
    }

    // Deleting one subscriber with its key, VACUUM included (the question is answered at once).
    QAction* del = w->findChild<QAction*>("actionDel");
    for (int round = 0; round < 3; ++round) {
        tree->clearSelection();
        tree->setCurrentItem(tree->topLevelItem(100 + round));
        const double ms = timed([&] { del->trigger(); });
        row(Width, "delete one subscriber + VACUUM", ms, QString("%1 rows left").arg(tree->topLevelItemCount()));
    }

    stall.start();
    const double clear = timed([&] { w->clearDB(); });
    row(Width, "clearDB (about 25,000 + 25,000 rows)", clear, QString("GUI stall max %1 ms").arg(stall.stop()));
    row(Width, "close (VACUUM)", timed([&] { w->closeDB(); }));
    delete w;
    return 0;
}
