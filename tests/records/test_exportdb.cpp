// The export of the database to a delimited file: the task's bytes on a small
// fixture (columns, header, separators, codecs, the key text of each format
// entry), its failures and cancel, and the dialog in a real main window.
#include "delimitedfixture.h"
#include "recordsfixture.h"

#include "exporttasks.h"
#include "qexportfromdb.h"
#include "qwaitdialog.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTemporaryDir>

using namespace recordsfixture;
using delimitedfixture::encoded;
using delimitedfixture::lines;
using delimitedfixture::readFile;
using testsupport::BoxCatcher;
using testsupport::chooseFile;
using testsupport::DialogCatcher;
using testsupport::FileSizeLimit;
using testsupport::filesIn;

namespace {

// Three subscribers (one without apartment and phone) and three keys; the
// EM-Marin key is stored in a short form of its own, so its stored text and
// every format's text differ. The view lists 1, its keys by text, 2, 7, its key.
QString smallFixture(QSqlDatabase& db)
{
    // Returns whatever `execAll` gives back; every caller expects an empty `QString`. The card ids
    // are chosen so that each key format below gives text that differs from the stored number.
    return execAll(db, {
        "INSERT INTO subscriber (id, apartment, phone, field1, field2) VALUES (1, '12', '555', 'a;b', 'Иван')",
        "INSERT INTO subscriber (id, apartment, phone) VALUES (2, NULL, '')",
        "INSERT INTO subscriber (id, apartment, phone, field10) VALUES (7, '7', '8916', 'десять')",
        "INSERT INTO card (id, type, number, subscriber_id, field1) VALUES (327687, 1, '5,7', 1, 'k1')",
        "INSERT INTO card (id, type, number, subscriber_id) VALUES (1223476, 0, '000000000012ab34', 1)",
        "INSERT INTO card (id, type, number, subscriber_id, field2) VALUES (42, 2, '42', 7, 'Пётр')",
    });
}

// The message after exporting `smallFixture`: three subscribers and three keys, with its lines
// joined by CR LF.
const QString SmallSuccess = QString::fromUtf8(
    "Экспорт данных выполнен успешно.\r\nЭкспортировано абонентов: 3.\r\nЭкспортировано ключей: 3.");

using Columns = std::array<bool, ExportColumnCount>;

// Builds the column flags from a list of indices. `c{}` starts every flag false, so only the named
// columns are on. Each index must be below `ExportColumnCount`, since `std::array::operator[]`
// does not check it.
Columns columns(std::initializer_list<int> on)
{
    Columns c{};
    for (int column : on)
        c[column] = true;
    return c;
}

// The same four columns the dialog starts with checked, as `form` confirms.
const Columns DefaultColumns = columns({ExportSubscriber, ExportApartment, ExportPhone, ExportKey});

// The defaults match the dialog's initial state: a tab separator, no header, windows-1251, and key
// text 0 (the first entry of `cbType`).
DbExportOptions options(const Columns& c, const QString& separator = "\t", bool header = false,
                        const QString& codec = "windows-1251", int keyText = 0)
{
    DbExportOptions o;
    o.columns = c;
    o.separator = separator;
    o.header = header;
    o.codec = codec;
    o.keyText = keyText;
    return o;
}

// One line per view row, with the key column in the stored text. A subscriber's own row has an
// empty key. Subscriber 2's NULL apartment and empty phone both come out as nothing between tabs.
const QStringList DefaultLines{"1\t12\t555\t", "1\t12\t555\t000000000012ab34", "1\t12\t555\t5,7",
                               "2\t\t\t",      "7\t7\t8916\t",               "7\t7\t8916\t42"};

// Short lookups of a dialog child by object name, so the tests read as the form's field names.
QComboBox* combo(QObject* parent, const char* name) { return child<QComboBox>(parent, name); }
QCheckBox* check(QObject* parent, const char* name) { return child<QCheckBox>(parent, name); }

} // namespace

