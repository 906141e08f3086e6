// The hidden test-data generator.
#include "dbtools.h"
#include "dbwindow.h"

#include <QRegularExpression>
#include <QSqlQuery>

using dbwindow::Window;
using testsupport::BoxCatcher;
using testsupport::DbConnection;
using testsupport::DbFixture;

// Both tests open a prepared file in a dbwindow::Window and trigger the generator through its slot
// name.
class TestGenerator : public QObject
{
    Q_OBJECT

private slots:
    void generates();
    void failureRollsBack();
};

// Generation replaces every subscriber and card, but the system row must come through byte for
// byte.
void TestGenerator::generates()
{
    DbFixture fixture;
    const QString path = fixture.newDatabase();
    QStringList system;
    {
        DbConnection c(path);
        // Id 24999 is just past the generated range 0..24998. Its absence afterwards shows that
        // the old rows were cleared.
        QCOMPARE(c.exec("INSERT INTO subscriber (id, apartment) VALUES (24999, 'old')"), QString());
        QCOMPARE(c.exec("UPDATE system SET comment = 'kept', columns = 2"), QString());
        system = c.rows("SELECT * FROM system");
    }
    Window win;
    QVERIFY(win.w->openDB(path));
    BoxCatcher boxes;
    QVERIFY(win.invoke("on_actionGeneration_triggered"));
    QCOMPARE(boxes.count(), 0);
    QVERIFY(win.enabled());
    QVERIFY(!win.busy());
    QCOMPARE(win.tree()->topLevelItemCount(), 24999);

    DbConnection c(path);
    QCOMPARE(c.rows("SELECT count(*), min(id), max(id) FROM subscriber"), QStringList{"24999|0|24998"});
    QCOMPARE(c.rows("SELECT count(*), min(id), max(id), max(type) FROM card"), QStringList{"24999|1|24999|0"});
    // Subscriber s gets apartment s, phone "8916" plus s padded to eight digits, and card id s+1
    // written as sixteen upper-case hex digits. For example, 25 gets card 26 = "…1A", and 24998
    // gets card 24999 = "…61A7".
    QCOMPARE(c.rows("SELECT s.apartment, s.phone, k.id, k.type, k.number FROM subscriber s JOIN card k ON k.subscriber_id = s.id "
                    "WHERE s.id IN (0, 5, 25, 24998) ORDER BY s.id"),
             (QStringList{"0|891600000000|1|0|0000000000000001", "5|891600000005|6|0|0000000000000006",
                          "25|891600000025|26|0|000000000000001A", "24998|891600024998|24999|0|00000000000061A7"}));
    QCOMPARE(c.scalar("SELECT count(*) FROM card WHERE subscriber_id + 1 <> id").toInt(), 0);
    QCOMPARE(c.rows("SELECT * FROM system"), system);
    // The next free id follows the highest generated id, 24998.
    QCOMPARE(findFreeSubscriberId(&c.db()), 24999);

    const QRegularExpression pattern("^Случайное число: \\d+$");
    for (const char* table : {"subscriber", "card"}) {
        QSqlQuery q(c.db());
        // Forward-only avoids caching all 24999 rows while they are scanned.
        q.setForwardOnly(true);
        QVERIFY(q.exec(QString("SELECT field1, field2, field3, field4, field5, field6, field7, field8, field9, field10 FROM %1").arg(table)));
        int rows = 0;
        while (q.next()) {
            for (int f = 0; f < 10; ++f)
                QVERIFY2(pattern.match(q.value(f).toString()).hasMatch(), qPrintable(q.value(f).toString()));
            ++rows;
        }
        QCOMPARE(rows, 24999);
    }
}

// The trigger aborts the insert of card 100. Because card id is subscriber id plus one, that card
// belongs to subscriber 99, and the box names both.
void TestGenerator::failureRollsBack()
{
    DbFixture fixture;
    const QString path = fixture.newDatabase();
    {
        DbConnection c(path);
        QCOMPARE(testsupport::fillDatabase(c.db(), 3), QString());
        QCOMPARE(testsupport::addAbortTrigger(c.db(), "no_card_100", "BEFORE INSERT ON card", "NEW.id = 100"), QString());
    }
    Window win;
    QVERIFY(win.w->openDB(path));
    BoxCatcher boxes;
    QVERIFY(win.invoke("on_actionGeneration_triggered"));
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().icon, QMessageBox::Critical);
    QCOMPARE(boxes.last().title, QString("Генерация БД"));
    QVERIFY2(boxes.last().text.startsWith("Ошибка при добавлении ключа '100' для обонента '99'.\r\nSqlError: forced failure"),
             qPrintable(boxes.last().text));
    QVERIFY(boxes.last().text.endsWith("."));
    QVERIFY(win.enabled());
    QVERIFY(!win.busy());
    // Rolled back: the cleared database stays empty, and no transaction is left open.
    QCOMPARE(win.tree()->topLevelItemCount(), 0);
    QSqlQuery q(win.db());
    // BEGIN fails on a connection that already has a transaction open, so success here shows the
    // generator left none behind.
    QVERIFY(q.exec("BEGIN IMMEDIATE TRANSACTION"));
    QVERIFY(q.exec("ROLLBACK TRANSACTION"));
    // A separate connection sees only committed data.
    DbConnection c(path);
    QCOMPARE(c.scalar("SELECT (SELECT count(*) FROM subscriber) + (SELECT count(*) FROM card)").toInt(), 0);
}

ZORVIK_TEST_MAIN(TestGenerator)
#include "test_generator.moc"
