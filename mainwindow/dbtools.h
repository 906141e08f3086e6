#pragma once

#include <QEventLoop>
#include <QFutureWatcher>
#include <QSqlDatabase>
#include <QString>
#include <QtConcurrent>
#include <utility>

// The panel holds subscriber numbers 0 .. SubscriberSlots - 1.
constexpr int SubscriberSlots = 25000;

// The lowest free subscriber number, -1 when every slot is taken, 0 when db
// is null or the query cannot run.
int findFreeSubscriberId(QSqlDatabase* db);

class QSqlError;

// A statement that broke a constraint (SQLite's code 19; the driver gives the
// primary code, an extended one is 19 + n * 256): only that statement failed
// and a transaction goes on. Any other error may already have rolled the
// transaction back.
bool isConstraintFailure(const QSqlError& error);
// The same, with the constraint's column (e.g. "card.id") named in the error text.
bool isConstraintOn(const QSqlError& error, const char* column);

// A connection of its own to a database file, for a background task: opened
// in the calling thread with foreign keys on, never creating the file; closed
// and removed on destruction. Queries on it must end before it does. A
// connection must not be used from another thread than the one that opened it.
class TaskConnection
{
public:
    explicit TaskConnection(const QString& fileName);
    ~TaskConnection();
    TaskConnection(const TaskConnection&) = delete;
    TaskConnection& operator=(const TaskConnection&) = delete;

    bool isOpen() const { return db.isOpen(); }
    QString errorText() const { return error; }
    QSqlDatabase& database() { return db; }

private:
    QString name;
    QSqlDatabase db;
    QString error;
};

// One background task on the toolkit's thread pool, watched from the GUI
// thread: connect to watcher first (e.g. its finished()), then start().
// Every background task of the program runs through this.
template <typename Result>
class BackgroundRun
{
public:
    QFutureWatcher<Result> watcher;

    template <typename Task>
    void start(Task&& task)
    {
        watcher.setFuture(QtConcurrent::run(std::forward<Task>(task)));
    }

    // Processes events until the task has ended, sleeping in an event loop
    // rather than polling; returns its result.
    Result finish()
    {
        QEventLoop loop;
        QObject::connect(&watcher, &QFutureWatcher<Result>::finished, &loop, &QEventLoop::quit);
        if (!watcher.isFinished())
            loop.exec(); // the watcher reports finished even for a task that ended before setFuture
        return watcher.result();
    }
};

// Runs task in the background and waits for its result.
template <typename Result, typename Task>
Result runInBackground(Task&& task)
{
    BackgroundRun<Result> run;
    run.start(std::forward<Task>(task));
    return run.finish();
}
