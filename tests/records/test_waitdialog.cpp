// The wait dialog and the run of a tool's background task: a test tool whose
// task advances one step per permit of a semaphore, so the order of events is
// the test's, not the scheduler's.
#include "qtaskdialog.h"
#include "qwaitdialog.h"
#include "taskprogress.h"
#include "testsupport.h"

#include <QLabel>
#include <algorithm>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QThread>

using testsupport::BoxCatcher;
using testsupport::DialogCatcher;
using testsupport::child;
using testsupport::waitUntil;

namespace {

// A test tool whose task runs on another thread and waits on semaphores that the test releases. It
// stops at its checkpoints only while gated is true.
class Tool : public QTaskDialog
{
public:
    Tool() : QTaskDialog(nullptr) { setWindowTitle("Инструмент"); }

    // Three steps by default. finishedBeforeExec sets zero with gating off, so the task can end
    // before the wait dialog runs.
    int steps = 3;
    QSemaphore step;     // one permit per step
    QSemaphore last;     // one permit to return after the last step
    bool gated = true;
    QThread* taskThread = nullptr;

    // runTask runs the lambda on another thread and shows its result in a message box titled with
    // the tool's window title. It returns a TaskOutcome holding the dialog's result and the task's
    // QRuntimeError.
    TaskOutcome run(const QString& text = "Процесс теста")
    {
        return runTask(text, [this] {
            // Recorded so a test can check that the task did not run on the test's thread.
            taskThread = QThread::currentThread();
            emit setMaximum(steps);
            for (int i = 0; i < steps; ++i) {
                // Each permit lets exactly one step through, so the test decides how far the task
                // has got before it acts.
                if (gated)
                    step.acquire();
                // The cancel check follows each permit, so a confirmed cancel takes effect at the
                // next released step. After the last step there is no further check.
                if (isCanceled())
                    return canceledResult();
                emit setValue(i + 1);
            }
            // Holds the finished task until the test has read the dialog. Without it the dialog
            // could close before the test looks at it.
            if (gated)
                last.acquire();
            return QRuntimeError{0, "Готово"};
        });
    }
};

QPushButton* cancelButton(QWidget* wait) { return child<QPushButton>(wait, "pbCancel"); }
QProgressBar* bar(QWidget* wait) { return child<QProgressBar>(wait, "progressBar"); }

// Escape goes to the dialog the same way the cancel button does: it is a second route to the
// cancel question.
void pressEscape(QWidget* w)
{
    QTest::keyClick(w, Qt::Key_Escape);
}

} // namespace

class TestWaitDialog : public QObject
{
    Q_OBJECT

private slots:
    void form();
    void progressRange();
    void finishedBeforeExec();
    void progressFromTask();
    void cancel_data();
    void cancel();
    void cancelAfterLastCheckpoint();
    void closeIgnoredUntilFinished();
    void cancelAfterFinishAsksNothing();
    void thinnedProgressSteps_data();
    void thinnedProgressSteps();
};

void TestWaitDialog::form()
{
    QWidget owner;
    QWaitDialog plain(QString(), &owner);
    QCOMPARE(plain.windowTitle(), QString("Подождите ..."));
    QCOMPARE(child<QLabel>(&plain, "lProgress")->text(), QString("Процесс"));
    QCOMPARE(cancelButton(&plain)->text(), QString("Отмена"));
    QCOMPARE(int(plain.windowFlags() & (Qt::SplashScreen | Qt::WindowTitleHint)),
             int(Qt::SplashScreen | Qt::WindowTitleHint));
    QWaitDialog labelled("Процесс экспорта данных из БД", &owner);
    QCOMPARE(child<QLabel>(&labelled, "lProgress")->text(), QString("Процесс экспорта данных из БД"));
}

void TestWaitDialog::progressRange()
{
    QWaitDialog wait(QString(), nullptr);
    wait.setMaximum(100);
    wait.setValue(40);
    // QProgressBar ignores a value outside its range, so the bar keeps 40.
    wait.setValue(150); // out of range: ignored
    QCOMPARE(bar(&wait)->value(), 40);
    // QProgressBar lowers its minimum when the maximum is set below it, so both ends become -5.
    wait.setMaximum(-5); // the minimum follows a maximum below it
    QCOMPARE(bar(&wait)->minimum(), -5);
    QCOMPARE(bar(&wait)->maximum(), -5);
}

