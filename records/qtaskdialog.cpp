/*
 * Runs a background job under a modal wait dialog. runTask clears the cancel flag, routes the
 * progress signals to the wait dialog and its cancel to the flag, starts the job, and blocks in
 * the wait dialog until the job's watcher finishes it. The mutex guards the one flag that the GUI
 * thread sets and the task thread polls through taskProgress.
 */
#include "qtaskdialog.h"

#include "dbtools.h"
#include "taskprogress.h"
#include "qwaitdialog.h"

#include <QMessageBox>
#include <QMutexLocker>

QTaskDialog::QTaskDialog(QWidget* parent) : QDialog(parent), canceled(false) {}

void QTaskDialog::onCancel()
{
    QMutexLocker lock(&mutex);
    canceled = true;
}

bool QTaskDialog::isCanceled()
{
    QMutexLocker lock(&mutex);
    return canceled;
}

QRuntimeError QTaskDialog::canceledResult()
{
    return canceledTaskResult();
}

TaskProgress QTaskDialog::taskProgress()
{
    TaskProgress progress;
    progress.isCanceled = [this] { return isCanceled(); };
    progress.setMaximum = [this](int value) { emit setMaximum(value); };
    progress.setValue = [this](int value) { emit setValue(value); };
    // The hooks are passed through thinnedProgress before the task receives them.
    return thinnedProgress(progress);
}

QTaskDialog::TaskOutcome QTaskDialog::runTask(const QString& text, const std::function<QRuntimeError()>& task)
{
    {
        QMutexLocker lock(&mutex);
        // Reset so that a cancel from an earlier run does not stop this one.
        canceled = false;
    }
    BackgroundRun<QRuntimeError> run;
    auto* wait = new QWaitDialog(text, this);
    // Queued, because the task emits from its own thread while the wait dialog lives on the GUI
    // thread.
    connect(this, &QTaskDialog::setMaximum, wait, &QWaitDialog::setMaximum, Qt::QueuedConnection);
    connect(this, &QTaskDialog::setValue, wait, &QWaitDialog::setValue, Qt::QueuedConnection);
    connect(wait, &QWaitDialog::cancel, this, &QTaskDialog::onCancel);
    connect(&run.watcher, &QFutureWatcher<QRuntimeError>::finished, wait, &QWaitDialog::finish);
    run.start(task);
    TaskOutcome outcome;
    outcome.waitResult = wait->exec();
    delete wait;
    outcome.result = run.finish();
    // A nonzero code shows an error box and zero an information box, each with the task's message.
    if (outcome.result.code != 0)
        QMessageBox::critical(this, windowTitle(), outcome.result.message, QMessageBox::Ok);
    else
        QMessageBox::information(this, windowTitle(), outcome.result.message, QMessageBox::Ok);
    return outcome;
}
