// The import's database write on its own, on a real file opened by a real
// main window (which clears it): what a full import stores, and that every
// interruption leaves the file exactly as it was.

#include "exchangefixture.h"

#include "encodings.h"
#include "panelsettings.h"
#include "qimport.h"

#include <QCoreApplication>
#include <QProgressBar>
#include <QSqlError>
#include <QSqlQuery>

using namespace exchangefixture;

// Calls QImport::writeDatabase directly with a settings block and a subscriber map, on a database
// opened by a real main window, and checks the stored rows, the box titles, how often the clear
// hook ran and the progress bar. write() wires the hooks: clear counts calls and clears through
// the window, processEvents pumps the event loop, and closeRequested asks an optional test
// predicate. A null subscriber pointer means settings only. Failure tests set up triggers, a page
// cap, an open transaction or a busy window, then compare env->content() with its earlier
// snapshot; KeySlots pairs key codes with subscribers.
typedef QList<QPair<uint, uint>> KeySlots;
// Lets KeySlots serve as a QTest data column.
Q_DECLARE_METATYPE(KeySlots)

namespace {

// Title of the boxes for failures of the write as a whole: refused or failed clearing, failed
// begin or commit.
const QString DialogTitle = QString::fromUtf8("Импорт данных из панели");
// Start of the text shown when the commit fails; the SQL error text follows it.
const QString EndFailed = QString::fromUtf8("Ошибка при завершении транзакции.SqlError: ");

// The settings record used by every write unless a test passes another block; fullWrite compares
// the stored row with it field by field.
PanelSettings panelSettings()
{
    PanelSettings s;
    s.talk_time = 300;
    s.mode_set = 2;
    s.hide_numbers = 1;
    s.mode_answer = 1;
    s.timeout_dtmf = 31;
    s.show_retry_input_dev = 1;
    s.timer_deactivate = 6;
    s.timeout_tap = 3;
    s.unblock_lock_imp = 1;
    s.open_time_lock = 9;
    s.code_open_lock = "102";
    s.time_action_dev = 200;
    s.code_on_off_dev = "999999";
    s.pass_prog = 0xABCDEF; // above 2^23: stored unsigned
    s.mode_key_union = 1;
    return s; // code_unblock_lock and code_temp_action_dev stay empty
}

// The settings reply's data block: the record and its CRC.
QByteArray settingsBlock(const PanelSettings& settings)
{
    // One byte is appended after the record, and the buffer is passed with the record size to
    // appendCrc8, so the block is the record followed by its CRC byte.
    QByteArray block = encodeSettingsRecord(settings);
    block.append('\0');
    appendCrc8(reinterpret_cast<uchar*>(block.data()), uchar(PanelSettingsRecordSize));
    return block;
}

// Keys default to none, so a subscriber without keys adds no card rows.
PanelSubscriber subscriber(int id, const QString& apartment, const QString& phone, const QList<uint>& keys = {})
{
    PanelSubscriber s;
    s.id = id;
    s.apartment = apartment;
    s.phone = phone;
    s.keys = keys;
    return s;
}

// Builds the map that writeDatabase takes, keyed by subscriber id.
PanelSubscribers panel(const QList<PanelSubscriber>& list)
{
    PanelSubscribers map;
    for (const PanelSubscriber& s : list)
        map.insert(s.id, s);
    return map;
}

// A database that is not empty: 12 subscribers with keys and extra fields.
QString filled(QSqlDatabase& db)
{
    return testsupport::fillDatabase(db, 12);
}

} // namespace

class TestImportWrite : public QObject
{
    Q_OBJECT

    std::unique_ptr<WindowEnv> env;
    std::unique_ptr<QImport> dialog; // the boxes' parent
    // A standalone bar that the write drives; its maximum and value show how many steps ran.
    QProgressBar bar;
    // Counts clear hook calls, which shows whether a failure came before or after the clearing.
    int clears = 0;
    // Left empty unless a test sets it, and then the hook never requests a close.
    std::function<bool()> closeRequested;

