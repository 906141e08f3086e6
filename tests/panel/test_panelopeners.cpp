// The main window's panel menu opens these dialogs: panel information with a
// link, panel settings with a database (and writing only with a link).

#include "panelfixture.h"

#include "dbfixture.h"
#include "mainwindowfixture.h"
#include "qexport.h"
#include "qimport.h"
#include "qpanelsettings.h"
#include "qpanelversion.h"
#include "qzorvikwindow.h"

#include <QAction>
#include <QLabel>
#include <QSpinBox>

using namespace panelfixture;
using testsupport::DialogCatcher;

// Holds one panel emulator that every test function shares. Each test builds its own window and
// connects it to the emulator or disconnects it as it needs.
class TestPanelOpeners : public QObject
{
    Q_OBJECT

    PanelEmulator emu;

    // Connects the window to the emulator's device path through the shared test helper. Returns
    // whether the connection succeeded, so callers wrap it in QVERIFY.
    bool connectWindow(QZorvikWindow& window) { return testsupport::connectWindow(window, emu.devicePath()); }

private slots:
    void initTestCase()
    {
        QVERIFY(emu.isOpen());
        // Runs before any test function, so every window created later finds the emulator's device
        // path in ZORVIK_EXTRA_PORTS.
        qputenv("ZORVIK_EXTRA_PORTS", emu.devicePath().toLocal8Bit());
    }

    void panelInfo()
    {
        QZorvikWindow window;
        window.show();
        QAction* action = child<QAction>(&window, "actionPanelInfo");
        // The panel information action stays disabled until a link is connected, and becomes
        // disabled again after disconnecting (checked at the end).
        QVERIFY(!action->isEnabled());
        QVERIFY(connectWindow(window));
        QVERIFY(action->isEnabled());

        DialogCatcher dialogs;
        QStringList seen;
        // The handler must be registered before the trigger, because the trigger only returns once
        // the dialog has closed. It waits up to 3000 ms for lVer to leave its "?" placeholder,
        // then records the type, the version, and "1" or "0" for whether the window is the parent.
        dialogs.onNext<QPanelVersion>([&](QPanelVersion* dialog) {
            waitUntil([&] { return child<QLabel>(dialog, "lVer")->text() != "?"; }, 3000);
            seen << child<QLabel>(dialog, "lType")->text() << child<QLabel>(dialog, "lVer")->text();
            seen << QString::number(dialog->parentWidget() == &window);
            button(dialog, "tbClose")->click();
        });
        action->trigger(); // returns once the dialog has closed
        QCOMPARE(dialogs.handled(), 1);
        // The "1" is QString::number(true): the dialog was parented to the window.
        QCOMPARE(seen, QStringList({"ZORVIK", "2.7", "1"}));

        testsupport::disconnectWindow(window);
        QVERIFY(!action->isEnabled());
    }

    void panelSettings()
    {
        testsupport::DbFixture files;
        const QString path = files.newDatabase();
        QZorvikWindow window;
        window.show();
        QAction* action = child<QAction>(&window, "actionPanelSettings");
        // Panel settings need only an open database, not a link.
        QVERIFY(!action->isEnabled());
        QVERIFY(window.openDB(path));
        QVERIFY(action->isEnabled());

        // Without a link: the database only.
        DialogCatcher dialogs;
        // Starts true, so the later QVERIFY(!writable) passes only if the handler really ran and
        // found pbSaveWrite disabled.
        bool writable = true;
        dialogs.onNext<QPanelSettings>([&](QPanelSettings* dialog) {
            writable = button(dialog, "pbSaveWrite")->isEnabled();
            // Saves 5 to the database only. The second round reads it back as proof that the
            // dialog loaded the window's database.
            child<QSpinBox>(dialog, "sb_open_time_lock")->setValue(5);
            button(dialog, "pbSave")->click();
        });
        action->trigger();
        QCOMPARE(dialogs.handled(), 1);
        QVERIFY(!writable);

        // With a link: the window's database and link both reach the dialog.
        QVERIFY(connectWindow(window));
        dialogs.onNext<QPanelSettings>([&](QPanelSettings* dialog) {
            writable = button(dialog, "pbSaveWrite")->isEnabled();
            QCOMPARE(child<QSpinBox>(dialog, "sb_open_time_lock")->value(), 5);
            child<QSpinBox>(dialog, "sb_open_time_lock")->setValue(7);
            button(dialog, "pbSaveWrite")->click();
        });
        action->trigger();
        QCOMPARE(dialogs.handled(), 2);
        QVERIFY(writable);
        // Byte 6 of the record the emulator received must carry the 7 typed in the dialog. A
        // second connection to the file then confirms that the database got the same value.
        QCOMPARE(int(emu.settings().at(6)), 7);
        testsupport::DbConnection check(path);
        QCOMPARE(check.scalar("SELECT open_time_lock FROM system WHERE id = 1").toInt(), 7);
        testsupport::disconnectWindow(window);
    }

    // Export and import need the link: without it a box titled with the
    // action's text says so and nothing opens; with it the dialog opens on
    // the window.
    void exchange_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addRow("export") << "actionExport";
        QTest::addRow("import") << "actionImport";
    }
    void exchange()
    {
        QFETCH(QString, name);
        testsupport::DbFixture files;
        const QString path = files.newDatabase();
        QZorvikWindow window;
        window.show();
        // The action's object name comes from the data row, so one body covers both export and
        // import.
        QAction* action = child<QAction>(&window, qPrintable(name));
        QVERIFY(!action->isEnabled());
        QVERIFY(window.openDB(path));
        QVERIFY(action->isEnabled());

        // Created before the first trigger, so it counts message boxes across both halves. The
        // count must still be 1 at the end, which proves the linked trigger shows no box.
        testsupport::BoxCatcher boxes;
        {
            // Scoped so this catcher is gone before the linked half. Its handler rejects any
            // dialog that wrongly opens, so the trigger cannot block. handled() == 0 then proves
            // that nothing opened.
            DialogCatcher dialogs; // any dialog that opens is closed again
            dialogs.onNext<QDialog>([](QDialog* dialog) { dialog->reject(); });
            action->trigger();
            QCOMPARE(dialogs.handled(), 0);
        }
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(boxes.last().icon, QMessageBox::Critical);
        QCOMPARE(boxes.last().title, action->text());
        QCOMPARE(boxes.last().text, QString::fromUtf8("Требуется подключение к панели."));

        QVERIFY(connectWindow(window));
        DialogCatcher dialogs;
        bool opened = false;
        // True only if the dialog is parented to the window and is a QExport for actionExport or a
        // QImport for the other row.
        dialogs.onNext<QDialog>([&](QDialog* dialog) {
            opened = dialog->parentWidget() == &window
                     && (name == "actionExport" ? qobject_cast<QExport*>(dialog) != nullptr
                                                : qobject_cast<QImport*>(dialog) != nullptr);
            button(dialog, "pbClose")->click();
        });
        action->trigger();
        QCOMPARE(dialogs.handled(), 1);
        QVERIFY(opened);
        QCOMPARE(boxes.count(), 1);
        testsupport::disconnectWindow(window);
    }
};

ZORVIK_TEST_MAIN(TestPanelOpeners)
#include "test_panelopeners.moc"
