// Deleting a subscriber or a key, clearing the database, the first free number.
#include "dbtools.h"
#include "dbwindow.h"
#include "mytreewidgetitem.h"

#include <QSqlQuery>

using dbwindow::Window;
using testsupport::BoxCatcher;
using testsupport::DbConnection;
using testsupport::DbFixture;

namespace {

// Subscribers 1, 2 and 3; key code 5 under 1 and 2, key 9 under 1.
QString deletionFixture(DbFixture& fixture)
{
    const QString path = fixture.newDatabase();
    DbConnection c(path);
    // Key id 5 appears under two subscribers, so a delete must match both the key and its
    // subscriber; columns = 6 sets bits 1 and 2, showing extra columns 4 and 5, and these system
    // values are what a clear must keep.
    const QStringList statements{
        "INSERT INTO subscriber (id, apartment) VALUES (1, '1')",
        "INSERT INTO subscriber (id, apartment) VALUES (2, '2')",
        "INSERT INTO subscriber (id, apartment) VALUES (3, '3')",
        "INSERT INTO card (id, number, subscriber_id) VALUES (5, '0005', 1)",
        "INSERT INTO card (id, number, subscriber_id) VALUES (9, '0009', 1)",
        "INSERT INTO card (id, number, subscriber_id) VALUES (5, '0005', 2)",
        "UPDATE system SET comment = 'kept', talk_time = 45, columns = 6",
    };
    // Any failing statement gives an empty path.
    return testsupport::execAll(c.db(), statements).isEmpty() ? path : QString();
}

QStringList cards(const QString& path)
{
    DbConnection c(path);
    // Read on a connection of its own, so it shows what reached the file, as "subscriber|key"
    // rows.
    return c.rows("SELECT subscriber_id, id FROM card ORDER BY subscriber_id, id");
}

} // namespace

class TestDatabaseDeletion : public QObject
{
    Q_OBJECT

private slots:
    void deleteKeyKeepsSameCodeElsewhere();
    void deleteSubscriberTakesKeysAndResults();
    void answerNoChangesNothing();
    void forcedFailure_data();
    void forcedFailure();
    void clearKeepsSystemRow();
    void clearWhileBusy();
    void clearFailure();
    void clearAction_data();
    void clearAction();
    void freeSubscriberId_data();
    void freeSubscriberId();
    void freeSubscriberIdWithoutDatabase();
};

void TestDatabaseDeletion::deleteKeyKeepsSameCodeElsewhere()
{
    DbFixture fixture;
    const QString path = deletionFixture(fixture);
    Window win;
    QVERIFY(win.w->openDB(path));
    QTreeWidgetItem* s1 = win.subscriberRow(1);
    win.select(s1->child(0));
    QCOMPARE(s1->child(0)->text(ColumnKey), QString("0005"));
    BoxCatcher boxes(QMessageBox::Yes);
    win.action("actionDel")->trigger();
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().title, QString("Удалить"));
    QCOMPARE(boxes.last().text, QString("Удалить ключ '0005' ?"));
    // Only subscriber 1's key 5 goes; subscriber 2 keeps its own key 5, and subscriber 1 keeps key
    // 9.
    QCOMPARE(cards(path), (QStringList{"1|9", "2|5"}));
    QCOMPARE(s1->childCount(), 1);
    QCOMPARE(win.subscriberRow(2)->childCount(), 1);
}

void TestDatabaseDeletion::deleteSubscriberTakesKeysAndResults()
{
    DbFixture fixture;
    const QString path = deletionFixture(fixture);
    Window win;
    QVERIFY(win.w->openDB(path));
    win.search(0, 0, "");
    // Three subscribers and three keys make six results.
    QCOMPARE(win.found()->topLevelItemCount(), 6);
    win.select(win.subscriberRow(1));
    BoxCatcher boxes(QMessageBox::Yes);
    win.action("actionDel")->trigger();
    QCOMPARE(boxes.last().text, QString("Удалить абонента '1' ?"));
    QCOMPARE(cards(path), QStringList{"2|5"});
    QVERIFY(!win.subscriberRow(1));
    QCOMPARE(win.tree()->topLevelItemCount(), 2);
    // Subscriber 1 and both its keys leave the results, which keep subscriber 2, its key and
    // subscriber 3.
    QCOMPARE(win.results(), (QStringList{"2|0005|", "2||2", "3||3"}));
    // The remaining results still lead to live rows.
    for (int i = 0; i < win.found()->topLevelItemCount(); ++i) {
        // Choosing a result must leave a current row in the main tree.
        win.found()->setCurrentItem(win.found()->topLevelItem(i));
        QVERIFY(win.tree()->currentItem());
    }
}

