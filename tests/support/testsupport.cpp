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
#include <csignal>
#include <sys/resource.h>

#include <unistd.h>

namespace testsupport {

namespace {
QTemporaryDir* configDir = nullptr;
}

void initTestEnvironment()
{
    if (!configDir) {
        configDir = new QTemporaryDir(); // lives until exit, removed by the OS temp cleaner otherwise
        configDir->setAutoRemove(true);
        qputenv("XDG_CONFIG_HOME", configDir->path().toLocal8Bit());
        qputenv("XDG_DATA_HOME", (configDir->path() + "/data").toLocal8Bit());
        qputenv("XDG_CACHE_HOME", (configDir->path() + "/cache").toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", configDir->path().toLocal8Bit());
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

QString configHome()
{
    return configDir ? configDir->path() : QString();
}

double threadCpuSeconds(const QString& namePrefix)
{
    const long hz = ::sysconf(_SC_CLK_TCK);
    long ticks = 0;
    for (const QString& tid : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat("/proc/self/task/" + tid + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QString line = QString::fromLatin1(stat.readAll());
        // The name is in parentheses and may itself hold blanks or parentheses.
        const int open = line.indexOf('('), close = line.lastIndexOf(')');
        if (open < 0 || close < open || !line.mid(open + 1, close - open - 1).startsWith(namePrefix.left(15)))
            continue;
        const QStringList fields = line.mid(close + 2).split(' ');
        ticks += fields.value(11).toLong() + fields.value(12).toLong(); // utime, stime
    }
    return hz > 0 ? double(ticks) / double(hz) : 0.0;
}

FileSizeLimit::FileSizeLimit(qint64 bytes)
{
    struct rlimit limit {};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0)
        return;
    auto* previous = new struct sigaction;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (sigaction(SIGXFSZ, &ignore, previous) != 0) {
        delete previous;
        return;
    }
    oldAction = previous;
    oldCurrent = limit.rlim_cur;
    limit.rlim_cur = rlim_t(bytes);
    active = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    if (!active)
        qWarning("FileSizeLimit: setrlimit failed");
}

FileSizeLimit::~FileSizeLimit()
{
    if (active) {
        struct rlimit limit {};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = rlim_t(oldCurrent);
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (auto* previous = static_cast<struct sigaction*>(oldAction)) {
        sigaction(SIGXFSZ, previous, nullptr);
        delete previous;
    }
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
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

bool waitUntil(const std::function<bool()>& cond, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!cond()) {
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
    return waitUntil([&] { return seen.size() >= n; }, timeoutMs);
}

bool BoxCatcher::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show) {
        if (auto* box = qobject_cast<QMessageBox*>(watched)) {
            if (!box->property("testsupportSeen").toBool()) {
                box->setProperty("testsupportSeen", true);
                seen.append({box->icon(), box->windowTitle(), box->text()});
                QPointer<QMessageBox> guard(box);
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
    if (event->type() == QEvent::Show && !handlers.isEmpty()) {
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (dialog && !qobject_cast<QMessageBox*>(dialog) && !dialog->property("testsupportSeen").toBool()
            && handlers.first().matches(dialog)) {
            dialog->setProperty("testsupportSeen", true);
            QPointer<QDialog> guard(dialog);
            const Handler handler = handlers.takeFirst();
            QTimer::singleShot(0, this, [this, guard, handler] {
                if (guard) {
                    handler.run(guard);
                    ++done;
                }
            });
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace testsupport
