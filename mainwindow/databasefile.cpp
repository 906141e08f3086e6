#include "databasefile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QSqlDatabase>
#include <QStringList>
#include <QWidget>

#include <cstdlib>
#include <sys/stat.h>

namespace {

const char* const SideSuffixes[] = {"-journal", "-wal", "-shm"};

// An existing path as the system resolves it, links and ".." in the order
// they stand ("a/link/.." is the folder above where the link leads, not
// "a"); empty when it does not exist.
QString resolvedPath(const QString& path)
{
    char* resolved = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!resolved)
        return QString();
    const QString result = QFile::decodeName(resolved);
    ::free(resolved);
    return result;
}

// Where a write to path lands: symbolic links followed, also one whose target
// does not exist yet (a save would create it there), and the folder resolved.
QString landingPath(const QString& path)
{
    QString target = path;
    for (int hops = 0; hops < 40 && QFileInfo(target).isSymLink(); ++hops)
        target = QFileInfo(target).symLinkTarget();
    const QString existing = resolvedPath(target);
    if (!existing.isEmpty())
        return existing;
    const int slash = target.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : target.left(slash);
    const QString resolvedFolder = resolvedPath(folder);
    if (resolvedFolder.isEmpty())
        return QDir::cleanPath(QDir::current().absoluteFilePath(target));
    const QString name = target.mid(slash + 1);
    return resolvedFolder.endsWith(QLatin1Char('/')) ? resolvedFolder + name : resolvedFolder + QLatin1Char('/') + name;
}

struct FileId {
    bool exists = false;
    quint64 device = 0;
    quint64 inode = 0;
};

// Links followed; a hard link has the same identity as the file.
FileId fileId(const QString& path)
{
    FileId id;
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
        id.exists = true;
        id.device = quint64(st.st_dev);
        id.inode = quint64(st.st_ino);
    }
    return id;
}

bool sameFile(const QString& a, const QString& b)
{
    const FileId first = fileId(a);
    const FileId second = fileId(b);
    if (first.exists && second.exists)
        return first.device == second.device && first.inode == second.inode;
    return landingPath(a) == landingPath(b);
}

} // namespace

bool isDatabaseFile(const QString& path, const QString& databaseFile)
{
    if (path.isEmpty() || databaseFile.isEmpty())
        return false;
    if (sameFile(path, databaseFile))
        return true;
    // SQLite names its side files after the database as it opened it, which
    // for a link is the file the link leads to; check beside both.
    QStringList bases{QFileInfo(databaseFile).absoluteFilePath(), landingPath(databaseFile)};
    bases.removeDuplicates();
    for (const QString& base : bases)
        for (const char* suffix : SideSuffixes)
            if (sameFile(path, base + QLatin1String(suffix)))
                return true;
    return false;
}

QString openDatabaseFile()
{
    if (!QSqlDatabase::contains())
        return QString();
    const QSqlDatabase db = QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false);
    return db.isOpen() ? db.databaseName() : QString();
}

bool refuseDatabaseTarget(QWidget* dialog, const QString& path, const QString& databaseFile)
{
    if (!isDatabaseFile(path, databaseFile))
        return false;
    QMessageBox::critical(dialog, dialog ? dialog->windowTitle() : QString(),
                          QCoreApplication::translate("DatabaseFile",
                                                      "Файл '%1' является файлом открытой БД.\r\nУкажите другой файл.")
                              .arg(path),
                          QMessageBox::Ok);
    return true;
}