void TestDatabaseDeletion::answerNoChangesNothing()
{
    DbFixture fixture;
    const QString path = deletionFixture(fixture);
    Window win;
    QVERIFY(win.w->openDB(path));
    const QStringList before = win.rows();
    win.select(win.subscriberRow(2));
    BoxCatcher boxes(QMessageBox::No);
    win.action("actionDel")->trigger();
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(win.rows(), before);
    // All three keys are still in the file.
    QCOMPARE(cards(path).size(), 3);
}

void TestDatabaseDeletion::forcedFailure_data()
{
    QTest::addColumn<bool>("keyRow");
    QTest::newRow("subscriber") << false;
    QTest::newRow("key") << true;
}

void TestDatabaseDeletion::forcedFailure()
{
    QFETCH(bool, keyRow);
    DbFixture fixture;
    const QString path = deletionFixture(fixture);
    {
        DbConnection c(path);
        // The trigger aborts every delete on the chosen table, so the window's delete fails after
        // the confirmation.
        QCOMPARE(testsupport::addAbortTrigger(c.db(), "no_delete", keyRow ? "BEFORE DELETE ON card" : "BEFORE DELETE ON subscriber"),
                 QString());
    }
    Window win;
    QVERIFY(win.w->openDB(path));
    win.search(0, 0, "");
    const QStringList before = win.rows();
    const QStringList results = win.results();
    win.select(keyRow ? win.subscriberRow(1)->child(0) : win.subscriberRow(1));
    BoxCatcher boxes(QMessageBox::Yes);
    win.action("actionDel")->trigger();
    // One box asks for confirmation; the second reports the error raised by the trigger.
    QCOMPARE(boxes.count(), 2);
    QCOMPARE(boxes.last().icon, QMessageBox::Critical);
    QCOMPARE(boxes.last().title, QString("Удалить"));
    QVERIFY2(boxes.last().text.startsWith("forced failure"), qPrintable(boxes.last().text));
    // A failed delete must leave the tree and the results as they were.
    QCOMPARE(win.rows(), before);
    QCOMPARE(win.results(), results);
    QCOMPARE(cards(path).size(), 3);
}

void TestDatabaseDeletion::clearKeepsSystemRow()
{
    DbFixture fixture;
    const QString path = deletionFixture(fixture);
    QStringList system;
    {
        DbConnection c(path);
        // The settings row is taken before the clear, including the comment, talk time and columns
        // that the fixture set.
        system = c.rows("SELECT * FROM system");
    }
    Window win;
    QVERIFY(win.w->openDB(path));
    win.search(0, 0, "");
    win.select(win.subscriberRow(2));
    // A selected row and a current result enable the row actions, so the clear has something to
    // disable.
    win.found()->setCurrentItem(win.found()->topLevelItem(0));
    QVERIFY(win.action("actionDel")->isEnabled());
    QVERIFY(win.w->clearDB());
    QCOMPARE(win.tree()->topLevelItemCount(), 0);
    QCOMPARE(win.found()->topLevelItemCount(), 0);
    for (const char* name : {"actionEdit", "actionDel", "actionGotoOpenRec"})
        QVERIFY2(!win.action(name)->isEnabled(), name);
    QVERIFY(!win.busy());
    DbConnection c(path);
    QCOMPARE(c.rows("SELECT * FROM system"), system);
    QCOMPARE(c.scalar("SELECT (SELECT count(*) FROM subscriber) + (SELECT count(*) FROM card)").toInt(), 0);
}

void TestDatabaseDeletion::clearWhileBusy()
{
    DbFixture fixture;
    const QString path = deletionFixture(fixture);
    Window win;
    QVERIFY(win.w->openDB(path));
    // With the busy flag set, clearDB must refuse at once, with no box, and touch neither the tree
    // nor the file.
    QZorvikWindowProbe::setBusy(*win.w, true);
    BoxCatcher boxes;
    QVERIFY(!win.w->clearDB());
    QZorvikWindowProbe::setBusy(*win.w, false);
    QCOMPARE(boxes.count(), 0);
    QCOMPARE(win.tree()->topLevelItemCount(), 3);
    QCOMPARE(cards(path).size(), 3);
}

