#pragma once

#include <QDialog>
#include <QMutex>
#include <QString>
#include <functional>

#include "qruntimeerror.h"

struct TaskProgress;

// A tool dialog that runs one of its own tasks on the thread pool while the
// wait dialog shows its progress: the cancel flag and its mutex, the progress
// signals and the cancel slot every such tool has, and the run itself.
//
// A task touches no widget: whatever it needs from the form is taken in the
// GUI thread before runTask() and handed to it. It opens its own database
// connection (TaskConnection), emits setMaximum() once and setValue() as it
// advances, and returns canceledResult() at a checkpoint where isCanceled().
class QTaskDialog : public QDialog
{
    Q_OBJECT

public:
    explicit QTaskDialog(QWidget* parent);

    struct TaskOutcome {
        QRuntimeError result;
        int waitResult = 0; // what the wait dialog's exec() returned
    };

signals:
    void setMaximum(int value);
    void setValue(int value);

public slots:
    void onCancel();

protected:
    // Clears the cancel flag, runs task under a wait dialog labelled text and
    // shows its result to the operator (critical on failure, information on
    // success), titled with this dialog's title.
    TaskOutcome runTask(const QString& text, const std::function<QRuntimeError()>& task);

    // For the task's checkpoints (any thread).
    bool isCanceled();
    static QRuntimeError canceledResult();
    // A task's progress through this dialog: its cancel flag and its
    // setMaximum() and setValue() signals.
    TaskProgress taskProgress();

    QMutex mutex;
    bool canceled;
};
