// The record dialogs against a loaded tree: opening and showing the key
// dialog (its subscriber list holds every subscriber), and saving a
// subscriber and a key with the tree update in place; the database and the
// tree are checked afterwards. Every message box is recorded and answered, so
// that a save that fails ends the run with its verdict.
//   records_bench [subscribers] [rounds]
#include "benchsupport.h"
#include "dbfixture.h"
#include "emulatedreaderlayer.h"
#include "mytreewidgetitem.h"
#include "qcard.h"
#include "qgetcard.h"
#include "qpoolusb.h"
#include "qsubscriber.h"
#include "qzorvikwindow.h"
#include "testsupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>
#include <QTreeWidget>

#include <ctime>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// A desk-reader read that gets no key: GUI-thread CPU while it waits, and the
// time from "Стоп" until the read task has ended.
void readerWait(benchsupport::Checks& checks)
{
    auto layer = std::make_shared<EmulatedReaderLayer>();
    layer->setDevices({{"EA68", "41234", true}});
    setReaderLayerFactory([layer] { return layer; });
    createUsbPool(nullptr);
    QGetCard dialog(nullptr, nullptr, 0);
    dialog.findChild<QAbstractButton*>("rbReader")->click();
    QAbstractButton* start = dialog.findChild<QAbstractButton*>("pbStart");
    double cpuStart = 0, cpu = 0;
    QElapsedTimer wall, stop;
    QTimer::singleShot(0, [&] { cpuStart = threadCpuMs(); wall.start(); });
    QTimer::singleShot(2000, [&] {
        cpu = threadCpuMs() - cpuStart;
        std::printf("reader wait: GUI thread CPU %.1f ms in %.0f ms (%.1f %%)\n", cpu, double(wall.elapsed()),
                    100.0 * cpu / double(wall.elapsed()));
        stop.start();
        start->click();
    });
    start->click(); // returns when the read has ended
    std::printf("reader wait: Stop to end of the read task %.1f ms\n", stop.nsecsElapsed() / 1e6);
    const int requests = layer->requests().size();
    checks.verify(requests > 0, "reader wait: the reader was asked for a key while the read ran");
    QElapsedTimer after;
    after.start();
    while (after.elapsed() < 100)
        QCoreApplication::processEvents();
    checks.equal("reader wait: requests after the read task ended", layer->requests().size() - requests, 0);
    checks.sameText("reader wait: key shown", dialog.findChild<QLineEdit*>("lineEdit")->text(), QString());
}

struct Figures {
    std::vector<double> ms;
    int unsaved = 0; // dialogs a save left open
    void add(const QElapsedTimer& t) { ms.push_back(t.nsecsElapsed() / 1e6); }
    void add(const QElapsedTimer& t, const QDialog* dialog)
    {
        add(t);
        unsaved += dialog->result() != QDialog::Accepted;
    }
    void print(const char* name)
    {
        std::sort(ms.begin(), ms.end());
        std::printf("%-44s median %7.1f ms   max %7.1f ms   (%zu runs)\n", name, ms[ms.size() / 2], ms.back(), ms.size());
    }
};

bool fill(const QString& path, int subscribers)
{
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "fill");
    db.setDatabaseName(path);
    bool ok = db.open();
    const QString numbers = QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1) ")
                                .arg(subscribers - 1);
    QSqlQuery q(db);
    ok = ok && q.exec(numbers + "INSERT INTO subscriber (id, apartment, phone, field1) SELECT i, i, printf('8916%08d', i), 'f' FROM n");
    ok = ok && q.exec(numbers + "INSERT INTO card (id, type, number, subscriber_id) SELECT i + 1, 2, i + 1, i FROM n");
    if (!ok)
        std::fprintf(stderr, "fill: %s\n", qPrintable(q.lastError().text()));
    q = QSqlQuery();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("fill");
    return ok;
}