// Needed so `QTest::addColumn<DbExportOptions>` and `QFETCH` can carry the options as a data
// column.
Q_DECLARE_METATYPE(DbExportOptions)

class TestExportDB : public QObject
{
    Q_OBJECT

private slots:
    void bytes_data();
    void bytes();
    void emptyDatabase_data();
    void emptyDatabase();
    void keyWithoutSubscriber();
    void failures_data();
    void failures();
    void sizeLimit_data();
    void sizeLimit();
    void cancelAtCheckpoint();

    void form();
    void separatorPresets();
    void formOptions();
    void emptySeparator();
    void fileDialog();
    void exportThroughDialog();
    void cancelInWaitDialog();
    void writeFailureThroughDialog();
    void refusesDatabaseFile_data();
    void refusesDatabaseFile();
    void opener();
};

void TestExportDB::bytes_data()
{
    QTest::addColumn<DbExportOptions>("opts");
    QTest::addColumn<QByteArray>("expected");

    // Every character of the default lines is ASCII, so `toLatin1` gives the same bytes
    // windows-1251 would.
    QTest::newRow("default") << options(DefaultColumns) << lines(DefaultLines).toLatin1();
    QTest::newRow("header") << options(DefaultColumns, "\t", true)
                            << encoded("windows-1251", lines(QStringList{"Абонент\tКвартира\tТелефон\tКлюч"}
                                                             + DefaultLines));
    // With no columns, each of the six view rows still becomes a line of just CR LF. With a header
    // there is a seventh, also empty.
    QTest::newRow("no columns") << options({}) << QByteArray("\r\n\r\n\r\n\r\n\r\n\r\n");
    QTest::newRow("no columns, header") << options({}, "\t", true) << QByteArray("\r\n\r\n\r\n\r\n\r\n\r\n\r\n");
    QStringList semicolon = DefaultLines;
    semicolon.replaceInStrings("\t", ";");
    QTest::newRow("semicolon") << options(DefaultColumns, ";") << lines(semicolon).toLatin1();
    QStringList custom = DefaultLines;
    // The custom separator "\t;" replaces each tab whole, the same way the writer joins fields.
    custom.replaceInStrings("\t", "\t;");
    QTest::newRow("custom tab-semicolon") << options(DefaultColumns, "\t;") << lines(custom).toLatin1();

    // Extra fields: the separator inside a value is written as it is.
    const QString fieldLines = lines({"Абонент;Доп. поле 1;Доп. поле 2;Доп. поле 10", "1;a;b;Иван;", "1;;;",
                                      "1;k1;;", "2;;;", "7;;;десять", "7;;Пётр;"});
    // These are extra fields 1, 2 and 10. A key row shows the card's own field1 and field2 ("k1",
    // "Пётр"), not its subscriber's. Subscriber 1's field1 "a;b" splits into two apparent fields,
    // because nothing is quoted.
    const Columns fields = columns({ExportSubscriber, ExportField1, ExportField1 + 1, ExportField1 + 9});
    // The same text in four codecs. The test name carries the codec, so a failing row shows which
    // one.
    for (const char* codec : {"windows-1251", "UTF-8", "UTF-16LE", "UTF-16BE"})
        QTest::newRow(qPrintable(QString("fields in %1").arg(codec)))
            << options(fields, ";", true, codec) << encoded(codec, fieldLines);
    // Plain "UTF-16" writes host byte order and no byte-order mark, so the expected bytes equal
    // the matching fixed-order codec.
    QTest::newRow("fields in UTF-16, no byte-order mark")
        << options(fields, ";", true, "UTF-16")
        << encoded(QSysInfo::ByteOrder == QSysInfo::LittleEndian ? "UTF-16LE" : "UTF-16BE", fieldLines);

    // The key column: the stored text, or every key in the format named.
    const Columns key = columns({ExportKey});
    // Key text 0 writes the stored number as it is: "000000000012ab34" for card 1223476 and "5,7"
    // for card 327687.
    QTest::newRow("key: individual format")
        << options(key, ";", false, "UTF-8", 0) << lines({"", "000000000012ab34", "5,7", "", "", "42"}).toLatin1();
    // Key text 1 and later are derived from the card id, not the stored number. For example,
    // 327687 is 0x50007, which gives "0000000000050007", and 42 gives "000000000000002a".
    QTest::newRow("key: TouchMemory")
        << options(key, ";", false, "UTF-8", 1)
        << lines({"", "000000000012ab34", "0000000000050007", "", "", "000000000000002a"}).toLatin1();
    // Key text 2 writes the byte above the low 16 bits and the low 16 bits in decimal. 1223476 =
    // 0x12AB34 gives 0x12 = 18 and 0xAB34 = 43828, so "018,43828". 327687 gives "005,00007".
    QTest::newRow("key: EM-Marin") << options(key, ";", false, "UTF-8", 2)
                                   << lines({"", "018,43828", "005,00007", "", "", "000,00042"}).toLatin1();
    // Key text 3 writes the id in plain decimal. Key text 4, below, pads it to ten digits with
    // leading zeros.
    QTest::newRow("key: code") << options(key, ";", false, "UTF-8", 3)
                               << lines({"", "1223476", "327687", "", "", "42"}).toLatin1();
    QTest::newRow("key: 10 digits") << options(key, ";", false, "UTF-8", 4)
                                    << lines({"", "0001223476", "0000327687", "", "", "0000000042"}).toLatin1();
}

