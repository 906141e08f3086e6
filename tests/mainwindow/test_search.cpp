// Search in the subscriber tree.
#include "dbwindow.h"
#include "mytreewidgetitem.h"

#include <QDialog>
#include <QSignalSpy>

using dbwindow::Window;
using testsupport::DbConnection;
using testsupport::DbFixture;

namespace {

// Creates a new database, sets system.columns to the given mask, and adds three subscribers (the
// third with no phone) and two cards, for subscribers 1 and 2; returns the path only when execAll
// reports nothing, otherwise an empty string.
QString searchFixture(DbFixture& fixture, qint64 columns)
{
    const QString path = fixture.newDatabase();
    DbConnection c(path);
    const QStringList statements{
        QString("UPDATE system SET columns = %1").arg(columns),
        "INSERT INTO subscriber (id, apartment, phone, field1, field3) VALUES (1, '11', '8916001', 'Иванов', 'Третье-1')",
        "INSERT INTO subscriber (id, apartment, phone, field1, field3) VALUES (2, '12', '8916002', 'петров', 'Третье-2')",
        "INSERT INTO subscriber (id, apartment, phone, field1, field3) VALUES (3, '13', '', 'Сидоров', 'x')",
        "INSERT INTO card (id, number, subscriber_id, field1, field3) VALUES (5, '00AB', 1, 'ключ иванова', 'Третье-к')",
        "INSERT INTO card (id, number, subscriber_id) VALUES (6, '00CD', 2)",
    };
    return testsupport::execAll(c.db(), statements).isEmpty() ? path : QString();
}

} // namespace

// Each test builds its own fixture database and Window, opens the database, and searches either
// through win.search or through the window's own widgets.
class TestSearch : public QObject
{
    Q_OBJECT

private slots:
    void search_data();
    void search();
    void returnStartsSearch();
    void header();
    void selectingResultSelectsRow();
    void openResult();
    void refreshClearsResults();
};

void TestSearch::search_data()
{
    QTest::addColumn<qint64>("columns");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("condition");
    QTest::addColumn<QStringList>("results"); // sorted "subscriber|key|searched column"

    // 65535 sets every bit of the columns mask, so every column can be searched.
    const qint64 all = 65535;
    // An empty condition that must be contained matches every subscriber row and every card row;
    // column 0 shows the subscriber's id on subscriber rows and nothing on card rows.
    QTest::newRow("contains nothing: every row") << all << 0 << 0 << ""
        << QStringList{"1||1", "1|00AB|", "2||2", "2|00CD|", "3||3"};
    QTest::newRow("key starts with: key rows only") << all << 1 << 1 << "00"
        << QStringList{"1|00AB|00AB", "2|00CD|00CD"};
    // Matching ignores letter case in Cyrillic both ways, and a card's own field is searched as
    // well as its subscriber's.
    QTest::newRow("contains upper-case Cyrillic") << all << 0 << 4 << "ИВАНОВ"
        << QStringList{"1|00AB|ключ иванова", "1||Иванов"};
    QTest::newRow("contains lower-case Cyrillic") << all << 0 << 4 << "иванов"
        << QStringList{"1|00AB|ключ иванова", "1||Иванов"};
    QTest::newRow("starts with upper-case Cyrillic") << all << 1 << 4 << "ПЕТ" << QStringList{"2||петров"};
    QTest::newRow("starts with lower-case Cyrillic") << all << 1 << 4 << "ива" << QStringList{"1||Иванов"};
    // All three surnames end in "ов"; the card text "ключ иванова" does not, so it is left out.
    QTest::newRow("ends with upper-case Cyrillic") << all << 2 << 4 << "ОВ"
        << QStringList{"1||Иванов", "2||петров", "3||Сидоров"};
    QTest::newRow("ends with lower-case Cyrillic") << all << 2 << 4 << "нова" << QStringList{"1|00AB|ключ иванова"};
    // Mode 3 matches only when the expression covers the whole text, still without regard to case;
    // so "иван" finds nothing, and an invalid pattern finds nothing rather than failing.
    QTest::newRow("whole regular expression, other case") << all << 3 << 4 << "ИВАНОВ" << QStringList{"1||Иванов"};
    QTest::newRow("whole regular expression, pattern") << all << 3 << 4 << "с.*в" << QStringList{"3||Сидоров"};
    QTest::newRow("partial regular expression finds nothing") << all << 3 << 4 << "иван" << QStringList{};
    QTest::newRow("invalid regular expression finds nothing") << all << 3 << 4 << "(" << QStringList{};
    // The trailing space is kept in the condition, so nothing contains it.
    QTest::newRow("condition not trimmed") << all << 0 << 4 << "Иванов " << QStringList{};
    // Card rows show their subscriber's phone, so each match appears twice; subscriber 3's empty
    // phone never starts with "8916".
    QTest::newRow("phone") << all << 1 << 3 << "8916" << QStringList{"1|00AB|8916001", "1||8916001", "2|00CD|8916002", "2||8916002"};
    QTest::newRow("field 1 hidden, field 3 searched") << qint64(0x8) << 0 << 6 << "Третье"
        << QStringList{"1|00AB|Третье-к", "1||Третье-1", "2||Третье-2"};
}

