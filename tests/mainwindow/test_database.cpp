// Creating, opening, checking and closing database files; the settings row.
#include "dbwindow.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QSqlQuery>

using dbwindow::PlainTitle;
using dbwindow::Window;
using testsupport::BoxCatcher;
using testsupport::chooseFile;
using testsupport::DbConnection;
using testsupport::DbFixture;
using testsupport::DialogCatcher;

namespace {

// Gives an empty array when the file cannot be opened, which serves as the snapshot of a missing
// or unreadable path.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A template copy with a few subscribers and keys, then the given statements.
QString makeDatabase(DbFixture& fixture, const QString& name, const QStringList& statements = {}, int subscribers = 3)
{
    // Any failure gives an empty string, so callers check the result with QVERIFY before opening
    // it; c lives only inside this call.
    const QString path = fixture.newDatabase(name);
    DbConnection c(path);
    // Subscribers and their keys come first, then the extra statements, so those statements can
    // rewrite the system row that the window reads on open.
    if (!testsupport::fillDatabase(c.db(), subscribers).isEmpty())
        return QString();
    return testsupport::execAll(c.db(), statements).isEmpty() ? path : QString();
}

void cancelDialog(DialogCatcher& dialogs)
{
    // Handles the next file dialog by rejecting it, as when the operator presses Cancel.
    dialogs.onNext<QFileDialog>([](QFileDialog* d) { d->reject(); });
}

} // namespace

class TestDatabase : public QObject
{
    Q_OBJECT

private slots:
    void openGood();
    void openFailures_data();
    void openFailures();
    void missingFileKeepsOpenFile();
    void newDatabaseOverOpenFile();
    void newDatabaseRemovesStaleJournal();
    void newDatabaseShortWrite();
    void cancelledDialogKeepsDatabase_data();
    void cancelledDialogKeepsDatabase();
    void closeRestoresHeader();
    void cascadeOnWindowConnection();
    void columnsMask_data();
    void columnsMask();
    void captions();
    void cardFormatFromRow_data();
    void cardFormatFromRow();
    void settingsRowError();
    void movedFileTasks_data();
    void movedFileTasks();
};

void TestDatabase::openGood()
{
    DbFixture fixture;
    const QString path = makeDatabase(fixture, "good.zorvik");
    Window win;
    QVERIFY(win.w->openDB(path));
    QCOMPARE(win.w->windowTitle(), PlainTitle + " (" + path + ")");
    // The template copy was filled with three subscribers, so three top-level rows show.
    QCOMPARE(win.tree()->topLevelItemCount(), 3);
    // Edit, delete and open-result wait for a selection; hidden actions are never enabled.
    QStringList expected = dbwindow::databaseActions();
    for (const char* name : {"actionEdit", "actionDel", "actionGotoOpenRec", "actionGeneration", "actionClearDB"})
        expected.removeOne(name);
    QCOMPARE(win.enabledDatabaseActions(), expected);
    // The template copy gives key format 2 and no hidden extra columns.
    QCOMPARE(win.cardFormat(), 2);
    QCOMPARE(win.tree()->header()->hiddenSectionCount(), 0);
}

