#include "dbtools.h"

#include <QAtomicInt>
#include <QSqlError>
#include <QSqlQuery>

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
    db.setDatabaseName(fileName);
    if (fileName.isEmpty()) {
        error = QStringLiteral("No database file");
        return;
    }
    if (!db.open()) {
        error = db.lastError().text();
        return;
    }
    QSqlQuery(db).exec("PRAGMA foreign_keys = ON;");
}

TaskConnection::~TaskConnection()
{
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(name);
}