void TestExportDB::bytes()
{
    QFETCH(DbExportOptions, opts);
    QFETCH(QByteArray, expected);
    testsupport::DbFixture files;
    const QString path = files.newDatabase();
    {
        // The fixture's connection is closed at the end of this scope, before `exportDatabase`
        // opens the file by its path.
        testsupport::DbConnection c(path);
        QCOMPARE(smallFixture(c.db()), QString());
    }
    QTemporaryDir out;
    const QString target = out.filePath("export.csv");
    int maximum = -1;
    QList<int> values;
    TaskProgress progress;
    // The maximum reported is the view's row count, 6. Then `setValue` is called once per row,
    // with 1 through 6.
    progress.setMaximum = [&](int v) { maximum = v; };
    progress.setValue = [&](int v) { values << v; };
    const QRuntimeError result = exportDatabase(path, target, opts, progress);
    QCOMPARE(result.message, SmallSuccess);
    // Code 0 is success. Failures below return -1, with the reason in `message`.
    QCOMPARE(result.code, 0);
    QCOMPARE(readFile(target), expected);
    QCOMPARE(maximum, 6);
    QCOMPARE(values, (QList<int>{1, 2, 3, 4, 5, 6}));
}

void TestExportDB::emptyDatabase_data()
{
    QTest::addColumn<bool>("header");
    QTest::addColumn<QByteArray>("expected");
    // An empty database with no header gives an empty file, yet the result is still success, with
    // both counts 0.
    QTest::newRow("no header") << false << QByteArray();
    QTest::newRow("header") << true << encoded("windows-1251", "Абонент\tКвартира\tТелефон\tКлюч\r\n");
}

void TestExportDB::emptyDatabase()
{
    QFETCH(bool, header);
    QFETCH(QByteArray, expected);
    testsupport::DbFixture files;
    const QString path = files.newDatabase();
    QTemporaryDir out;
    const QString target = out.filePath("export.csv");
    const QRuntimeError result = exportDatabase(path, target, options(DefaultColumns, "\t", header));
    QCOMPARE(result.code, 0);
    QCOMPARE(result.message, QString("Экспорт данных выполнен успешно.\r\nЭкспортировано абонентов: 0.\r\n"
                                     "Экспортировано ключей: 0."));
    QCOMPARE(readFile(target), expected);
}

