// The template's schema and content, the view's order and the constraints.
#include "dbfixture.h"
#include "testsupport.h"

#include <QSqlError>
#include <QSqlQuery>

using testsupport::DbConnection;
using testsupport::DbFixture;

namespace {

struct Column {
    const char* name;
    const char* type;
    int notNull;
    const char* defaultValue; // as table_info reports it; nullptr for none
    // A 1-based position in the primary key, or 0 when the column is outside it. In card,
    // subscriber_id has pk 1 and id has pk 2, so the key is the pair (subscriber_id, id).
    int pk;
};

// Builds the pipe-joined line in the order the conformance query selects its columns (name, type,
// notnull, dflt_value, pk), so each line compares directly with a fetched row. For example, {"id",
// "integer", 1, nullptr, 1} gives "id|INTEGER|1|NULL|1". A null default and an explicit "NULL"
// default text render the same way.
QString describe(const Column& c)
{
    // SQLite reports the standard names INTEGER and TEXT upper-cased; every
    // other declared type comes back as written, spacing and case included.
    QString type = QString::fromUtf8(c.type);
    // Only the exact lower-case spellings are changed. "INT", "VARCHAR (50)" and "varchar (6)"
    // pass through untouched, and that includes their inner space.
    if (type == "integer" || type == "text")
        type = type.toUpper();
    // The two-string arg fills %1 and %2. Each later single arg then takes the lowest placeholder
    // left, so the remaining values land in %3, %4 and %5 in that order.
    return QStringLiteral("%1|%2|%3|%4|%5")
        .arg(QString::fromUtf8(c.name), type)
        .arg(c.notNull)
        .arg(c.defaultValue ? QString::fromUtf8(c.defaultValue) : QStringLiteral("NULL"))
        .arg(c.pk);
}

// Gives the ten trailing lines field1..field10, or field1_name..field10_name when names is set.
// Each is nullable and outside the key. Its default is the literal '' or 'Доп. поле N'. The type
// is used exactly as passed, without the upper-casing that describe applies.
QStringList fields(const char* type, bool names = false)
{
    QStringList result;
    for (int n = 1; n <= 10; ++n) {
        const QString deflt = names ? QStringLiteral("'Доп. поле %1'").arg(n) : QStringLiteral("''");
        // After .arg(n) fills %1, the three-argument call fills %2, %3 and %4. So n = 1 with names
        // set gives "field1_name|varchar (255)|0|'Доп. поле 1'|0", and without names it gives
        // "field1|varchar(255)|0|''|0".
        result << QStringLiteral("field%1%2|%3|0|%4|0").arg(n).arg(names ? "_name" : "", type, deflt);
    }
    return result;
}

// Lists a table's expected columns in cid order. A table name that matches none of the branches
// yields an empty list.
QStringList expectedColumns(const QString& table)
{
    QStringList rows;
    auto add = [&rows](std::initializer_list<Column> columns) {
        for (const Column& c : columns)
            rows << describe(c);
    };
    // In subscriber, id alone is the primary key. apartment is nullable with an explicit NULL
    // default. phone is NOT NULL with an empty-string default.
    if (table == "subscriber") {
        add({{"id", "integer", 1, nullptr, 1}, {"apartment", "varchar(8)", 0, "NULL", 0},
             {"phone", "varchar(12)", 1, "''", 0}});
        rows << fields("varchar(255)");
    } else if (table == "card") {
        // card has no default for number, and it has the two-column primary key described above.
        add({{"id", "integer", 1, nullptr, 2}, {"type", "integer", 1, "0", 0},
             {"number", "varchar(255)", 1, nullptr, 0}, {"subscriber_id", "integer", 1, nullptr, 1}});
        rows << fields("varchar(255)");
    } else if (table == "system") {
        // These 30 columns, plus the ten named fields and the six below, give 46 columns.
        // systemRowHasEveryDefault expects the same count.
        add({{"id", "integer", 1, nullptr, 1}, {"comment", "text", 1, "''", 0}, {"version", "integer", 1, "1", 0},
             {"talk_time", "integer", 1, "30", 0}, {"mode_set", "integer", 1, "0", 0},
             {"dtmf_after_set", "integer", 1, "0", 0}, {"hide_numbers", "integer", 1, "1", 0},
             {"mode_answer", "integer", 1, "0", 0}, {"mode_doorphone", "integer", 1, "0", 0},
             {"mode_reader_contact", "integer", 1, "0", 0}, {"proto_dev", "integer", 1, "0", 0},
             {"unblock_fire", "integer", 1, "0", 0}, {"type_fire_contact", "integer", 1, "0", 0},
             {"reset_fire", "integer", 1, "0", 0}, {"mode_dev", "integer", 1, "0", 0},
             {"type_control_dev", "integer", 1, "0", 0}, {"type_lock", "integer", 1, "0", 0},
             {"unblock_lock_imp", "integer", 1, "1", 0}, {"timeout_dtmf", "integer", 1, "10", 0},
             {"show_retry_input_dev", "integer", 1, "0", 0}, {"timer_deactivate", "integer", 1, "6", 0},
             {"timeout_tap", "integer", 1, "3", 0}, {"open_time_lock", "integer", 1, "1", 0},
             {"code_open_lock", "varchar (6)", 1, "'12'", 0}, {"code_unblock_lock", "varchar (6)", 1, "''", 0},
             {"time_action_dev", "integer", 1, "1", 0}, {"code_temp_action_dev", "varchar (6)", 1, "''", 0},
             {"code_on_off_dev", "varchar (6)", 1, "''", 0}, {"pass_prog", "integer", 1, "708219", 0},
             {"mode_key_union", "integer", 1, "0", 0}});
        // The system table's own field columns are declared "varchar (255)" with a space. Their
        // defaults are the captions, not ''.
        rows << fields("varchar (255)", true);
        // The last six columns are declared in upper case, so describe keeps them as written. The
        // four caption columns are the only nullable ones here.
        add({{"columns", "INT", 1, "65535", 0}, {"card_format_default", "INT", 1, "2", 0},
             {"subscriber_name", "VARCHAR (50)", 0, "'Абонент'", 0},
             {"apartment_name", "VARCHAR (50)", 0, "'Квартира'", 0},
             {"phone_name", "VARCHAR (50)", 0, "'Телефон'", 0}, {"card_name", "VARCHAR (50)", 0, "'Ключ'", 0}});
    }
    return rows;
}

} // namespace