void TestDatabase::openFailures_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file at all
    QTest::addColumn<QStringList>("statements"); // run on a template copy when content is "template"
    QTest::addColumn<bool>("titled");
    QTest::addColumn<QString>("text");

    QTest::newRow("missing file") << QByteArray() << QStringList() << true << "Файл '%1' не существет.";
    // A directory at the path exists, so the missing-file box is not shown and the SQL driver's
    // own text appears instead.
    QTest::newRow("directory") << QByteArray("directory") << QStringList() << true
                               << "unable to open database file Error opening database";
    QTest::newRow("text file") << QByteArray("just some text, not a database\n") << QStringList() << false
                               << "Неверный формат БД или файл поврежден.\nОшибка: file is not a database Unable to execute statement.";
    // A zero-byte file opens as an empty SQLite database, so the failure comes from the first
    // query on the system table rather than from the file format.
    QTest::newRow("0-byte file") << QByteArray("empty") << QStringList() << false
                                 << "Неверный формат БД или файл поврежден.\nОшибка: no such table: system Unable to execute statement.";
    QTest::newRow("no system table") << QByteArray("template") << QStringList{"DROP TABLE system"} << false
                                     << "Неверный формат БД или файл поврежден.\nОшибка: no such table: system Unable to execute statement.";
    // Moving the only settings row to id 2 keeps the table but leaves no row 1.
    QTest::newRow("no row 1") << QByteArray("template") << QStringList{"UPDATE system SET id = 2"} << false
                              << "В базе отсутствуют настройки панели.";
    QTest::newRow("version 2") << QByteArray("template") << QStringList{"UPDATE system SET version = 2"} << false
                               << "Формат БД '2' не поддерживается, только формат '1'.";
    // A truncating conversion would take these for 1.
    QTest::newRow("version 2^32 + 1") << QByteArray("template") << QStringList{"UPDATE system SET version = 4294967297"}
                                      << false << "Формат БД '4294967297' не поддерживается, только формат '1'.";
    QTest::newRow("version 1 - 2^32") << QByteArray("template") << QStringList{"UPDATE system SET version = -4294967295"}
                                      << false << "Формат БД '-4294967295' не поддерживается, только формат '1'.";
    // A fractional version is refused too and shown as stored.
    QTest::newRow("version 1.5") << QByteArray("template") << QStringList{"UPDATE system SET version = 1.5"} << false
                                 << "Формат БД '1.5' не поддерживается, только формат '1'.";
}

void TestDatabase::openFailures()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, statements);
    QFETCH(bool, titled);
    QFETCH(QString, text);

    DbFixture fixture;
    // A good file with another key format is open first, so the reset shows;
    // a missing file leaves an open file alone, so there it starts closed.
    const QString good = makeDatabase(fixture, "good.zorvik", {"UPDATE system SET card_format_default = 1, columns = 0"});
    QString path = fixture.path("bad.zorvik");
    // content also picks the kind of path: "template" builds a copy and runs the statements,
    // "directory" puts a directory where the file should be, "empty" writes a zero-byte file, any
    // other text becomes the file body, and an empty value leaves no file at all.
    if (content == "template")
        path = makeDatabase(fixture, "bad.zorvik", statements);
    else if (content == "directory")
        path = QDir().mkpath(fixture.path("bad.zorvik")) ? fixture.path("bad.zorvik") : QString();
    else if (content == "empty")
        path = fixture.writeFile("bad.zorvik", QByteArray());
    else if (!content.isEmpty())
        path = fixture.writeFile("bad.zorvik", content);
    QVERIFY(!path.isEmpty());
    const QByteArray before = fileBytes(path);

    Window win;
    if (!content.isEmpty()) {
        QVERIFY(win.w->openDB(good));
        QCOMPARE(win.cardFormat(), 1);
        QVERIFY(win.tree()->topLevelItemCount() > 0);
    }
    const QString titleBefore = win.w->windowTitle(); // the titled boxes carry the current title
    BoxCatcher boxes;
    // Every row expects exactly one critical box and a window reset to the closed state, whatever
    // was open before.
    QVERIFY(!win.w->openDB(path));
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().icon, QMessageBox::Critical);
    // Only the missing-file and directory rows carry a title; with no file open first, the
    // missing-file box carries the plain title.
    QCOMPARE(boxes.last().title, titled ? titleBefore : QString());
    // Only the missing-file text has a %1 placeholder, and it is filled with the bad path.
    QCOMPARE(boxes.last().text, text.contains("%1") ? text.arg(path) : text);
    QCOMPARE(win.w->windowTitle(), PlainTitle);
    QCOMPARE(win.tree()->topLevelItemCount(), 0);
    QCOMPARE(win.tree()->header()->hiddenSectionCount(), 0);
    QCOMPARE(win.searchColumns()->count(), 0);
    // The good file had format 1, so 2 here shows the format was reset.
    QCOMPARE(win.cardFormat(), 2);
    QCOMPARE(win.enabledDatabaseActions(), QStringList());
    QVERIFY(!win.db().isOpen());
    QCOMPARE(fileBytes(path), before); // a refused file is not vacuumed
}

