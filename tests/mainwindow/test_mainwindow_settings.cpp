// The window state kept in the per-user settings store between runs.
#include "windowfixture.h"

#include "appidentity.h"

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QScreen>
#include <QSettings>
#include <QSplitter>

using namespace windowfixture;

// Each test starts with no store file, opens windows, lets them close at the end of a scope, and
// then checks what the store holds or what the next window restores from it.
class TestWindowSettings : public QObject
{
    Q_OBJECT

private:
    // The INI file under the config folder, in the organization's folder and named after the test
    // program's file name plus ".conf"; storeIsNamedAfterTheProgram checks that the window writes
    // to exactly this file.
    static QString storePath()
    {
        return testsupport::configHome() + "/" + organizationIdentity() + "/"
            + QFileInfo(QCoreApplication::applicationFilePath()).fileName() + ".conf";
    }
    // Where a window opens with nothing saved: its screen decides (see test_mainwindow_screen).
    static QRect firstStartGeometry()
    {
        // A window opened with no store shows where the platform puts a first start; an invalid
        // QRect means it was never exposed, which corruptValuesFallBack checks with isValid.
        QZorvikWindow window;
        window.show();
        return QTest::qWaitForWindowExposed(&window) ? window.geometry() : QRect();
    }
    static void edit(const std::function<void(QSettings&)>& change)
    {
        // A QSettings object of its own on the same file; it writes the changes back when it is
        // destroyed at the end of edit, so a window built afterwards reads them.
        QSettings store(storePath(), QSettings::IniFormat);
        change(store);
    }

private slots:
    void init()
    {
        // Removing the file makes every test a first run, whatever the previous test saved.
        QFile::remove(storePath());
        offerPorts({"/tmp/zorvik-test/ptyA", "/tmp/zorvik-test/ptyB"});
    }

    void storeIsNamedAfterTheProgram()
    {
        // A missing key gives the default passed in, or an invalid QVariant when none is passed.
        QCOMPARE(QZorvikWindow::settingsValue("nothing here", 42).toInt(), 42);
        QVERIFY(!QZorvikWindow::settingsValue("nothing here").isValid());
        QZorvikWindow::setSettingsValue("probe", 7);
        QVERIFY2(QFile::exists(storePath()), qPrintable(storePath()));
        QCOMPARE(QZorvikWindow::settingsValue("probe").toInt(), 7);
        // Reading the value back through a separate QSettings shows that the window's store and
        // storePath are one file.
        edit([](QSettings& s) { QCOMPARE(s.value("probe").toInt(), 7); });
    }

    void firstRun()
    {
        QZorvikWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(window.screen()->availableGeometry().contains(window.frameGeometry()));
        auto* splitter = child<QSplitter>(&window, "splitter");
        // At a first start the first pane takes almost all the room: more than ten times the
        // second, for example 800 against less than 80.
        QVERIFY(splitter->sizes().value(0) > 10 * splitter->sizes().value(1));
        QVERIFY(!action(&window, "actionOrderEvents")->isChecked());
        QVERIFY(!child<QCheckBox>(&window, "cbOrderEvents")->isChecked());
        QCOMPARE(child<QComboBox>(&window, "cbListPort")->currentIndex(), 0);
        auto* events = child<QTreeWidget>(&window, "treeEvents");
        QVERIFY(events->header()->sectionSize(0) >= 120);
        // The first column fits a full timestamp in the tree's own font, and is never below 120
        // pixels.
        QVERIFY(events->header()->sectionSize(0) >= events->fontMetrics().horizontalAdvance("2024.01.01 00:00:00.000"));
    }