// A subscriber's key rows as the tree shows them: the number of the row they
// sit under, the key, the apartment and the phone; sorted.
QStringList keyRows(const QTreeWidgetItem* owner)
{
    QStringList rows;
    for (int i = 0; i < owner->childCount(); ++i) {
        const QTreeWidgetItem* key = owner->child(i);
        rows << QStringList{owner->text(ColumnSubscriber), key->text(ColumnKey), key->text(ColumnApartment),
                            key->text(ColumnPhone)}
                    .join('|');
    }
    rows.sort();
    return rows;
}

} // namespace

int main(int argc, char** argv)
{
    benchsupport::Arguments arguments(argc, argv,
        "usage: records_bench [subscribers] [rounds]\n"
        "Times the record dialogs on a tree of subscribers (default 25000, each with a key; at most 25000),\n"
        "each save rounds times (default 10; fewer than subscribers), and a desk-reader read that gets no key.\n");
    const int subscribers = arguments.number("subscribers", 25000, 2, 25000);
    const int rounds = arguments.number("rounds", std::min(10, subscribers - 1), 1, subscribers - 1);
    arguments.done();
    benchsupport::Checks checks;

    // Leave the user's settings and the shared runtime folder alone.
    testsupport::initTestEnvironment();
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules("*.debug=false\n*.warning=false");
    testsupport::BoxCatcher boxes;
    const int free = rounds; // numbers left free for the new subscribers

    testsupport::DbFixture fixture;
    const QString path = fixture.newDatabase("bench.zorvik");
    if (path.isEmpty()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(fixture.path("bench.zorvik")));
        return 1;
    }
    if (!fill(path, subscribers))
        return 1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "gaps");
        db.setDatabaseName(path);
        db.open();
        QSqlQuery(db).exec("PRAGMA foreign_keys = ON;");
        QSqlQuery(db).exec(QStringLiteral("DELETE FROM subscriber WHERE id >= %1").arg(subscribers - free));
        db.close();
    }
    QSqlDatabase::removeDatabase("gaps");

    QZorvikWindow window;
    window.show();
    QElapsedTimer t;
    t.start();
    if (!window.openDB(path)) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        return 1;
    }
    std::printf("tree of %d subscribers loaded in %.0f ms\n", subscribers - free, t.nsecsElapsed() / 1e6);
    auto* tree = window.findChild<QTreeWidget*>("treeView");
    QSqlDatabase db = QSqlDatabase::database(); // the window's connection
    QTreeWidgetItem* owner = tree->topLevelItem(tree->topLevelItemCount() / 2);

    Figures open, addSubscriber, editSubscriber, addKey, editKey;
    for (int i = 0; i < rounds; ++i) {
        // The new subscribers bring the tree to the full count.
        auto* s = new QSubscriber(&window, &db, tree, nullptr);
        s->show();
        t.restart();
        s->findChild<QAbstractButton*>("pbOk")->click();
        addSubscriber.add(t, s);
        delete s;
    }
    std::printf("subscribers in the tree: %d\n", tree->topLevelItemCount());
    for (int i = 0; i < rounds; ++i) {
        t.restart();
        auto* d = new QCard(&window, &db, 2, tree, owner, nullptr);
        d->show();
        QApplication::processEvents();
        open.add(t);
        d->findChild<QLineEdit*>("vCard")->setText(QString::number(5000000 + i));
        t.restart();
        d->findChild<QAbstractButton*>("pbOk")->click();
        addKey.add(t, d);
        delete d;

        auto* e = new QCard(&window, &db, 2, tree, owner, owner->child(0));
        e->show();
        e->findChild<QLineEdit*>("vField1")->setText(QStringLiteral("edit %1").arg(i));
        t.restart();
        e->findChild<QAbstractButton*>("pbOk")->click();
        editKey.add(t, e);
        delete e;

        auto* s = new QSubscriber(&window, &db, tree, owner);
        s->show();
        s->findChild<QLineEdit*>("vPhone")->setText(QString::number(700000 + i));
        t.restart();
        s->findChild<QAbstractButton*>("pbOk")->click();
        editSubscriber.add(t, s);
        delete s;
    }
    open.print("key dialog constructed and shown");
    addSubscriber.print("new subscriber saved (insert, row added)");
    editSubscriber.print("subscriber edited (update, key rows)");
    addKey.print("new key saved (insert, row added)");
    editKey.print("key edited (update)");

    // Each save closed its dialog, and none showed a box.
    checks.equal("new subscribers not saved", addSubscriber.unsaved, 0);
    checks.equal("subscriber edits not saved", editSubscriber.unsaved, 0);
    checks.equal("new keys not saved", addKey.unsaved, 0);
    checks.equal("key edits not saved", editKey.unsaved, 0);
    checks.verify(boxes.count() == 0, "message boxes shown",
                  boxes.count() ? QStringLiteral("%1, the first: %2").arg(boxes.count()).arg(boxes.boxes().first().text)
                                : QString());

    // What the saves left, read with plain SQL, and what the tree shows of it.
    const int ownerId = owner->data(ColumnSubscriber, Qt::UserRole).toInt();
    const auto scalar = [&db](const QString& sql) {
        QSqlQuery q(db);
        return q.exec(sql) && q.next() ? q.value(0).toString() : QStringLiteral("(%1)").arg(q.lastError().text());
    };
    checks.sameText("subscribers in the database", scalar("SELECT COUNT(*) FROM subscriber"),
                    QString::number(subscribers));
    checks.equal("subscribers in the tree", tree->topLevelItemCount(), subscribers);
    checks.sameText("new keys of the subscriber",
                    scalar(QStringLiteral("SELECT COUNT(*) FROM card WHERE subscriber_id = %1 AND id BETWEEN %2 AND %3")
                               .arg(ownerId).arg(5000000).arg(5000000 + rounds - 1)),
                    QString::number(rounds));
    checks.equal("key rows of the subscriber in the tree", owner->childCount(),
                 scalar(QStringLiteral("SELECT COUNT(*) FROM card WHERE subscriber_id = %1").arg(ownerId)).toInt());
    checks.sameText("owner of the last edited key",
                    scalar(QStringLiteral("SELECT group_concat(subscriber_id) FROM card WHERE field1 = 'edit %1'")
                               .arg(rounds - 1)),
                    QString::number(ownerId));
    const QString phone = QString::number(700000 + rounds - 1);
    checks.sameText("edited phone in the database",
                    scalar(QStringLiteral("SELECT phone FROM subscriber WHERE id = %1").arg(ownerId)), phone);
    checks.sameText("edited phone in the tree", owner->text(ColumnPhone), phone);
    // The subscriber's key rows after its last edit: as saved (the middle
    // subscriber of the fill, its apartment its number, its first key the
    // number after it, then the new keys), and as the file holds them.
    {
        const QString number = QString::number((subscribers - free) / 2);
        QStringList saved{QStringList{number, QString::number(number.toInt() + 1), number, phone}.join('|')};
        for (int i = 0; i < rounds; ++i)
            saved << QStringList{number, QString::number(5000000 + i), number, phone}.join('|');
        saved.sort();
        checks.sameLines("key rows of the edited subscriber in the tree, as saved", keyRows(owner), saved);
        testsupport::DbConnection file(path);
        QStringList stored = file.rows(
            QStringLiteral("SELECT c.subscriber_id, c.number, IFNULL(s.apartment, ''), s.phone "
                           "FROM card c JOIN subscriber s ON s.id = c.subscriber_id WHERE c.subscriber_id = %1")
                .arg(ownerId));
        stored.sort();
        checks.sameLines("key rows of the edited subscriber in the tree, as in the file", keyRows(owner), stored);
    }
    readerWait(checks);
    return checks.finish();
}
