#pragma once

// Database fixtures: copies of the built-in template in a temporary folder,
// connections opened as the main window opens its file, large databases in one
// statement per table, and triggers that make chosen statements fail (CI runs
// as root, so file permissions cannot).

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <QVariantList>

namespace testsupport {

// The bytes of ":/db/template.zorvik".
QByteArray templateBytes();

// A temporary folder for database files, removed with the fixture.
class DbFixture
{
public:
    DbFixture();
    bool isValid() const { return dir.isValid(); }
    QString path(const QString& name = QStringLiteral("test.zorvik")) const;
    // A byte copy of the template (as a new database is made); its path, or
    // an empty string on failure.
    QString newDatabase(const QString& name = QStringLiteral("test.zorvik"));
    // Any file content, e.g. a text file named .zorvik.
    QString writeFile(const QString& name, const QByteArray& bytes);

private:
    QTemporaryDir dir;
};

// A named connection of its own to a file: QSQLITE, then
// "PRAGMA foreign_keys = ON;" unless foreignKeys is false. Closed and removed
// on destruction. Use it in the thread that made it. connectOptions go to the
// driver, e.g. "QSQLITE_BUSY_TIMEOUT=100" to give up on a lock sooner.
class DbConnection
{
public:
    explicit DbConnection(const QString& fileName, bool foreignKeys = true, const QString& connectOptions = QString());
    ~DbConnection();
    DbConnection(const DbConnection&) = delete;
    DbConnection& operator=(const DbConnection&) = delete;

    bool isOpen() const { return connection.isOpen(); }
    QSqlDatabase& db() { return connection; }
    // Runs one statement with positional bindings; the error text, empty on success.
    QString exec(const QString& sql, const QVariantList& values = {});
    // The first column of the first row (invalid when none or on error).
    QVariant scalar(const QString& sql);
    // Every row, its columns joined with '|' (NULL as "NULL").
    QStringList rows(const QString& sql);

private:
    QString name;
    QSqlDatabase connection;
};

// Runs one statement per entry, in order; the first error text, empty when all ran.
QString execAll(QSqlDatabase& db, const QStringList& statements);

// Inserts subscribers first .. first + count - 1 (apartment = id, phone
// "8916" + id padded to 8, field n = "s<id>f<n>") with one statement and, when
// withKeys, one key each (code id + 1, type 0, text "%016X" of the code,
// field n = "k<code>f<n>") with a second. Returns the error text, empty on success.
QString fillDatabase(QSqlDatabase& db, int count, bool withKeys = true, int first = 0);

// Adds a trigger that aborts the statement with message when it fires, e.g.
// addAbortTrigger(db, "no_card_100", "BEFORE INSERT ON card", "NEW.id = 100").
// An empty condition fires always. Returns the error text, empty on success.
QString addAbortTrigger(QSqlDatabase& db, const QString& name, const QString& event,
                        const QString& condition = QString(),
                        const QString& message = QStringLiteral("forced failure"));

} // namespace testsupport
