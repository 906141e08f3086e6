// The import task on real database files, driven directly with its options
// on a connection opened as the task opens its own (foreign keys on).
#include "dbfixture.h"
#include "encodings.h"
#include "testsupport.h"
#include "textimporttask.h"

#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <memory>

using testsupport::DbConnection;
using testsupport::DbFixture;

namespace {

// Bits combined in the flags column of cases_data. cases turns them into skipFirst and clearFirst.
enum Flags { Clear = 1, SkipTitle = 2 };

// The message expected when the progress hooks report a cancel.
const QString Canceled = "Операция прервана пользователем.";

// The message expected on success, with the counts of subscribers and keys added. Its lines are
// joined by "\r\n", so the comparison fails on any other line ending.
QString success(int subscribers, int keys)
{
    return QString("Импорт данных выполнен успешно.\r\nДобавлено абонентов: %1.\r\nДобавлено ключей: %2.")
        .arg(subscribers)
        .arg(keys);
}

// Six columns for ImportFromColumn. The other modes use the same layout without the subscriber
// column, so their lines start at the apartment.
const QList<int> WithSubscriber{ImportColumnSubscriber, ImportColumnApartment, ImportColumnPhone, ImportColumnKey,
                                ImportColumnField1, ImportColumnField10};
const QList<int> WithoutSubscriber{ImportColumnApartment, ImportColumnPhone, ImportColumnKey, ImportColumnField1,
                                   ImportColumnField10};

// Every test layout uses ';' and the format's proposed key pattern. clearFirst, skipFirst and
// target keep the defaults of TextImportOptions unless a test sets them.
TextImportOptions options(int mode, const QStringList& lines, int format = KeyFormatCode)
{
    TextImportOptions o;
    o.lines = lines;
    o.layout.mode = mode;
    o.layout.columns = mode == ImportFromColumn ? WithSubscriber : WithoutSubscriber;
    o.layout.separator = ";";
    o.layout.key = {format, importKeyPattern(format)};
    return o;
}

// Rows with their fields joined by '|' and NULL spelled out, as the expected subscriber rows in
// cases_data are written.
QStringList subscribers(DbConnection& c)
{
    return c.rows("SELECT id, apartment, phone, field1, field10 FROM subscriber ORDER BY id");
}

// Ordered by subscriber then code, so the keys of one subscriber come out in a fixed order.
QStringList cards(DbConnection& c)
{
    return c.rows("SELECT subscriber_id, id, type, number, field1 FROM card ORDER BY subscriber_id, id");
}

// Every table the import may touch, whole.
QStringList everything(DbConnection& c)
{
    // Includes system and sqlite_sequence, so a rollback check also catches changed counters and
    // settings, not only changed subscribers and cards.
    return QStringList{"subscriber"} + c.rows("SELECT * FROM subscriber ORDER BY id") + QStringList{"card"}
        + c.rows("SELECT * FROM card ORDER BY subscriber_id, id") + QStringList{"system"}
        + c.rows("SELECT * FROM system") + QStringList{"sequence"} + c.rows("SELECT * FROM sqlite_sequence");
}

// The connection is outside any transaction: VACUUM refuses to run inside one.
bool outsideTransaction(DbConnection& c)
{
    // VACUUM fails inside an open transaction. An empty error therefore shows the task ended its
    // transaction, whether by commit or by rollback.
    const QString error = c.exec("VACUUM");
    if (!error.isEmpty())
        qWarning("VACUUM: %s", qPrintable(error));
    return error.isEmpty();
}

// Records the calls the task makes on its hooks and plays the operator: once setValue reports
// cancelAfter, isCanceled returns true.
struct Progress {
    int maximum = -1;
    QList<int> values;
    int cancelAfter = -1; // lines handled before the operator cancels
    bool canceled = false;