    // The dialog is built only after the database has opened, from the window and its database.
    bool open(const std::function<QString(QSqlDatabase&)>& prepare = filled)
    {
        if (!env->open(prepare, false))
            return false;
        dialog.reset(new QImport(env->window.get(), &env->db(), nullptr));
        return true;
    }
    bool write(const PanelSubscribers* subscribers, int keyFormat = KeyFormatCode,
               const QByteArray& block = settingsBlock(panelSettings()))
    {
        QImport::WriteHooks hooks;
        // Counts each call before clearing through the window, so tests can tell a clearing that
        // ran from one that was skipped.
        hooks.clear = [this] {
            ++clears;
            env->window->clearDB();
        };
        hooks.processEvents = [] { QCoreApplication::processEvents(); };
        // Returns false while no predicate is set.
        hooks.closeRequested = [this] { return closeRequested && closeRequested(); };
        // A false result is what the failure tests expect.
        return QImport::writeDatabase(dialog.get(), &env->db(), block, subscribers, keyFormat, &bar, hooks);
    }
    // Box titles only, in the order they were shown.
    QStringList boxes() const
    {
        QStringList out;
        for (const auto& box : env->boxes.boxes())
            out << box.title;
        return out;
    }
    // Read with the shared select SQL, so its column order matches panelSettingsColumns() in
    // fullWrite.
    QStringList settingsRow()
    {
        return env->check->rows(panelSettingsSelectSql());
    }

private slots:
    void init()
    {
        env.reset(new WindowEnv);
        clears = 0;
        closeRequested = {};
        // bar is a member that lives across rows, so its value is reset here.
        bar.reset();
    }
    void cleanup()
    {
        // The dialog is released before env, which holds the window and the database it was built
        // on.
        dialog.reset();
        env.reset();
    }