    void roundTrip()
    {
        QList<int> splitSizes;
        QSize savedSize;
        {
            QZorvikWindow window;
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            // A size a little above the minimum, so it differs from the first-start size and will
            // most likely fit the screen when restored.
            window.resize(window.minimumSizeHint() + QSize(20, 40));
            auto* splitter = child<QSplitter>(&window, "splitter");
            child<QFrame>(&window, "frmFind")->show();
            splitter->setSizes({400, 420});
            // Lets the splitter apply the new sizes before they are read back.
            QTest::qWait(20);
            splitSizes = splitter->sizes();
            child<QTreeWidget>(&window, "treeEvents")->header()->resizeSection(0, 210);
            child<QCheckBox>(&window, "cbOrderEvents")->setChecked(true);
            auto* list = child<QComboBox>(&window, "cbListPort");
            // Selected by its text, because the expected value is stored as the port name, not as
            // an index.
            list->setCurrentIndex(list->findText("ptyB"));
            // The search frame's minimum may have made the window taller.
            savedSize = window.size();
        }
        // The window was destroyed at the end of the scope above, which wrote these keys; the
        // check box's state is stored under the action's name.
        edit([](QSettings& s) {
            for (const char* key : {"QZorvikWindow/Geometry", "QZorvikWindow/State", "splitter/Geometry",
                                    "splitter/State", "treeEvents/Geometry", "treeEvents/State"})
                QVERIFY2(!s.value(key).toByteArray().isEmpty(), key);
            QCOMPARE(s.value("actionOrderEvents").toBool(), true);
            QCOMPARE(s.value("cbListPort").toString(), QString("ptyB"));
        });
        QZorvikWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // A size that does not fit the screen comes back fitted into it (test_mainwindow_screen).
        const QSize frame = window.frameGeometry().size() - window.size();
        const QSize area = window.screen()->availableGeometry().size();
        // The saved size plus the frame fits only if expandedTo leaves the area unchanged; for
        // example, an area of 800 x 570 with a framed height of 600 fails, and then only the width
        // is compared.
        if (area.expandedTo(savedSize + frame) == area)
            QCOMPARE(window.size(), savedSize);
        else
            QCOMPARE(window.width(), savedSize.width());
        // The saved splitter sizes were taken with the search frame shown, so it is shown again
        // and laid out before comparing.
        child<QFrame>(&window, "frmFind")->show();
        QTest::qWait(20);
        QCOMPARE(child<QSplitter>(&window, "splitter")->sizes(), splitSizes);
        QCOMPARE(child<QTreeWidget>(&window, "treeEvents")->header()->sectionSize(0), 210);
        QVERIFY(action(&window, "actionOrderEvents")->isChecked());
        QVERIFY(child<QCheckBox>(&window, "cbOrderEvents")->isChecked());
        QCOMPARE(child<QComboBox>(&window, "cbListPort")->currentText(), QString("ptyB"));
    }

    void vanishedPortSelectsFirst()
    {
        edit([](QSettings& s) { s.setValue("cbListPort", "ptyGone"); });
        QZorvikWindow window;
        // The port is chosen while the window is constructed, so no show is needed; a saved name
        // that is not in the list falls back to the first entry.
        QCOMPARE(child<QComboBox>(&window, "cbListPort")->currentIndex(), 0);
    }

    void halfSavedSplitterGivesTreeAllRoom()
    {
        {
            QZorvikWindow window;
            window.show();
            child<QFrame>(&window, "frmFind")->show();
            child<QSplitter>(&window, "splitter")->setSizes({300, 500});
        }
        // Keeps splitter/Geometry but removes splitter/State, so only half of the splitter's saved
        // data is left.
        edit([](QSettings& s) { s.remove("splitter/State"); });
        QZorvikWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        child<QFrame>(&window, "frmFind")->show();
        QTest::qWait(20);
        auto* splitter = child<QSplitter>(&window, "splitter");
        // With no state, the search pane gets just its minimum width and the tree gets the rest.
        QCOMPARE(splitter->sizes().value(1), child<QFrame>(&window, "frmFind")->minimumWidth());
    }

    void corruptValuesFallBack()
    {
        // Taken before the store is filled with junk; the store is then removed again, because
        // closing this window saved its geometry.
        const QRect firstStart = firstStartGeometry();
        QVERIFY(firstStart.isValid());
        QFile::remove(storePath());
        // Each key gets a value of the wrong type or bytes that do not parse.
        edit([](QSettings& s) {
            s.setValue("QZorvikWindow/Geometry", QByteArray("not a geometry"));
            s.setValue("QZorvikWindow/State", QByteArray("\x01\x02\x03", 3));
            s.setValue("splitter/Geometry", 12);
            s.setValue("splitter/State", QByteArray("\xff\xff\xff\xff\xff", 5));
            s.setValue("treeEvents/Geometry", "junk");
            s.setValue("treeEvents/State", QByteArray(40, '\x7f'));
            s.setValue("actionOrderEvents", "maybe");
            s.setValue("cbListPort", QStringList{"a", "b"});
            s.setValue("RecentFIles", 17);
        });
        QZorvikWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The unreadable geometry is ignored as a whole, so the window opens exactly where a first
        // start puts it.
        QCOMPARE(window.geometry(), firstStart);
        QVERIFY(!action(&window, "actionOrderEvents")->isChecked());
        QCOMPARE(child<QComboBox>(&window, "cbListPort")->currentIndex(), 0);
        QVERIFY(child<QTreeWidget>(&window, "treeEvents")->header()->sectionSize(0) >= 120);
    }
};

ZORVIK_TEST_MAIN(TestWindowSettings)
#include "test_mainwindow_settings.moc"
