// The main window opens inside the screen it opens on, at the first start and
// with a geometry saved on a larger screen. The offscreen platform has one
// screen of 800 x 600; ctest runs this again with QT_SCALE_FACTOR, which makes
// that screen 1333 x 1000 or 1600 x 1200 to the program.
#include "windowfixture.h"

#include "appidentity.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScreen>
#include <QStatusBar>

#include <cstdio>

using namespace windowfixture;

namespace {

// The window's size at a first start, where it fits; the connection bar
// wraps into rows where it is narrower than the bar.
QSize formSize(QZorvikWindow&)
{
    return QSize(1012, 758);
}

QRect availableArea(QWidget& window)
{
    return window.screen()->availableGeometry();
}

// A screen scaled by a factor below 1 rounds sizes to its whole device pixels.
bool nearlyEqual(const QSize& a, const QSize& b)
{
    return qAbs(a.width() - b.width()) <= 1 && qAbs(a.height() - b.height()) <= 1;
}

bool barInOneRow(QZorvikWindow& window)
{
    const int y = child<QWidget>(&window, "portGroup")->y();
    return child<QWidget>(&window, "lockGroup")->y() == y && child<QWidget>(&window, "deviceGroup")->y() == y;
}

// Nothing of the connection bar overlaps, is squeezed below what its text
// needs or lies outside the window, it takes one row where the window is as
// wide as that needs, and the tabs start below it.
QString barDefect(QZorvikWindow& window)
{
    const auto* bar = child<QWidget>(&window, "connectionBar");
    QList<QWidget*> parts;
    for (const char* group : {"portGroup", "lockGroup", "deviceGroup"})
        parts += child<QWidget>(&window, group)->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    QList<QRect> rects;
    for (QWidget* part : parts) {
        if (!part->isVisible())
            continue;
        const QRect rect(part->mapTo(&window, QPoint(0, 0)), part->size());
        if (!window.rect().contains(rect))
            return part->objectName() + " lies outside the window";
        // A width the form fixes stands for what the text needs.
        const int needed = part->minimumWidth() > 0 ? part->minimumWidth() : part->minimumSizeHint().width();
        if (part->width() < needed)
            return part->objectName() + " is narrower than its text";
        for (int i = 0; i < rects.size(); ++i)
            if (rects.at(i).intersects(rect))
                return part->objectName() + " overlaps another part";
        rects.append(rect);
    }
    if (window.width() >= window.sizeHint().width() && !barInOneRow(window))
        return "the bar wraps in a window wide enough for one row";
    const auto* tabs = child<QWidget>(&window, "tabWidget");
    if (bar->mapTo(&window, QPoint(0, bar->height())).y() > tabs->mapTo(&window, QPoint(0, 0)).y())
        return "the tabs overlap the bar";
    if (tabs->height() < tabs->minimumSizeHint().height())
        return "the tabs are squeezed";
    if (!window.rect().contains(window.statusBar()->geometry()))
        return "the status bar lies outside the window";
    return QString();
}


// The whole window, frame included, inside the available area; a dimension
// that had to shrink fills it.
QString placementDefect(QZorvikWindow& window, const QSize& wanted)
{
    const QRect area = availableArea(window);
    const QRect frame = window.frameGeometry();
    if (!area.contains(frame))
        return QString("frame %1,%2 %3x%4 outside %5x%6")
            .arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())
            .arg(area.width()).arg(area.height());
    const QSize frameSize = frame.size() - window.size();
    if (wanted.width() + frameSize.width() > area.width() && qAbs(frame.width() - area.width()) > 1)
        return QString("width %1 does not fill %2").arg(frame.width()).arg(area.width());
    if (wanted.height() + frameSize.height() > area.height() && qAbs(frame.height() - area.height()) > 1)
        return QString("height %1 does not fill %2").arg(frame.height()).arg(area.height());
    return QString();
}

