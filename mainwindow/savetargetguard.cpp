#include "savetargetguard.h"

#include <QCoreApplication>
#include <QFile>
#include <QMessageBox>
#include <QSqlDatabase>
#include <QWidget>

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const SideSuffixes[] = {"-journal", "-wal", "-shm"};

// The file's path split where the system splits it, without cleaning: "a/link/.."
// is the folder above where the link leads, not "a", and the system resolves
// it that way when it is handed the folder part whole.
QString folderPart(const QString& path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : path.left(slash);
}

QString namePart(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// Links followed; a hard link has the same identity as the file, a bind
// mount shows a folder with its own device and inode.
FileIdentity identityOf(const QString& path)
{
    FileIdentity id;
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
        id.exists = true;
        id.device = quint64(st.st_dev);
        id.inode = quint64(st.st_ino);
    }
    return id;
}

// Where a write to path lands: symbolic links of the last name followed, also
// one whose target does not exist yet (a save would create it there); the
// folders on the way are left to the system.
QString landingPath(const QString& path)
{
    QString target = path;
    for (int hops = 0; hops < 40; ++hops) {
        char link[PATH_MAX];
        const ssize_t n = ::readlink(QFile::encodeName(target).constData(), link, sizeof link);
        if (n <= 0 || size_t(n) >= sizeof link)
            break;
        const QString to = QFile::decodeName(QByteArray(link, int(n)));
        target = to.startsWith(QLatin1Char('/')) ? to : folderPart(target) + QLatin1Char('/') + to;
    }
    return target;
}

DatabaseIdentity remembered;

DatabaseIdentity identityFor(const QString& databaseFile)
{
    if (!remembered.isNull() && remembered.path == databaseFile && openDatabaseFile() == databaseFile)
        return remembered;
    return databaseIdentity(databaseFile);
}

} // namespace

DatabaseIdentity databaseIdentity(const QString& databaseFile)
{
    DatabaseIdentity id;
    if (databaseFile.isEmpty())
        return id;
    id.path = databaseFile;
    id.file = identityOf(databaseFile);
    // SQLite names its side files after the database as it opened it, which
    // for a link is the file the link leads to; keep both.
    for (const QString& path : {databaseFile, landingPath(databaseFile)}) {
        const DatabaseIdentity::Place place{identityOf(folderPart(path)), namePart(path)};
        bool known = false;
        for (const DatabaseIdentity::Place& other : id.places)
            known = known || (other.folder == place.folder && other.name == place.name);
        if (!known)
            id.places << place;
    }
    return id;
}

bool isDatabaseFileName(const QString& name, const QString& databaseName)
{
    if (databaseName.isEmpty())
        return false;
    if (name.compare(databaseName, Qt::CaseInsensitive) == 0)
        return true;
    for (const char* suffix : SideSuffixes)
        if (name.compare(databaseName + QLatin1String(suffix), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool isDatabaseTarget(const QString& path, const DatabaseIdentity& database)
{
    if (path.isEmpty() || database.isNull())
        return false;
    if (identityOf(path) == database.file)
        return true;
    // A side file, or the database by a name that is not there (yet) or that
    // the file system gives an inode of its own (FUSE does, per letter case).
    const QString landing = landingPath(path);
    const FileIdentity folder = identityOf(folderPart(landing));
    const QString name = namePart(landing);
    for (const DatabaseIdentity::Place& place : database.places)
        if (folder == place.folder && isDatabaseFileName(name, place.name))
            return true;
    return false;
}

void rememberOpenDatabase(const QString& databaseFile)
{
    remembered = databaseIdentity(databaseFile);
}

void forgetOpenDatabase()
{
    remembered = DatabaseIdentity();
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
    if (!isDatabaseTarget(path, identityFor(databaseFile)))
        return false;
    QMessageBox::critical(dialog, dialog ? dialog->windowTitle() : QString(),
                          QCoreApplication::translate("SaveTargetGuard",
                                                      "Файл '%1' является файлом открытой БД.\r\nУкажите другой файл.")
                              .arg(path),
                          QMessageBox::Ok);
    return true;
}
