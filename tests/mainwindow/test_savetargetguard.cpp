// Telling the open database file and its side files from other targets of a
// save, by any name: links, "..", relative paths, names not yet created,
// another letter case, a bind mount, a name the file was moved to.
#include "savetargetguard.h"
#include "testsupport.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QTemporaryDir>

#include <memory>
#include <unistd.h>

using testsupport::BoxCatcher;

class TestSaveTargetGuard : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // db/ seen once more at bound/ (root only).
    std::unique_ptr<testsupport::BindMount> bound;

    QString at(const QString& name) const { return dir.filePath(name); }
    bool touch(const QString& name, const QByteArray& bytes = "x")
    {
        QFile file(at(name));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void fileNames_data();
    void fileNames();
    void identity_data();
    void identity();
    void refusal();
    void rememberedAtOpen();
    void openFile();
};

// db/test.zorvik with a -shm file beside it, and the ways to reach it.
void TestSaveTargetGuard::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath("db/sub"));
    QVERIFY(QDir(dir.path()).mkpath("other/inner"));
    QVERIFY(QDir(dir.path()).mkpath("bound"));
    QVERIFY(touch("db/test.zorvik", "SQLite format 3"));
    QVERIFY(touch("db/test.zorvik-shm"));
    QVERIFY(touch("copy.zorvik", "SQLite format 3"));
    QVERIFY(QFile::link(at("db/test.zorvik"), at("link.zorvik")));
    QVERIFY(QFile::link(at("db"), at("dblink")));
    QVERIFY(QFile::link(at("other/inner"), at("db/sublink")));
    QVERIFY(QFile::link("db/test.zorvik-journal", at("journal.csv"))); // relative, leads nowhere yet
    QVERIFY(::link(QFile::encodeName(at("db/test.zorvik")).constData(),
                   QFile::encodeName(at("hard.zorvik")).constData()) == 0);
    bound.reset(new testsupport::BindMount(at("db"), at("bound")));
}

void TestSaveTargetGuard::cleanupTestCase()
{
    bound.reset(); // before the folder goes
}

// A FAT file system (a USB stick) gives one file every letter case of its
// name; FUSE even gives each its own inode number.
void TestSaveTargetGuard::fileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("database");
    QTest::addColumn<bool>("same");
    QTest::newRow("own name") << "db.zorvik" << "db.zorvik" << true;
    QTest::newRow("capitals") << "DB.ZORVIK" << "db.zorvik" << true;
    QTest::newRow("-WAL") << "db.zorvik-WAL" << "db.zorvik" << true;
    QTest::newRow("-Journal") << "Db.Zorvik-Journal" << "db.zorvik" << true;
    QTest::newRow("-shm") << "db.zorvik-shm" << "db.zorvik" << true;
    QTest::newRow("Cyrillic capitals") << "ДОМ.zorvik" << "дом.zorvik" << true;
    QTest::newRow("other extension") << "db.zorvik.csv" << "db.zorvik" << false;
    QTest::newRow("-wal with more") << "db.zorvik-wal2" << "db.zorvik" << false;
    QTest::newRow("suffix alone") << "db.zorvik-" << "db.zorvik" << false;
    QTest::newRow("shorter") << "db.zorvi" << "db.zorvik" << false;
    QTest::newRow("side suffix of nothing") << "-wal" << "" << false;
}

void TestSaveTargetGuard::fileNames()
{
    QFETCH(QString, name);
    QFETCH(QString, database);
    QFETCH(bool, same);
    QCOMPARE(isDatabaseFileName(name, database), same);
}

