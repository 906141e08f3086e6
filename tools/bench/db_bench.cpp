// Database benchmarks: the program's generator, then an operator's database
// (24,990 subscribers with gaps, 25,000 keys in all four formats, Cyrillic
// extra fields up to 255 characters, the settings row with Cyrillic captions),
// side by side with the sqlite3 command-line tool reading view_tree from the
// same file. Prints one line per figure. What the tree and the searches show
// (every row; a Cyrillic text in mixed case inside a field; a key text's start
// in the other letter case), before and after each delete, and what the
// generator, the deletes and the clear leave in the file, are checked against
// the tables read with plain SQL (the case-blind matches written as GLOB
// classes by hand).
//
//   QT_QPA_PLATFORM=offscreen build/tools/bench/db_bench

#include "benchsupport.h"
#include "dbfixture.h"
#include "mytreewidgetitem.h"
#include "testsupport.h"
#include "windowprobe.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QSet>
#include <QSqlQuery>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <algorithm>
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
double sqliteRead(Checks& checks, const QString& step, const QString& path)
{
    return runSqlite3(checks, step, {path, "select * from view_tree"});
}

constexpr int Width = 50;

// The bound of each step below (the generator takes about 4 s, a tree load
// about 2 s, the rest less than one): far from a loaded machine's times. The
// message boxes are answered by the catcher; a step that does not end in time
// ends the benchmark.
constexpr int StepSeconds = 120;

// The number of subscribers and of keys in the file, on a connection of its own.
QPair<int, int> fileCounts(const QString& path)
{
    testsupport::DbConnection c(path);
    return {c.scalar("SELECT COUNT(*) FROM subscriber").toInt(), c.scalar("SELECT COUNT(*) FROM card").toInt()};
}

int keyRows(const QTreeWidget* tree)
{
    int keys = 0;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        keys += tree->topLevelItem(i)->childCount();
    return keys;
}

// The tree holds the file's subscribers and keys.
void checkCounts(Checks& checks, const QString& what, const QString& path, const QTreeWidget* tree)
{
    const QPair<int, int> counts = fileCounts(path);
    checks.equal(what + ": subscriber rows", tree->topLevelItemCount(), counts.first);
    checks.equal(what + ": key rows", keyRows(tree), counts.second);
}

// Every row of the tree as it shows it, in order, against the tables:
// subscribers by number, each followed by its keys by their text, a key with
// its subscriber's apartment and phone. Row by row, so that the later figures
// meet no heap that a copy of 50,000 rows has churned.
void sameRows(Checks& checks, const QString& what, const QTreeWidget* tree, const QString& path)
{
    int top = 0, key = -1; // key -1: the subscriber's own row
    const auto shown = [&](QString* line) {
        while (top < tree->topLevelItemCount() && key >= tree->topLevelItem(top)->childCount()) {
            ++top;
            key = -1;
        }
        if (top == tree->topLevelItemCount())
            return false;
        const QTreeWidgetItem* s = tree->topLevelItem(top);
        *line = testsupport::rowTexts(key < 0 ? s : s->child(key)).join('|');
        ++key;
        return true;
    };
    QString fields;
    for (int f = 1; f <= 10; ++f)
        fields += QString(" || '|' || IFNULL(%2.field%1, '')").arg(f);
    testsupport::DbConnection c(path);
    QSqlQuery rows(c.db());
    rows.setForwardOnly(true);
    rows.exec(QString("SELECT line FROM ("
                      "SELECT s.id AS owner, 0 AS key, '' AS number, "
                      "  s.id || '||' || IFNULL(s.apartment, '') || '|' || s.phone %1 AS line FROM subscriber s "
                      "UNION ALL SELECT c.subscriber_id, 1, c.number, "
                      "  '|' || c.number || '|' || IFNULL(s.apartment, '') || '|' || s.phone %2 "
                      "  FROM card c JOIN subscriber s ON s.id = c.subscriber_id"
                      ") ORDER BY owner, key, number")
                  .arg(fields.arg("s"), fields.arg("c")));
    const auto stored = [&](QString* line) {
        if (!rows.next())
            return false;
        *line = rows.value(0).toString();
        return true;
    };
    checks.sameLines(what, shown, stored);
}