// A key whose subscriber row is missing (a file written with foreign keys
// off) repeats no other subscriber's apartment and phone.
void TestExportDB::keyWithoutSubscriber()
{
    testsupport::DbFixture files;
    const QString path = files.newDatabase();
    {
        // This connection is opened with false as its second argument, unlike the others. Through
        // it the card below gets in pointing at a subscriber that does not exist.
        testsupport::DbConnection c(path, false);
        QCOMPARE(smallFixture(c.db()), QString());
        // Card 5 names subscriber 9, which has no row, so the view has a key row with no
        // subscriber data.
        QCOMPARE(c.exec("INSERT INTO card (id, type, number, subscriber_id) VALUES (5, 2, '5', 9)"), QString());
    }
    QTemporaryDir out;
    const QString target = out.filePath("export.csv");
    const QRuntimeError result = exportDatabase(path, target, options(DefaultColumns, ";"));
    QCOMPARE(result.code, 0);
    QStringList expected = DefaultLines;
    expected.replaceInStrings("\t", ";");
    // The orphan key comes after subscriber 7. Its subscriber column takes the card's
    // subscriber_id, 9, and its apartment and phone stay empty.
    expected << "9;;;5";
    QCOMPARE(readFile(target), lines(expected).toLatin1());
}

void TestExportDB::failures_data()
{
    QTest::addColumn<QString>("sql");        // run on the database first
    QTest::addColumn<bool>("missingFolder"); // the target's folder does not exist
    QTest::addColumn<QString>("prefix");
    // A "%1" in the expected prefix is filled with the target path before comparing.
    QTest::newRow("target folder missing") << QString() << true << "Ошибка создания файла: %1.\r\nОшибка: ";
    // Without `view_tree`, the row count cannot be read, so the export fails before it writes a
    // line.
    QTest::newRow("view missing") << "DROP VIEW view_tree" << false
                                  << "Ошибка получения количества записей в БД.\r\nSqlError: ";
    // The database file gone since it was opened: the task's connection does
    // not create an empty one in its place.
    QTest::newRow("database file missing") << "remove" << false
                                           << "Ошибка получения количества записей в БД.\r\nSqlError: ";
}

void TestExportDB::failures()
{
    QFETCH(QString, sql);
    QFETCH(bool, missingFolder);
    QFETCH(QString, prefix);
    testsupport::DbFixture files;
    const QString path = files.newDatabase();
    {
        testsupport::DbConnection c(path);
        QCOMPARE(smallFixture(c.db()), QString());
        // "remove" is a marker, not SQL. The database file is deleted once this connection has
        // closed.
        if (!sql.isEmpty() && sql != "remove")
            QCOMPARE(c.exec(sql), QString());
    }
    if (sql == "remove")
        QVERIFY(QFile::remove(path));
    QTemporaryDir out;
    const QString target = out.filePath(missingFolder ? "missing/export.csv" : "export.csv");
    const QRuntimeError result = exportDatabase(path, target, options(DefaultColumns));
    QCOMPARE(result.code, -1);
    const QString expectedPrefix = prefix.contains("%1") ? prefix.arg(target) : prefix;
    QVERIFY2(result.message.startsWith(expectedPrefix), qPrintable(result.message));
    // Past the prefix, the message must carry at least two more characters: the reason itself.
    QVERIFY(result.message.size() > expectedPrefix.size() + 1); // the reason follows
    // Whichever step failed, no target file was created, not even an empty one.
    QVERIFY(filesIn(out.path()).isEmpty());                     // not even an empty file
    if (sql == "remove")
        QVERIFY(!QFile::exists(path));
}

// A file-size limit stops the export part-way: with many rows while the
// lines are written, with a few only at the final flush, which the file's
// own commit would report as a success.
void TestExportDB::sizeLimit_data()
{
    QTest::addColumn<int>("subscribers");
    QTest::addColumn<int>("limit");
    // The "at the commit" row adds no subscribers and uses a 64-byte limit. As the comment above
    // says, its output reaches the file only at the final flush.
    QTest::newRow("while writing") << 2000 << 8192;
    QTest::newRow("at the commit") << 0 << 64;
}

