// Database information on real files: the path, the size and the four counts.
#include "recordsfixture.h"

#include "qinfodb.h"

#include <QDir>
#include <QFileInfo>
#include <QPushButton>

using namespace recordsfixture;
using testsupport::DialogCatcher;

namespace {

// Subscribers counted without an apartment (NULL, '') and without a phone ('').
QString knownFixture(QSqlDatabase& db)
{
    return execAll(db, {
        "INSERT INTO subscriber (id, apartment, phone) VALUES (1, '12', '')",
        "INSERT INTO subscriber (id, apartment, phone) VALUES (2, NULL, '555')",
        "INSERT INTO subscriber (id, apartment, phone) VALUES (3, '', '')",
        "INSERT INTO card (id, type, number, subscriber_id) VALUES (1, 2, '1', 1)",
        "INSERT INTO card (id, type, number, subscriber_id) VALUES (2, 2, '2', 1)",
        "INSERT INTO card (id, type, number, subscriber_id) VALUES (3, 2, '3', 2)",
        "INSERT INTO card (id, type, number, subscriber_id) VALUES (4, 2, '4', 3)",
        "INSERT INTO card (id, type, number, subscriber_id) VALUES (5, 2, '5', 3)",
    });
}

QString text(QObject* parent, const char* name) { return child<QLabel>(parent, name)->text(); }

// subscriber, card, apartment, phone: the form's order.
QStringList shownCounts(QObject* dialog)
{
    return {text(dialog, "lSubscriber"), text(dialog, "lCard"), text(dialog, "lApartment"), text(dialog, "lPhone")};
}

} // namespace

class TestInfoDB : public QObject
{
    Q_OBJECT

private slots:
    void form();
    void counts_data();
    void counts();
    void relativeName();
    void opener();
};

void TestInfoDB::form()
{
    // Each test builds its database in its own DbFixture, so the fresh file from newDatabase holds
    // only the template's empty tables.
    testsupport::DbFixture files;
    testsupport::DbConnection c(files.newDatabase());
    QInfoDB dialog(nullptr, &c.db());
    QCOMPARE(dialog.windowTitle(), QString("Информация о БД"));
    const QStringList captions{text(&dialog, "lFileName2"), text(&dialog, "lSize2"), text(&dialog, "label"),
                               text(&dialog, "label_2"),    text(&dialog, "label_3"), text(&dialog, "label_4")};
    QCOMPARE(captions, (QStringList{"Имя файла:", "Размер:", "Абонентов:", "Ключей:", "Квартир:", "Телефонов:"}));
    for (const char* value : {"lFileName", "lSize", "lSubscriber", "lCard", "lApartment", "lPhone"}) {
        // On Qt 5's font weight scale 75 is QFont::Bold, so every value label is checked to be
        // bold while the captions are left alone.
        QCOMPARE(child<QLabel>(&dialog, value)->font().weight(), 75);
    }
    QVERIFY(child<QLabel>(&dialog, "lFileName")->wordWrap());
    closesOnButton(&dialog, "pbClose");
}

void TestInfoDB::counts_data()
{
    QTest::addColumn<QStringList>("statements");
    QTest::addColumn<QStringList>("expected");
    // The template's tables start empty, so all four counts read zero.
    QTest::newRow("template") << QStringList{} << QStringList{"0", "0", "0", "0"};
    // From knownFixture's inserts: 3 subscribers, 5 cards, 1 apartment (only id 1 has '12'; NULL
    // and '' are not counted) and 1 phone (only id 2 has '555').
    QTest::newRow("known fixture") << QStringList{"known"} << QStringList{"3", "5", "1", "1"};
    // A file without the key table: no counts, no message; the file facts stay.
    QTest::newRow("no card table") << QStringList{"known", "DROP TABLE card"} << QStringList{"", "", "", ""};
}

void TestInfoDB::counts()
{
    // The word "known" is a marker that runs knownFixture. Any other entry is raw SQL for c.exec.
    // Each must return an empty string before the dialog is built.
    QFETCH(QStringList, statements);
    QFETCH(QStringList, expected);
    testsupport::DbFixture files;
    const QString path = files.newDatabase();
    testsupport::DbConnection c(path);
    for (const QString& sql : statements)
        QCOMPARE(sql == "known" ? knownFixture(c.db()) : c.exec(sql), QString());
    // The catcher exists before the dialog is constructed, so a message box raised while the
    // dialog loads its counts would be counted. Zero boxes must hold even with the card table
    // dropped.
    testsupport::BoxCatcher boxes;
    QInfoDB dialog(nullptr, &c.db());
    QCOMPARE(shownCounts(&dialog), expected);
    QCOMPARE(boxes.count(), 0);
    QCOMPARE(text(&dialog, "lFileName"), QFileInfo(path).absoluteFilePath());
    QCOMPARE(text(&dialog, "lSize"), QString("%1 байт").arg(QFileInfo(path).size()));
    // The file is not empty, so the size label is checked against a real byte count rather than
    // zero.
    QVERIFY(QFileInfo(path).size() > 0);
}

void TestInfoDB::relativeName()
{
    testsupport::DbFixture files;
    const QString path = files.newDatabase("relative.zorvik");
    const QString before = QDir::currentPath();
    // With the working directory set to the file's folder, the connection opens the database by
    // bare name. The dialog must still show the absolute path.
    QVERIFY(QDir::setCurrent(QFileInfo(path).absolutePath()));
    {
        testsupport::DbConnection c("relative.zorvik");
        QVERIFY(c.isOpen());
        QInfoDB dialog(nullptr, &c.db());
        QCOMPARE(text(&dialog, "lFileName"), QFileInfo(path).absoluteFilePath());
        QVERIFY(QFileInfo(text(&dialog, "lFileName")).isAbsolute());
    }
    QDir::setCurrent(before);
}

void TestInfoDB::opener()
{
    Env env;
    // Env::open takes knownFixture as the function that seeds the window's database, so the counts
    // below match the counts test.
    QVERIFY(env.open(knownFixture));
    DialogCatcher dialogs;
    QWidget* parent = nullptr;
    QStringList shown;
    // The handler runs when the dialog appears. It records the parent and the shown values, then
    // clicks pbClose so that the action's trigger can return.
    dialogs.onNext<QInfoDB>([&](QInfoDB* d) {
        parent = d->parentWidget();
        shown = shownCounts(d) << text(d, "lFileName");
        child<QPushButton>(d, "pbClose")->click();
    });
    child<QAction>(env.window.get(), "actionInfoDB")->trigger();
    QCOMPARE(dialogs.handled(), 1);
    QCOMPARE(parent, static_cast<QWidget*>(env.window.get()));
    QCOMPARE(shown, (QStringList{"3", "5", "1", "1", QFileInfo(env.path).absoluteFilePath()}));
}

ZORVIK_TEST_MAIN(TestInfoDB)
#include "test_infodb.moc"