// Every test builds its own fixture and connection, so no database state passes from one test
// function to the next.
class TestDatabaseSchema : public QObject
{
    Q_OBJECT

private slots:
    void conformance_data();
    void conformance();
    void systemRowHasEveryDefault();
    void viewOrder();
    void constraints_data();
    void constraints();
    void noCascadeWithoutForeignKeys();
};

// Each row pairs one query with the exact lines it must return on a freshly made database. Order
// matters, because the comparison is between whole lists.
void TestDatabaseSchema::conformance_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QStringList>("expected");

    // Ordering by cid makes the column order part of the check, not just the set of columns.
    for (const char* table : {"subscriber", "card", "system"})
        QTest::newRow(QByteArray("table_info ") + table)
            << QStringLiteral("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('%1') ORDER BY cid").arg(table)
            << expectedColumns(table);
    // The sqlite_autoindex entry has NULL sql because SQLite builds it for card's composite
    // primary key. The apartment index was created explicitly, so it has SQL text. subscriber.id
    // needs no index because an INTEGER PRIMARY KEY is the rowid.
    QTest::newRow("indexes")
        << "SELECT tbl_name, name, sql IS NULL FROM sqlite_master WHERE type = 'index' ORDER BY name"
        << QStringList{"card|sqlite_autoindex_card_1|1", "subscriber|subscriber_idx_apartment_unique|0"};
    // Joining index_list with index_info shows one unique index on subscriber, covering apartment
    // alone.
    QTest::newRow("apartment index")
        << "SELECT il.\"unique\", ii.name FROM pragma_index_list('subscriber') il, pragma_index_info(il.name) ii"
        << QStringList{"1|apartment"};
    // The key's columns go subscriber_id first and then id. That order is why the duplicate-key
    // error in the constraints test names "card.subscriber_id, card.id".
    QTest::newRow("card primary key index")
        << "SELECT il.origin, ii.seqno, ii.name FROM pragma_index_list('card') il, pragma_index_info(il.name) ii ORDER BY ii.seqno"
        << QStringList{"pk|0|subscriber_id", "pk|1|id"};
    // The cascades are declared here. noCascadeWithoutForeignKeys shows that they only act when
    // the connection enables foreign keys.
    QTest::newRow("foreign keys")
        << "SELECT \"table\", \"from\", \"to\", on_update, on_delete FROM pragma_foreign_key_list('card')"
        << QStringList{"subscriber|subscriber_id|id|CASCADE|CASCADE"};
    QTest::newRow("no foreign keys elsewhere")
        << "SELECT count(*) FROM pragma_foreign_key_list('subscriber'), pragma_foreign_key_list('system')"
        << QStringList{"0"};
    // There are no triggers. sqlite_sequence exists only because some table was declared with
    // AUTOINCREMENT.
    QTest::newRow("objects")
        << "SELECT type, name FROM sqlite_master WHERE type IN ('table', 'view', 'trigger') ORDER BY name"
        << QStringList{"table|card", "table|sqlite_sequence", "table|subscriber", "table|system", "view|view_tree"};
    QTest::newRow("view columns")
        << "SELECT name FROM pragma_table_info('view_tree') ORDER BY cid"
        << QStringList{"master_id", "slave_id", "apartment", "phone", "type", "number", "field1", "field2",
                       "field3", "field4", "field5", "field6", "field7", "field8", "field9", "field10"};
    // Only system has a sequence entry, and seq 1 matches its single template row with id 1.
    QTest::newRow("sqlite_sequence") << "SELECT name, seq FROM sqlite_sequence" << QStringList{"system|1"};
    // The template holds exactly one system row and no subscribers or cards.
    QTest::newRow("rows")
        << "SELECT (SELECT count(*) FROM system), (SELECT count(*) FROM subscriber), (SELECT count(*) FROM card)"
        << QStringList{"1|0|0"};
    QTest::newRow("page size") << "PRAGMA page_size" << QStringList{"1024"};
    QTest::newRow("encoding") << "PRAGMA encoding" << QStringList{"UTF-8"};
    QTest::newRow("journal mode") << "PRAGMA journal_mode" << QStringList{"delete"};
    QTest::newRow("user version") << "PRAGMA user_version" << QStringList{"0"};
    QTest::newRow("integrity") << "PRAGMA integrity_check" << QStringList{"ok"};
}

