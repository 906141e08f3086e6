// Loading the subscriber and key tree, its rows and its order.
#include "dbwindow.h"
#include "mytreewidgetitem.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>

using dbwindow::Window;
using testsupport::BoxCatcher;
using testsupport::DbConnection;
using testsupport::DbFixture;
using testsupport::DialogCatcher;

namespace {

// Subscribers 2, 10 and 100 (100 without keys); keys that differ only in case.
QString treeFixture(DbFixture& fixture)
{
    // The rows are inserted out of id order (10 before 2), so the tree's order cannot come from
    // insertion order. The key numbers A, b and C differ only in case from what a case-blind
    // comparison would treat as equal.
    const QString path = fixture.newDatabase();
    DbConnection c(path);
    const QStringList statements{
        "INSERT INTO subscriber (id, apartment, phone, field1, field10) VALUES (10, 'Б', '891610', 's10f1', 's10f10')",
        "INSERT INTO subscriber (id, apartment, phone, field1) VALUES (2, 'а', '89162', 's2f1')",
        "INSERT INTO subscriber (id, apartment, phone) VALUES (100, 'В', '8916100')",
        "INSERT INTO card (id, type, number, subscriber_id, field1, field10) VALUES (5, 1, 'abc', 2, 'k5f1', 'k5f10')",
        "INSERT INTO card (id, type, number, subscriber_id) VALUES (6, 3, 'b', 10)",
        "INSERT INTO card (id, type, number, subscriber_id) VALUES (7, 0, 'A', 10)",
        "INSERT INTO card (id, type, number, subscriber_id) VALUES (8, 2, 'C', 10)",
    };
    // An empty result from execAll means every statement ran; otherwise an empty path is returned
    // instead of the file.
    return testsupport::execAll(c.db(), statements).isEmpty() ? path : QString();
}

// Records a window signal in the test's thread (it may be emitted on a pool thread).
struct Recorder : QObject
{
    // Values are appended in the order the queued calls are delivered, so the list also checks how
    // many signals arrived.
    QList<int> values;
    void record(int v) { values << v; }
};

} // namespace

class TestTree : public QObject
{
    Q_OBJECT

private slots:
    void structure();
    void sortNumericThenText();
    void orderAfterReopen_data();
    void orderAfterReopen();
    void itemOrder_data();
    void itemOrder();
    void renumberedAndPlainRows();
    void emptyDatabase();
    void progress();
    void droppedView();
    void secondRefreshWhileLoadingDoesNothing();
    void refreshWhileBusyDoesNothing();
    void selectionGovernsEditAndDelete();
};

void TestTree::structure()
{
    DbFixture fixture;
    const QString path = treeFixture(fixture);
    Window win;
    QVERIFY(win.w->openDB(path));
    // Keys in the view's (binary) order; they compare equal in column 0.
    QCOMPARE(win.rows(), (QStringList{"2||а|89162", ">|abc|а|89162", "10||Б|891610", ">|A|Б|891610", ">|C|Б|891610",
                                      ">|b|Б|891610", "100||В|8916100"}));
    // subscriberRow looks a top-level row up by its subscriber id.
    QTreeWidgetItem* s2 = win.subscriberRow(2);
    QVERIFY(s2);
    QVERIFY(dynamic_cast<MyTreeWidgetItem*>(s2));
    // A subscriber row keeps its id in the UserRole of the subscriber column and has no type in
    // the key column. A key row keeps the card id (5) and the card type (1) in those roles.
    QCOMPARE(s2->data(ColumnSubscriber, Qt::UserRole), QVariant(2));
    QVERIFY(!s2->data(ColumnKey, Qt::UserRole).isValid());
    QCOMPARE(s2->text(ColumnField1), QString("s2f1"));
    // Only key rows grey out the apartment and phone they repeat from their subscriber. Their key
    // and field columns keep the default colour.
    QVERIFY(!s2->data(ColumnApartment, Qt::ForegroundRole).isValid());
    QTreeWidgetItem* key = s2->child(0);
    QCOMPARE(key->data(ColumnSubscriber, Qt::UserRole), QVariant(5));
    QCOMPARE(key->data(ColumnKey, Qt::UserRole), QVariant(1));
    QCOMPARE(key->text(ColumnField1), QString("k5f1"));
    // Field columns are consecutive, so ColumnField1 + 9 is field10: card 5's 'k5f10'.
    QCOMPARE(key->text(ColumnField1 + 9), QString("k5f10"));
    for (int c : {ColumnApartment, ColumnPhone})
        QCOMPARE(key->foreground(c), QBrush(Qt::lightGray));
    QVERIFY(!key->data(ColumnKey, Qt::ForegroundRole).isValid());
    QVERIFY(!key->data(ColumnField1, Qt::ForegroundRole).isValid());
    // Subscriber 100 has no cards, yet it still gets a row with no children.
    QCOMPARE(win.subscriberRow(100)->childCount(), 0);
    QCOMPARE(win.subscriberRow(10)->text(ColumnField1 + 9), QString("s10f10"));
    // Once the load ends, the window is enabled again, no longer busy, and its progress bar is
    // gone from the status bar.
    QVERIFY(win.enabled());
    QVERIFY(!win.busy());
    QVERIFY(win.w->statusBar()->findChildren<QProgressBar*>().isEmpty());
}