void TestSaveTargetGuard::identity_data()
{
    QTest::addColumn<QString>("target");   // in the temporary folder
    QTest::addColumn<QString>("database"); // in the temporary folder, empty: none open
    QTest::addColumn<bool>("relative");    // both given relative to the working folder
    QTest::addColumn<QString>("movedTo");  // where the database is moved after its identity is taken
    QTest::addColumn<bool>("mounted");     // needs db/ at bound/
    QTest::addColumn<bool>("refused");

    const QString db = "db/test.zorvik";
    const QString none;
    QTest::newRow("own path") << db << db << false << none << false << true;
    QTest::newRow("relative path") << db << db << true << none << false << true;
    QTest::newRow("symlink") << "link.zorvik" << db << false << none << false << true;
    QTest::newRow("symlinked folder") << "dblink/test.zorvik" << db << false << none << false << true;
    QTest::newRow("hard link") << "hard.zorvik" << db << false << none << false << true;
    QTest::newRow("dot-dot") << "db/sub/../test.zorvik" << db << false << none << false << true;
    QTest::newRow("database opened by a link") << db << "link.zorvik" << false << none << false << true;
    QTest::newRow("-journal, not there") << "db/test.zorvik-journal" << db << false << none << false << true;
    QTest::newRow("-journal, relative") << "db/test.zorvik-journal" << db << true << none << false << true;
    QTest::newRow("-wal, not there") << "db/test.zorvik-wal" << db << false << none << false << true;
    QTest::newRow("-shm, there") << "db/test.zorvik-shm" << db << false << none << false << true;
    QTest::newRow("-journal by a symlinked folder")
        << "dblink/test.zorvik-journal" << db << false << none << false << true;
    QTest::newRow("link to a -journal not there") << "journal.csv" << db << false << none << false << true;
    QTest::newRow("-journal beside the link's file") << db + "-journal" << "link.zorvik" << false << none << false
                                                     << true;
    QTest::newRow("-journal beside the link") << "link.zorvik-journal" << "link.zorvik" << false << none << false
                                              << true;
    QTest::newRow("other letter case") << "db/TEST.ZORVIK" << db << false << none << false << true;
    QTest::newRow("-WAL in capitals") << "db/test.zorvik-WAL" << db << false << none << false << true;
    // Renamed or moved while open: still the database under its new name.
    QTest::newRow("renamed") << "db/renamed.zorvik" << db << false << "db/renamed.zorvik" << false << true;
    QTest::newRow("moved to another folder") << "other/moved.csv" << db << false << "other/moved.csv" << false
                                             << true;
    // The same folder through a bind mount has the same device and inode.
    QTest::newRow("-journal through a bind mount") << "bound/test.zorvik-journal" << db << false << none << true
                                                   << true;
    QTest::newRow("-wal beside, opened through a bind mount")
        << "db/test.zorvik-wal" << "bound/test.zorvik" << false << none << true << true;
    QTest::newRow("database through a bind mount") << "bound/test.zorvik" << db << false << none << true << true;

    QTest::newRow("other file in the folder") << "db/export.csv" << db << false << none << false << false;
    QTest::newRow("copy of the database") << "copy.zorvik" << db << false << none << false << false;
    QTest::newRow("-journal of another name") << "db/test-journal" << db << false << none << false << false;
    QTest::newRow("-journal in another folder") << "other/test.zorvik-journal" << db << false << none << false
                                                << false;
    QTest::newRow("longer than a side name") << "db/test.zorvik-journal.csv" << db << false << none << false
                                             << false;
    QTest::newRow("other letter case elsewhere") << "other/TEST.ZORVIK" << db << false << none << false << false;
    // ".." after a linked folder leaves where the link leads, not db/.
    QTest::newRow("dot-dot after a linked folder") << "db/sublink/../test.zorvik" << db << false << none << false
                                                   << false;
    QTest::newRow("missing folder") << "missing/test.zorvik" << db << false << none << false << false;
    QTest::newRow("other file through a bind mount") << "bound/export.csv" << db << false << none << true
                                                     << false;
    QTest::newRow("no database open") << db << QString() << false << none << false << false;
}

void TestSaveTargetGuard::identity()
{
    QFETCH(QString, target);
    QFETCH(QString, database);
    QFETCH(bool, relative);
    QFETCH(QString, movedTo);
    QFETCH(bool, mounted);
    QFETCH(bool, refused);
    if (mounted && !bound->isActive())
        QSKIP(qPrintable(bound->failure()));
    const QString previous = QDir::currentPath();
    if (relative)
        QVERIFY(QDir::setCurrent(dir.path()));
    const QString path = relative ? target : at(target);
    const QString databaseFile = database.isEmpty() ? QString() : relative ? database : at(database);
    const DatabaseIdentity id = databaseIdentity(databaseFile);
    if (!movedTo.isEmpty())
        QVERIFY(QFile::rename(at("db/test.zorvik"), at(movedTo)));
    const bool result = isDatabaseTarget(path, id);
    if (!movedTo.isEmpty())
        QVERIFY(QFile::rename(at(movedTo), at("db/test.zorvik")));
    QDir::setCurrent(previous);
    QCOMPARE(result, refused);
}

// The box names the file; another file passes without one.
void TestSaveTargetGuard::refusal()
{
    QDialog dialog;
    dialog.setWindowTitle("Сохранение");
    BoxCatcher boxes;
    QVERIFY(!refuseDatabaseTarget(&dialog, at("db/export.csv"), at("db/test.zorvik")));
    QCOMPARE(boxes.count(), 0);
    QVERIFY(refuseDatabaseTarget(&dialog, at("link.zorvik"), at("db/test.zorvik")));
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().icon, QMessageBox::Critical);
    QCOMPARE(boxes.last().title, QString("Сохранение"));
    QCOMPARE(boxes.last().text,
             QString("Файл '%1' является файлом открытой БД.\r\nУкажите другой файл.").arg(at("link.zorvik")));
}

// The identity the window took when it opened the file follows it to the
// name it is moved to; once closed, that name is a file like any other.
void TestSaveTargetGuard::rememberedAtOpen()
{
    const QString file = at("open.zorvik");
    const QString moved = at("other/open-moved.zorvik");
    QVERIFY(touch("open.zorvik", QByteArray()));
    BoxCatcher boxes;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE");
        db.setDatabaseName(file);
        QVERIFY(db.open());
        rememberOpenDatabase(file);
        QVERIFY(QFile::rename(file, moved));
        QVERIFY(refuseDatabaseTarget(nullptr, moved, openDatabaseFile()));
        db.close();
        forgetOpenDatabase();
        QVERIFY(!refuseDatabaseTarget(nullptr, moved, file));
    }
    QSqlDatabase::removeDatabase(QSqlDatabase::defaultConnection);
    QCOMPARE(boxes.count(), 1);
}

// The window's connection is the default one; a closed one guards nothing.
void TestSaveTargetGuard::openFile()
{
    QCOMPARE(openDatabaseFile(), QString());
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE");
        db.setDatabaseName(at("fresh.zorvik"));
        QCOMPARE(openDatabaseFile(), QString());
        QVERIFY(db.open());
        QCOMPARE(openDatabaseFile(), at("fresh.zorvik"));
        db.close();
        QCOMPARE(openDatabaseFile(), QString());
    }
    QSqlDatabase::removeDatabase(QSqlDatabase::defaultConnection);
}

ZORVIK_TEST_MAIN(TestSaveTargetGuard)
#include "test_savetargetguard.moc"