void TestSearch::search()
{
    QFETCH(qint64, columns);
    QFETCH(int, mode);
    QFETCH(int, column);
    QFETCH(QString, condition);
    QFETCH(QStringList, results);
    DbFixture fixture;
    const QString path = searchFixture(fixture, columns);
    Window win;
    QVERIFY(win.w->openDB(path));
    // The column has to be among the combo's entries, or the search would run on a column that is
    // not offered.
    QVERIFY(win.searchColumns()->findData(column) >= 0);
    win.search(mode, column, condition);
    // Sorting the expected list here matches the sorted form that results() is compared in.
    results.sort();
    QCOMPARE(win.results(), results);
    for (int i = 0; i < win.found()->topLevelItemCount(); ++i)
        QVERIFY(dynamic_cast<MyTreeWidgetItem*>(win.found()->topLevelItem(i)));
    // With no result selected, the go-to action stays disabled.
    QVERIFY(!win.action("actionGotoOpenRec")->isEnabled());
}

void TestSearch::returnStartsSearch()
{
    DbFixture fixture;
    Window win;
    QVERIFY(win.w->openDB(searchFixture(fixture, 65535)));
    win.searchColumns()->setCurrentIndex(win.searchColumns()->findData(4));
    auto* edit = win.child<QLineEdit>("leCondition");
    edit->setText("Сидоров");
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(win.results(), QStringList{"3||Сидоров"});
}

void TestSearch::header()
{
    DbFixture fixture;
    Window win;
    QVERIFY(win.w->openDB(searchFixture(fixture, 65535)));
    win.searchColumns()->setCurrentIndex(win.searchColumns()->findData(5));
    QTreeWidgetItem* h = win.found()->headerItem();
    QCOMPARE((QStringList{h->text(0), h->text(1), h->text(2)}),
             (QStringList{"Абонент", "Ключ", "Поиск по столбцу 'Доп. поле 2'"}));
    // Once the database is closed, the column title in the header is empty.
    win.action("actionCloseDB")->trigger();
    QCOMPARE(h->text(2), QString("Поиск по столбцу ''"));
}

void TestSearch::selectingResultSelectsRow()
{
    DbFixture fixture;
    Window win;
    QVERIFY(win.w->openDB(searchFixture(fixture, 65535)));
    // Only card "00CD" starts with "00C", so there is exactly one result, and it belongs to
    // subscriber 2.
    win.search(1, 1, "00C");
    QCOMPARE(win.found()->topLevelItemCount(), 1);
    QTreeWidgetItem* key = win.subscriberRow(2)->child(0);
    QVERIFY(!key->isSelected());
    // Making the result current selects the matching card row in the main tree and enables the
    // go-to action.
    win.found()->setCurrentItem(win.found()->topLevelItem(0));
    QVERIFY(win.action("actionGotoOpenRec")->isEnabled());
    QCOMPARE(win.tree()->currentItem(), key);
    QVERIFY(key->isSelected());
    win.found()->clearSelection();
    QVERIFY(!win.action("actionGotoOpenRec")->isEnabled());
}

void TestSearch::openResult()
{
    DbFixture fixture;
    Window win;
    QVERIFY(win.w->openDB(searchFixture(fixture, 65535)));
    win.action("actionShowFind")->trigger(); // the panel starts hidden
    QVERIFY(win.found()->isVisible());
    QSignalSpy edits(win.action("actionEdit"), &QAction::triggered);
    win.search(0, 0, "3");
    QCOMPARE(win.found()->topLevelItemCount(), 1);
    // The result list has no current item yet, so triggering the action opens nothing.
    win.action("actionGotoOpenRec")->trigger(); // nothing selected: nothing opens
    QCOMPARE(edits.count(), 0);
    win.found()->setCurrentItem(win.found()->topLevelItem(0));
    // The main tree's selection is cleared, so the double-click has to select the row again
    // itself.
    win.tree()->clearSelection();
    QTreeWidgetItem* result = win.found()->topLevelItem(0);
    testsupport::DialogCatcher dialogs; // the record dialog, when there is one
    // The record dialog is rejected as soon as it appears, so the test does not wait on it.
    dialogs.onNext<QDialog>([](QDialog* d) { d->reject(); });
    // A double-click triggers actionEdit once and makes subscriber 3's row current.
    emit win.found()->itemDoubleClicked(result, 0);
    QCOMPARE(edits.count(), 1);
    QCOMPARE(win.tree()->currentItem(), win.subscriberRow(3));
}

void TestSearch::refreshClearsResults()
{
    DbFixture fixture;
    Window win;
    QVERIFY(win.w->openDB(searchFixture(fixture, 65535)));
    win.search(0, 0, "");
    QCOMPARE(win.found()->topLevelItemCount(), 5);
    // A refresh reloads the three subscribers and empties the result list.
    win.action("actionRefreshDB")->trigger();
    QCOMPARE(win.found()->topLevelItemCount(), 0);
    QCOMPARE(win.tree()->topLevelItemCount(), 3);
}

ZORVIK_TEST_MAIN(TestSearch)
#include "test_search.moc"