void TestTree::sortNumericThenText()
{
    DbFixture fixture;
    const QString path = treeFixture(fixture);
    Window win;
    QVERIFY(win.w->openDB(path));
    win.tree()->sortByColumn(ColumnApartment, Qt::DescendingOrder);
    // A descending sort by apartment moves each subscriber together with its keys: В (100, no
    // keys), Б (10, three keys), а (2, one key).
    QCOMPARE(win.rows(1), (QStringList{"100", "10", ">", ">", ">", "2", ">"}));
    // Apartments а, Б, В ignoring case: descending В, Б, а.
    QCOMPARE(win.tree()->topLevelItem(0)->text(ColumnApartment), QString("В"));
    win.tree()->sortByColumn(ColumnSubscriber, Qt::AscendingOrder);
    // The subscriber column sorts as numbers, giving 2, 10, 100 rather than the text order 10,
    // 100, 2.
    QCOMPARE(win.rows(1), (QStringList{"2", ">", "10", ">", ">", ">", "100"}));
    win.tree()->sortByColumn(ColumnKey, Qt::AscendingOrder);
    QTreeWidgetItem* s10 = win.subscriberRow(10);
    // Sorting by key compares the keys case-blind, so subscriber 10's children become A, b, C
    // instead of the A, C, b of the load.
    QCOMPARE((QStringList{s10->child(0)->text(1), s10->child(1)->text(1), s10->child(2)->text(1)}),
             (QStringList{"A", "b", "C"}));
}

// Closing a file puts the header back as the form built it, ascending on
// column 0, whatever way the next file is reached.
void TestTree::orderAfterReopen_data()
{
    QTest::addColumn<QString>("between");
    QTest::newRow("close") << "actionCloseDB";
    QTest::newRow("new over the open file") << "actionNewDB";
    QTest::newRow("cancelled open") << "actionOpenDB";
}

void TestTree::orderAfterReopen()
{
    QFETCH(QString, between);
    DbFixture fixture;
    const QString path = treeFixture(fixture);
    const QString other = fixture.path("other.zorvik");
    Window win;
    QVERIFY(win.w->openDB(path));
    const QStringList ascending{"2", ">", "10", ">", ">", ">", "100"};
    QCOMPARE(win.rows(1), ascending);

    DialogCatcher dialogs;
    // Question boxes are answered Yes, so closing or replacing the open file goes ahead.
    testsupport::BoxCatcher boxes(QMessageBox::Yes);
    if (between == "actionNewDB") {
        testsupport::chooseFile(dialogs, other);
    } else if (between == "actionOpenDB") {
        // Rejecting the open dialog leaves the path between the two opens without a new file.
        dialogs.onNext<QFileDialog>([](QFileDialog* d) { d->reject(); });
    }
    win.action(between.toLatin1())->trigger();
    // No dialog handler is left queued: each handler set up for this row was used.
    QCOMPARE(dialogs.pending(), 0);
    QVERIFY(win.w->openDB(path));
    // After the reopen, the sort indicator is back on column 0, ascending.
    QCOMPARE(win.tree()->header()->sortIndicatorSection(), int(ColumnSubscriber));
    QCOMPARE(win.tree()->header()->sortIndicatorOrder(), Qt::AscendingOrder);
    QCOMPARE(win.rows(1), ascending);
}