// Each data row opens its own new database file, so the rows cannot affect one another.
void TestDatabaseSchema::conformance()
{
    QFETCH(QString, sql);
    QFETCH(QStringList, expected);
    DbFixture fixture;
    DbConnection c(fixture.newDatabase());
    QVERIFY(c.isOpen());
    QCOMPARE(c.rows(sql), expected);
}

// For each column, the stored value is compared with SQLite's own evaluation of the default text.
// IS is used so that NULL compares equal to NULL. For example, talk_time becomes "SELECT talk_time
// IS (30) FROM system WHERE id = 1".
void TestDatabaseSchema::systemRowHasEveryDefault()
{
    DbFixture fixture;
    DbConnection c(fixture.newDatabase());
    // Each stored value equals its column's default (id: the row id 1).
    QSqlQuery info(c.db());
    QVERIFY(info.exec("SELECT name, dflt_value FROM pragma_table_info('system') ORDER BY cid"));
    int columns = 0;
    while (info.next()) {
        const QString name = info.value(0).toString();
        // id has no default, so dflt_value reads back empty. Without the substituted 1 the query
        // would be "id IS ()", which is invalid SQL.
        const QString expr = name == "id" ? QStringLiteral("1") : info.value(1).toString();
        // The default text is pasted in as SQL, so string defaults keep their quotes.
        // code_open_lock, for example, becomes "code_open_lock IS ('12')".
        const QVariant same = c.scalar(QStringLiteral("SELECT %1 IS (%2) FROM system WHERE id = 1").arg(name, expr));
        QVERIFY2(same.toInt() == 1, qPrintable(name));
        ++columns;
    }
    QCOMPARE(columns, 46);
    QCOMPARE(c.scalar("SELECT code_open_lock FROM system").toString(), QStringLiteral("12"));
}

// Subscribers are inserted as 10, 2, 3, but the view lists them as 2, 3, 10. That order is neither
// insertion order nor text order. Each subscriber's own row, with a NULL slave, comes before its
// cards. Card 8 'A' precedes card 7 'b', so cards are not listed by ascending id.
void TestDatabaseSchema::viewOrder()
{
    DbFixture fixture;
    DbConnection c(fixture.newDatabase());
    // exec returns an empty string when the statement succeeds, and every check in these tests
    // relies on that.
    for (int id : {10, 2, 3})
        QCOMPARE(c.exec("INSERT INTO subscriber (id) VALUES (?)", {id}), QString());
    QCOMPARE(c.exec("INSERT INTO card (id, number, subscriber_id) VALUES (7, 'b', 10)"), QString());
    QCOMPARE(c.exec("INSERT INTO card (id, number, subscriber_id) VALUES (8, 'A', 10)"), QString());
    QCOMPARE(c.rows("SELECT master_id, slave_id, number FROM view_tree"),
             (QStringList{"2|NULL|NULL", "3|NULL|NULL", "10|NULL|NULL", "10|8|A", "10|7|b"}));
}