bool fits(QZorvikWindow& window, const QRect& client)
{
    const QMargins frame(window.geometry().left() - window.frameGeometry().left(),
                         window.geometry().top() - window.frameGeometry().top(),
                         window.frameGeometry().right() - window.geometry().right(),
                         window.frameGeometry().bottom() - window.geometry().bottom());
    return availableArea(window).contains(client.marginsAdded(frame));
}

// The child process: a window given this geometry on its screen and closed,
// which saves it; the saved value goes to stdout.
int saveGeometry(const QString& rectText)
{
    const QStringList v = rectText.split(',');
    const QRect rect(v.value(0).toInt(), v.value(1).toInt(), v.value(2).toInt(), v.value(3).toInt());
    {
        QZorvikWindow window;
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            return 2;
        window.setGeometry(rect);
        if (!testsupport::waitUntil([&] { return window.geometry() == rect; }, 5000))
            return 3;
    }
    std::fputs(QZorvikWindow::settingsValue("QZorvikWindow/Geometry").toByteArray().toBase64().constData(), stdout);
    return 0;
}

} // namespace

class TestWindowScreen : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QFile::remove(testsupport::configHome() + "/" + organizationIdentity() + "/"
                      + QFileInfo(QCoreApplication::applicationFilePath()).fileName() + ".conf");
    }

    void firstStart()
    {
        QZorvikWindow window;
        const QSize wanted = formSize(window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY2(window.frameGeometry() != window.geometry(), "the platform tells no frame");
        const QString misplaced = placementDefect(window, wanted);
        QVERIFY2(misplaced.isEmpty(), qPrintable(misplaced));
        const QString broken = barDefect(window);
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
        if (fits(window, QRect(window.geometry().topLeft(), wanted))) {
            QVERIFY2(nearlyEqual(window.size(), wanted), qPrintable(QString("%1x%2").arg(window.width()).arg(window.height())));
        }
    }

    // Saved on a 1600 x 1200 screen by another run of this program. On a screen
    // far smaller the toolkit drops the saved geometry and the window opens as at
    // the first start; on one a little smaller it is restored and then fitted.
    void savedOnBigScreen_data()
    {
        QTest::addColumn<QRect>("saved");
        QTest::newRow("fits everywhere") << QRect(20, 40, 760, 520);
        QTest::newRow("fills the big screen") << QRect(40, 40, 1500, 1100);
    }
    void savedOnBigScreen()
    {
        QFETCH(QRect, saved);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_SCALE_FACTOR", "0.5");
        env.insert("ZORVIK_SAVE_GEOMETRY",
                   QString("%1,%2,%3,%4").arg(saved.x()).arg(saved.y()).arg(saved.width()).arg(saved.height()));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitCode(), 0);
        const QByteArray geometry = QByteArray::fromBase64(child.readAllStandardOutput());
        QVERIFY(!geometry.isEmpty());
        QZorvikWindow::setSettingsValue("QZorvikWindow/Geometry", geometry);

        // The toolkit drops a geometry saved on a screen far wider; the window then
        // opens as at the first start.
        const bool restorable = QWidget().restoreGeometry(geometry);
        QZorvikWindow window;
        const QSize wanted = restorable ? saved.size() : formSize(window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        if (restorable && fits(window, saved)) {
            QCOMPARE(window.geometry(), saved);
        } else {
            const QString misplaced = placementDefect(window, wanted);
            QVERIFY2(misplaced.isEmpty(), qPrintable(misplaced));
        }
        const QString broken = barDefect(window);
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
    }
};

int main(int argc, char** argv)
{
    testsupport::initTestEnvironment();
    QApplication app(argc, argv);
    const QString saving = qEnvironmentVariable("ZORVIK_SAVE_GEOMETRY");
    if (!saving.isEmpty())
        return saveGeometry(saving);
    TestWindowScreen tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "test_mainwindow_screen.moc"
