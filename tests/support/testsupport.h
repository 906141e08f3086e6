#pragma once

// Shared test helpers: a private settings store per test process, the
// message-box catcher and a catcher for other modal dialogs.

#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QVector>
#include <QtTest>
#include <functional>

namespace testsupport {

// Points the XDG config, data, cache and runtime folders into a temporary
// folder that lives until the process ends, and selects the offscreen
// platform unless one is set. Call it before the application object and
// before any QSettings is used.
void initTestEnvironment();
// The temporary folder chosen by initTestEnvironment().
QString configHome();

// Records every message box that opens, nested ones included, and presses a
// button on it: the next queued answer, else the default answer given here
// (NoButton = the box's escape button, or its default button, or its first).
class BoxCatcher : public QObject
{
    Q_OBJECT
public:
    struct Box {
        QMessageBox::Icon icon;
        QString title;
        QString text;
    };

    explicit BoxCatcher(QMessageBox::StandardButton defaultAnswer = QMessageBox::NoButton);
    ~BoxCatcher() override;

    void queueAnswer(QMessageBox::StandardButton answer) { answers.append(answer); }
    void setDefaultAnswer(QMessageBox::StandardButton answer) { defaultAnswer = answer; }
    const QList<Box>& boxes() const { return seen; }
    int count() const { return seen.size(); }
    Box last() const { return seen.isEmpty() ? Box{QMessageBox::NoIcon, {}, {}} : seen.last(); }
    void clear() { seen.clear(); }
    // Waits (processing events) until at least n boxes have been seen.
    bool waitFor(int n, int timeoutMs = 5000);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void answer(QMessageBox* box);

    QMessageBox::StandardButton defaultAnswer;
    QList<QMessageBox::StandardButton> answers;
    QList<Box> seen;
};

// Runs a handler on the next modal dialog of type T (other than a message box)
// that is shown, e.g. to fill in and accept a file dialog. Handlers run in the
// order they were added, one dialog each; a handler is taken off the list when
// its dialog shows, so a dialog that the handler opens meets the next one.
class DialogCatcher : public QObject
{
    Q_OBJECT
public:
    DialogCatcher();
    ~DialogCatcher() override;