// What a search must find, in plain SQL: which subscriber and key rows
// match, and the searched column's text of each.
struct Expected {
    QString subscriberMatch; // a condition on subscriber s
    QString subscriberText;  // the searched column's text of s
    QString keyMatch;        // a condition on card c
    QString keyText;         // the searched column's text of c
};

// The results of a search against the tables: the subscriber and key of the
// row each result leads to, which must be a row of the tree, then the
// subscriber, key and matched cell the result shows. Sorted: their order is
// the sort of the results list, the rows are what is compared.
void sameResults(Checks& checks, const QString& what, QTreeWidget* found, QTreeWidget* tree, const QString& path,
                 const Expected& expected)
{
    QSet<const QTreeWidgetItem*> rows;
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        rows.insert(*it);
    QStringList shown;
    shown.reserve(found->topLevelItemCount());
    for (int i = 0; i < found->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* result = found->topLevelItem(i);
        const auto* row = static_cast<const QTreeWidgetItem*>(result->data(0, Qt::UserRole).value<void*>());
        QString leads = QStringLiteral("(no row of the tree)");
        if (rows.contains(row)) {
            const QTreeWidgetItem* subscriber = row->parent() ? row->parent() : row;
            leads = subscriber->text(ColumnSubscriber) + '|' + row->text(ColumnKey);
        }
        shown << leads + " -> " + testsupport::rowTexts(result).join('|');
    }
    rows = {};
    std::sort(shown.begin(), shown.end());
    testsupport::DbConnection c(path);
    checks.sameLines(what, shown,
                     c.rows(QString("SELECT line FROM ("
                                    "SELECT s.id || '| -> ' || s.id || '||' || %1 AS line FROM subscriber s WHERE %2 "
                                    "UNION ALL SELECT c.subscriber_id || '|' || c.number || ' -> ' || c.subscriber_id "
                                    "  || '|' || c.number || '|' || %3 FROM card c WHERE %4"
                                    ") ORDER BY line")
                                .arg(expected.subscriberText, expected.subscriberMatch, expected.keyText,
                                     expected.keyMatch)));
}

// Every row: "contains" an empty text in column 0 (a key row's column 0 is empty).
const Expected EveryRow{"1", "s.id", "1", "''"};

} // namespace