void TestWaitDialog::finishedBeforeExec()
{
    Tool tool;
    tool.gated = false;
    tool.steps = 0;
    BoxCatcher boxes;
    const auto outcome = tool.run();
    // The dialog still reports Accepted even though the task ended before it could be shown.
    QCOMPARE(outcome.waitResult, int(QDialog::Accepted));
    QCOMPARE(outcome.result.code, 0);
    // With no steps the only box is the task's result, shown as information with the tool's title.
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().icon, QMessageBox::Information);
    QCOMPARE(boxes.last().title, QString("Инструмент"));
    QCOMPARE(boxes.last().text, QString("Готово"));
    QVERIFY(tool.taskThread && tool.taskThread != QThread::currentThread());
}

void TestWaitDialog::progressFromTask()
{
    Tool tool;
    DialogCatcher dialogs;
    int shownMaximum = -1;
    int shownValue = -1;
    dialogs.onNext<QWaitDialog>([&](QWaitDialog* wait) {
        // The wait dialog is showing here. All three permits go at once, and progress arrives
        // across threads, so the bar is polled until it reaches 3.
        tool.step.release(tool.steps);
        waitUntil([&] { return bar(wait)->value() == tool.steps; });
        shownMaximum = bar(wait)->maximum();
        shownValue = bar(wait)->value();
        // Released only after reading the bar, so the task cannot finish and close the dialog
        // first.
        tool.last.release();
    });
    BoxCatcher boxes;
    tool.run();
    QCOMPARE(dialogs.handled(), 1);
    QCOMPARE(shownMaximum, 3);
    QCOMPARE(shownValue, 3);
}

void TestWaitDialog::cancel_data()
{
    QTest::addColumn<bool>("confirm");
    QTest::newRow("answered no") << false;
    QTest::newRow("answered yes") << true;
}

void TestWaitDialog::cancel()
{
    QFETCH(bool, confirm);
    Tool tool;
    DialogCatcher dialogs;
    BoxCatcher boxes;
    bool enabledAfter = true;
    int boxesAfterSecondTry = -1;
    dialogs.onNext<QWaitDialog>([&](QWaitDialog* wait) {
        // One step is released and the bar is awaited at 1, so the cancel lands with two
        // checkpoints still to come.
        tool.step.release(); // one step done before the cancel
        waitUntil([&] { return bar(wait)->value() == 1; });
        const QMessageBox::StandardButton answer = confirm ? QMessageBox::Yes : QMessageBox::No;
        boxes.setDefaultAnswer(answer);
        // This click asks the question box, which is answered with the default set just above.
        cancelButton(wait)->click();
        enabledAfter = cancelButton(wait)->isEnabled();
        // Once confirmed, neither the button nor Escape asks again.
        cancelButton(wait)->click();
        pressEscape(wait);
        boxesAfterSecondTry = boxes.count();
        // Releasing the remaining steps lets the task reach the next checkpoint. There a confirmed
        // cancel ends it with code -1.
        tool.step.release(tool.steps);
        tool.last.release();
    });
    const auto outcome = tool.run();
    QCOMPARE(dialogs.handled(), 1);
    QCOMPARE(boxes.boxes().first().icon, QMessageBox::Question);
    QCOMPARE(boxes.boxes().first().title, QString("Подождите ..."));
    QCOMPARE(boxes.boxes().first().text, QString("Вы действительно хотите прервать выполнение операции?"));
    // Cancelling does not reject the wait dialog: it still closes as Accepted, and the task's code
    // carries the cancel.
    QCOMPARE(outcome.waitResult, int(QDialog::Accepted));
    if (confirm) {
        QVERIFY(!enabledAfter);
        QCOMPARE(boxesAfterSecondTry, 1);
        // One question box, then the cancel reported as Critical with the tool's title.
        QCOMPARE(outcome.result.code, -1);
        QCOMPARE(boxes.last().icon, QMessageBox::Critical);
        QCOMPARE(boxes.last().title, QString("Инструмент"));
        QCOMPARE(boxes.last().text, QString("Операция прервана пользователем."));
    } else {
        QVERIFY(enabledAfter);
        QCOMPARE(boxesAfterSecondTry, 3); // "No" asks again every time
        QCOMPARE(outcome.result.code, 0);
        QCOMPARE(boxes.last().icon, QMessageBox::Information);
        QCOMPARE(boxes.last().text, QString("Готово"));
    }
}