    template <typename T>
    void onNext(std::function<void(T*)> handler)
    {
        handlers.append({[](QWidget* w) { return qobject_cast<T*>(w) != nullptr; },
                         [handler](QWidget* w) { handler(qobject_cast<T*>(w)); }});
    }
    int handled() const { return done; }
    int pending() const { return handlers.size(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Handler {
        std::function<bool(QWidget*)> matches;
        std::function<void(QWidget*)> run;
    };
    QList<Handler> handlers;
    int done = 0;
};

// Accepts the next file dialog with path chosen in it.
void chooseFile(DialogCatcher& dialogs, const QString& path);

// Limits the size of every file this process writes to bytes while it lives,
// with SIGXFSZ ignored, so that a write past the limit fails (EFBIG) instead of
// ending the process; the old limit and signal action come back on
// destruction. Use it to make a write fail part-way: tests run as root, so
// permissions cannot, and a device node such as /dev/full must never be a
// save target (a QSaveFile renames its temporary file over it).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(qint64 bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool isActive() const { return active; }

private:
    bool active = false;
    unsigned long long oldCurrent = 0;
    void* oldAction = nullptr;
};

// A bind mount of folder from at folder to (read-only when asked) while it
// lives, made in a mount namespace of the calling thread's own, so that no
// other process sees it and it goes with the test process however that ends.
// Other threads (the pool's too) do not see it either: use it from the thread
// that made it. Needs root: inactive otherwise, failure() says why (a QSKIP).
class BindMount
{
public:
    BindMount(const QString& from, const QString& to, bool readOnly = false);
    ~BindMount();
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;
    bool isActive() const { return active; }
    QString failure() const { return why; }

private:
    QString target;
    QString why;
    bool active = false;
};

// Makes the device node at path one this process may not open, while it lives.
// ForeignGroup: the node goes to root and group dialout with the given mode,
// and the process runs as user nobody with no supplementary groups; root only
// (a user cannot give a node to a group it is not in). OwnGroup: the node goes
// to the process's own group with mode 0060, so that only that group could
// open it; as root the node goes to nobody and its group and the process runs
// as nobody. The node's owner and mode and the process's identity come back at
// the end (a user cannot give a node back to a group it is not in). Every
// thread runs as nobody meanwhile. Inactive when it cannot be made; failure()
// says why (a QSKIP).
class DeniedDevice
{
public:
    enum Kind { ForeignGroup, OwnGroup };
    DeniedDevice(const QString& path, Kind kind, uint mode = 0660);
    ~DeniedDevice();
    DeniedDevice(const DeniedDevice&) = delete;
    DeniedDevice& operator=(const DeniedDevice&) = delete;
    bool isActive() const { return active; }
    QString failure() const { return why; }
    // The node's group while active.
    QString group() const { return groupName; }

private:
    QByteArray node;
    QString why;
    QString groupName;
    bool active = false;
    bool changed = false;
    bool asNobody = false;
    uint oldUid = 0, oldGid = 0, oldMode = 0, oldEgid = 0;
    QVector<uint> oldGroups;
    void restoreIdentity();
};

// The names of the files in a folder (none of "." and ".."), sorted.
QStringList filesIn(const QString& folder);

// Processes events until cond() holds or the time runs out.
bool waitUntil(const std::function<bool()>& cond, int timeoutMs = 5000);

// A widget or action of a window or dialog by its object name, as a user
// finds it by its caption; warns when there is none.
template <typename T>
T* child(QObject* parent, const char* name)
{
    T* found = parent->findChild<T*>(QString::fromLatin1(name));
    if (!found)
        qWarning("no child %s", name);
    return found;
}

// The display texts of a tree row, column by column.
inline QStringList rowTexts(const QTreeWidgetItem* item)
{
    QStringList texts;
    for (int column = 0; column < item->columnCount(); ++column)
        texts.append(item->text(column));
    return texts;
}

// Every row of the tree with its data, top-level rows in their order, each
// followed by its key rows: "id:c0|c1|..." and "  id/type:c0|c1|...".
inline QStringList treeSnapshot(const QTreeWidget* tree)
{
    QStringList rows;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* s = tree->topLevelItem(i);
        rows << s->data(0, Qt::UserRole).toString() + ':' + rowTexts(s).join('|');
        for (int k = 0; k < s->childCount(); ++k) {
            const QTreeWidgetItem* c = s->child(k);
            rows << QStringLiteral("  %1/%2:").arg(c->data(0, Qt::UserRole).toString(), c->data(1, Qt::UserRole).toString())
                        + rowTexts(c).join('|');
        }
    }
    return rows;
}

// CPU time (user + system) in seconds used so far by this process's threads
// whose name starts with namePrefix (the kernel keeps 15 characters of a
// name; a QThread is named after its class).
double threadCpuSeconds(const QString& namePrefix);
// How often those threads went to sleep and woke again so far (their
// voluntary context switches): what a busy wait costs, whatever the load.
qint64 threadWakeups(const QString& namePrefix);

} // namespace testsupport

// main() for a widget test: private settings store, offscreen platform.
#define ZORVIK_TEST_MAIN(TestObject)                                  \
    int main(int argc, char** argv)                                   \
    {                                                                 \
        testsupport::initTestEnvironment();                           \
        QApplication app(argc, argv);                                 \
        TestObject tc;                                                \
        QTEST_SET_MAIN_SOURCE_PATH                                    \
        return QTest::qExec(&tc, argc, argv);                         \
    }

// main() for a test without widgets.
#define ZORVIK_TEST_GUILESS_MAIN(TestObject)                          \
    int main(int argc, char** argv)                                   \
    {                                                                 \
        testsupport::initTestEnvironment();                           \
        QCoreApplication app(argc, argv);                             \
        TestObject tc;                                                \
        QTEST_SET_MAIN_SOURCE_PATH                                    \
        return QTest::qExec(&tc, argc, argv);                         \
    }
