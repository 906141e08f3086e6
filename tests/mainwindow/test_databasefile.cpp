// Telling the open database file and its side files from other targets of a
// save, by any name: links, "..", relative paths, names not yet created.
#include "databasefile.h"
#include "testsupport.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QTemporaryDir>

#include <unistd.h>

using testsupport::BoxCatcher;

// initTestCase builds one folder tree in the temporary directory. The data rows name paths inside
// that tree.
class TestDatabaseFile : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // Resolves a name inside the temporary folder. An empty name gives the folder itself.
    QString at(const QString& name) const { return dir.filePath(name); }
    // Creates or truncates the file. It returns true only if every byte was written.
    bool touch(const QString& name, const QByteArray& bytes = "x")
    {
        QFile file(at(name));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

private slots:
    void initTestCase();
    void identity_data();
    void identity();
    void refusal();
    void openFile();
};

// db/test.zorvik with a -shm file beside it, and the ways to reach it.
void TestDatabaseFile::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath("db/sub"));
    QVERIFY(QDir(dir.path()).mkpath("other/inner"));
    // The database and copy.zorvik start with the same bytes. Telling them apart must therefore
    // depend on the file's identity, not its content.
    QVERIFY(touch("db/test.zorvik", "SQLite format 3"));
    QVERIFY(touch("db/test.zorvik-shm"));
    QVERIFY(touch("copy.zorvik", "SQLite format 3"));
    QVERIFY(QFile::link(at("db/test.zorvik"), at("link.zorvik")));
    QVERIFY(QFile::link(at("db"), at("dblink")));
    // This link from inside db to other/inner is what the "dot-dot after a linked folder" row
    // walks through.
    QVERIFY(QFile::link(at("other/inner"), at("db/sublink")));
    // A relative symlink target is resolved against the link's own folder. The link therefore
    // points at db/test.zorvik-journal, which does not exist.
    QVERIFY(QFile::link("db/test.zorvik-journal", at("journal.csv"))); // relative, leads nowhere yet
    // A POSIX hard link shares the file itself, so comparing resolved path text alone would miss
    // it.
    QVERIFY(::link(QFile::encodeName(at("db/test.zorvik")).constData(),
                   QFile::encodeName(at("hard.zorvik")).constData()) == 0);
}

// refused means isDatabaseFile must report the target as the open database or one of its -journal,
// -wal or -shm side files.
void TestDatabaseFile::identity_data()
{
    QTest::addColumn<QString>("target");   // in the temporary folder
    QTest::addColumn<QString>("database"); // in the temporary folder, empty: none open
    QTest::addColumn<bool>("relative");    // both given relative to the working folder
    QTest::addColumn<bool>("refused");

    const QString db = "db/test.zorvik";
    QTest::newRow("own path") << db << db << false << true;
    QTest::newRow("relative path") << db << db << true << true;
    QTest::newRow("symlink") << "link.zorvik" << db << false << true;
    QTest::newRow("symlinked folder") << "dblink/test.zorvik" << db << false << true;
    QTest::newRow("hard link") << "hard.zorvik" << db << false << true;
    QTest::newRow("dot-dot") << "db/sub/../test.zorvik" << db << false << true;
    QTest::newRow("database opened by a link") << db << "link.zorvik" << false << true;
    // Side files count whether or not they exist on disk yet.
    QTest::newRow("-journal, not there") << "db/test.zorvik-journal" << db << false << true;
    QTest::newRow("-journal, relative") << "db/test.zorvik-journal" << db << true << true;
    QTest::newRow("-wal, not there") << "db/test.zorvik-wal" << db << false << true;
    QTest::newRow("-shm, there") << "db/test.zorvik-shm" << db << false << true;
    QTest::newRow("-journal by a symlinked folder") << "dblink/test.zorvik-journal" << db << false << true;
    QTest::newRow("link to a -journal not there") << "journal.csv" << db << false << true;
    // When the database was opened through a link, a side name counts both beside the real file
    // and beside the link.
    QTest::newRow("-journal beside the link's file") << db + "-journal" << "link.zorvik" << false << true;
    QTest::newRow("-journal beside the link") << "link.zorvik-journal" << "link.zorvik" << false << true;

    QTest::newRow("other file in the folder") << "db/export.csv" << db << false << false;
    QTest::newRow("copy of the database") << "copy.zorvik" << db << false << false;
    // A side suffix counts only when it follows the full database name.
    QTest::newRow("-journal of another name") << "db/test-journal" << db << false << false;
    QTest::newRow("-journal in another folder") << "other/test.zorvik-journal" << db << false << false;
    // Only the exact suffixes count. A longer name that begins with a side name is a different
    // file.
    QTest::newRow("longer than a side name") << "db/test.zorvik-journal.csv" << db << false << false;
    // ".." after a linked folder leaves where the link leads, not db/.
    QTest::newRow("dot-dot after a linked folder") << "db/sublink/../test.zorvik" << db << false << false;
    // A target whose folder does not exist cannot be the database, so it is not refused.
    QTest::newRow("missing folder") << "missing/test.zorvik" << db << false << false;
    QTest::newRow("no database open") << db << QString() << false << false;
}

// For relative rows, the working folder is switched only around the call. It is restored before
// QCOMPARE, which returns early on failure.
void TestDatabaseFile::identity()
{
    QFETCH(QString, target);
    QFETCH(QString, database);
    QFETCH(bool, relative);
    QFETCH(bool, refused);
    const QString previous = QDir::currentPath();
    if (relative)
        QVERIFY(QDir::setCurrent(dir.path()));
    const QString path = relative ? target : at(target);
    // An empty database is kept empty, not passed through at(), which would turn it into the
    // folder path.
    const QString databaseFile = database.isEmpty() ? QString() : relative ? database : at(database);
    const bool result = isDatabaseFile(path, databaseFile);
    QDir::setCurrent(previous);
    QCOMPARE(result, refused);
}

// The box names the file; another file passes without one.
void TestDatabaseFile::refusal()
{
    QDialog dialog;
    dialog.setWindowTitle("Сохранение");
    BoxCatcher boxes;
    // A true return means the target was refused and one critical box was shown, titled with the
    // parent dialog's title.
    QVERIFY(!refuseDatabaseTarget(&dialog, at("db/export.csv"), at("db/test.zorvik")));
    QCOMPARE(boxes.count(), 0);
    QVERIFY(refuseDatabaseTarget(&dialog, at("link.zorvik"), at("db/test.zorvik")));
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().icon, QMessageBox::Critical);
    QCOMPARE(boxes.last().title, QString("Сохранение"));
    QCOMPARE(boxes.last().text,
             QString("Файл '%1' является файлом открытой БД.\r\nУкажите другой файл.").arg(at("link.zorvik")));
}

// The window's connection is the default one; a closed one guards nothing.
void TestDatabaseFile::openFile()
{
    // With no default connection registered, no file is reported.
    QCOMPARE(openDatabaseFile(), QString());
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE");
        db.setDatabaseName(at("fresh.zorvik"));
        // A connection that is named but not open guards nothing.
        QCOMPARE(openDatabaseFile(), QString());
        QVERIFY(db.open());
        QCOMPARE(openDatabaseFile(), at("fresh.zorvik"));
        db.close();
        QCOMPARE(openDatabaseFile(), QString());
    }
    // The QSqlDatabase handle is destroyed at the end of the block above. Removing the connection
    // after that avoids Qt's warning that the connection is still in use.
    QSqlDatabase::removeDatabase(QSqlDatabase::defaultConnection);
}

ZORVIK_TEST_MAIN(TestDatabaseFile)
#include "test_databasefile.moc"