// A recent file deleted from disk: the box, and the open file stays as it was.
void TestDatabase::missingFileKeepsOpenFile()
{
    DbFixture fixture;
    const QString good = makeDatabase(fixture, "good.zorvik", {"UPDATE system SET card_format_default = 1, columns = 0"});
    Window win;
    QVERIFY(win.w->openDB(good));
    const QStringList actions = win.enabledDatabaseActions();
    BoxCatcher boxes;
    const QString missing = fixture.path("gone.zorvik");
    QVERIFY(!win.w->openDB(missing));
    QCOMPARE(boxes.count(), 1);
    // The box title still carries the open file's path, so the check ran before anything was
    // closed.
    QCOMPARE(boxes.last().title, PlainTitle + " (" + good + ")");
    QCOMPARE(boxes.last().text, QString("Файл '%1' не существет.").arg(missing));
    QVERIFY(win.db().isOpen());
    QCOMPARE(win.db().databaseName(), good);
    QCOMPARE(win.w->windowTitle(), PlainTitle + " (" + good + ")");
    QCOMPARE(win.tree()->topLevelItemCount(), 3);
    QCOMPARE(win.cardFormat(), 1);
    // columns = 0 hides all ten extra-field columns, 4 to 13, and the failed open must leave them
    // hidden.
    QCOMPARE(win.tree()->header()->hiddenSectionCount(), 10);
    QCOMPARE(win.enabledDatabaseActions(), actions);
}

void TestDatabase::newDatabaseOverOpenFile()
{
    DbFixture fixture;
    // Five subscribers, so the empty tree after the replacement cannot be mistaken for the old
    // file.
    const QString path = makeDatabase(fixture, "db.zorvik", {}, 5);
    Window win;
    QVERIFY(win.w->openDB(path));
    QCOMPARE(win.tree()->topLevelItemCount(), 5);

    DialogCatcher dialogs;
    BoxCatcher boxes(QMessageBox::Yes); // "replace it?"
    // The next file dialog is answered with the very path that is open, so the new file replaces
    // the one the window holds.
    chooseFile(dialogs, path);
    win.action("actionNewDB")->trigger();
    QCOMPARE(dialogs.handled(), 1);
    // Confirmations may be answered Yes, but no box may be critical; a failing box's text is
    // printed.
    for (const auto& box : boxes.boxes())
        QVERIFY2(box.icon != QMessageBox::Critical, qPrintable(box.text));
    QCOMPARE(win.w->windowTitle(), PlainTitle + " (" + path + ")");
    QCOMPARE(win.tree()->topLevelItemCount(), 0);
    QVERIFY(win.enabledDatabaseActions().contains("actionCloseDB"));
    QCOMPARE(win.cardFormat(), 2);
    // On disk the file is byte for byte the template, so none of the five subscribers survives in
    // it.
    QCOMPARE(fileBytes(path), testsupport::templateBytes());
}

void TestDatabase::newDatabaseRemovesStaleJournal()
{
    DbFixture fixture;
    const QString path = fixture.path("new.zorvik");
    QVERIFY(!fixture.writeFile("new.zorvik", "old content").isEmpty());
    // A leftover journal beside the target must not remain: SQLite looks for a file with this
    // suffix when it opens a database and may play it back into the new file.
    QVERIFY(!fixture.writeFile("new.zorvik-journal", QByteArray(2048, '\x5a')).isEmpty());
    Window win;
    DialogCatcher dialogs;
    BoxCatcher boxes(QMessageBox::Yes);
    chooseFile(dialogs, path);
    win.action("actionNewDB")->trigger();
    QVERIFY(win.db().isOpen());
    QVERIFY(!QFile::exists(path + "-journal"));
    QCOMPARE(fileBytes(path), testsupport::templateBytes());
}

void TestDatabase::newDatabaseShortWrite()
{
    // /dev/full opens but fails every write for lack of space, so copying the template runs short;
    // systems without it skip the test.
    if (!QFile::exists("/dev/full"))
        QSKIP("no /dev/full");
    Window win;
    DialogCatcher dialogs;
    BoxCatcher boxes(QMessageBox::Yes);
    chooseFile(dialogs, "/dev/full");
    win.action("actionNewDB")->trigger();
    QCOMPARE(dialogs.handled(), 1);
    QVERIFY(!boxes.boxes().isEmpty());
    QCOMPARE(boxes.last().icon, QMessageBox::Critical);
    QCOMPARE(boxes.last().title, QString());
    // The box carries the system's error text and no title.
    QCOMPARE(boxes.last().text, QString("No space left on device"));
    QVERIFY(!win.db().isOpen());
    QCOMPARE(win.enabledDatabaseActions(), QStringList());
}