    // The lambdas capture this, so each Progress must outlive the import call that uses its hooks.
    // Every test keeps it on its stack for that span.
    TaskProgress hooks()
    {
        TaskProgress h;
        h.setMaximum = [this](int v) { maximum = v; };
        h.setValue = [this](int v) {
            values << v;
            // The value is recorded before the cancel, so values ends with cancelAfter.
            if (v == cancelAfter)
                canceled = true;
        };
        h.isCanceled = [this] { return canceled; };
        return h;
    }
};

} // namespace

class TestTextImportTask : public QObject
{
    Q_OBJECT

    DbFixture files;

    // Makes a new database through the fixture under a fresh name and runs the prepare statements
    // on a connection of its own. It returns an empty path when a statement fails, so the caller's
    // QVERIFY fails.
    QString newFile(const QStringList& prepare = {})
    {
        const QString path = files.newDatabase(QString("t%1.zorvik").arg(++serial));
        DbConnection c(path);
        const QString error = testsupport::execAll(c.db(), prepare);
        if (!error.isEmpty())
            qWarning("prepare: %s", qPrintable(error));
        return error.isEmpty() ? path : QString();
    }
    // Numbers the files so that each call to newFile in a test run gets its own name.
    int serial = 0;

private slots:
    void cases_data();
    void cases();
    void subscriberLimit();
    void cancelAfterClearing();
    void progress();
    void failedClearing();
    void failedCommit();
    void failedBegin();
    void failedInsert_data();
    void failedInsert();
};