    // A full import replaces subscribers and keys (extra fields empty, no
    // apartment stored as NULL, no phone as ""), keys typed and written in the
    // chosen format, and the settings row from the record.
    void fullWrite_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QStringList>("numbers"); // codes 1, 5, 0x12AB34
        QTest::newRow("TouchMemory") << 0 << QStringList{"0000000000000001", "0000000000000005", "000000000012ab34"};
        QTest::newRow("EM-Marin") << 1 << QStringList{"000,00001", "000,00005", "018,43828"};
        QTest::newRow("7 digits") << 2 << QStringList{"1", "5", "1223476"};
        QTest::newRow("10 digits") << 3 << QStringList{"0000000001", "0000000005", "0001223476"};
    }
    void fullWrite()
    {
        QFETCH(int, format);
        QFETCH(QStringList, numbers);
        QVERIFY(open());
        // Subscriber 3 lists 0x12AB34 before 1, but its cards come back ordered by id: 1, then
        // 1223476.
        const PanelSubscribers read = panel({subscriber(3, "0", "", {0x12AB34, 1}),
                                             subscriber(7, "", "80123456789"),
                                             subscriber(300, "", "", {5}),
                                             subscriber(24999, "30530530", "123456789012")});
        QVERIFY(write(&read, format));
        QCOMPARE(clears, 1);
        QCOMPARE(env->boxes.count(), 0);
        // Apartment "0" is kept as text while an empty apartment becomes NULL; an empty phone
        // stays an empty string, and the extra fields stay empty.
        QCOMPARE(env->check->rows("SELECT id, apartment, phone, field1, field10 FROM subscriber ORDER BY id"),
                 QStringList({"3|0|||", "7|NULL|80123456789||", "300|NULL|||", "24999|30530530|123456789012||"}));
        const QString t = QString::number(format);
        // The card id is the code in decimal, and type is the chosen format; for EM-Marin,
        // 0x12AB34 becomes 018,43828 because 0x12 is 18 and 0xAB34 is 43828.
        QCOMPARE(env->check->rows("SELECT subscriber_id, id, type, number, field1 FROM card ORDER BY subscriber_id, id"),
                 QStringList({"3|1|" + t + "|" + numbers[0] + "|", "3|1223476|" + t + "|" + numbers[2] + "|",
                              "300|5|" + t + "|" + numbers[1] + "|"}));
        const PanelSettings s = panelSettings();
        QStringList values;
        // Text columns read a string member and the others a number, both through pointers to
        // members, in the order of settingsRow().
        for (const PanelSettingsColumn& column : panelSettingsColumns())
            values << (column.code ? s.*column.code : QString::number(s.*column.number));
        QCOMPARE(settingsRow(), QStringList{values.join('|')});
        QCOMPARE(bar.maximum(), 1 + 3 + 1 + 2 + 1);
        QCOMPARE(bar.value(), bar.maximum());
        // The transaction is over: the connection takes a new one.
        QVERIFY(!env->db().exec("BEGIN TRANSACTION").lastError().isValid());
        // Ends the probe transaction, so nothing stays open for cleanup.
        env->db().exec("ROLLBACK TRANSACTION");
    }

    // An empty panel empties the database; the settings are still stored.
    void emptyPanel()
    {
        QVERIFY(open());
        const PanelSubscribers none;
        // An empty map, not a null pointer: the database is cleared and the settings are still
        // written.
        QVERIFY(write(&none));
        QCOMPARE(env->check->scalar("SELECT COUNT(*) FROM subscriber").toInt(), 0);
        QCOMPARE(env->check->scalar("SELECT COUNT(*) FROM card").toInt(), 0);
        QCOMPARE(env->check->scalar("SELECT pass_prog FROM system").toInt(), 0xABCDEF);
    }

    // Settings only: subscribers and keys are not touched, nothing is cleared.
    void settingsOnly()
    {
        QVERIFY(open());
        const QStringList subscribers = env->check->rows("SELECT * FROM subscriber ORDER BY id");
        const QStringList cards = env->check->rows("SELECT * FROM card ORDER BY subscriber_id, id");
        // The null pointer selects settings only, so the clear hook never runs.
        QVERIFY(write(nullptr));
        QCOMPARE(clears, 0);
        QCOMPARE(env->check->rows("SELECT * FROM subscriber ORDER BY id"), subscribers);
        QCOMPARE(env->check->rows("SELECT * FROM card ORDER BY subscriber_id, id"), cards);
        QCOMPARE(env->check->scalar("SELECT code_open_lock FROM system").toString(), QString("102"));
        // The empty code from panelSettings() is stored as an empty string.
        QCOMPARE(env->check->scalar("SELECT code_unblock_lock FROM system").toString(), QString(""));
        // Only the settings step advanced the bar.
        QCOMPARE(bar.value(), 1);
    }

    // One subscriber with the same code twice: only the second one is lost.
    void duplicateKey()
    {
        QVERIFY(open());
        // Subscriber 3 holds code 1 twice; subscriber 4 also holds code 1 and keeps it, so repeats
        // count only within one subscriber.
        const PanelSubscribers read = panel({subscriber(3, "7", "", {1, 2, 1, 3}), subscriber(4, "8", "", {1})});
        QVERIFY(write(&read));
        // Exactly one box, naming the repeated code and its subscriber.
        QCOMPARE(boxes(), QStringList{QString::fromUtf8("Добавление ключа '1' для обонента '3'.")});
        QCOMPARE(env->boxes.last().icon, QMessageBox::Critical);
        QVERIFY(!env->boxes.last().text.isEmpty());
        QCOMPARE(env->check->rows("SELECT subscriber_id, id FROM card ORDER BY subscriber_id, id"),
                 QStringList({"3|1", "3|2", "3|3", "4|1"}));
    }

    // A panel that holds a code more than once for a subscriber: only the
    // repeats are lost, and each such subscriber gets one box, at its first
    // repeat. The panel's key memory is read with the import's page reader.
    void repeatedKeys_data()
    {
        QTest::addColumn<KeySlots>("keySlots"); // code, subscriber from key slot 0 on
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QStringList>("cards");
        const QString title = QString::fromUtf8("Добавление ключа '%1' для обонента '%2'.");
        // Twenty slots with code 20 and one with 21 give two cards and a single box.
        KeySlots twenty;
        for (int i = 0; i < 20; ++i)
            twenty << qMakePair(20u, 3u);
        twenty << qMakePair(21u, 3u);
        QTest::newRow("one code 20 times") << twenty << QStringList{title.arg(20).arg(3)}
                                           << QStringList{"3|20", "3|21"};
        QTest::newRow("two codes repeated") << KeySlots{{1, 3}, {2, 3}, {1, 3}, {2, 3}, {1, 3}}
                                            << QStringList{title.arg(1).arg(3)} << QStringList{"3|1", "3|2"};
        // Subscriber 3 repeats code 5 twice, at slots 1 and 6, yet gets one box; subscriber 4
        // repeats 6 twice and also gets one box.
        QTest::newRow("two subscribers") << KeySlots{{5, 3}, {5, 3}, {6, 4}, {6, 4}, {6, 4}, {7, 4}, {5, 3}}
                                         << QStringList{title.arg(5).arg(3), title.arg(6).arg(4)}
                                         << QStringList{"3|5", "4|6", "4|7"};
    }
    void repeatedKeys()
    {
        QFETCH(KeySlots, keySlots);
        QFETCH(QStringList, titles);
        QFETCH(QStringList, cards);
        QVERIFY(open());
        QByteArray keys;
        // The slots are written into the emulator's key memory in order, from slot 0 on.
        for (const auto& record : keySlots)
            keys += keyRecord(record.first, record.second);
        env->emu->setKeys(keys);
        // Reads the map back with the import's page reader, so repeats reach writeDatabase exactly
        // as the panel holds them.
        const PanelSubscribers read = panelContent(*env->emu);
        QVERIFY(write(&read));
        QCOMPARE(boxes(), titles);
        QCOMPARE(env->check->rows("SELECT subscriber_id, id FROM card ORDER BY subscriber_id, id"), cards);
    }

    // A file that runs out of room part way (SQLITE_FULL, with the page count
    // capped on the write's own connection) while subscribers or keys are
    // inserted: one box for the failing record, and every row is as before,
    // whether the clearing had rows to delete or none.
    void databaseFull_data()
    {
        QTest::addColumn<bool>("withRows"); // the clearing has rows to delete
        QTest::addColumn<bool>("manyKeys"); // else many subscribers
        QTest::addColumn<QString>("title");
        const QString subscriberTitle = QString::fromUtf8("Добавление абонента '");
        const QString keyTitle = QString::fromUtf8("Добавление ключа '");
        QTest::newRow("subscribers, filled database") << true << false << subscriberTitle;
        QTest::newRow("subscribers, empty database") << false << false << subscriberTitle;
        QTest::newRow("keys, filled database") << true << true << keyTitle;
        QTest::newRow("keys, empty database") << false << true << keyTitle;
    }
    void databaseFull()
    {
        QFETCH(bool, withRows);
        QFETCH(bool, manyKeys);
        QFETCH(QString, title);
        QVERIFY(open(withRows ? std::function<QString(QSqlDatabase&)>(filled)
                            : [](QSqlDatabase&) { return QString(); }));
        // Reads the current page count and caps the file two pages above it, so a large insert
        // soon fails with SQLITE_FULL.
        QSqlQuery count = env->db().exec("PRAGMA page_count");
        QVERIFY(count.next());
        const int limit = count.value(0).toInt() + 2;
        count.finish();
        QSqlQuery cap = env->db().exec(QStringLiteral("PRAGMA max_page_count = %1").arg(limit));
        QVERIFY(cap.next());
        QCOMPARE(cap.value(0).toInt(), limit);
        cap.finish();
        const QStringList before = env->content();

        PanelSubscribers read;
        if (manyKeys) {
            QList<uint> codes;
            // 20000 keys for one subscriber, or 20000 subscribers, are far more than two extra
            // pages can hold.
            for (uint code = 1; code <= 20000; ++code)
                codes << code;
            read = panel({subscriber(1, "1", "", codes)});
        } else {
            QList<PanelSubscriber> list;
            // Phones are 8916 followed by the id padded to 8 digits; for example, id 42 gives
            // 891600000042.
            for (int id = 0; id < 20000; ++id)
                list << subscriber(id, QString::number(id), QStringLiteral("8916%1").arg(id, 8, 10, QLatin1Char('0')));
            read = panel(list);
        }
        QVERIFY(!write(&read));
        QCOMPARE(env->boxes.count(), 1);
        QVERIFY2(env->boxes.last().title.startsWith(title), qPrintable(env->boxes.last().title));
        // The box text holds SQLite's message, which contains "full".
        QVERIFY2(env->boxes.last().text.contains("full"), qPrintable(env->boxes.last().text));
        // The clearing ran, and its deletes are rolled back with the rest.
        QCOMPARE(clears, 1);
        QCOMPARE(env->content(), before);
        // The failed write left no transaction open on the connection.
        QVERIFY(!env->db().exec("BEGIN TRANSACTION").lastError().isValid());
        env->db().exec("ROLLBACK TRANSACTION");
    }

    // Every interruption rolls back: the file is exactly as before, clearing included.
    void interruptions_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<int>("clearsExpected");
        QTest::newRow("close during the write") << "close" << QStringList() << 1;
        QTest::newRow("duplicate apartment") << "duplicate"
                                             << QStringList{QString::fromUtf8("Добавление абонента '5'.")} << 1;
        QTest::newRow("settings update fails") << "update"
                                               << QStringList{QString::fromUtf8("Сохранение настроек панели в БД")} << 0;
        QTest::newRow("settings row missing") << "no row"
                                              << QStringList{QString::fromUtf8("Сохранение настроек панели в БД")} << 0;
        QTest::newRow("clearing refused") << "busy" << QStringList{DialogTitle} << 1;
        QTest::newRow("clearing fails") << "delete"
                                        << QStringList{QString::fromUtf8("Очистка БД"), DialogTitle} << 1;
        QTest::newRow("end fails") << "end" << QStringList{DialogTitle} << 1;
        // A transaction already open on the connection makes the write's own begin fail before
        // anything is cleared.
        QTest::newRow("begin fails") << "begin" << QStringList{DialogTitle} << 0;
        // A trigger's abort is a constraint failure too, but no repeated key.
        QTest::newRow("a key insert aborted")
            << "key" << QStringList{QString::fromUtf8("Добавление ключа '8' для обонента '3'.")} << 1;
    }
    void interruptions()
    {
        QFETCH(QString, setup);
        QFETCH(QStringList, titles);
        QFETCH(int, clearsExpected);
        QVERIFY(open([&](QSqlDatabase& db) {
            QString error = filled(db);
            // Each setup adds its trigger only if filling the database succeeded, so the first
            // error is the one returned.
            if (error.isEmpty() && setup == "update")
                error = testsupport::addAbortTrigger(db, "no_settings", "BEFORE UPDATE ON system");
            if (error.isEmpty() && setup == "delete")
                error = testsupport::addAbortTrigger(db, "no_clear", "BEFORE DELETE ON subscriber");
            if (error.isEmpty() && setup == "key")
                error = testsupport::addAbortTrigger(db, "no_key_8", "BEFORE INSERT ON card", "NEW.id = 8");
            // A trigger inserts a dangling reference when subscriber 5 is inserted; the deferred
            // check fails only at commit, so the end step fails.
            if (error.isEmpty() && setup == "end") {
                // A reference that is checked only when the transaction commits.
                error = testsupport::execAll(
                    db, {"CREATE TABLE end_guard (ref integer REFERENCES subscriber (id) DEFERRABLE INITIALLY DEFERRED)",
                         "CREATE TRIGGER dangling AFTER INSERT ON subscriber WHEN NEW.id = 5 "
                         "BEGIN INSERT INTO end_guard VALUES (99999); END"});
            }
            return error;
        }));
        // Removing the system row before the snapshot leaves the settings update with no row to
        // change.
        if (setup == "no row")
            QCOMPARE(env->check->exec("DELETE FROM system"), QString());
        // Opens the transaction on the window's connection before the write; it is rolled back
        // after the write.
        if (setup == "begin")
            QVERIFY(!env->db().exec("BEGIN TRANSACTION").lastError().isValid());
        // A busy window refuses the clearing; busy is reset after the write whatever happened.
        if (setup == "busy")
            QZorvikWindowProbe::setBusy(*env->window, true);
        // Requests a close once the bar reaches 3, part way through the write.
        if (setup == "close")
            closeRequested = [this] { return bar.value() >= 3; };
        const QStringList before = env->content();

        // In the duplicate setup, subscriber 5 takes apartment "2" like subscriber 3, so the
        // insert of subscriber 5 fails; key 8 belongs to subscriber 3.
        const PanelSubscribers read =
            panel({subscriber(1, "1", ""), subscriber(3, "2", "", {7, 8}), subscriber(5, setup == "duplicate" ? "2" : "5", "", {9}),
                   subscriber(6, "6", "")});
        QVERIFY(!write(&read));
        // Ends the transaction that this test opened itself.
        if (setup == "begin")
            env->db().exec("ROLLBACK TRANSACTION");
        QZorvikWindowProbe::setBusy(*env->window, false);

        QCOMPARE(boxes(), titles);
        // Only the commit failure is checked for the prefix that comes before the SQL error.
        if (setup == "end")
            QVERIFY(env->boxes.last().text.startsWith(EndFailed));
        QCOMPARE(clears, clearsExpected);
        QCOMPARE(env->content(), before);
        // Nothing is left open on the window's connection.
        QVERIFY(!env->db().exec("BEGIN TRANSACTION").lastError().isValid());
        env->db().exec("ROLLBACK TRANSACTION");
    }
};

ZORVIK_TEST_MAIN(TestImportWrite)
#include "test_importwrite.moc"