void TestDatabase::cancelledDialogKeepsDatabase_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("open") << "actionOpenDB";
    QTest::newRow("new") << "actionNewDB";
}

void TestDatabase::cancelledDialogKeepsDatabase()
{
    QFETCH(QString, action);
    DbFixture fixture;
    const QString path = makeDatabase(fixture, "db.zorvik");
    Window win;
    QVERIFY(win.w->openDB(path));
    const QString title = win.w->windowTitle();
    QVERIFY(title.contains(path));
    const QStringList rows = win.rows();
    QCOMPARE(win.tree()->topLevelItemCount(), 3);
    win.search(0, 0, "");
    // Three subscribers and their three keys give six results for an empty condition in mode 0 on
    // column 0.
    QCOMPARE(win.found()->topLevelItemCount(), 6);
    const QStringList found = win.results();
    const QStringList actions = win.enabledDatabaseActions();
    QVERIFY(actions.contains("actionRefreshDB"));

    // A cancelled file dialog changes nothing: the file stays open.
    DialogCatcher dialogs;
    cancelDialog(dialogs);
    // Both actions open a file dialog first, and the catcher rejects it.
    win.action(action.toLatin1())->trigger();
    QCOMPARE(dialogs.handled(), 1);
    QVERIFY(win.db().isOpen());
    QCOMPARE(win.db().databaseName(), path);
    QCOMPARE(win.w->windowTitle(), title);
    QCOMPARE(win.enabledDatabaseActions(), actions);
    QCOMPARE(win.rows(), rows);
    QCOMPARE(win.results(), found);

    // The connection still serves the window: a new row shows after a refresh.
    QSqlQuery insert(win.db());
    // The insert goes through the window's own connection, which shows that connection still works
    // after the cancel.
    QVERIFY(insert.exec("INSERT INTO subscriber (id, apartment, phone) VALUES (77, '77', '')"));
    win.action("actionRefreshDB")->trigger();
    QVERIFY(win.subscriberRow(77));
    // Three rows plus the inserted one make four.
    QCOMPARE(win.tree()->topLevelItemCount(), 4);

    // Closing frees the rows; the results must not keep pointing at them.
    QVERIFY(win.invoke("triggeredCloseDB", false));
    QCOMPARE(win.found()->topLevelItemCount(), 0);
    QCOMPARE(win.tree()->topLevelItemCount(), 0);
    QCOMPARE(win.w->windowTitle(), PlainTitle);
}

void TestDatabase::closeRestoresHeader()
{
    DbFixture fixture;
    QStringList renames;
    // Each of the ten extra fields gets a distinct caption, so any label left over after closing
    // would show.
    for (int n = 1; n <= 10; ++n)
        renames << QString("UPDATE system SET field%1_name = 'Поле №%1'").arg(n);
    // columns = 0 hides all ten extra columns and key format 3 differs from the default 2, giving
    // the close three things to undo.
    renames << "UPDATE system SET columns = 0, card_format_default = 3";
    const QString path = makeDatabase(fixture, "db.zorvik", renames);
    Window win;
    QTreeWidgetItem* header = win.tree()->headerItem();
    // Read before any file is opened, these are the form's own labels: four fixed columns and ten
    // extra ones.
    QStringList formLabels;
    for (int c = 0; c < header->columnCount(); ++c)
        formLabels << header->text(c);
    QCOMPARE(formLabels.size(), 14);

    // Closing with no file open only resets the title.
    QVERIFY(win.invoke("closeDB"));
    QCOMPARE(win.w->windowTitle(), PlainTitle);

    QVERIFY(win.w->openDB(path));
    // Column 4 is the first extra field, so it shows the caption given to field 1.
    QCOMPARE(header->text(4), QString("Поле №1"));
    QCOMPARE(win.tree()->header()->hiddenSectionCount(), 10);
    QCOMPARE(win.cardFormat(), 3);

    win.action("actionCloseDB")->trigger();
    QStringList labels;
    for (int c = 0; c < header->columnCount(); ++c)
        labels << header->text(c);
    QCOMPARE(labels, formLabels);
    QCOMPARE(labels.at(13), QString("Доп. поле 10"));
    QCOMPARE(win.tree()->header()->hiddenSectionCount(), 0);
    QCOMPARE(win.tree()->topLevelItemCount(), 0);
    QCOMPARE(win.searchColumns()->count(), 0);
    QCOMPARE(win.cardFormat(), 2);
    QCOMPARE(win.w->windowTitle(), PlainTitle);
    QCOMPARE(win.enabledDatabaseActions(), QStringList());
    QVERIFY(!win.db().isOpen());
}

