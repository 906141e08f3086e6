// Database benchmarks on a full database (25,000 subscribers with a key each,
// made by the generator), side by side with the sqlite3 command-line tool
// reading view_tree from the same file. Prints one line per figure.
//
//   QT_QPA_PLATFORM=offscreen build/tools/bench/db_bench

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
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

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

// The sqlite3 tool reading the whole view. It is started with posix_spawn, not
// fork: a fork would leave every page of this process copy-on-write, and the
// tree's next touch of its rows would pay a page fault per page.
double sqliteRead(const QString& path)
{
    const QByteArray file = QFile::encodeName(path);
    char arg0[] = "sqlite3";
    char query[] = "select * from view_tree";
    char* argv[] = {arg0, const_cast<char*>(file.constData()), query, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    QElapsedTimer t;
    t.start();
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return t.nsecsElapsed() / 1e6;
}

template <typename F>
double timed(F&& f)
{
    QElapsedTimer t;
    t.start();
    f();
    return t.nsecsElapsed() / 1e6;
}

void row(const char* what, double ms, const QString& extra = QString())
{
    std::printf("%-44s %9.1f ms  %s\n", what, ms, qPrintable(extra));
    std::fflush(stdout);
}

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
    row("generator + reload (24,999 + 24,999 rows)", generation, QString("GUI stall max %1 ms").arg(stall.stop()));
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
        row("sqlite3 'select * from view_tree'", cli);
        row("refreshData, sorted by column 0", refresh,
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
    row("refreshData, sorted by column 3", byPhone, QString("GUI stall max %1 ms").arg(stall.stop()));
    tree->sortByColumn(0, Qt::AscendingOrder);

    // The worst search: "contains" an empty text lists every row.
    w->findChild<QComboBox*>("cboxTypeFind")->setCurrentIndex(0);
    w->findChild<QComboBox*>("cboxColumn")->setCurrentIndex(0);
    w->findChild<QLineEdit*>("leCondition")->clear();
    QAction* search = w->findChild<QAction*>("actionSearch");
    for (int round = 0; round < 3; ++round) {
        const double ms = timed([&] { search->trigger(); });
        row("search: contains \"\" in column 0", ms, QString("%1 results").arg(found->topLevelItemCount()));
    }

    // Deleting one subscriber with its key, VACUUM included (the question is answered at once).
    QAction* del = w->findChild<QAction*>("actionDel");
    for (int round = 0; round < 3; ++round) {
        tree->clearSelection();
        tree->setCurrentItem(tree->topLevelItem(100 + round));
        const double ms = timed([&] { del->trigger(); });
        row("delete one subscriber + VACUUM", ms, QString("%1 rows left").arg(tree->topLevelItemCount()));
    }

    stall.start();
    const double clear = timed([&] { w->clearDB(); });
    row("clearDB (about 25,000 + 25,000 rows)", clear, QString("GUI stall max %1 ms").arg(stall.stop()));
    row("close (VACUUM)", timed([&] { w->closeDB(); }));
    delete w;
    return 0;
}
