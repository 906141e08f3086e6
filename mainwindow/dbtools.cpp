/*
 * SQL helpers for the database: telling a constraint failure from other SQLite errors by native
 * code, finding the lowest unused subscriber id, and a connection per task under its own name,
 * opened on an existing file only and closed with it.
 */
#include "dbtools.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QFileInfo>
#include <QUrl>
#include <QSqlError>
#include <QSqlQuery>

bool isConstraintFailure(const QSqlError& error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    // Extended codes keep the primary code in the low byte; a native code that is not a number
    // gives false.
    return ok && (code & 0xFF) == 19;
}

bool isConstraintOn(const QSqlError& error, const char* column)
{
    return isConstraintFailure(error) && error.text().contains(QLatin1String(column));
}

// Walks ids in ascending order, stopping at the first gap; e.g. ids 0, 1, 3 give 2. Null db or
// failed query gives 0; no free slot below SubscriberSlots gives -1.
int findFreeSubscriberId(QSqlDatabase* db)
{
    if (!db)
        return 0;
    QSqlQuery query(*db);
    query.setForwardOnly(true);
    if (!query.exec("SELECT id FROM subscriber ORDER BY id"))
        return 0;
    int candidate = 0;
    while (query.next()) {
        const int id = query.value(0).toInt();
        if (candidate < id)
            break;
        candidate = id + 1;
    }
    return unsigned(candidate) < unsigned(SubscriberSlots) ? candidate : -1;
}

namespace {
QAtomicInt taskConnections;
}

TaskConnection::TaskConnection(const QString& fileName)
    : name(QStringLiteral("zorvik_task_%1").arg(taskConnections.fetchAndAddRelaxed(1)))
{
    db = QSqlDatabase::addDatabase("QSQLITE", name);
    if (fileName.isEmpty()) {
        error = QCoreApplication::translate("TaskConnection", "Файл БД не открыт.");
        return;
    }
    // Read-write without create: a file moved or deleted while open must fail
    // here, not come back as an empty database at the old path.
    db.setDatabaseName(QStringLiteral("file://")
                       + QString::fromLatin1(QUrl::toPercentEncoding(QFileInfo(fileName).absoluteFilePath(), "/"))
                       + QStringLiteral("?mode=rw"));
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI"));
    if (!db.open()) {
        error = db.lastError().text();
        return;
    }
    QSqlQuery(db).exec("PRAGMA foreign_keys = ON;");
}

TaskConnection::~TaskConnection()
{
    db.close();
    // Dropping this handle first lets removeDatabase remove a connection no object still uses.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(name);
}