void TestDatabase::cascadeOnWindowConnection()
{
    DbFixture fixture;
    const QString path = makeDatabase(fixture, "db.zorvik");
    Window win;
    QVERIFY(win.w->openDB(path));
    QSqlQuery q(win.db());
    // Both changes go through the window's connection, so the cascade must happen there and not
    // only on the test's own connections.
    QVERIFY(q.exec("DELETE FROM subscriber WHERE id = 1"));
    QVERIFY(q.exec("UPDATE subscriber SET id = 100 WHERE id = 2"));
    DbConnection check(path);
    // Read on a separate connection: the key of the deleted subscriber is gone, and the key of
    // subscriber 2 followed it to id 100.
    QCOMPARE(check.rows("SELECT id, subscriber_id FROM card ORDER BY id"), (QStringList{"1|0", "3|100"}));
}

void TestDatabase::columnsMask_data()
{
    QTest::addColumn<qint64>("mask");
    QTest::addColumn<QList<int>>("shown"); // extra-field columns shown, the search list's data after 0..3

    // Bit n of the mask, for n from 1 to 10, shows column n + 3; bit 0 and bits above 10 have no
    // column. For example 0x24 sets bits 2 and 5, giving columns 5 and 8, and 0xF801 sets only bit
    // 0 and bits 11 to 15, so nothing shows.
    const QList<int> all{4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    QTest::newRow("65535") << qint64(65535) << all;
    QTest::newRow("0") << qint64(0) << QList<int>();
    QTest::newRow("1") << qint64(1) << QList<int>();
    QTest::newRow("2") << qint64(2) << QList<int>{4};
    QTest::newRow("8") << qint64(8) << QList<int>{6};
    QTest::newRow("0x7FE") << qint64(0x7FE) << all;
    QTest::newRow("0xF801") << qint64(0xF801) << QList<int>();
    QTest::newRow("0x24") << qint64(0x24) << QList<int>{5, 8};
}

void TestDatabase::columnsMask()
{
    QFETCH(qint64, mask);
    QFETCH(QList<int>, shown);
    DbFixture fixture;
    const QString path = makeDatabase(fixture, "db.zorvik", {QString("UPDATE system SET columns = %1").arg(mask)});
    Window win;
    QVERIFY(win.w->openDB(path));
    QList<int> visible;
    for (int c = 4; c < 14; ++c)
        if (!win.tree()->isColumnHidden(c))
            visible << c;
    QCOMPARE(visible, shown);
    for (int c = 0; c < 4; ++c)
        QVERIFY(!win.tree()->isColumnHidden(c));
    QComboBox* list = win.searchColumns();
    // The search list holds the four fixed columns and then only the shown extra ones, in column
    // order.
    QCOMPARE(list->count(), 4 + shown.size());
    for (int i = 0; i < list->count(); ++i) {
        // Item data is the tree column number, so past position 3 it follows shown rather than the
        // position.
        const int column = i < 4 ? i : shown.at(i - 4);
        QCOMPARE(list->itemData(i).toInt(), column);
        // Each entry's text must be the header caption of the column it targets.
        QCOMPARE(list->itemText(i), win.tree()->headerItem()->text(column));
    }
}

void TestDatabase::captions()
{
    DbFixture fixture;
    // An empty name and a NULL name both fall back to the default caption for that field number,
    // while a set name replaces it.
    const QString path = makeDatabase(fixture, "db.zorvik",
                                      {"UPDATE system SET field1_name = '', field2_name = NULL, "
                                       "field3_name = 'Квартплата', subscriber_name = 'Жилец', card_name = 'Карта'"});
    Window win;
    QVERIFY(win.w->openDB(path));
    QTreeWidgetItem* header = win.tree()->headerItem();
    // subscriber_name and card_name leave the first two headers as they are.
    QCOMPARE(header->text(0), QString("Абонент"));
    QCOMPARE(header->text(1), QString("Ключ"));
    QCOMPARE(header->text(4), QString("Доп. поле 1"));
    QCOMPARE(header->text(5), QString("Доп. поле 2"));
    QCOMPARE(header->text(6), QString("Квартплата"));
    QCOMPARE(header->text(7), QString("Доп. поле 4"));
    // The template shows every extra column, so list position 6 is tree column 6.
    QCOMPARE(win.searchColumns()->itemText(6), QString("Квартплата"));
}

void TestDatabase::cardFormatFromRow_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("expected");
    QTest::newRow("1") << 1 << 1;
    QTest::newRow("3") << 3 << 3;
    // 258 must read as 2, the same format a window with no file reports.
    QTest::newRow("258") << 258 << 2;
}