void TestTextImportTask::cases_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("format");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("flags"); // Clear, SkipTitle
    // -1 where the mode takes no target subscriber.
    QTest::addColumn<int>("target");
    QTest::addColumn<QStringList>("prepare");
    QTest::addColumn<QStringList>("subscriberRows"); // id|apartment|phone|field1|field10
    QTest::addColumn<QStringList>("cardRows");       // subscriber|code|type|number|field1
    QTest::addColumn<QString>("message");

    const int F = ImportFromColumn, N = ImportNewSubscriber, T = ImportToSubscriber;
    const int code = KeyFormatCode;
    const QStringList none;
    const QString existing7 = "INSERT INTO subscriber (id, apartment, phone, field1) VALUES (7, '70', '777', 'old')";

    // Subscriber 5 is made from the first line alone. The second line's apartment 11 and phone 892
    // are dropped, yet its key joins subscriber 5 with field1 'c'.
    QTest::newRow("repeated number: one subscriber from the first line, two keys")
        << F << code << QStringList{"5;10;891;111;a;b", "5;11;892;222;c;d"} << 0 << -1 << none
        << QStringList{"5|10|891|a|b"} << QStringList{"5|111|2|0000111|a", "5|222|2|0000222|c"} << success(1, 2);
    // An existing subscriber keeps its apartment, phone and fields. Only the key is added, and it
    // carries the line's field1.
    QTest::newRow("number already there: kept as it was, key added")
        << F << code << QStringList{"7;10;891;111;new;x"} << 0 << -1 << QStringList{existing7}
        << QStringList{"7|70|777|old|"} << QStringList{"7|111|2|0000111|new"} << success(0, 1);
    // An empty number, 25000, 'x' and -1 are all invalid, so even valid keys on these lines are
    // dropped.
    QTest::newRow("no valid number: nothing, not even the key")
        << F << code << QStringList{";1;2;111", "25000;3;4;222", "x;5;6;333", "-1;7;8;444"} << 0 << -1 << none
        << none << none << success(0, 0);
    // Apartment 70 is already held by subscriber 7, so subscriber 8 is stored with a NULL
    // apartment instead of being skipped.
    QTest::newRow("apartment clash: stored without apartment")
        << F << code << QStringList{"8;70;891;;;"} << 0 << -1 << QStringList{existing7}
        << QStringList{"7|70|777|old|", "8|NULL|891|NULL|NULL"} << none << success(1, 0);
    // An empty phone is stored as '', while an empty apartment and empty extra fields are stored
    // as NULL.
    QTest::newRow("empty phone '', empty apartment and fields NULL")
        << F << code << QStringList{"3;;;;;"} << 0 << -1 << none << QStringList{"3|NULL||NULL|NULL"} << none
        << success(1, 0);
    QTest::newRow("signed or spaced apartment and phone are skipped")
        << F << code << QStringList{"3;-5;+12;;;", "4;1 2;-1;;;"} << 0 << -1 << none
        << QStringList{"3|NULL||NULL|NULL", "4|NULL||NULL|NULL"} << none << success(2, 0);
    QTest::newRow("blanks and CR trimmed")
        << F << code << QStringList{" 7 ; 7 ; 891 ; 7 \t; f1 ; 7 \r"} << 0 << -1 << none
        << QStringList{"7|7|891|f1|7"} << QStringList{"7|7|2|0000007|f1"} << success(1, 1);
    QTest::newRow("a 300-character field cut to 255")
        << F << code << QStringList{"8;;;;" + QString(300, 'a') + ";"} << 0 << -1 << none
        << QStringList{"8|NULL||" + QString(255, 'a') + "|NULL"} << none << success(1, 0);
    QTest::newRow("leading zeros: the apartment's last 8")
        << F << code << QStringList{"8;000000012345;00891612345678;;;"} << 0 << -1 << none
        << QStringList{"8|00012345|891612345678|NULL|NULL"} << none << success(1, 0);
    // TouchMemory texts are stored as typed, padded to 16 digits, with type 0. The code column
    // holds the low 24 bits: 0x12AB34 is 1223476 and 0xABCDEF is 11259375.
    QTest::newRow("TouchMemory stored as 16 digits, case kept")
        << F << int(KeyFormatTouchMemory) << QStringList{"1;;;12AB34;;", "2;;;0100000000abcdef;;"} << 0 << -1
        << none << QStringList{"1|NULL||NULL|NULL", "2|NULL||NULL|NULL"}
        << QStringList{"1|1223476|0|000000000012AB34|NULL", "2|11259375|0|0100000000abcdef|NULL"} << success(2, 2);
    QTest::newRow("EM-Marin written anew")
        << F << int(KeyFormatEmMarin) << QStringList{"1;;;5,7;;"} << 0 << -1 << none
        << QStringList{"1|NULL||NULL|NULL"} << QStringList{"1|327687|1|005,00007|NULL"} << success(1, 1);
    QTest::newRow("code padded to 7") << F << code << QStringList{"1;;;123;;"} << 0 << -1 << none
                                      << QStringList{"1|NULL||NULL|NULL"} << QStringList{"1|123|2|0000123|NULL"}
                                      << success(1, 1);
    QTest::newRow("ten digits padded to 10")
        << F << int(KeyFormatTenDigits) << QStringList{"1;;;12345;;"} << 0 << -1 << none
        << QStringList{"1|NULL||NULL|NULL"} << QStringList{"1|12345|3|0000012345|NULL"} << success(1, 1);
    // Key codes 0 and 0xFFFFFF are rejected, yet the subscriber on the same line is still created.
    QTest::newRow("codes 0 and 0xFFFFFF dropped, their subscribers kept")
        << F << int(KeyFormatTouchMemory) << QStringList{"1;;;000000;;", "2;;;ffffff;;"} << 0 << -1 << none
        << QStringList{"1|NULL||NULL|NULL", "2|NULL||NULL|NULL"} << none << success(2, 0);
    QTest::newRow("a final empty line creates nothing")
        << F << code << QStringList{"1;;;;;", ""} << 0 << -1 << none << QStringList{"1|NULL||NULL|NULL"} << none
        << success(1, 0);
    // Only the used fields are split off a line: the last one ends at its
    // separator, and what follows it is ignored however much it is.
    QTest::newRow("fields beyond the used ones ignored")
        << F << code << QStringList{"5;10;891;111;a;b;surplus;222;;", "6;;;333;c;d;" + QString(";x").repeated(20000)}
        << 0 << -1 << none << QStringList{"5|10|891|a|b", "6|NULL||c|d"}
        << QStringList{"5|111|2|0000111|a", "6|333|2|0000333|c"} << success(2, 2);
    // Clearing removes subscriber 7 together with its card, so only the imported subscriber 5
    // remains.
    QTest::newRow("clearing first takes the keys with their subscribers")
        << F << code << QStringList{"5;;;;;"} << int(Clear) << -1
        << QStringList{existing7, "INSERT INTO card (id, type, number, subscriber_id) VALUES (1, 2, '1', 7)"}
        << QStringList{"5|NULL||NULL|NULL"} << none << success(1, 0);

    // Free numbers are handed out from the lowest: with 0, 1 and 3 taken, lines get 2, 4 and 5.
    // ';;;;' is not blank and makes subscriber 5, while ' \t' and '' make nothing.
    QTest::newRow("new subscribers: 0, 1, 3 taken give 2, 4, 5; blank lines create nothing")
        << N << code << QStringList{"10;891;111;a;b", ";;222;;", " \t", ";;;;", ""} << 0 << -1
        << QStringList{"INSERT INTO subscriber (id) VALUES (0), (1), (3)"}
        << QStringList{"0|NULL|||", "1|NULL|||", "2|10|891|a|b", "3|NULL|||", "4|NULL||NULL|NULL", "5|NULL||NULL|NULL"}
        << QStringList{"2|111|2|0000111|a", "4|222|2|0000222|NULL"} << success(3, 2);
    // RAISE(ABORT) fails the insert as a constraint violation, which does not end the run the way
    // the errors in failedInsert do. The number 1 left unused goes to the next line.
    QTest::newRow("new subscribers: a number whose insert failed is offered again")
        << N << code << QStringList{"666;;;;", "20;;;;"} << 0 << -1
        << QStringList{"INSERT INTO subscriber (id) VALUES (0)",
                       "CREATE TRIGGER no666 BEFORE INSERT ON subscriber WHEN NEW.apartment = '666' "
                       "BEGIN SELECT RAISE(ABORT, 'forced failure'); END"}
        << QStringList{"0|NULL|||", "1|20||NULL|NULL"} << none << success(1, 0);
    QTest::newRow("new subscribers: fields beyond the used ones ignored")
        << N << code << QStringList{"10;891;111;a;b;12;892;222;c;d"} << 0 << -1 << none
        << QStringList{"0|10|891|a|b"} << QStringList{"0|111|2|0000111|a"} << success(1, 1);
    // With SkipTitle the header line is neither read nor counted, so the one data line makes
    // subscriber 0.
    QTest::newRow("new subscribers: the title line is no data")
        << N << code << QStringList{"Квартира;Телефон;Ключ;1;10", "10;;;;"} << int(SkipTitle) << -1 << none
        << QStringList{"0|10||NULL|NULL"} << none << success(1, 0);

    // Target 7 exists, so its row stays as it was and each line adds only its key with its field1.
    QTest::newRow("one subscriber that exists: keys only")
        << T << code << QStringList{"10;891;111;a;b", "11;;222;;"} << 0 << 7 << QStringList{existing7}
        << QStringList{"7|70|777|old|"} << QStringList{"7|111|2|0000111|a", "7|222|2|0000222|NULL"}
        << success(0, 2);
    // Target 9 is missing, so it is made from the first line. The second line's apartment is not
    // used.
    QTest::newRow("one subscriber that is missing: made from the first line")
        << T << code << QStringList{"10;891;111;a;b", "11;;222;;"} << 0 << 9 << none
        << QStringList{"9|10|891|a|b"} << QStringList{"9|111|2|0000111|a", "9|222|2|0000222|NULL"} << success(1, 2);
    QTest::newRow("one subscriber: blank lines create nothing")
        << T << code << QStringList{"", " "} << 0 << 9 << none << none << none << success(0, 0);
    // 30000 is past the subscriber range, so nothing is written and the success message reports
    // zeros.
    QTest::newRow("one subscriber out of range: nothing")
        << T << code << QStringList{"10;891;111;a;b"} << 0 << 30000 << none << none << none << success(0, 0);
}