void TestExportDB::sizeLimit()
{
    QFETCH(int, subscribers);
    QFETCH(int, limit);
    testsupport::DbFixture files;
    const QString path = files.newDatabase();
    {
        testsupport::DbConnection c(path);
        QCOMPARE(smallFixture(c.db()), QString());
        QCOMPARE(testsupport::fillDatabase(c.db(), subscribers, true, 100), QString());
    }
    QTemporaryDir out;
    const QString target = out.filePath("export.csv");
    {
        // A target that already exists, to show that a failed export leaves it as it was.
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old\r\n");
    }
    QRuntimeError result;
    {
        // The limit applies only while this scope runs the export. It is lifted before the target
        // is read back.
        FileSizeLimit fileSize(limit);
        QVERIFY(fileSize.isActive());
        result = exportDatabase(path, target, options(DefaultColumns));
    }
    QCOMPARE(result.code, -1);
    // The message names the target, followed by the operating system's reason.
    QCOMPARE(result.message, QString("Ошибка записи файла: %1.\r\nОшибка: File too large.").arg(target));
    QCOMPARE(readFile(target), QByteArray("old\r\n")); // the old file as it was
    QCOMPARE(filesIn(out.path()), QStringList{"export.csv"});
}

void TestExportDB::cancelAtCheckpoint()
{
    testsupport::DbFixture files;
    const QString path = files.newDatabase();
    {
        testsupport::DbConnection c(path);
        QCOMPARE(smallFixture(c.db()), QString());
    }
    QTemporaryDir out;
    const QString target = out.filePath("export.csv");
    int written = 0;
    TaskProgress progress;
    // Cancel becomes true once the second row is reported. `written` ending at 2 shows no further
    // row was reported, and the folder stays empty.
    progress.isCanceled = [&] { return written >= 2; };
    progress.setValue = [&](int v) { written = v; };
    const QRuntimeError result = exportDatabase(path, target, options(DefaultColumns), progress);
    QCOMPARE(result.code, -1);
    QCOMPARE(result.message, QString("Операция прервана пользователем."));
    QCOMPARE(written, 2);
    QVERIFY(filesIn(out.path()).isEmpty());
}

void TestExportDB::form()
{
    Env env;
    QVERIFY(env.open());
    QExportFromDB dialog(env.window.get(), env.db());
    QCOMPARE(dialog.windowTitle(), QString("Экспорт данных из БД"));
    // The four base columns, each with its caption and checked on opening.
    const char* const boxes[] = {"cbSubscriber", "cbApartment", "cbPhone", "cbCard"};
    const char* const captions[] = {"Абонент", "Квартира", "Телефон", "Ключ"};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(check(&dialog, boxes[i])->text(), QString(captions[i]));
        QVERIFY(check(&dialog, boxes[i])->isChecked());
    }
    for (int n = 1; n <= 10; ++n) {
        QCheckBox* field = check(&dialog, qPrintable(QString("cbField%1").arg(n)));
        QVERIFY(field);
        QCOMPARE(field->text(), QString("Доп. поле %1").arg(n)); // fixed, not the database's names
        QVERIFY(!field->isChecked());
    }
    QComboBox* type = combo(&dialog, "cbType");
    QCOMPARE(type->count(), 5);
    QCOMPARE(type->itemText(0), QString("Индивидуальный формат"));
    QCOMPARE(type->itemText(1), QString("Ключи iButton (Формат TouchMemory)"));
    QCOMPARE(type->itemText(4), QString("10 Цифр"));
    QCOMPARE(type->currentIndex(), 0);
    QCOMPARE(child<QLabel>(&dialog, "label_2")->text(), QString("Разделитель полей"));
    QCOMPARE(child<QLabel>(&dialog, "label_4")->text(), QString("Кодировка файла"));
    QComboBox* separators = combo(&dialog, "cboxSeparator");
    QCOMPARE(separators->count(), 4);
    QCOMPARE(separators->itemText(3), QString("Произвольный"));
    // The tab preset shows the two characters backslash and "t", bold and read-only.
    QCOMPARE(edit(&dialog, "leSeparator")->text(), QString("\\t"));
    QVERIFY(edit(&dialog, "leSeparator")->isReadOnly());
    QVERIFY(edit(&dialog, "leSeparator")->font().bold());
    QCOMPARE(check(&dialog, "cbHeader")->text(), QString("Добавить название столбцов"));
    QVERIFY(!check(&dialog, "cbHeader")->isChecked());
    QCOMPARE(combo(&dialog, "cboxCodecs")->currentText(), QString("windows-1251"));
    QVERIFY(combo(&dialog, "cboxCodecs")->findText("UTF-16LE") >= 0);
    auto* exportButton = child<QPushButton>(&dialog, "pbExport");
    QCOMPARE(exportButton->text(), QString("Имрорт"));
    QVERIFY(!exportButton->autoDefault());
    // `pbCancel` closes the dialog.
    closesOnButton(&dialog, "pbCancel");
}