void TestTree::itemOrder_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::addColumn<bool>("less");
    QTest::addColumn<bool>("greater");

    // Column 0 compares as integers, so 9 comes before 10 although "10" comes before "9" as text.
    QTest::newRow("9 < 10") << 0 << "9" << "10" << true << false;
    QTest::newRow("2 < 100") << 0 << "2" << "100" << true << false;
    QTest::newRow("empty equals empty") << 0 << "" << "" << false << false;
    // Text that is not a number counts as 0, so "" is less than "1", and "x" equals "0".
    QTest::newRow("empty as 0") << 0 << "" << "1" << true << false;
    QTest::newRow("not a number as 0") << 0 << "x" << "0" << false << false;
    // Columns 1 and 2 compare lower-cased text, Cyrillic included. "B" against "a" becomes "b"
    // against "a", so B is the greater.
    QTest::newRow("case ignored") << 1 << "abc" << "ABC" << false << false;
    QTest::newRow("Cyrillic case ignored") << 2 << "Иванов" << "иванов" << false << false;
    QTest::newRow("lower-cased order") << 1 << "B" << "a" << false << true;
    // Column 3 uses plain text order, so "10" comes before "9".
    QTest::newRow("text in other columns") << 3 << "10" << "9" << true << false;
}

void TestTree::itemOrder()
{
    QFETCH(int, column);
    QFETCH(QString, left);
    QFETCH(QString, right);
    QFETCH(bool, less);
    QFETCH(bool, greater);
    QTreeWidget tree;
    tree.setColumnCount(TreeColumnCount);
    tree.setSortingEnabled(true);
    // The item comparison reads the tree's sort column, so the column under test must be the sort
    // column.
    tree.sortByColumn(column, Qt::AscendingOrder);
    auto* a = new MyTreeWidgetItem(&tree);
    auto* b = new MyTreeWidgetItem(&tree);
    a->setText(column, left);
    b->setText(column, right);
    // Both directions are checked, so an equal pair is one where neither side is less.
    QCOMPARE(*a < *b, less);
    QCOMPARE(*b < *a, greater);
}

// A row's number follows its text, and a plain row still compares by its text.
void TestTree::renumberedAndPlainRows()
{
    QTreeWidget tree;
    tree.setColumnCount(TreeColumnCount);
    tree.setSortingEnabled(true);
    tree.sortByColumn(0, Qt::AscendingOrder);
    // With "100" and "10", b is less than a by number.
    auto* a = new MyTreeWidgetItem(&tree, {"100"});
    auto* b = new MyTreeWidgetItem(&tree, {"10"});
    auto* plain = new QTreeWidgetItem(QStringList{"7"});
    tree.addTopLevelItem(plain);
    QVERIFY(*b < *a);
    // After a's text changes to "5", a compares as 5, so the number is taken from the current
    // text.
    a->setText(0, "5");
    QVERIFY(*a < *b);
    // A plain QTreeWidgetItem with "7" is still read as a number: 5 < 7. Also 10 is not less than
    // 7, though "10" < "7" as text.
    QVERIFY(*a < *plain);
    QVERIFY(!(*b < *plain));
    // The plain row is deleted, which removes it from the tree before the re-sort.
    delete plain;
    tree.sortByColumn(0, Qt::AscendingOrder);
    QCOMPARE(tree.topLevelItem(0)->text(0), QString("5"));
    QCOMPARE(tree.topLevelItem(1)->text(0), QString("10"));
}

void TestTree::emptyDatabase()
{
    DbFixture fixture;
    const QString path = fixture.newDatabase();
    Window win;
    Recorder maximum;
    // A queued connection delivers the signal in the test's thread even when it comes from a pool
    // thread; processEvents below delivers whatever is pending.
    QObject::connect(win.w.get(), &QZorvikWindow::setMaximum, &maximum, &Recorder::record, Qt::QueuedConnection);
    QVERIFY(win.w->openDB(path));
    QCoreApplication::processEvents();
    QCOMPARE(win.tree()->topLevelItemCount(), 0);
    // With no rows, no maximum is ever reported.
    QCOMPARE(maximum.values, QList<int>());
    QVERIFY(win.enabled());
}

void TestTree::progress()
{
    DbFixture fixture;
    const QString path = fixture.newDatabase();
    {
        DbConnection c(path);
        // A filled database with 600 subscribers, whose load reports a maximum of 1200.
        QCOMPARE(testsupport::fillDatabase(c.db(), 600), QString());
    }
    Window win;
    Recorder maximum, value;
    QObject::connect(win.w.get(), &QZorvikWindow::setMaximum, &maximum, &Recorder::record, Qt::QueuedConnection);
    QObject::connect(win.w.get(), &QZorvikWindow::setValue, &value, &Recorder::record, Qt::QueuedConnection);
    QVERIFY(win.w->openDB(path));
    QCoreApplication::processEvents();
    QCOMPARE(maximum.values, QList<int>{1200});
    // Progress is reported every 500 rows from the first: 1, 501, 1001 out of 1200, with nothing
    // at the last row.
    QCOMPARE(value.values, (QList<int>{1, 501, 1001}));
    QCOMPARE(win.tree()->topLevelItemCount(), 600);
}