void TestTextImportTask::cases()
{
    QFETCH(int, mode);
    QFETCH(int, format);
    QFETCH(QStringList, lines);
    QFETCH(int, flags);
    QFETCH(int, target);
    QFETCH(QStringList, prepare);
    QFETCH(QStringList, subscriberRows);
    QFETCH(QStringList, cardRows);
    QFETCH(QString, message);

    const QString path = newFile(prepare);
    QVERIFY(!path.isEmpty());
    TextImportOptions o = options(mode, lines, format);
    o.layout.skipFirst = flags & SkipTitle;
    o.clearFirst = flags & Clear;
    o.target = target;
    // A second connection on the file newFile prepared. The import runs on it, and the results are
    // read back through it.
    DbConnection c(path);
    Progress progress;
    const QRuntimeError result = importText(c.db(), o, progress.hooks());
    QCOMPARE(result.message, message);
    QCOMPARE(result.code, 0);
    QCOMPARE(subscribers(c), subscriberRows);
    QCOMPARE(cards(c), cardRows);
    // Each case also checks that no transaction is left open after a successful import.
    QVERIFY(outsideTransaction(c));
}

// Every number taken but 24999: the first line takes it, the second finds
// none; the whole import is rolled back.
void TestTextImportTask::subscriberLimit()
{
    const QString path = newFile();
    DbConnection c(path);
    QCOMPARE(testsupport::fillDatabase(c.db(), 24999, false), QString());
    const QStringList before = everything(c);
    Progress progress;
    // In ImportNewSubscriber the first line takes the only free number and the second finds none.
    // The error carries code -1, and the first line's row is rolled back with everything else.
    const QRuntimeError result = importText(c.db(), options(ImportNewSubscriber, {"1;;;;", "2;;;;"}), progress.hooks());
    QCOMPARE(result.code, -1);
    QCOMPARE(result.message, QString("Лимит абонентов исчерпан (25000)."));
    QCOMPARE(everything(c), before);
    QVERIFY(outsideTransaction(c));
}