void TestExportDB::separatorPresets()
{
    Env env;
    QVERIFY(env.open());
    QExportFromDB dialog(env.window.get(), env.db());
    QComboBox* presets = combo(&dialog, "cboxSeparator");
    QLineEdit* separator = edit(&dialog, "leSeparator");
    // Presets 0 to 2 set the separator text and lock it.
    presets->setCurrentIndex(1);
    QCOMPARE(separator->text(), QString(";"));
    QVERIFY(separator->isReadOnly());
    presets->setCurrentIndex(2);
    QCOMPARE(separator->text(), QString(","));
    presets->setCurrentIndex(3);
    // Preset 3 ("Произвольный") unlocks the field and keeps the text it already held, here ","
    // from preset 2. Going back to preset 0 resets and relocks it.
    QCOMPARE(separator->text(), QString(","));
    QVERIFY(!separator->isReadOnly());
    presets->setCurrentIndex(0);
    QCOMPARE(separator->text(), QString("\\t"));
    QVERIFY(separator->isReadOnly());
}

void TestExportDB::formOptions()
{
    Env env;
    QVERIFY(env.open());
    QExportFromDB dialog(env.window.get(), env.db());
    check(&dialog, "cbApartment")->setChecked(false);
    check(&dialog, "cbField3")->setChecked(true);
    check(&dialog, "cbField10")->setChecked(true);
    check(&dialog, "cbHeader")->setChecked(true);
    combo(&dialog, "cbType")->setCurrentIndex(3);
    combo(&dialog, "cboxSeparator")->setCurrentIndex(3);
    // Typed as the escape "\\t". `formOptions` turns each escape into a real tab, giving "\t;\t".
    edit(&dialog, "leSeparator")->setText("\\t;\\t");
    combo(&dialog, "cboxCodecs")->setCurrentText("UTF-8");
    const DbExportOptions o = dialog.formOptions();
    // `cbApartment` is now off, and `cbField3` and `cbField10` map to `ExportField1 + 2` and
    // `ExportField1 + 9`.
    QCOMPARE(o.columns, columns({ExportSubscriber, ExportPhone, ExportKey, ExportField1 + 2, ExportField1 + 9}));
    // The key text is the index chosen in `cbType`.
    QCOMPARE(o.keyText, 3);
    QCOMPARE(o.separator, QString("\t;\t"));
    QVERIFY(o.header);
    QCOMPARE(o.codec, QString("UTF-8"));
}

void TestExportDB::emptySeparator()
{
    Env env;
    QVERIFY(env.open());
    QExportFromDB dialog(env.window.get(), env.db());
    delimitedfixture::refusesEmptySeparator(&dialog, "pbExport", "Экспорт данных из БД");
}

