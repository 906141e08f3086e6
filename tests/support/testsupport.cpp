/*
 * Sets up a private environment for each test process and provides guards and event filters for
 * the tests. The environment step points the XDG folders at a temporary folder. Readers report
 * per-thread CPU time and wake-ups from /proc. RAII guards lower the file-size limit, bind-mount a
 * folder in a private mount namespace, or make a device node unopenable. Each guard saves what it
 * changes in its constructor and undoes only that in its destructor, reporting failure through
 * isActive() and a reason. The two catchers see every Show event through an application-wide
 * filter and act on the dialog later, from a zero-timeout timer.
 */
#include "testsupport.h"

#include <QAbstractButton>
#include <QDialog>
#include <QDir>
#include <QPushButton>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>
#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <unistd.h>

namespace testsupport {

namespace {
// Owned from the first initTestEnvironment() call until the atexit handler deletes it. It is null
// before that, which configHome() reports as an empty string.
QTemporaryDir* configDir = nullptr;
}

void initTestEnvironment()
{
    // Later calls keep the first folder and its variables instead of making a second folder.
    if (!configDir) {
        // Lives until exit, when it is removed: every test process makes one.
        configDir = new QTemporaryDir();
        configDir->setAutoRemove(true);
        // Deleting the QTemporaryDir at exit is what removes the folder, since autoRemove acts in
        // its destructor.
        std::atexit([] {
            delete configDir;
            configDir = nullptr;
        });
        // Data and cache go to subfolders, and the runtime folder is the temporary folder itself.
        qputenv("XDG_CONFIG_HOME", configDir->path().toLocal8Bit());
        qputenv("XDG_DATA_HOME", (configDir->path() + "/data").toLocal8Bit());
        qputenv("XDG_CACHE_HOME", (configDir->path() + "/cache").toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", configDir->path().toLocal8Bit());
    }
    // A platform already set in the environment is kept; only an unset or empty one becomes
    // offscreen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

QString configHome()
{
    return configDir ? configDir->path() : QString();
}

namespace {

// The /proc/self/task folders of this process's threads named so.
QStringList threadFolders(const QString& namePrefix)
{
    QStringList folders;
    for (const QString& tid : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm("/proc/self/task/" + tid + "/comm");
        // comm holds at most 15 characters of a thread name, so the prefix is cut to match. For
        // example, "PanelReaderThread" is compared as "PanelReaderThre". Threads whose comm cannot
        // be opened, such as ones that just ended, are skipped.
        if (comm.open(QIODevice::ReadOnly) && QString::fromLatin1(comm.readAll()).startsWith(namePrefix.left(15)))
            folders << "/proc/self/task/" + tid;
    }
    return folders;
}

} // namespace

qint64 threadWakeups(const QString& namePrefix)
{
    qint64 switches = 0;
    for (const QString& folder : threadFolders(namePrefix)) {
        QFile status(folder + "/status");
        if (!status.open(QIODevice::ReadOnly))
            continue;
        // Only voluntary switches are summed: those are the times the thread itself chose to
        // sleep.
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:"))
                switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return switches;
}

double threadCpuSeconds(const QString& namePrefix)
{
    // /proc reports utime and stime in clock ticks. A nonpositive sysconf result gives 0.0 instead
    // of a division by it.
    const long hz = ::sysconf(_SC_CLK_TCK);
    long ticks = 0;
    for (const QString& folder : threadFolders(namePrefix)) {
        QFile stat(folder + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QString line = QString::fromLatin1(stat.readAll());
        // The name is in parentheses and may itself hold blanks or parentheses.
        const QStringList fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        ticks += fields.value(11).toLong() + fields.value(12).toLong(); // utime, stime
    }
    return hz > 0 ? double(ticks) / double(hz) : 0.0;
}

FileSizeLimit::FileSizeLimit(qint64 bytes)
{
    struct rlimit limit {};
    // If the limit cannot be read, nothing is changed and the object stays inactive with no action
    // to restore.
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0)
        return;
    auto* previous = new struct sigaction;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // With SIGXFSZ ignored, a write past the limit returns EFBIG instead of ending the process. If
    // this call fails, the allocation is released and nothing has changed.
    if (sigaction(SIGXFSZ, &ignore, previous) != 0) {
        delete previous;
        return;
    }
    oldAction = previous;
    oldCurrent = limit.rlim_cur;
    // Only the soft limit is lowered; the hard limit read above goes back unchanged. Since
    // oldAction is already set, the destructor restores the signal action even if setrlimit fails.
    limit.rlim_cur = rlim_t(bytes);
    active = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    if (!active)
        qWarning("FileSizeLimit: setrlimit failed");
}

FileSizeLimit::~FileSizeLimit()
{
    if (active) {
        struct rlimit limit {};
        // The limits are read again so that only the soft limit returns to its saved value.
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = rlim_t(oldCurrent);
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (auto* previous = static_cast<struct sigaction*>(oldAction)) {
        sigaction(SIGXFSZ, previous, nullptr);
        delete previous;
    }
}

namespace {

// Empty when done, else the call that failed and the system's reason.
QString bindMount(const QByteArray& source, const QByteArray& point, bool readOnly)
{
    auto failed = [](const char* call) {
        return QStringLiteral("%1: %2").arg(QLatin1String(call), QString::fromLocal8Bit(std::strerror(errno)));
    };
    if (::geteuid() != 0)
        return QStringLiteral("a bind mount needs root");
    // Once per thread: mounts made after this stay in the thread's namespace.
    static thread_local bool ownNamespace = false;
    if (!ownNamespace) {
        if (::unshare(CLONE_NEWNS) != 0)
            return failed("unshare");
        // Marking every mount under / private keeps the bind mounts below from propagating to the
        // namespace the process started in.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return failed("mount --make-rprivate");
        ownNamespace = true;
    }
    if (::mount(source.constData(), point.constData(), nullptr, MS_BIND, nullptr) != 0)
        return failed("mount --bind");
    // A bind mount ignores MS_RDONLY when it is made, so read-only takes a second remount. If that
    // remount fails, the bind is detached so that a failed call leaves no mount.
    if (readOnly && ::mount(nullptr, point.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        const QString why = failed("mount -o remount,ro,bind");
        ::umount2(point.constData(), MNT_DETACH);
        return why;
    }
    return QString();
}

} // namespace

// Members are initialised in declaration order, so why is filled before active tests it; an empty
// reason means the mount exists.
BindMount::BindMount(const QString& from, const QString& to, bool readOnly)
    : target(to), why(bindMount(QFile::encodeName(from), QFile::encodeName(to), readOnly)), active(why.isEmpty())
{
}

BindMount::~BindMount()
{
    if (active)
        ::umount2(QFile::encodeName(target).constData(), MNT_DETACH);
}

DeniedDevice::DeniedDevice(const QString& path, Kind kind, uint mode) : node(QFile::encodeName(path))
{
    auto fail = [this](const char* call) {
        why = QStringLiteral("%1: %2").arg(QLatin1String(call), QString::fromLocal8Bit(std::strerror(errno)));
    };
    struct stat st;
    if (::stat(node.constData(), &st) != 0) {
        fail("stat");
        return;
    }
    // The owner, group and permission bits are saved before any change; the 07777 mask drops the
    // file-type bits.
    oldUid = st.st_uid;
    oldGid = st.st_gid;
    oldMode = st.st_mode & 07777;
    const bool root = ::geteuid() == 0;
    if (kind == ForeignGroup && !root) {
        why = QStringLiteral("only root can give a node to a group this user is not in");
        return;
    }
    // uid_t(-1) leaves the owner unchanged, so a user keeps the node and gives it to its effective
    // group. With mode 0060 the owner bits are zero, and for the owner those bits apply rather
    // than the group bits, so the user cannot open it.
    uid_t owner = uid_t(-1);
    gid_t group = ::getegid();
    uid_t nobodyUid = 0;
    gid_t nobodyGid = 0;
    if (root) {
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody) {
            why = QStringLiteral("no user nobody");
            return;
        }
        nobodyUid = nobody->pw_uid;
        nobodyGid = nobody->pw_gid;
        // Example, ForeignGroup as root: owner root, group dialout, mode 0660. The process then
        // runs as nobody with no supplementary groups, so only the "other" bits (zero) apply.
        owner = kind == ForeignGroup ? 0 : nobodyUid;
        group = nobodyGid;
        if (kind == ForeignGroup) {
            const struct group* dialout = ::getgrnam("dialout");
            if (!dialout) {
                why = QStringLiteral("no group dialout");
                return;
            }
            group = dialout->gr_gid;
        }
    }
    if (::chown(node.constData(), owner, group) != 0) {
        fail("chown");
        return;
    }
    // Set as soon as chown succeeds, so the destructor restores the owner and mode even if chmod
    // fails.
    changed = true;
    if (::chmod(node.constData(), kind == ForeignGroup ? mode_t(mode) : mode_t(0060)) != 0) {
        fail("chmod");
        return;
    }
    if (const struct group* g = ::getgrgid(group))
        groupName = QString::fromLocal8Bit(g->gr_name);
    if (root) {
        // getgroups(0, nullptr) returns the group count; qMax turns an error (-1) into an empty
        // list.
        QVector<gid_t> groups(qMax(::getgroups(0, nullptr), 0));
        if (::getgroups(groups.size(), groups.data()) < 0) {
            fail("getgroups");
            return;
        }
        for (gid_t g : groups)
            oldGroups.append(uint(g));
        oldEgid = ::getegid();
        // glibc changes these for every thread of the process.
        if (::setgroups(0, nullptr) != 0 || ::setegid(nobodyGid) != 0 || ::seteuid(nobodyUid) != 0) {
            fail("setgroups, setegid or seteuid");
            restoreIdentity();
            return;
        }
        asNobody = true;
    }
    active = true;
}

void DeniedDevice::restoreIdentity()
{
    QVector<gid_t> groups;
    for (uint g : oldGroups)
        groups.append(gid_t(g));
    // seteuid(0) comes first because the gid and group changes need root. The process stops here
    // rather than carry on as nobody.
    if (::seteuid(0) != 0 || ::setegid(gid_t(oldEgid)) != 0 || ::setgroups(size_t(groups.size()), groups.data()) != 0)
        qFatal("DeniedDevice: cannot become root again: %s", std::strerror(errno));
}

DeniedDevice::~DeniedDevice()
{
    // Root is regained before chown and chmod, because nobody could not give the node back.
    if (asNobody)
        restoreIdentity();
    if (!changed)
        return;
    if (::chown(node.constData(), uid_t(oldUid), gid_t(oldGid)) != 0) {
        // A user cannot give the node back to a group it is not in.
    }
    ::chmod(node.constData(), mode_t(oldMode));
}

void chooseFile(DialogCatcher& dialogs, const QString& path)
{
    dialogs.onNext<QFileDialog>([path](QFileDialog* d) {
        d->selectFile(path);
        static_cast<QDialog*>(d)->accept(); // QFileDialog::accept() hides it
    });
}

QStringList filesIn(const QString& folder)
{
    // Hidden and System add dot-files and special files to the list.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

bool waitUntil(const std::function<bool()>& cond, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!cond()) {
        // At the deadline the condition is checked once more, so a condition that became true
        // during the last pass still counts.
        if (timer.elapsed() > timeoutMs)
            return cond();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qSleep(1);
    }
    return true;
}

BoxCatcher::BoxCatcher(QMessageBox::StandardButton defaultAnswer)
    : defaultAnswer(defaultAnswer)
{
    qApp->installEventFilter(this);
}

BoxCatcher::~BoxCatcher()
{
    qApp->removeEventFilter(this);
}

bool BoxCatcher::waitFor(int n, int timeoutMs)
{
    // Counts boxes since construction or the last clear().
    return waitUntil([&] { return seen.size() >= n; }, timeoutMs);
}

bool BoxCatcher::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show) {
        if (auto* box = qobject_cast<QMessageBox*>(watched)) {
            // The property marks a box once, so a box shown again is neither recorded nor answered
            // twice.
            if (!box->property("testsupportSeen").toBool()) {
                box->setProperty("testsupportSeen", true);
                seen.append({box->icon(), box->windowTitle(), box->text()});
                QPointer<QMessageBox> guard(box);
                // Answering from the timer runs it from the event loop, not inside the Show event.
                // The QPointer skips a box deleted meanwhile.
                QTimer::singleShot(0, this, [this, guard] {
                    if (guard)
                        answer(guard);
                });
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

void BoxCatcher::answer(QMessageBox* box)
{
    // Queued answers are used first, one per box. For example, a queued Yes on a box with only Ok
    // finds no Yes button and falls back to the escape button.
    QMessageBox::StandardButton which = answers.isEmpty() ? defaultAnswer : answers.takeFirst();
    QAbstractButton* button = which != QMessageBox::NoButton ? box->button(which) : nullptr;
    if (!button)
        button = box->escapeButton();
    if (!button)
        button = box->defaultButton();
    if (!button && !box->buttons().isEmpty())
        button = box->buttons().first();
    if (button)
        button->click();
    else
        box->done(0);
}

DialogCatcher::DialogCatcher()
{
    qApp->installEventFilter(this);
}

DialogCatcher::~DialogCatcher()
{
    qApp->removeEventFilter(this);
}

bool DialogCatcher::eventFilter(QObject* watched, QEvent* event)
{
    // Only the first handler is tried; a dialog it does not match is left alone, and the other
    // handlers keep waiting.
    if (event->type() == QEvent::Show && !handlers.isEmpty()) {
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (dialog && !qobject_cast<QMessageBox*>(dialog) && !dialog->property("testsupportSeen").toBool()
            && handlers.first().matches(dialog)) {
            dialog->setProperty("testsupportSeen", true);
            QPointer<QDialog> guard(dialog);
            // The handler is removed before it runs, so a dialog it opens meets the next handler.
            const Handler handler = handlers.takeFirst();
            QTimer::singleShot(0, this, [this, guard, handler] {
                if (guard) {
                    handler.run(guard);
                    // Counted only when the dialog still existed and the handler ran.
                    ++done;
                }
            });
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace testsupport