void TestTextImportTask::cancelAfterClearing()
{
    const QString path = newFile();
    DbConnection c(path);
    QCOMPARE(testsupport::fillDatabase(c.db(), 3), QString());
    const QStringList before = everything(c);
    // Five lines, so a cancel after the second leaves three lines unread.
    TextImportOptions o = options(ImportFromColumn, {"10;;;1;;", "11;;;2;;", "12;;;3;;", "13;;;4;;", "14;;;5;;"});
    o.clearFirst = true;
    Progress progress;
    // Cancels once the second line is reported, after the clearing and two inserts have run inside
    // the transaction.
    progress.cancelAfter = 2;
    const QRuntimeError result = importText(c.db(), o, progress.hooks());
    QCOMPARE(result.code, -1);
    QCOMPARE(result.message, Canceled);
    // Values stop at 2, so no further line is reported after the cancel is seen.
    QCOMPARE(progress.values, (QList<int>{1, 2}));
    QCOMPARE(everything(c), before); // the cleared rows included
    QVERIFY(outsideTransaction(c));
}

void TestTextImportTask::progress()
{
    const QString path = newFile();
    DbConnection c(path);
    // A header row followed by ten data lines.
    QStringList lines{"Абонент;Квартира;Телефон;Ключ;Поле 1;Поле 10"};
    for (int i = 0; i < 10; ++i)
        lines << QString("%1;;;;;").arg(i);
    TextImportOptions o = options(ImportFromColumn, lines);
    o.layout.skipFirst = true;
    Progress progress;
    QCOMPARE(importText(c.db(), o, progress.hooks()).message, success(10, 0));
    // The maximum counts data lines only: eleven lines with skipFirst give 10. setValue is called
    // once per data line, counting from 1.
    QCOMPARE(progress.maximum, 10);
    QCOMPARE(progress.values, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

void TestTextImportTask::failedClearing()
{
    const QString path = newFile();
    DbConnection c(path);
    QCOMPARE(testsupport::fillDatabase(c.db(), 3), QString());
    // A trigger that aborts every delete from subscriber makes the clearing step fail before any
    // line is read.
    QCOMPARE(testsupport::addAbortTrigger(c.db(), "no_delete", "BEFORE DELETE ON subscriber"), QString());
    const QStringList before = everything(c);
    TextImportOptions o = options(ImportFromColumn, {"10;;;;;"});
    o.clearFirst = true;
    Progress progress;
    const QRuntimeError result = importText(c.db(), o, progress.hooks());
    QCOMPARE(result.code, -1);
    // The message opens with the clearing text, and the driver's error after 'SqlError: ' carries
    // the trigger's 'forced failure'.
    QVERIFY2(result.message.startsWith("Ошибка при очистке БД.\r\nSqlError: ")
                 && result.message.contains("forced failure"),
             qPrintable(result.message));
    QCOMPARE(everything(c), before);
    QVERIFY(outsideTransaction(c));
}

// Another connection reading the file keeps the commit from taking its lock:
// the failed commit is rolled back.
void TestTextImportTask::failedCommit()
{
    const QString path = newFile();
    // The task's connection waits at most 100 ms for a lock, so the commit fails quickly instead
    // of waiting on the reader.
    DbConnection task(path, true, "QSQLITE_BUSY_TIMEOUT=100");
    DbConnection reader(path);
    const QStringList before = everything(reader);
    QString message;
    {
        // The query stays open for the whole block, so its shared lock lasts through the import
        // and ends before the rows are compared.
        QSqlQuery open(reader.db());
        QVERIFY(open.exec("SELECT id FROM system"));
        QVERIFY(open.next()); // a statement in progress holds a shared lock
        Progress progress;
        const QRuntimeError result = importText(task.db(), options(ImportFromColumn, {"10;;;1;;"}), progress.hooks());
        QCOMPARE(result.code, -1);
        message = result.message;
    }
    QVERIFY2(message.startsWith("Ошибка при завершении SQL транзакции.\r\nSqlError: "), qPrintable(message));
    // Both connections must see the file as before: the reader's view, and the task's own after
    // its rollback.
    QCOMPARE(everything(reader), before);
    QCOMPARE(everything(task), before);
    QVERIFY(outsideTransaction(task));
}

void TestTextImportTask::failedBegin()
{
    const QString path = newFile();
    DbConnection c(path);
    // A transaction already open on the same connection makes the task's BEGIN fail.
    QCOMPARE(c.exec("BEGIN"), QString());
    Progress progress;
    const QRuntimeError result = importText(c.db(), options(ImportFromColumn, {"10;;;;;"}), progress.hooks());
    QCOMPARE(result.code, -1);
    QVERIFY2(result.message.startsWith("Ошибка при запуске SQL транзакции.\r\nSqlError: "), qPrintable(result.message));
    QCOMPARE(progress.maximum, -1); // nothing started
    // ROLLBACK succeeds only because the transaction opened above is still open. So the task left
    // it alone, and no subscriber was written inside it.
    QCOMPARE(c.exec("ROLLBACK"), QString());
    QCOMPARE(subscribers(c), QStringList());
}

// An insert that fails otherwise than on a constraint ends the run part way
// and leaves the file as it was, the clearing included: SQLite may already
// have rolled the transaction back itself (a full disk) or not (an error
// raised by a trigger), and the rows that follow must never be committed one
// by one.
void TestTextImportTask::failedInsert_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<bool>("clear");
    QTest::addColumn<QString>("statement"); // the failing insert, as the message names it
    QTest::addColumn<QString>("error");     // a part of the driver's text

    // Each cause runs both with and without clearing first, so the rollback is shown to restore
    // cleared rows too.
    for (const bool clear : {false, true}) {
        const char* suffix = clear ? ", after clearing" : "";
        QTest::addRow("out of room (page limit)%s", suffix)
            << "pages" << clear << "Ошибка при добавлении " << "database or disk is full";
        QTest::addRow("write error (file-size limit)%s", suffix)
            << "fsize" << clear << "Ошибка при добавлении " << "disk I/O error";
        QTest::addRow("an error of a trigger, the transaction still open%s", suffix)
            << "trigger" << clear << "Ошибка при добавлении ключа '0001030' абонента '30'." << "integer overflow";
    }
}

void TestTextImportTask::failedInsert()
{
    QFETCH(QString, cause);
    QFETCH(bool, clear);
    QFETCH(QString, statement);
    QFETCH(QString, error);

    const QString path = newFile();
    DbConnection c(path);
    QCOMPARE(testsupport::fillDatabase(c.db(), 20), QString());
    const QStringList before = everything(c);
    // About a page per line: far more than the room the limits leave.
    QStringList lines;
    // Line i holds subscriber i, apartment 100 + i, key 1000 + i and two 400-character fields of
    // one letter.
    for (int i = 0; i < 300; ++i)
        lines << QString("%1;%2;891;%3;%4;%4").arg(i).arg(100 + i).arg(1000 + i).arg(QString(400, QChar('a' + i % 26)));
    TextImportOptions o = options(ImportFromColumn, lines);
    o.clearFirst = clear;

    std::unique_ptr<testsupport::FileSizeLimit> fileSize;
    if (cause == "pages") {
        const int pages = c.scalar("PRAGMA page_count").toInt();
        QVERIFY(c.scalar(QString("PRAGMA max_page_count = %1").arg(pages + 20)).toInt() == pages + 20);
    } else if (cause == "fsize") {
        // Pages spill to the file early and cannot grow it.
        QCOMPARE(c.exec("PRAGMA cache_size = 10"), QString());
        // Limits file growth to the file's present size. The guard must be active, or the row
        // would test nothing.
        fileSize.reset(new testsupport::FileSizeLimit(QFileInfo(path).size()));
        QVERIFY(fileSize->isActive());
    } else {
        // abs of the smallest 64-bit integer raises an integer overflow error, which is not a
        // constraint failure.
        QCOMPARE(c.exec("CREATE TRIGGER overflow BEFORE INSERT ON card WHEN NEW.id = 1030 "
                        "BEGIN SELECT abs(-9223372036854775807 - 1); END"),
                 QString());
    }
    Progress progress;
    const QRuntimeError result = importText(c.db(), o, progress.hooks());
    // Lifts the file-size limit before the checks, which read the file and run VACUUM.
    fileSize.reset();
    QCOMPARE(result.code, -1);
    QVERIFY2(result.message.startsWith(statement) && result.message.contains(".\r\nSqlError: ")
                 && result.message.contains(error),
             qPrintable(result.message));
    // Progress must have started and stopped before the last line, which shows the failure came
    // part way through the run.
    QVERIFY2(!progress.values.isEmpty() && progress.values.last() < lines.size(),
             qPrintable(QString::number(progress.values.size()))); // part way
    if (cause == "trigger")
        QCOMPARE(c.exec("DROP TRIGGER overflow"), QString());
    QCOMPARE(everything(c), before);
    QVERIFY(outsideTransaction(c));
}

ZORVIK_TEST_GUILESS_MAIN(TestTextImportTask)
#include "test_textimport_task.moc"