// The suggested name takes the database file's name up to its first dot; a
// cancelled file dialog runs nothing.
void TestExportDB::fileDialog()
{
    testsupport::DbFixture files;
    // The connection is never opened. The dialog uses only the database file's name to suggest
    // "house".
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "named");
    db.setDatabaseName(files.path("house.backup.zorvik"));
    {
        QExportFromDB dialog(nullptr, &db);
        delimitedfixture::offersStampedName(&dialog, "pbExport", "Укажите файл для экспорта", "house");
    }
    // The copy of the handle is dropped before `removeDatabase`, so no `QSqlDatabase` still refers
    // to the "named" connection.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("named");
}

void TestExportDB::exportThroughDialog()
{
    Env env;
    QVERIFY(env.open(smallFixture));
    QExportFromDB dialog(env.window.get(), env.db());
    dialog.show();
    check(&dialog, "cbHeader")->setChecked(true);
    combo(&dialog, "cboxSeparator")->setCurrentIndex(1);
    // Index 2 is the EM-Marin text, so the keys come out as in the "key: EM-Marin" row of `bytes`.
    combo(&dialog, "cbType")->setCurrentIndex(2);
    combo(&dialog, "cboxCodecs")->setCurrentText("UTF-8");
    QTemporaryDir out;
    DialogCatcher dialogs;
    BoxCatcher boxes;
    // Queues the path the next file dialog will return.
    chooseFile(dialogs, out.filePath("first.csv"));
    child<QPushButton>(&dialog, "pbExport")->click();
    QCOMPARE(dialogs.handled(), 1);
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().icon, QMessageBox::Information);
    QCOMPARE(boxes.last().title, QString("Экспорт данных из БД"));
    QCOMPARE(boxes.last().text, SmallSuccess);
    QCOMPARE(readFile(out.filePath("first.csv")),
             lines({"Абонент;Квартира;Телефон;Ключ", "1;12;555;", "1;12;555;018,43828", "1;12;555;005,00007", "2;;;",
                    "7;7;8916;", "7;7;8916;000,00042"})
                 .toUtf8());
    QVERIFY(dialog.isVisible()); // open for another export
    chooseFile(dialogs, out.filePath("second.csv"));
    child<QPushButton>(&dialog, "pbExport")->click();
    QCOMPARE(boxes.count(), 2);
    QCOMPARE(boxes.last().text, SmallSuccess);
    // A second export from the same open dialog writes the same bytes as the first.
    QCOMPARE(readFile(out.filePath("second.csv")), readFile(out.filePath("first.csv")));
}

// Cancel in the wait dialog: the task is held after its second line until the
// cancel is confirmed, so it meets the flag at its next checkpoint.
void TestExportDB::cancelInWaitDialog()
{
    Env env;
    QVERIFY(env.open(smallFixture));
    QExportFromDB dialog(env.window.get(), env.db());
    dialog.show();
    // Holds the task after its second row until `cancel` is given the wait dialog.
    delimitedfixture::TaskHold hold(&dialog, 2);
    QTemporaryDir out;
    DialogCatcher dialogs;
    // The catcher answers the confirm question with Yes, so the cancel goes through.
    BoxCatcher boxes(QMessageBox::Yes);
    chooseFile(dialogs, out.filePath("canceled.csv"));
    bool labelled = false;
    dialogs.onNext<QWaitDialog>([&](QWaitDialog* wait) {
        labelled = child<QLabel>(wait, "lProgress")->text() == "Процесс экспорта данных из БД";
        hold.cancel(wait);
    });
    child<QPushButton>(&dialog, "pbExport")->click();
    // Two dialogs handled: the file dialog and the wait dialog.
    QCOMPARE(dialogs.handled(), 2);
    QVERIFY(labelled);
    QCOMPARE(boxes.count(), 2); // the question, then the result
    QCOMPARE(boxes.boxes().first().text, QString("Вы действительно хотите прервать выполнение операции?"));
    QCOMPARE(boxes.last().icon, QMessageBox::Critical);
    QCOMPARE(boxes.last().title, QString("Экспорт данных из БД"));
    QCOMPARE(boxes.last().text, QString("Операция прервана пользователем."));
    QVERIFY(filesIn(out.path()).isEmpty());
    QVERIFY(dialog.isVisible());

    // The next export in the same dialog runs to its end.
    chooseFile(dialogs, out.filePath("again.csv"));
    child<QPushButton>(&dialog, "pbExport")->click();
    QCOMPARE(boxes.last().text, SmallSuccess);
    // The default options give the default lines, so the cancelled run did not change the dialog's
    // settings.
    QCOMPARE(readFile(out.filePath("again.csv")), lines(DefaultLines).toLatin1());
}

