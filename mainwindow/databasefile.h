#pragma once

#include <QString>

class QWidget;

// Keeping the program's own saves off the open database: a file written over
// it (or over the journal SQLite keeps beside it) leaves the window with a
// connection to something that is no database any more.

// Whether writing path would replace databaseFile or one of its side files
// (databaseFile + "-journal", "-wal", "-shm"), by whatever name: a symbolic
// link, a hard link, a relative path, ".." on the way. Files that exist are
// compared by device and inode, names that do not yet exist by where they
// would be created. False when databaseFile is empty.
bool isDatabaseFile(const QString& path, const QString& databaseFile);

// The file of the window's connection (the default one) while it is open;
// empty otherwise.
QString openDatabaseFile();

// Before a save to path: when it is databaseFile or one of its side files,
// shows a critical box titled like the dialog and gives true; nothing has
// been written then.
bool refuseDatabaseTarget(QWidget* dialog, const QString& path, const QString& databaseFile);