void TestDatabaseDeletion::clearFailure()
{
    DbFixture fixture;
    const QString path = deletionFixture(fixture);
    {
        DbConnection c(path);
        // The trigger fires only for key 9, so the clear fails partway through its statement.
        QCOMPARE(testsupport::addAbortTrigger(c.db(), "no_clear", "BEFORE DELETE ON card", "OLD.id = 9"), QString());
    }
    Window win;
    QVERIFY(win.w->openDB(path));
    const QStringList before = win.rows();
    BoxCatcher boxes;
    QVERIFY(!win.w->clearDB());
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().title, QString("Очистка БД"));
    QVERIFY(boxes.last().text.startsWith("forced failure"));
    QCOMPARE(win.rows(), before);
    QCOMPARE(cards(path).size(), 3); // the cascade was rolled back with the statement
    QVERIFY(!win.busy());
}

void TestDatabaseDeletion::clearAction_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("subscribers");
    // Yes empties all three subscribers; No keeps them.
    QTest::newRow("yes") << int(QMessageBox::Yes) << 0;
    QTest::newRow("no") << int(QMessageBox::No) << 3;
}

void TestDatabaseDeletion::clearAction()
{
    QFETCH(int, answer);
    QFETCH(int, subscribers);
    DbFixture fixture;
    const QString path = deletionFixture(fixture);
    Window win;
    QVERIFY(win.w->openDB(path));
    BoxCatcher boxes{QMessageBox::StandardButton(answer)};
    QVERIFY(win.invoke("on_actionClearDB_triggered")); // the action is hidden
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().title, QString("Очистить БД"));
    QCOMPARE(boxes.last().text, QString("Вы действительно хотите очистить БД?"));
    QCOMPARE(win.tree()->topLevelItemCount(), subscribers);
    DbConnection c(path);
    QCOMPARE(c.scalar("SELECT count(*) FROM subscriber").toInt(), subscribers);
}

void TestDatabaseDeletion::freeSubscriberId_data()
{
    QTest::addColumn<int>("count"); // subscribers 0 .. count - 1 ...
    QTest::addColumn<int>("first");
    QTest::addColumn<QString>("then"); // ... then this statement
    QTest::addColumn<int>("expected");

    // Subscribers are numbered from first, and the answer is the lowest unused id from 0 to 24999,
    // or -1 when all 25000 are taken. Starting at 1 leaves 0 free, 25000 subscribers fill every
    // slot, and id 30000 lies outside the range, so it frees none.
    QTest::newRow("none") << 0 << 0 << "" << 0;
    QTest::newRow("0, 1, 2, 4") << 5 << 0 << "DELETE FROM subscriber WHERE id = 3" << 3;
    QTest::newRow("1, 2, 3") << 3 << 1 << "" << 0;
    QTest::newRow("0..9 without 5") << 10 << 0 << "DELETE FROM subscriber WHERE id = 5" << 5;
    QTest::newRow("0..24998") << 24999 << 0 << "" << 24999;
    QTest::newRow("0..24999") << 25000 << 0 << "" << -1;
    QTest::newRow("beyond the slots") << 25000 << 0 << "INSERT INTO subscriber (id) VALUES (30000)" << -1;
}

void TestDatabaseDeletion::freeSubscriberId()
{
    QFETCH(int, count);
    QFETCH(int, first);
    QFETCH(QString, then);
    QFETCH(int, expected);
    DbFixture fixture;
    DbConnection c(fixture.newDatabase());
    QCOMPARE(testsupport::fillDatabase(c.db(), count, false, first), QString());
    if (!then.isEmpty())
        QCOMPARE(c.exec(then), QString());
    // findFreeSubscriberId takes a pointer to the connection.
    QCOMPARE(findFreeSubscriberId(&c.db()), expected);
}

void TestDatabaseDeletion::freeSubscriberIdWithoutDatabase()
{
    // A null pointer gives 0, and so does a closed connection, the same answer as an empty file.
    QCOMPARE(findFreeSubscriberId(nullptr), 0);
    DbFixture fixture;
    DbConnection c(fixture.newDatabase());
    QCOMPARE(testsupport::fillDatabase(c.db(), 3, false), QString());
    c.db().close();
    QCOMPARE(findFreeSubscriberId(&c.db()), 0);
}

ZORVIK_TEST_MAIN(TestDatabaseDeletion)
#include "test_database_deletion.moc"
