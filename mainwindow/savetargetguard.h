#pragma once

#include <QString>
#include <QVector>

class QWidget;

// Keeping the program's own saves off the open database: a file written over
// it (or over the journal SQLite keeps beside it) leaves the window with a
// connection to something that is no database any more.

// A file or folder as the system knows it, whatever its name.
struct FileIdentity {
    bool exists = false;
    quint64 device = 0;
    quint64 inode = 0;
    // Only what exists is one file with anything.
    bool operator==(const FileIdentity& other) const
    {
        return exists && other.exists && device == other.device && inode == other.inode;
    }
};

// What a database is, taken while its name still leads to it: the file, and
// the folders and names under which SQLite keeps its side files ("-journal",
// "-wal", "-shm" after the name as opened, and after the name a link leads to).
// The file stays recognised when it is moved or renamed while open.
struct DatabaseIdentity {
    struct Place {
        FileIdentity folder;
        QString name;
    };
    QString path; // as opened
    FileIdentity file;
    QVector<Place> places;
    bool isNull() const { return path.isEmpty(); }
};

// The identity of databaseFile as it is now; null for an empty name.
DatabaseIdentity databaseIdentity(const QString& databaseFile);

// Whether name is databaseName or one of its side file names, without regard
// to letter case: on a case-insensitive file system (FAT) they are one file.
bool isDatabaseFileName(const QString& name, const QString& databaseName);

// Whether writing path would replace the database or one of its side files,
// by whatever name: a symbolic link, a hard link, a relative path, ".." on the
// way, a bind mount, another letter case. An existing file with the
// database's identity is it; any target, there or not, is one of them when
// it lands in one of the database's folders (compared by device and inode)
// under one of its names. False for a null identity.
bool isDatabaseTarget(const QString& path, const DatabaseIdentity& database);

// Called by the window when it has opened databaseFile and when it closes
// it: the identity taken at the open is the one the saves are checked
// against while that file stays open, wherever it is moved meanwhile.
void rememberOpenDatabase(const QString& databaseFile);
void forgetOpenDatabase();

// The file of the window's connection (the default one) while it is open;
// empty otherwise.
QString openDatabaseFile();

// Before a save to path: when it would replace databaseFile (the identity
// remembered at its open while it is the window's open file, else the one it
// has now) or one of its side files, shows a critical box titled like the
// dialog and gives true; nothing has been written then.
bool refuseDatabaseTarget(QWidget* dialog, const QString& path, const QString& databaseFile);
