#include "dbfixture.h"

#include <QAtomicInt>
#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace testsupport {

QByteArray templateBytes()
{
    QFile file(":/db/template.zorvik");
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

DbFixture::DbFixture() = default;

QString DbFixture::path(const QString& name) const
{
    return dir.filePath(name);
}

QString DbFixture::newDatabase(const QString& name)
{
    const QByteArray bytes = templateBytes();
    if (bytes.isEmpty())
        return QString();
    return writeFile(name, bytes);
}

QString DbFixture::writeFile(const QString& name, const QByteArray& bytes)
{
    QFile file(path(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return QString();
    file.close();
    return file.fileName();
}

namespace {
QAtomicInt connections;
}

DbConnection::DbConnection(const QString& fileName, bool foreignKeys, const QString& connectOptions)
    : name(QStringLiteral("testsupport_%1").arg(connections.fetchAndAddRelaxed(1)))
{
    connection = QSqlDatabase::addDatabase("QSQLITE", name);
    connection.setDatabaseName(fileName);
    connection.setConnectOptions(connectOptions);
    if (connection.open() && foreignKeys)
        exec("PRAGMA foreign_keys = ON;");
}

DbConnection::~DbConnection()
{
    connection.close();
    connection = QSqlDatabase();
    QSqlDatabase::removeDatabase(name);
}

QString DbConnection::exec(const QString& sql, const QVariantList& values)
{
    QSqlQuery query(connection);
    if (!query.prepare(sql))
        return query.lastError().text().isEmpty() ? QStringLiteral("prepare failed") : query.lastError().text();
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (!query.exec())
        return query.lastError().text().isEmpty() ? QStringLiteral("exec failed") : query.lastError().text();
    return QString();
}

QVariant DbConnection::scalar(const QString& sql)
{
    QSqlQuery query(connection);
    if (!query.exec(sql) || !query.next())
        return QVariant();
    return query.value(0);
}

QStringList DbConnection::rows(const QString& sql)
{
    QStringList result;
    QSqlQuery query(connection);
    if (!query.exec(sql))
        return {QStringLiteral("ERROR: ") + query.lastError().text()};
    while (query.next()) {
        QStringList columns;
        for (int c = 0; c < query.record().count(); ++c)
            columns << (query.isNull(c) ? QStringLiteral("NULL") : query.value(c).toString());
        result << columns.join('|');
    }
    return result;
}

namespace {

QString run(QSqlDatabase& db, const QString& sql)
{
    QSqlQuery query(db);
    if (!query.exec(sql))
        return query.lastError().text().isEmpty() ? QStringLiteral("exec failed") : query.lastError().text();
    return QString();
}

QString fieldList(const QString& prefix, const QString& idExpr)
{
    QStringList values;
    for (int f = 1; f <= 10; ++f)
        values << QStringLiteral("'%1' || %2 || 'f%3'").arg(prefix, idExpr).arg(f);
    return values.join(", ");
}

const char* const fieldColumns = "field1, field2, field3, field4, field5, field6, field7, field8, field9, field10";

} // namespace

QString execAll(QSqlDatabase& db, const QStringList& statements)
{
    for (const QString& sql : statements) {
        QSqlQuery query(db);
        if (!query.exec(sql))
            return query.lastError().text();
    }
    return QString();
}

QString fillDatabase(QSqlDatabase& db, int count, bool withKeys, int first)
{
    if (count <= 0)
        return QString();
    const QString numbers = QStringLiteral("WITH RECURSIVE n(i) AS (SELECT %1 UNION ALL SELECT i + 1 FROM n WHERE i < %2) ")
                                .arg(first)
                                .arg(first + count - 1);
    QString error = run(db, numbers
        + QStringLiteral("INSERT INTO subscriber (id, apartment, phone, %1) SELECT i, i, printf('8916%08d', i), %2 FROM n")
              .arg(fieldColumns, fieldList("s", "i")));
    if (error.isEmpty() && withKeys)
        error = run(db, numbers
            + QStringLiteral("INSERT INTO card (id, type, number, subscriber_id, %1) SELECT i + 1, 0, printf('%016X', i + 1), i, %2 FROM n")
                  .arg(fieldColumns, fieldList("k", "(i + 1)")));
    return error;
}

QString addAbortTrigger(QSqlDatabase& db, const QString& name, const QString& event, const QString& condition,
                        const QString& message)
{
    QString quoted = message;
    quoted.replace('\'', "''");
    const QString when = condition.isEmpty() ? QString() : QStringLiteral(" WHEN ") + condition;
    return run(db, QStringLiteral("CREATE TRIGGER %1 %2 FOR EACH ROW%3 BEGIN SELECT RAISE(ABORT, '%4'); END")
                       .arg(name, event, when, quoted));
}

} // namespace testsupport
