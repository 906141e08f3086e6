// The whole-or-nothing file writer refusing a target it may not replace:
// the system's reason for a read-only or immutable target, a read-only
// folder or mount, and no device node or pipe swapped for a plain file.
#include "atomicfile.h"
#include "testfirmware.h" // writeFile
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <linux/fs.h>
#include <memory>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

enum Setup {
    ReadOnlyFile,
    ReadOnlyFolder,
    ReadOnlyFolderExisting,
    ReadOnlyMount,
    ReadOnlyMountExisting,
    ImmutableFile,
    Pipe,
    LinkToPipe,
    DeviceNode,
    Folder,
};

QByteArray path8(const QString& path)
{
    return QFile::encodeName(path);
}

// The immutable flag on or off; false when the file system or the process
// may not set it (only root may).
bool setImmutable(const QString& path, bool on)
{
    const int fd = ::open(path8(path).constData(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

// The kind of file at path (links followed) and, for a regular file, its bytes.
QString describe(const QString& path)
{
    struct stat st {};
    if (::stat(path8(path).constData(), &st) != 0)
        return QStringLiteral("<none>");
    if (S_ISREG(st.st_mode)) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QStringLiteral("file:") + QString::fromLatin1(file.readAll())
                                              : QStringLiteral("file, unreadable");
    }
    if (S_ISFIFO(st.st_mode))
        return QStringLiteral("pipe");
    if (S_ISCHR(st.st_mode))
        return QStringLiteral("device %1:%2").arg(major(st.st_rdev)).arg(minor(st.st_rdev));
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("folder");
    return QStringLiteral("other");
}

} // namespace

Q_DECLARE_METATYPE(Setup)

class TestAtomicFile : public QObject
{
    Q_OBJECT

private slots:
    void refused_data();
    void refused();
    void replaces();
};

void TestAtomicFile::refused_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("reason");
    const QString permission = "Permission denied";
    const QString readOnly = "Read-only file system";
    const QString notRegular = "не является обычным файлом";
    // As root, permissions stop nothing: these rows run as a user only.
    QTest::newRow("read-only file") << ReadOnlyFile << permission;
    QTest::newRow("read-only folder, new file") << ReadOnlyFolder << permission;
    QTest::newRow("read-only folder, existing file") << ReadOnlyFolderExisting << permission;
    // These stop root as well, and need root to be set up.
    QTest::newRow("read-only mount, new file") << ReadOnlyMount << readOnly;
    QTest::newRow("read-only mount, existing file") << ReadOnlyMountExisting << readOnly;
    QTest::newRow("immutable file") << ImmutableFile << QString("Operation not permitted");
    QTest::newRow("device node") << DeviceNode << notRegular;
    // Anyone's.
    QTest::newRow("pipe") << Pipe << notRegular;
    QTest::newRow("link to a pipe") << LinkToPipe << notRegular;
    QTest::newRow("folder") << Folder << QString("Is a directory");
}

// Refused at open: the reason, the target as it was, nothing left beside it.
void TestAtomicFile::refused()
{
    QFETCH(Setup, setup);
    QFETCH(QString, reason);
    const bool root = ::geteuid() == 0;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath("work"));
    QVERIFY(QDir(dir.path()).mkpath("mount"));
    const QString work = dir.filePath("work");
    QString target = work + "/target.csv";
    QVERIFY(testsupport::writeFile(target, "old"));

    std::unique_ptr<testsupport::BindMount> mount;
    // Undone before the folder is removed, whatever the row ends with.
    struct Undo {
        QString folder, immutable;
        ~Undo()
        {
            if (!folder.isEmpty())
                ::chmod(path8(folder).constData(), 0755);
            if (!immutable.isEmpty())
                setImmutable(immutable, false);
        }
    } undo;

    switch (setup) {
    case ReadOnlyFile:
        if (root)
            QSKIP("root writes past permissions");
        QVERIFY(::chmod(path8(target).constData(), 0444) == 0);
        break;
    case ReadOnlyFolder:
    case ReadOnlyFolderExisting:
        if (root)
            QSKIP("root writes past permissions");
        if (setup == ReadOnlyFolder) {
            QVERIFY(QFile::remove(target));
            target = work + "/new.csv";
        }
        QVERIFY(::chmod(path8(work).constData(), 0555) == 0);
        undo.folder = work;
        break;
    case ReadOnlyMount:
    case ReadOnlyMountExisting:
        mount.reset(new testsupport::BindMount(work, dir.filePath("mount"), true));
        if (!mount->isActive())
            QSKIP(qPrintable(mount->failure()));
        target = dir.filePath(setup == ReadOnlyMount ? "mount/new.csv" : "mount/target.csv");
        break;
    case ImmutableFile:
        if (!setImmutable(target, true))
            QSKIP("the immutable flag cannot be set here (needs root and a file system that keeps it)");
        undo.immutable = target;
        break;
    case DeviceNode:
        QVERIFY(QFile::remove(target));
        // A private node like /dev/null: a test never aims at a real one.
        if (::mknod(path8(target).constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
            QSKIP("device nodes need root");
        break;
    case Pipe:
        QVERIFY(QFile::remove(target));
        QVERIFY(::mkfifo(path8(target).constData(), 0666) == 0);
        break;
    case LinkToPipe:
        QVERIFY(::mkfifo(path8(work + "/pipe").constData(), 0666) == 0);
        target = work + "/link.csv";
        QVERIFY(QFile::link("pipe", target));
        break;
    case Folder:
        target = work + "/folder.csv";
        QVERIFY(QDir(work).mkdir("folder.csv"));
        break;
    }

    const QString before = describe(target);
    const QStringList files = testsupport::filesIn(work);
    AtomicFileWriter file(target);
    QVERIFY(!file.open());
    QCOMPARE(file.errorString(), reason);
    QVERIFY(!file.write("new"));
    QVERIFY(!file.commit());
    QCOMPARE(describe(target), before);
    QCOMPARE(testsupport::filesIn(work), files);
}

// What may be replaced is: a writable file, and through a link the file it
// leads to, the link staying a link.
void TestAtomicFile::replaces()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath("target.csv");
    const QString link = dir.filePath("link.csv");
    QVERIFY(testsupport::writeFile(target, "old"));
    QVERIFY(QFile::link("target.csv", link));
    AtomicFileWriter file(link);
    QVERIFY(file.open());
    QVERIFY(file.write("new"));
    QVERIFY(file.commit());
    QCOMPARE(describe(target), QString("file:new"));
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(testsupport::filesIn(dir.path()), (QStringList{"link.csv", "target.csv"}));
}

ZORVIK_TEST_GUILESS_MAIN(TestAtomicFile)
#include "test_atomicfile.moc"