void TestWaitDialog::cancelAfterLastCheckpoint()
{
    Tool tool;
    DialogCatcher dialogs;
    BoxCatcher boxes(QMessageBox::Yes);
    dialogs.onNext<QWaitDialog>([&](QWaitDialog* wait) {
        tool.step.release(tool.steps);
        waitUntil([&] { return bar(wait)->value() == tool.steps; });
        // All steps have passed their checks and the task waits only on last. The confirmed cancel
        // is never seen, and the task reports success.
        cancelButton(wait)->click(); // confirmed, but no checkpoint is left
        tool.last.release();
    });
    const auto outcome = tool.run();
    QCOMPARE(outcome.result.code, 0);
    QCOMPARE(boxes.last().icon, QMessageBox::Information);
    QCOMPARE(boxes.last().text, QString("Готово"));
}

void TestWaitDialog::closeIgnoredUntilFinished()
{
    Tool tool;
    DialogCatcher dialogs;
    BoxCatcher boxes;
    bool visibleAfterClose = false;
    dialogs.onNext<QWaitDialog>([&](QWaitDialog* wait) {
        // Closing while the task still runs must leave the dialog on screen, and it checks nothing
        // of the cancel path.
        wait->close();
        visibleAfterClose = wait->isVisible();
        tool.step.release(tool.steps);
        tool.last.release();
    });
    const auto outcome = tool.run();
    QVERIFY(visibleAfterClose);
    QCOMPARE(outcome.waitResult, int(QDialog::Accepted));
    QCOMPARE(outcome.result.code, 0);
}

// The task has ended and the close is queued: a cancel pressed meanwhile
// asks no question and cancels nothing.
void TestWaitDialog::cancelAfterFinishAsksNothing()
{
    QWidget owner;
    QWaitDialog wait("Ждите", &owner);
    QSignalSpy cancels(&wait, &QWaitDialog::cancel);
    BoxCatcher boxes(QMessageBox::Yes);
    wait.show();
    // finish() queues the close. The click comes before that queued close runs, and it must
    // neither ask nor emit cancel.
    wait.finish();
    cancelButton(&wait)->click();
    QCOMPARE(boxes.count(), 0);
    QCOMPARE(cancels.count(), 0);
    // The close happens on a later event-loop pass, so visibility is polled rather than checked at
    // once.
    QVERIFY(waitUntil([&] { return !wait.isVisible(); }));
}

void TestWaitDialog::thinnedProgressSteps_data()
{
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("passedMost");
    QTest::newRow("short run: every value") << 10 << 10;
    QTest::newRow("a thousand: every value") << 1000 << 1000;
    QTest::newRow("long run: about a thousand") << 50000 << 1001;
}

// A task reports every row; the bar gets at most about a thousand updates,
// always the last one, and the cancel check passes through.
void TestWaitDialog::thinnedProgressSteps()
{
    QFETCH(int, maximum);
    QFETCH(int, passedMost);
    QList<int> passed;
    int maximumSeen = -1;
    TaskProgress progress;
    progress.setMaximum = [&](int value) { maximumSeen = value; };
    progress.setValue = [&](int value) { passed << value; };
    // Always canceled, to show that the thinned wrapper hands the cancel check straight through.
    progress.isCanceled = [] { return true; };
    const TaskProgress thinned = thinnedProgress(progress);
    QVERIFY(thinned.canceled());
    thinned.setMaximum(maximum);
    // Every value from 1 to the maximum is reported, as a task that reports each row would do.
    for (int value = 1; value <= maximum; ++value)
        thinned.setValue(value);
    QCOMPARE(maximumSeen, maximum);
    QVERIFY2(passed.size() <= passedMost, qPrintable(QString::number(passed.size())));
    QVERIFY(passed.size() >= qMin(maximum, 1000));
    // The final value is always passed on, so a thinned bar still ends full. The values that do
    // pass keep increasing order.
    QCOMPARE(passed.last(), maximum);
    QVERIFY(std::is_sorted(passed.begin(), passed.end()));
}

ZORVIK_TEST_MAIN(TestWaitDialog)
#include "test_waitdialog.moc"
