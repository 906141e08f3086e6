// A database exported to a delimited file and imported into an empty one
// comes back the same: the two tasks read and write one format.
#include "dbfixture.h"
#include "exporttasks.h"
#include "textimport.h"
#include "textimporttask.h"
#include "testsupport.h"

#include <QFile>

using testsupport::DbConnection;
using testsupport::DbFixture;

namespace {

// Empty extra fields come back as NULL: the file cannot tell '' from NULL.
QString fields()
{
    // Builds the ten extra-field columns, each wrapped in coalesce; for n = 1 the text is
    // "coalesce(field1, '')". rows() would print NULL and '' differently, so the wrapping lets
    // both sides match.
    QStringList f;
    for (int n = 1; n <= 10; ++n)
        f << QString("coalesce(field%1, '')").arg(n);
    return f.join(", ");
}
// Rows are ordered by id, so both databases list the same rows in the same order whatever order
// the import inserted them in.
const QString Subscribers = "SELECT id, apartment, phone, " + fields() + " FROM subscriber ORDER BY id";
// Keys are ordered by owner first, so a subscriber's two keys sit next to each other on both
// sides.
const QString Keys = "SELECT id, subscriber_id, type, number, " + fields() + " FROM card ORDER BY subscriber_id, id";

} // namespace

class TestTextRoundTrip : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
};

void TestTextRoundTrip::roundTrip_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QString>("separator");
    QTest::newRow("windows-1251, tab") << "windows-1251" << "\t";
    // A separator of two characters checks that export and import split on the whole string, not
    // on its first character.
    QTest::newRow("UTF-8, two characters") << "UTF-8" << "\t;";
}

void TestTextRoundTrip::roundTrip()
{
    QFETCH(QString, codec);
    QFETCH(QString, separator);
    DbFixture files;
    const QString source = files.newDatabase("source.zorvik");
    const QString target = files.newDatabase("target.zorvik");
    {
        DbConnection c(source);
        // Forty subscribers, each with one key; the next statements add one key and one
        // subscriber.
        QCOMPARE(testsupport::fillDatabase(c.db(), 40), QString());
        // A second key, a subscriber without keys, Cyrillic text, no apartment.
        QCOMPARE(testsupport::execAll(c.db(), {
            "INSERT INTO card (id, type, number, subscriber_id, field1) VALUES (4096, 0, 'ABCDEF0000001000', 3, 'второй')",
            "INSERT INTO subscriber (id, apartment, phone, field1) VALUES (24999, NULL, '', 'Иванов')",
        }), QString());
    }

    DbExportOptions out;
    // Every column is exported, so the import can rebuild every stored field.
    out.columns.fill(true);
    out.header = true;
    out.separator = separator;
    out.codec = codec;
    const QString file = files.path("export.txt");
    const QRuntimeError exported = exportDatabase(source, file, out);
    QVERIFY2(exported.code == 0, qPrintable(exported.message));

    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    TextImportOptions in;
    in.databaseFile = target;
    // The bytes are decoded with the codec the export used; a mismatch would garble the Cyrillic
    // text.
    QVERIFY(decodeLines(f.readAll(), codec, &in.lines));
    in.layout.mode = ImportFromColumn;
    in.layout.columns = importColumns(ImportFromColumn, 0x3FFE); // every kind of column
    // The first line is skipped because the export wrote a header.
    in.layout.skipFirst = true;
    in.layout.separator = separator;
    in.layout.key = {0, importKeyPattern(0)};
    {
        DbConnection c(target);
        const QRuntimeError imported = importText(c.db(), in, {});
        QVERIFY2(imported.code == 0, qPrintable(imported.message));
        // 41 subscribers: the 40 from fillDatabase plus subscriber 24999. 41 keys: the 40
        // generated ones plus card 4096.
        QVERIFY(imported.message.contains("Добавлено абонентов: 41."));
        QVERIFY(imported.message.contains("Добавлено ключей: 41."));
    }
    // Both files are open at once; each DbConnection takes its own connection name, so the two do
    // not clash.
    DbConnection before(source);
    DbConnection after(target);
    QCOMPARE(after.rows(Subscribers), before.rows(Subscribers));
    QCOMPARE(after.rows(Keys), before.rows(Keys));
}

ZORVIK_TEST_GUILESS_MAIN(TestTextRoundTrip)
#include "test_textroundtrip.moc"
