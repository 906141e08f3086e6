#pragma once

#include "qruntimeerror.h"
#include "taskprogress.h"
#include "textimport.h"

#include <QString>
#include <QStringList>
#include <functional>

class QSqlDatabase;

// Everything the import task needs, taken from the import dialog in the GUI
// thread before the task starts.
struct TextImportOptions {
    QString databaseFile;   // the task opens a connection of its own to it
    QStringList lines;      // the decoded lines of the file
    ImportLayout layout;    // exactly what the preview was built from
    bool clearFirst = false;
    int target = -1;        // ImportToSubscriber: the subscriber 0 .. 24999
};

// Imports options.lines into db inside one transaction: one subscriber and at
// most one key per line. A row that breaks a constraint (a subscriber or key
// already there) is left out and the rest goes on. Every failure (a failed
// clearing, any other insert error such as a full disk, the subscriber limit,
// a failed commit, a cancel) rolls back, so the file stays as it was and the
// connection is left outside a transaction. db must have foreign keys on: the
// clearing relies on the cascade to the keys.
QRuntimeError importText(QSqlDatabase& db, const TextImportOptions& options, const TaskProgress& progress);
