// The bounds the benchmarks put on their waits: a modal dialog whose step
// passes its bound is closed, however stubborn, so that its exec() returns
// and the benchmark can report; a wait ends at its bound, and at once on the
// event that makes its condition hold; a step whose thread blocks ends the
// process with the WRONG line, the final line and status 1.

#include "benchsupport.h"
#include "testsupport.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>

#include <cstring>
#include <thread>

namespace {

// A dialog that takes no close: no reject(), no close event, as a panel
// dialog waiting for a reply that never comes.
class StubbornDialog : public QDialog
{
public:
    void reject() override { ++refused; }
    int refused = 0;

protected:
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

// The child's step: its thread blocks past the bound, the event loop never runs.
int blockedChild()
{
    benchsupport::Checks checks;
    benchsupport::Step step(checks, "a blocked step", 1);
    std::this_thread::sleep_for(std::chrono::seconds(benchsupport::Step::BlockedSeconds + 60));
    return 0;
}

} // namespace

class TestBenchBounds : public QObject
{
    Q_OBJECT

private slots:
    void modalDialog_data();
    void modalDialog();
    void waitEnds();
    void blockedStep();
};

void TestBenchBounds::modalDialog_data()
{
    QTest::addColumn<bool>("stubborn");
    QTest::addColumn<bool>("box"); // a question box on top of the dialog
    QTest::addColumn<int>("closedWithinMs"); // after the bound

    const int force = benchsupport::Step::ForceSeconds * 1000;
    QTest::newRow("a dialog that takes a reject") << false << false << force / 2;
    QTest::newRow("a dialog that takes no close") << true << false << force + 2000;
    QTest::newRow("a question box on a dialog that takes no close") << true << true << 2 * force + 2000;
}

void TestBenchBounds::modalDialog()
{
    QFETCH(bool, stubborn);
    QFETCH(bool, box);
    QFETCH(int, closedWithinMs);

    benchsupport::Checks checks;
    StubbornDialog stubbornDialog;
    QDialog plainDialog;
    QDialog* dialog = stubborn ? &stubbornDialog : &plainDialog;
    int answer = -1;
    if (box)
        QTimer::singleShot(100, dialog, [&] {
            answer = QMessageBox::question(dialog, "t", "q", QMessageBox::Yes | QMessageBox::No);
        });
    QElapsedTimer t;
    t.start();
    int result = -1;
    bool overran = false;
    {
        benchsupport::Step step(checks, "the dialog", 1);
        result = dialog->exec();
        overran = step.overran();
    }
    QVERIFY(overran);
    QCOMPARE(result, int(QDialog::Rejected));
    QVERIFY(!dialog->isVisible());
    QCOMPARE(checks.failures(), 1);
    QVERIFY2(t.elapsed() >= 1000 && t.elapsed() < 1000 + closedWithinMs, qPrintable(QString::number(t.elapsed())));
    if (stubborn)
        QVERIFY(stubbornDialog.refused >= 1); // asked first, as Escape asks
    if (box)
        QCOMPARE(answer, int(QMessageBox::No)); // the box's own escape
}

void TestBenchBounds::waitEnds()
{
    benchsupport::Checks checks;
    // Never: false at the bound.
    QElapsedTimer t;
    t.start();
    QVERIFY(!benchsupport::waitUntil(checks, "a wait for nothing", 1, [] { return false; }));
    QVERIFY(t.elapsed() >= 1000 && t.elapsed() < 3000);
    QCOMPARE(checks.failures(), 1);

    // An event makes it hold: the wait ends then, not at its next poll.
    bool held = false;
    QTimer::singleShot(100, [&] { held = true; });
    t.restart();
    QVERIFY(benchsupport::waitUntil(checks, "a wait for an event", 60, [&] { return held; }, 30000));
    QVERIFY2(t.elapsed() < 2000, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(checks.failures(), 1);
}

void TestBenchBounds::blockedStep()
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {"--blocked-child"});
    QElapsedTimer t;
    t.start();
    QVERIFY(child.waitForFinished((benchsupport::Step::BlockedSeconds + 30) * 1000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 1);
    QVERIFY(t.elapsed() >= (1 + benchsupport::Step::BlockedSeconds) * 1000);
    const QStringList lines =
        QString::fromUtf8(child.readAllStandardError()).split('\n').filter(QRegularExpression("^(WRONG|RESULTS WRONG)"));
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.first().startsWith("WRONG: a blocked step: did not end: "), qPrintable(lines.first()));
    QVERIFY2(lines.last().startsWith("RESULTS WRONG, the figures do not count: 1 of 1 checks failed: a blocked step"),
             qPrintable(lines.last()));
}

int main(int argc, char** argv)
{
    testsupport::initTestEnvironment();
    if (argc == 2 && std::strcmp(argv[1], "--blocked-child") == 0) {
        QCoreApplication app(argc, argv);
        return blockedChild();
    }
    QApplication app(argc, argv);
    TestBenchBounds tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "test_benchbounds.moc"