void TestDatabaseSchema::constraints_data()
{
    QTest::addColumn<QStringList>("statements"); // every one but the last must succeed
    QTest::addColumn<QString>("failure");        // column named in the error of the last, empty: it succeeds

    // %2 receives a ready SQL literal with its quotes, so NULL can be passed bare. For example,
    // sub.arg(1).arg("'7'") gives "INSERT INTO subscriber (id, apartment) VALUES (1, '7')".
    const QString sub = "INSERT INTO subscriber (id, apartment) VALUES (%1, %2)";
    const QString key = "INSERT INTO card (id, number, subscriber_id) VALUES (%1, 'k', %2)";
    QTest::newRow("duplicate id") << QStringList{sub.arg(1).arg("'1'"), sub.arg(1).arg("'2'")} << "subscriber.id";
    QTest::newRow("duplicate apartment")
        << QStringList{sub.arg(1).arg("'7'"), sub.arg(2).arg("'7'")} << "subscriber.apartment";
    // An empty string is a real value, so two of them collide on the unique apartment index. Two
    // NULLs, in the next row, are allowed by SQLite's UNIQUE rules.
    QTest::newRow("two empty apartments")
        << QStringList{sub.arg(1).arg("''"), sub.arg(2).arg("''")} << "subscriber.apartment";
    QTest::newRow("two NULL apartments") << QStringList{sub.arg(1).arg("NULL"), sub.arg(2).arg("NULL")} << "";
    // The error lists the key columns in index order, subscriber_id then id.
    QTest::newRow("duplicate key of one subscriber")
        << QStringList{sub.arg(1).arg("NULL"), key.arg(5).arg(1), key.arg(5).arg(1)} << "card.subscriber_id, card.id";
    // Uniqueness covers the pair, so key id 5 may repeat under different subscribers.
    QTest::newRow("same key under two subscribers")
        << QStringList{sub.arg(1).arg("NULL"), sub.arg(2).arg("NULL"), key.arg(5).arg(1), key.arg(5).arg(2)} << "";
    // Subscriber 9 does not exist. This row only fails if the connection enforces foreign keys.
    QTest::newRow("key of a missing subscriber")
        << QStringList{key.arg(5).arg(9)} << "FOREIGN KEY";
    // An explicit NULL breaks NOT NULL even though phone has a default, because the default
    // applies only when the column is left out.
    QTest::newRow("phone NULL") << QStringList{"INSERT INTO subscriber (id, phone) VALUES (1, NULL)"} << "subscriber.phone";
}

// All statements but the last go through the helper and must succeed. The last runs on a raw
// QSqlQuery so its error can be inspected.
void TestDatabaseSchema::constraints()
{
    QFETCH(QStringList, statements);
    QFETCH(QString, failure);
    DbFixture fixture;
    DbConnection c(fixture.newDatabase());
    for (int i = 0; i < statements.size() - 1; ++i)
        QCOMPARE(c.exec(statements.at(i)), QString());
    QSqlQuery query(c.db());
    const bool ok = query.exec(statements.last());
    if (failure.isEmpty()) {
        QVERIFY2(ok, qPrintable(query.lastError().text()));
        return;
    }
    QVERIFY(!ok);
    // SQLite code 19 is shared by UNIQUE, NOT NULL and FOREIGN KEY failures, so the text check
    // that follows tells them apart.
    QCOMPARE(query.lastError().nativeErrorCode(), QStringLiteral("19"));
    QVERIFY2(query.lastError().text().contains(failure), qPrintable(query.lastError().text()));
}

void TestDatabaseSchema::noCascadeWithoutForeignKeys()
{
    // The control run: without the PRAGMA the keys stay behind, which is why
    // every connection to the file must switch foreign keys on.
    DbFixture fixture;
    const QString file = fixture.newDatabase();
    {
        // The filling connection lives in its own scope, so it is closed before the plain
        // connection opens the same file.
        DbConnection fill(file);
        QCOMPARE(testsupport::fillDatabase(fill.db(), 3), QString());
    }
    DbConnection plain(file, false);
    QCOMPARE(plain.exec("DELETE FROM subscriber WHERE id = 1"), QString());
    QCOMPARE(plain.exec("UPDATE subscriber SET id = 100 WHERE id = 2"), QString());
    // With cascades active, the result would be {"0", "100"}: card 1 deleted and card 2 moved to
    // 100. Getting 0, 1, 2 shows that both statements left card untouched.
    QCOMPARE(plain.rows("SELECT subscriber_id FROM card ORDER BY subscriber_id"), (QStringList{"0", "1", "2"}));
}

ZORVIK_TEST_GUILESS_MAIN(TestDatabaseSchema)
#include "test_database_schema.moc"