int main(int argc, char** argv)
{
    benchsupport::Arguments arguments(argc, argv,
        "usage: db_bench\n"
        "Times the tree load, search, delete, clear and the generator on a full database.\n");
    arguments.done();
    Checks checks;

    testsupport::initTestEnvironment();
    QApplication app(argc, argv);
    testsupport::DbFixture fixture;
    const QString path = fixture.newDatabase("bench.zorvik");
    testsupport::BoxCatcher boxes(QMessageBox::Yes);

    auto* w = new QZorvikWindow;
    w->show();
    bool opened = false;
    if (!bounded(checks, "open the empty database", StepSeconds, [&] { opened = w->openDB(path); }))
        return checks.finish();
    if (!opened) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        return 1;
    }
    auto* tree = w->findChild<QTreeWidget*>("treeView");
    auto* found = w->findChild<QTreeWidget*>("treeFind");
    StallMeter stall;

    // The generator, including the clear before it and the reload after it.
    stall.start();
    double generation = 0;
    if (!bounded(checks, "generator + reload", StepSeconds, [&] {
            generation = timed([&] { QMetaObject::invokeMethod(w, "on_actionGeneration_triggered"); });
        }))
        return checks.finish();
    row(Width, "generator + reload (24,999 + 24,999 rows)", generation, QString("GUI stall max %1 ms").arg(stall.stop()));
    {
        const QPair<int, int> generated = fileCounts(path);
        checks.equal("generator: subscribers in the file", generated.first, 24999);
        checks.equal("generator: keys in the file", generated.second, 24999);
    }
    checkCounts(checks, "generator", path, tree);
    // The rest runs on an operator's database in the same file.
    {
        testsupport::DbConnection c(path);
        QString error = c.exec("DELETE FROM subscriber");
        if (error.isEmpty())
            error = testsupport::fillOperatorDatabase(c.db());
        if (error.isEmpty())
            error = testsupport::setOperatorSettings(c.db());
        if (!error.isEmpty()) {
            std::fprintf(stderr, "fill: %s\n", qPrintable(error));
            return 1;
        }
    }
    if (!bounded(checks, "open the operator's database", StepSeconds, [&] { opened = w->openDB(path); }))
        return checks.finish();
    if (!opened) {
        std::fprintf(stderr, "cannot open %s again\n", qPrintable(path));
        return 1;
    }
    {
        const QPair<int, int> counts = fileCounts(path);
        std::printf("an operator's database: %d subscribers, %d keys; file size %lld bytes, boxes shown %d\n",
                    counts.first, counts.second, QFile(path).size(), boxes.count());
    }
    // The only box: the question before the clear.
    checks.equal("generator: boxes other than questions",
                 std::count_if(boxes.boxes().begin(), boxes.boxes().end(),
                               [](const testsupport::BoxCatcher::Box& b) { return b.icon != QMessageBox::Question; }),
                 0);

    for (int round = 0; round < 3; ++round) {
        const QString what = QString("refreshData, round %1").arg(round + 1);
        const double cli = sqliteRead(checks, what + ": sqlite3 'select * from view_tree'", path);
        stall.start();
        double refresh = 0;
        if (!bounded(checks, what, StepSeconds, [&] {
                refresh = timed([&] { QMetaObject::invokeMethod(w, "refreshData", Q_ARG(bool, false)); });
            }))
            return checks.finish();
        const qint64 worst = stall.stop();
        row(Width, "sqlite3 'select * from view_tree'", cli);
        row(Width, "refreshData, sorted by column 0", refresh,
            QString("%1 rows; x%2 of sqlite3; GUI stall max %3 ms; RSS %4 MB, peak %5 MB")
                .arg(tree->topLevelItemCount())
                .arg(refresh / cli, 0, 'f', 2)
                .arg(worst)
                .arg(statusKb("VmRSS:") / 1024)
                .arg(statusKb("VmHWM:") / 1024));
        checkCounts(checks, what, path, tree);
    }
    // Row by row, once the memory figures are out.
    sameRows(checks, "refreshData: the tree's rows", tree, path);
    tree->sortByColumn(3, Qt::AscendingOrder);
    stall.start();
    double byPhone = 0;
    if (!bounded(checks, "refreshData, sorted by column 3", StepSeconds, [&] {
            byPhone = timed([&] { QMetaObject::invokeMethod(w, "refreshData", Q_ARG(bool, false)); });
        }))
        return checks.finish();
    row(Width, "refreshData, sorted by column 3", byPhone, QString("GUI stall max %1 ms").arg(stall.stop()));
    {
        QStringList phones;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            phones << tree->topLevelItem(i)->text(ColumnPhone);
        testsupport::DbConnection c(path);
        checks.sameLines("refreshData, sorted by column 3: the phones in order", phones,
                         c.rows("SELECT phone FROM subscriber ORDER BY lower(phone)"));
    }
    checkCounts(checks, "refreshData, sorted by column 3", path, tree);
    tree->sortByColumn(0, Qt::AscendingOrder);

    // The worst search: "contains" an empty text lists every row.
    w->findChild<QComboBox*>("cboxTypeFind")->setCurrentIndex(0);
    w->findChild<QComboBox*>("cboxColumn")->setCurrentIndex(0);
    w->findChild<QLineEdit*>("leCondition")->clear();
    QAction* search = w->findChild<QAction*>("actionSearch");
    for (int round = 0; round < 3; ++round) {
        double ms = 0;
        if (!bounded(checks, QString("search, round %1").arg(round + 1), StepSeconds,
                     [&] { ms = timed([&] { search->trigger(); }); }))
            return checks.finish();
        row(Width, "search: contains \"\" in column 0", ms, QString("%1 results").arg(found->topLevelItemCount()));
        const QPair<int, int> counts = fileCounts(path);
        checks.equal(QString("search, round %1: results").arg(round + 1), found->topLevelItemCount(),
                     counts.first + counts.second);
    }
    sameResults(checks, "search: the results' rows", found, tree, path, EveryRow);

    // An operator's searches: a name in mixed case inside the first extra
    // field, a key text's start in lower case. The column is chosen by its
    // caption from the settings row.
    struct Search {
        const char* name;
        int mode; // of cboxTypeFind
        QString caption;
        QString text;
        Expected expected;
    };
    const Search searches[] = {
        {"search: contains \"иВаН\" in extra field 1", 0, testsupport::operatorFieldNames().at(0),
         QStringLiteral("иВаН"),
         {"s.field1 GLOB '*[иИ][вВ][аА][нН]*'", "s.field1", "c.field1 GLOB '*[иИ][вВ][аА][нН]*'", "c.field1"}},
        {"search: starts with \"0000000000fe\" in column 1", 1, QStringLiteral("Ключ"),
         QStringLiteral("0000000000fe"), {"0", "''", "c.number GLOB '0000000000[fF][eE]*'", "c.number"}},
    };
    for (const Search& find : searches) {
        auto* columns = w->findChild<QComboBox*>("cboxColumn");
        w->findChild<QComboBox*>("cboxTypeFind")->setCurrentIndex(find.mode);
        columns->setCurrentIndex(columns->findText(find.caption));
        checks.sameText(QString("%1: the column chosen").arg(find.name), columns->currentText(), find.caption);
        w->findChild<QLineEdit*>("leCondition")->setText(find.text);
        for (int round = 0; round < 3; ++round) {
            double ms = 0;
            if (!bounded(checks, QString("%1, round %2").arg(find.name).arg(round + 1), StepSeconds,
                         [&] { ms = timed([&] { search->trigger(); }); }))
                return checks.finish();
            row(Width, find.name, ms, QString("%1 results").arg(found->topLevelItemCount()));
        }
        sameResults(checks, QString("%1: the results' rows").arg(find.name), found, tree, path, find.expected);
    }
    // The deletes below check that every row's result goes with its row.
    w->findChild<QComboBox*>("cboxTypeFind")->setCurrentIndex(0);
    w->findChild<QComboBox*>("cboxColumn")->setCurrentIndex(0);
    w->findChild<QLineEdit*>("leCondition")->clear();
    if (!bounded(checks, "search for the deletes", StepSeconds, [&] { search->trigger(); }))
        return checks.finish();

    // Deleting one subscriber with its key, VACUUM included (the question is answered at once).
    QAction* del = w->findChild<QAction*>("actionDel");
    for (int round = 0; round < 3; ++round) {
        tree->clearSelection();
        tree->setCurrentItem(tree->topLevelItem(100 + round));
        const int id = tree->currentItem()->data(ColumnSubscriber, Qt::UserRole).toInt();
        const QString what = QString("delete, round %1").arg(round + 1);
        double ms = 0;
        if (!bounded(checks, what, StepSeconds, [&] { ms = timed([&] { del->trigger(); }); }))
            return checks.finish();
        row(Width, "delete one subscriber + VACUUM", ms, QString("%1 rows left").arg(tree->topLevelItemCount()));
        {
            testsupport::DbConnection c(path);
            checks.equal(what + ": the subscriber and its keys in the file",
                         c.scalar(QString("SELECT (SELECT COUNT(*) FROM subscriber WHERE id = %1) + "
                                          "(SELECT COUNT(*) FROM card WHERE subscriber_id = %1)").arg(id)).toInt(),
                         0);
        }
        checkCounts(checks, what, path, tree);
        const QPair<int, int> counts = fileCounts(path);
        checks.equal(what + ": search results left", found->topLevelItemCount(), counts.first + counts.second);
        sameRows(checks, what + ": the tree's rows", tree, path);
        sameResults(checks, what + ": the search results' rows", found, tree, path, EveryRow);
    }

    stall.start();
    double clear = 0;
    if (!bounded(checks, "clearDB", StepSeconds, [&] { clear = timed([&] { w->clearDB(); }); }))
        return checks.finish();
    row(Width, "clearDB (about 25,000 + 25,000 rows)", clear, QString("GUI stall max %1 ms").arg(stall.stop()));
    checks.verify(fileCounts(path) == qMakePair(0, 0), "clearDB: the file is empty");
    checks.equal("clearDB: rows in the tree", tree->topLevelItemCount(), 0);
    checks.equal("clearDB: search results", found->topLevelItemCount(), 0);
    double close = 0;
    if (!bounded(checks, "close", StepSeconds, [&] { close = timed([&] { w->closeDB(); }); }))
        return checks.finish();
    row(Width, "close (VACUUM)", close);
    {
        testsupport::DbConnection c(path);
        checks.sameText("close: the file's integrity", c.scalar("PRAGMA integrity_check").toString(), "ok");
    }
    delete w;
    return checks.finish();
}