void TestExportDB::writeFailureThroughDialog()
{
    Env env;
    // 1000 generated subscribers, so that the output passes the 8192-byte limit given below.
    QVERIFY(env.open([](QSqlDatabase& db) { return testsupport::fillDatabase(db, 1000); }));
    QExportFromDB dialog(env.window.get(), env.db());
    dialog.show();
    delimitedfixture::showsWriteFailure(&dialog, "pbExport", "full.csv", 8192);
}

// The open database as the target, by its own path, a link or the name it
// was moved to while open: refused, the file untouched, the window's
// connection working; another file then exports.
void TestExportDB::refusesDatabaseFile_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("own path") << "own path";
    QTest::newRow("symlink") << "symlink";
    QTest::newRow("moved while open") << "moved";
}

void TestExportDB::refusesDatabaseFile()
{
    QFETCH(QString, way);
    Env env;
    QVERIFY(env.open(smallFixture));
    // By default the target is the open database's own path. The other two ways give a link to it,
    // or the new name after moving it.
    QString target = env.path;
    if (way == "symlink") {
        target = env.files.path("link.csv");
        QVERIFY(QFile::link(env.path, target));
    } else if (way == "moved") {
        target = env.files.path("moved.zorvik");
        QVERIFY(QFile::rename(env.path, target));
    }
    QExportFromDB dialog(env.window.get(), env.db());
    dialog.show();
    // The last argument is where the database file now lies: the new name after a move, otherwise
    // its original path.
    delimitedfixture::refusesDatabaseTarget(&dialog, "pbExport", "Экспорт данных из БД", target,
                                            way == "moved" ? target : env.path);
    // SQLite writes to a moved file no more: back under its name, it takes
    // writes again, and the export reads it by that name.
    if (way == "moved")
        QVERIFY(QFile::rename(target, env.path));
    // The window's connection must still work after the refusal.
    QVERIFY(env.databaseStillWorks(500));

    QTemporaryDir out;
    DialogCatcher dialogs;
    BoxCatcher boxes;
    chooseFile(dialogs, out.filePath("export.csv"));
    child<QPushButton>(&dialog, "pbExport")->click();
    QCOMPARE(boxes.last().icon, QMessageBox::Information);
    // Only the start is compared, since the six fixture lines lead the file.
    QVERIFY(readFile(out.filePath("export.csv")).startsWith(lines(DefaultLines).toLatin1()));
}

void TestExportDB::opener()
{
    Env env;
    QVERIFY(env.open(smallFixture));
    DialogCatcher dialogs;
    QWidget* parent = nullptr;
    QString title;
    dialogs.onNext<QExportFromDB>([&](QExportFromDB* d) {
        parent = d->parentWidget();
        title = d->windowTitle();
        child<QPushButton>(d, "pbCancel")->click();
    });
    // The main window's action opens the dialog with the window as its parent. The handler closes
    // it with `pbCancel`.
    child<QAction>(env.window.get(), "actionExportDB")->trigger();
    QCOMPARE(dialogs.handled(), 1);
    QCOMPARE(parent, static_cast<QWidget*>(env.window.get()));
    QCOMPARE(title, QString("Экспорт данных из БД"));
}

ZORVIK_TEST_MAIN(TestExportDB)
#include "test_exportdb.moc"