void TestDatabase::cardFormatFromRow()
{
    QFETCH(int, stored);
    QFETCH(int, expected);
    DbFixture fixture;
    const QString path = makeDatabase(fixture, "db.zorvik", {QString("UPDATE system SET card_format_default = %1").arg(stored)});
    Window win;
    QVERIFY(win.w->openDB(path));
    QCOMPARE(win.cardFormat(), expected);
}

void TestDatabase::settingsRowError()
{
    // The check passes (id and version are there), the settings row does not
    // load; the file still opens.
    DbFixture fixture;
    // Renaming the columns column keeps id and version, so the format check passes but the
    // settings query fails.
    const QString path = makeDatabase(fixture, "db.zorvik", {"ALTER TABLE system RENAME COLUMN columns TO shown_columns"});
    Window win;
    BoxCatcher boxes;
    QVERIFY(win.w->openDB(path));
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().title, QString("Настройка БД"));
    QCOMPARE(boxes.last().text, QString("Ошибка загрузки данных.\r\nSqlError: no such column: columns Unable to execute statement"));
    // The settings stay at their defaults: key format 2 and an empty search list.
    QCOMPARE(win.cardFormat(), 2);
    QCOMPARE(win.searchColumns()->count(), 0);
    // Calling the loader again through the probe fails the same way and shows a second box.
    QVERIFY(!QZorvikWindowProbe::loadSettingsDB(*win.w));
    QCOMPARE(boxes.count(), 2);
}

// The loader and the generator open connections of their own by path: a file
// moved away while open must make them fail without creating a new file at
// the old path and without clearing anything.
void TestDatabase::movedFileTasks_data()
{
    QTest::addColumn<QString>("slot");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("refresh") << "refreshData" << "Загрузка БД" << "Ошибка: unable to open database file";
    QTest::newRow("generate") << "on_actionGeneration_triggered" << "Генерация БД"
                              << "Ошибка при запуске SQL транзакции.\r\nSqlError: unable to open database file";
}

void TestDatabase::movedFileTasks()
{
    QFETCH(QString, slot);
    QFETCH(QString, title);
    QFETCH(QString, prefix);
    DbFixture fixture;
    const QString path = makeDatabase(fixture, "db.zorvik");
    const QString moved = fixture.path("moved.zorvik");
    Window win;
    QVERIFY(win.w->openDB(path));
    // The rename happens under the open connection, and the window still holds the old path.
    QVERIFY(QFile::rename(path, moved));

    BoxCatcher boxes;
    QVERIFY(win.invoke(slot.toLatin1()));
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().icon, QMessageBox::Critical);
    QCOMPARE(boxes.last().title, title);
    QVERIFY2(boxes.last().text.startsWith(prefix), qPrintable(boxes.last().text));
    // No file appears at the old path, so the task's connection did not create one.
    QVERIFY(!QFile::exists(path));
    // The busy flag must be cleared on the failure path too, since clearDB refuses while it is
    // set.
    QVERIFY(!win.busy());
    DbConnection c(moved);
    // Three subscribers and three keys: the moved file still holds all six rows.
    QCOMPARE(c.scalar("SELECT (SELECT count(*) FROM subscriber) + (SELECT count(*) FROM card)").toInt(), 6);
}

ZORVIK_TEST_MAIN(TestDatabase)
#include "test_database.moc"