void TestTree::droppedView()
{
    DbFixture fixture;
    const QString path = fixture.newDatabase();
    {
        DbConnection c(path);
        QCOMPARE(testsupport::fillDatabase(c.db(), 3), QString());
        // Without view_tree, the load query fails.
        QCOMPARE(c.exec("DROP VIEW view_tree"), QString());
    }
    Window win;
    BoxCatcher boxes;
    QVERIFY(win.w->openDB(path));
    // The failure shows one critical box carrying the SQLite error text.
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().icon, QMessageBox::Critical);
    QCOMPARE(boxes.last().title, QString("Загрузка БД"));
    QCOMPARE(boxes.last().text, QString("Ошибка: no such table: view_tree Unable to execute statement."));
    // After the failed load the tree is empty. The window is enabled and idle, and neither the
    // progress bar nor the loading label remains.
    QCOMPARE(win.tree()->topLevelItemCount(), 0);
    QVERIFY(win.enabled());
    QVERIFY(!win.busy());
    QVERIFY(win.w->statusBar()->findChildren<QProgressBar*>().isEmpty());
    for (const QLabel* label : win.w->statusBar()->findChildren<QLabel*>())
        QVERIFY(label->text() != "Загрузка БД");
}

void TestTree::secondRefreshWhileLoadingDoesNothing()
{
    DbFixture fixture;
    const QString path = fixture.newDatabase();
    {
        DbConnection c(path);
        QCOMPARE(testsupport::fillDatabase(c.db(), 50), QString());
    }
    Window win;
    int calls = 0;
    bool busyInside = false;
    int barsInside = 0;
    QObject context;
    // The queued slot runs before openDB returns, since calls is checked right after it without
    // processEvents, so it runs while the load is still in progress.
    QObject::connect(win.w.get(), &QZorvikWindow::setMaximum, &context, [&](int) {
        ++calls;
        busyInside = win.busy();
        // invoke returning true only means the call was made. The refresh itself returns at once
        // because a load is running.
        QVERIFY(win.invoke("refreshData", false)); // returns at once: a load runs
        barsInside = win.w->statusBar()->findChildren<QProgressBar*>().size();
        // The window must be busy both before and after the nested refresh.
        busyInside = busyInside && win.busy();
    }, Qt::QueuedConnection);
    QVERIFY(win.w->openDB(path));
    QCOMPARE(calls, 1);
    QVERIFY(busyInside);
    // The nested refresh added no second progress bar.
    QCOMPARE(barsInside, 1);
    // All 50 subscribers were loaded, once.
    QCOMPARE(win.tree()->topLevelItemCount(), 50);
    QVERIFY(!win.busy());
}

void TestTree::refreshWhileBusyDoesNothing()
{
    DbFixture fixture;
    const QString path = fixture.newDatabase();
    {
        DbConnection c(path);
        QCOMPARE(testsupport::fillDatabase(c.db(), 5), QString());
    }
    Window win;
    QVERIFY(win.w->openDB(path));
    // The busy flag is set with no load running, to test the guard by itself.
    QZorvikWindowProbe::setBusy(*win.w, true);
    {
        DbConnection c(path);
        // The rows are deleted through a second connection, so only a reload can show the change.
        QCOMPARE(c.exec("DELETE FROM subscriber"), QString());
    }
    // While the window is busy, the refresh leaves the 5 old rows in place.
    QVERIFY(win.invoke("refreshData", false));
    QCOMPARE(win.tree()->topLevelItemCount(), 5);
    QZorvikWindowProbe::setBusy(*win.w, false);
    // Once the window is idle, the refresh action reloads and shows the empty table.
    win.action("actionRefreshDB")->trigger();
    QCOMPARE(win.tree()->topLevelItemCount(), 0);
}

void TestTree::selectionGovernsEditAndDelete()
{
    DbFixture fixture;
    const QString path = treeFixture(fixture);
    Window win;
    QVERIFY(win.w->openDB(path));
    // Nothing is selected after a load, so edit and delete start disabled.
    QVERIFY(!win.action("actionEdit")->isEnabled());
    QVERIFY(!win.action("actionDel")->isEnabled());
    // Selecting a key row, the second child of subscriber 10, enables both actions.
    win.select(win.subscriberRow(10)->child(1));
    QVERIFY(win.action("actionEdit")->isEnabled());
    QVERIFY(win.action("actionDel")->isEnabled());
    win.tree()->clearSelection();
    // Clearing the selection disables delete again.
    QVERIFY(!win.action("actionDel")->isEnabled());
}

ZORVIK_TEST_MAIN(TestTree)
#include "test_tree.moc"
