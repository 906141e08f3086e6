// The connection bar over the real link: a window connected to the panel
// emulator on a pseudo-terminal.
#include "windowfixture.h"

#include "dbfixture.h"
#include "eventtexts.h"
#include "panelemulator.h"

#include <QCheckBox>
#include <QSignalSpy>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace windowfixture;
using testsupport::BoxCatcher;
using testsupport::waitUntil;

// Each test builds its own window, but all of them share the one emulator in emu. Tests that
// change the offered ports or the emulator's silence put them back before they end, so later tests
// still find and reach the emulator.
class TestConnectionBar : public QObject
{
    Q_OBJECT

private:
    // Builds a six-byte event in the layout onEvent parses: the key's three low bytes, lowest
    // first, then a zero byte, the code and the state. For example, event(0x12AB34, 3, 0x12) gives
    // 34 ab 12 00 03 12. The "5 bytes" and "7 bytes" rows of pollResults are this frame cut short
    // or made longer.
    QByteArray event(uint key, uchar code, uchar state)
    {
        QByteArray data;
        data.append(char(key & 0xFF)).append(char((key >> 8) & 0xFF)).append(char((key >> 16) & 0xFF));
        data.append(char(0)).append(char(code)).append(char(state));
        return data;
    }
    // Polls for up to 3000 ms until all four toggle buttons agree with the lock and device parts
    // of state and the link thread is still running. It returns false on timeout.
    bool showsState(QZorvikWindow& window, uchar state)
    {
        // The buttons follow the state byte; wait for it to be polled.
        const int lock = PanelState::lockState(state);
        const int device = PanelState::deviceState(state);
        // Checking isRunning as well means a link that stopped while the buttons happened to match
        // still counts as a failure.
        return waitUntil([&] {
            return child<QToolButton>(&window, "tbLockOpen")->isChecked() == (lock == LockOpening)
                && child<QToolButton>(&window, "tbLockUnblock")->isChecked() == (lock == LockUnblocked)
                && child<QToolButton>(&window, "tbDeviceOpen")->isChecked() == (device == DevicePulse)
                && child<QToolButton>(&window, "tbDeviceUnblock")->isChecked() == (device == DeviceOn)
                && window.linkThread()->isRunning();
        }, 3000);
    }
    // Connects through the UI as a user would: it picks the emulator's port in the list, then
    // presses the connect button. It reports failure if the port is not listed.
    bool connectWindow(QZorvikWindow& window, PanelEmulator& emu)
    {
        if (!selectPort(&window, emu.devicePath()))
            return false;
        child<QPushButton>(&window, "pbConnectPort")->click();
        // This is read right after the click, so the link thread must already be running when
        // click() returns.
        return window.linkThread()->isRunning();
    }

private slots:
    // Without an open emulator every link test would fail, so the suite stops here. The port list
    // is limited to the emulator's device so the window's default choice is that device.
    void initTestCase()
    {
        QVERIFY(emu.isOpen());
        offerPorts({emu.devicePath()});
    }

    // Each click sends one control frame, and the button does not move until
    // the panel's next state byte says so.
    void controlFrames_data()
    {
        // state is the byte the emulator reports before the click. frame is the exact bytes the
        // emulator must receive.
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("open waiting lock") << 0x11 << "tbLockOpen" << QByteArray::fromHex("0010000200a9");
        QTest::newRow("unblock waiting lock") << 0x11 << "tbLockUnblock" << QByteArray::fromHex("001000040003");
        QTest::newRow("pulse device off") << 0x11 << "tbDeviceOpen" << QByteArray::fromHex("001000820086");
        QTest::newRow("switch device on") << 0x11 << "tbDeviceUnblock" << QByteArray::fromHex("00100084002c");
        QTest::newRow("close opening lock") << 0x42 << "tbLockOpen" << QByteArray::fromHex("0010000100fc");
        QTest::newRow("unblock opening lock") << 0x42 << "tbLockUnblock" << QByteArray::fromHex("001000040003");
        QTest::newRow("pulse device on") << 0x42 << "tbDeviceOpen" << QByteArray::fromHex("001000820086");
        QTest::newRow("switch device off") << 0x42 << "tbDeviceUnblock" << QByteArray::fromHex("0010008100d3");
        QTest::newRow("open unblocked lock") << 0x24 << "tbLockOpen" << QByteArray::fromHex("0010000200a9");
        QTest::newRow("end unblocking") << 0x24 << "tbLockUnblock" << QByteArray::fromHex("0010000100fc");
        QTest::newRow("switch pulsing device off") << 0x24 << "tbDeviceOpen" << QByteArray::fromHex("0010008100d3");
        QTest::newRow("switch pulsing device on") << 0x24 << "tbDeviceUnblock" << QByteArray::fromHex("00100084002c");
    }
    void controlFrames()
    {
        // Each row runs with a new window against the same emulator. The emulator's state and
        // event log are reset before connecting, so the first polled byte is this row's state.
        QFETCH(int, state);
        QFETCH(QString, button);
        QFETCH(QByteArray, frame);

        QZorvikWindow window;
        emu.setState(uchar(state));
        emu.clearEvents();
        QVERIFY(connectWindow(window, emu));
        QVERIFY(showsState(window, uchar(state)));

        auto* tb = child<QToolButton>(&window, button.toLatin1().constData());
        // The button's checked state is captured after the state byte has been shown. It must not
        // change on click or after the frame is sent, because only a later state byte may move it.
        const bool before = tb->isChecked();
        // The number of control requests seen so far, so the wait below is for exactly one more
        // request, whatever earlier rows left in the log.
        const int sent = emu.requests(CmdControl).size();
        tb->click();
        QCOMPARE(tb->isChecked(), before);
        QVERIFY(emu.waitForCommand(CmdControl, sent + 1, 3000));
        // Only the newest control request is compared, which is the one this click caused.
        QCOMPARE(emu.requests(CmdControl).last().bytes, frame);
        QCOMPARE(tb->isChecked(), before);
    }

    // The command comes back as a control event and the new state.
    void controlRoundTrip()
    {
        // Starting from 0x11, a press of tbDeviceOpen must lead the emulator to report 0x21. The
        // window then shows the device as pulsing.
        QZorvikWindow window;
        emu.setState(0x11);
        emu.clearEvents();
        QSignalSpy cards(&window, &QZorvikWindow::sendCard);
        QVERIFY(connectWindow(window, emu));
        QVERIFY(showsState(window, 0x11));
        child<QToolButton>(&window, "tbDeviceOpen")->click();
        QVERIFY(showsState(window, 0x21));
        auto* events = child<QTreeWidget>(&window, "treeEvents");
        // The control event arrives through the same poll as the state, so the row is awaited
        // instead of expected at once.
        QVERIFY(waitUntil([&] { return events->topLevelItemCount() >= 1; }, 3000));
        QTreeWidgetItem* row = events->topLevelItem(events->topLevelItemCount() - 1);
        // A control event carries no card, so the key column stays empty and no sendCard is
        // emitted.
        QCOMPARE(row->text(1), QString());
        QCOMPARE(row->text(2), QString("Управление с компьютера; устройство: доп. устройство; установленный режим: импульс"));
        QCOMPARE(cards.count(), 0);
        QCOMPARE(child<QLabel>(&window, "lDevice")->text(), QString("Импульс"));
        QCOMPARE(child<QToolButton>(&window, "tbDeviceOpen")->text(), QString("Выключить"));
    }

    void pollResults_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QStringList>("row");        // empty: no row
        QTest::addColumn<QList<uint>>("cards");
        QTest::addColumn<QString>("lock");
        QTest::addColumn<int>("format");            // the database's key format; 2 with none
        // The expected time text for the QDateTime that pollResults passes to onEvent.
        const QString stamp = "2024.03.05 07:08:09.045";
        // Input that is not one state byte or a full six-byte event adds no row and leaves the
        // lock label at "?". A single byte only updates the state.
        QTest::newRow("empty") << QByteArray() << QStringList() << QList<uint>() << "?" << 2;
        QTest::newRow("state only") << QByteArray(1, char(0x21)) << QStringList() << QList<uint>() << "Ожидание" << 2;
        QTest::newRow("2 bytes") << QByteArray::fromHex("2121") << QStringList() << QList<uint>() << "?" << 2;
        QTest::newRow("5 bytes") << QByteArray::fromHex("34ab120003") << QStringList() << QList<uint>() << "?" << 2;
        QTest::newRow("7 bytes") << QByteArray::fromHex("34ab12000321ff") << QStringList() << QList<uint>() << "?" << 2;
        // The key 0x12AB34 is shown in decimal as 1223476 under format 2. Under format 1 it is
        // shown as the high byte and the low 16 bits, 0x12 = 18 and 0xAB34 = 43828, which gives
        // "018,43828".
        QTest::newRow("key, code format") << event(0x12AB34, 3, 0x12)
                                          << QStringList{stamp, "1223476", ""} << QList<uint>{0x12AB34} << "Открывание" << 2;
        QTest::newRow("key, em-marin format") << event(0x12AB34, 3, 0x12)
                                              << QStringList{stamp, "018,43828", ""} << QList<uint>{0x12AB34}
                                              << "Открывание" << 1;
        // A zero key still makes a row, but with an empty key cell and no card sent.
        QTest::newRow("key 0") << event(0, 3, 0x14) << QStringList{stamp, "", ""} << QList<uint>() << "Разблокировка" << 2;
        QTest::newRow("control event keeps no key") << event(0x000082, 38, 0x21)
                                                   << QStringList{stamp, "", "Управление с компьютера; устройство: доп. устройство; установленный режим: импульс"}
                                                   << QList<uint>() << "Ожидание" << 2;
        QTest::newRow("phone control") << event(0x000002, 39, 0x11) << QStringList{stamp, "", ""}
                                       << QList<uint>() << "Ожидание" << 2;
    }
    void pollResults()
    {
        QFETCH(QByteArray, data);
        QFETCH(QStringList, row);
        QFETCH(QList<uint>, cards);
        QFETCH(QString, lock);
        QFETCH(int, format);

        // With format 2 no database is opened, since 2 is what the window uses with none open.
        // Other formats need a fresh database whose system row is rewritten before openDB reads
        // it.
        testsupport::DbFixture files;
        QZorvikWindow window;
        if (format != 2) {
            const QString path = files.newDatabase();
            {
                // The connection is scoped so it is closed before the window opens the same file.
                testsupport::DbConnection c(path);
                QCOMPARE(c.exec(QString("UPDATE system SET card_format_default = %1").arg(format)), QString());
            }
            QVERIFY(window.openDB(path));
        }
        QSignalSpy sent(&window, &QZorvikWindow::sendCard);
        // onEvent is called by name with a fixed timestamp, so no link is needed. The call runs at
        // once because the window lives in this thread.
        QVERIFY(QMetaObject::invokeMethod(&window, "onEvent", Q_ARG(QByteArray, data),
                                          Q_ARG(QDateTime, QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9, 45)))));
        auto* events = child<QTreeWidget>(&window, "treeEvents");
        if (row.isEmpty()) {
            QCOMPARE(events->topLevelItemCount(), 0);
        } else {
            QCOMPARE(events->topLevelItemCount(), 1);
            QStringList shown = rowTexts(events->topLevelItem(0));
            // When the row leaves the event text empty, any text from the window is accepted, but
            // it must not be empty.
            if (row[2].isEmpty())
                row[2] = shown[2];          // event texts are the text table's business
            QCOMPARE(shown, row);
            QVERIFY(!shown[2].isEmpty());
        }
        QList<uint> got;
        // Each sendCard emission carries the card number as its first argument. The list of
        // numbers must equal cards in order, and be empty when no card is expected.
        for (const QList<QVariant>& args : sent)
            got.append(args.at(0).toUInt());
        QCOMPARE(got, cards);
        QCOMPARE(child<QLabel>(&window, "lLock")->text(), lock);
    }

    void panelState_data()
    {
        QTest::addColumn<int>("state");
        // In the rows below the low bits of state pick the lock (1 waiting, 2 opening, 4
        // unblocked) and the bits above pick the device (1 off, 2 pulse, 4 on). Any other value
        // shows "?".
        QTest::addColumn<QStringList>("shown");   // texts of tbLockOpen, tbLockUnblock, lLock, tbDeviceOpen, tbDeviceUnblock, lDevice
        QTest::addColumn<QList<bool>>("checked"); // tbLockOpen, tbLockUnblock, tbDeviceOpen, tbDeviceUnblock
        QTest::newRow("opening, on") << 0x42
            << QStringList{"Закрыть", "Разблокировать", "Открывание", "Импульс", "Выключить", "Включено"}
            << QList<bool>{true, false, false, true};
        QTest::newRow("unknown") << 0x00
            << QStringList{"Открыть", "Разблокировать", "?", "Импульс", "Включить", "?"}
            << QList<bool>{false, false, false, false};
        QTest::newRow("waiting, off") << 0x11
            << QStringList{"Открыть", "Разблокировать", "Ожидание", "Импульс", "Включить", "Выключено"}
            << QList<bool>{false, false, false, false};
        QTest::newRow("unblocked, pulse") << 0x24
            << QStringList{"Открыть", "Закрыть", "Разблокировка", "Выключить", "Включить", "Импульс"}
            << QList<bool>{false, true, true, false};
        QTest::newRow("unblocked, off") << 0x14
            << QStringList{"Открыть", "Закрыть", "Разблокировка", "Импульс", "Включить", "Выключено"}
            << QList<bool>{false, true, false, false};
        // 0x89 minus bits 3 and 7 is 0x01: the lock is waiting and the device part is 0, which is
        // unknown.
        QTest::newRow("bits 3 and 7 ignored") << 0x89
            << QStringList{"Открыть", "Разблокировать", "Ожидание", "Импульс", "Включить", "?"}
            << QList<bool>{false, false, false, false};
        QTest::newRow("unknown lock value") << 0x17
            << QStringList{"Открыть", "Разблокировать", "?", "Импульс", "Включить", "Выключено"}
            << QList<bool>{false, false, false, false};
    }
    void panelState()
    {
        QFETCH(int, state);
        QFETCH(QStringList, shown);
        QFETCH(QList<bool>, checked);
        // The result is not checked, because a missing slot shows up as wrong texts below.
        QZorvikWindow window;
        // Start from the opposite so every field has to change.
        QMetaObject::invokeMethod(&window, "onEvent", Q_ARG(QByteArray, QByteArray(1, char(0x42))), Q_ARG(QDateTime, QDateTime::currentDateTime()));
        QMetaObject::invokeMethod(&window, "onEvent", Q_ARG(QByteArray, QByteArray(1, char(state))), Q_ARG(QDateTime, QDateTime::currentDateTime()));
        const QStringList texts{child<QToolButton>(&window, "tbLockOpen")->text(),
                                child<QToolButton>(&window, "tbLockUnblock")->text(),
                                child<QLabel>(&window, "lLock")->text(),
                                child<QToolButton>(&window, "tbDeviceOpen")->text(),
                                child<QToolButton>(&window, "tbDeviceUnblock")->text(),
                                child<QLabel>(&window, "lDevice")->text()};
        QCOMPARE(texts, shown);
        const QList<bool> states{child<QToolButton>(&window, "tbLockOpen")->isChecked(),
                                 child<QToolButton>(&window, "tbLockUnblock")->isChecked(),
                                 child<QToolButton>(&window, "tbDeviceOpen")->isChecked(),
                                 child<QToolButton>(&window, "tbDeviceUnblock")->isChecked()};
        QCOMPARE(states, checked);
    }

    // New rows go to the top or the bottom; the order action re-sorts what is there.
    void eventOrder()
    {
        QZorvikWindow window;
        auto* events = child<QTreeWidget>(&window, "treeEvents");
        auto* atTop = child<QCheckBox>(&window, "cbOrderEvents");
        QAction* order = action(&window, "actionOrderEvents");
        const QDateTime base(QDate(2024, 1, 1), QTime(12, 0));
        // Adds a key event at base plus second seconds. Column 1 then shows the key in decimal,
        // which for keys 1 to 3 is just the number.
        auto add = [&](int second, uint key) {
            QMetaObject::invokeMethod(&window, "onEvent", Q_ARG(QByteArray, event(key, 3, 0x11)),
                                      Q_ARG(QDateTime, base.addSecs(second)));
        };
        auto keys = [&] {
            QStringList texts;
            for (int i = 0; i < events->topLevelItemCount(); ++i)
                texts.append(events->topLevelItem(i)->text(1));
            return texts;
        };
        // With new rows at the bottom the list reads oldest first.
        add(1, 1);
        add(2, 2);
        QCOMPARE(keys(), (QStringList{"1", "2"}));
        atTop->setChecked(true);
        QVERIFY(order->isChecked());        // mirrored, without a re-sort
        QCOMPARE(keys(), (QStringList{"1", "2"}));
        // Once the box is checked, new rows go to the top, so the existing order stays and 3 goes
        // first.
        add(3, 3);
        QCOMPARE(keys(), (QStringList{"3", "1", "2"}));
        order->trigger();                   // unchecks: oldest first
        QVERIFY(!atTop->isChecked());
        QCOMPARE(keys(), (QStringList{"1", "2", "3"}));
        order->trigger();                   // checks: newest first
        QCOMPARE(keys(), (QStringList{"3", "2", "1"}));
        // Clearing removes all rows whatever the order.
        action(&window, "actionClearEvents")->trigger();
        QCOMPARE(events->topLevelItemCount(), 0);
    }

    // Yellow, green, red on silence, green again, white after a disconnect while red.
    void lamp()
    {
        // The emulator must answer from the start. A silent emulator left by an earlier failure
        // would keep the lamp from turning green.
        emu.setState(0x11);
        emu.setSilent(false);
        QZorvikWindow window;
        // Before any connect the lamp is white and the status label is disabled.
        QVERIFY(lampIs(&window, ":/images/circle_white"));
        QVERIFY(!child<QLabel>(&window, "labelStatus")->isEnabled());
        QVERIFY(connectWindow(window, emu));
        auto* status = child<QLabel>(&window, "labelStatus");
        // Right after connecting, before any reply, the lamp is yellow. The first complete poll
        // turns it green.
        QVERIFY(lampIs(&window, ":/images/circle_yellow"));
        QCOMPARE(status->toolTip(), QString("Установка связи с панелью"));
        QVERIFY(status->isEnabled());
        QVERIFY(waitUntil([&] { return lampIs(&window, ":/images/circle_green"); }, 3000));
        QCOMPARE(status->toolTip(), QString("Связь с панелью установлена"));

        emu.setSilent(true);
        // The 8000 ms limit allows for the window's read timeout. The tooltip reports how many
        // bytes of the six-byte reply arrived.
        QVERIFY(waitUntil([&] { return lampIs(&window, ":/images/circle_red"); }, 8000));
        QCOMPARE(status->toolTip(), QString("Таймаут ожидания данных. Получено 0 байт из 6."));
        emu.setSilent(false);
        QVERIFY(waitUntil([&] { return lampIs(&window, ":/images/circle_green"); }, 5000));

        emu.setSilent(true);
        QVERIFY(waitUntil([&] { return lampIs(&window, ":/images/circle_red"); }, 8000));
        // Pressing the connect button while linked disconnects. The thread must have stopped
        // before click() returns.
        child<QPushButton>(&window, "pbConnectPort")->click();
        QVERIFY(!window.linkThread()->isRunning());
        QVERIFY(lampIs(&window, ":/images/circle_white"));
        QCOMPARE(status->toolTip(), QString());
        // After the stop, any results the link still delivers must not change the lamp back from
        // white.
        QTest::qWait(100);                  // late results of the stopped link change nothing
        QVERIFY(lampIs(&window, ":/images/circle_white"));
        // Restores replies for the tests that follow.
        emu.setSilent(false);
    }

    void connectWithoutPort()
    {
        QZorvikWindow window;
        // With no port in the list the click only warns. The button springs back unchecked and no
        // thread starts.
        child<QComboBox>(&window, "cbListPort")->clear();
        BoxCatcher boxes;
        auto* button = child<QPushButton>(&window, "pbConnectPort");
        button->click();
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(boxes.last().icon, QMessageBox::Warning);
        QCOMPARE(boxes.last().title, QString("Предупреждение"));
        QCOMPARE(boxes.last().text, QString("Необходимо выбрать последовательный порт (COM порт)."));
        QVERIFY(!button->isChecked());
        QCOMPARE(button->text(), QString("Подключить"));
        QVERIFY(!window.linkThread()->isRunning());
    }

    void connectToMissingDevice()
    {
        // A path offered in the list but with no device behind it, so opening it fails inside the
        // link's open call.
        const QString missing = "/dev/zorvik-no-such-port";
        offerPorts({emu.devicePath(), missing});
        QZorvikWindow window;
        QVERIFY(selectPort(&window, missing));
        BoxCatcher boxes;
        auto* button = child<QPushButton>(&window, "pbConnectPort");
        button->click();
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(boxes.last().icon, QMessageBox::Warning);
        QCOMPARE(boxes.last().title, QString("Ошибка"));
        // The message names the port on its first line and adds the system's reason after "\r\n".
        // The size check requires that reason to be non-empty.
        QVERIFY2(boxes.last().text.startsWith("Ошибка: " + missing + "\r\n"), qPrintable(boxes.last().text));
        QVERIFY(boxes.last().text.size() > QString("Ошибка: " + missing + "\r\n").size());
        QVERIFY(!button->isChecked());
        QCOMPARE(button->text(), QString("Подключить"));
        // After the failure the UI is back in its disconnected state: the port list is usable and
        // the lamp is white.
        QVERIFY(child<QComboBox>(&window, "cbListPort")->isEnabled());
        QVERIFY(lampIs(&window, ":/images/circle_white"));
        // Removes the missing path so later tests are offered only the emulator.
        offerPorts({emu.devicePath()});
    }

    // A port the user may not open: the box keeps the system's reason and adds a
    // line naming the port's group only where joining it would help.
    void deniedPort_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<uint>("mode");
        QTest::addColumn<bool>("hinted");
        // mode is applied to the device under a group the user does not belong to. The hint
        // appears only when that group could read and write (0660). A group with read only (0640)
        // would not help. When the device keeps the user's own group, no hint is given either.
        QTest::newRow("a group the user is not in") << int(testsupport::DeniedDevice::ForeignGroup) << 0660u << true;
        QTest::newRow("a group that may only read") << int(testsupport::DeniedDevice::ForeignGroup) << 0640u << false;
        QTest::newRow("the user's own group") << int(testsupport::DeniedDevice::OwnGroup) << 0u << false;
    }
    void deniedPort()
    {
        QFETCH(int, kind);
        QFETCH(uint, mode);
        QFETCH(bool, hinted);
        QZorvikWindow window;
        QVERIFY(selectPort(&window, emu.devicePath()));
        BoxCatcher boxes;
        {
            // The device stays denied only for this scope. When it ends, its access is restored,
            // which the connect further down relies on.
            testsupport::DeniedDevice denied(emu.devicePath(), testsupport::DeniedDevice::Kind(kind), mode);
            // The denial needs rights this run may lack. The test is skipped with the reason
            // instead of failed.
            if (!denied.isActive())
                QSKIP(qPrintable(denied.failure()));
            child<QPushButton>(&window, "pbConnectPort")->click();
            QCOMPARE(boxes.count(), 1);
            QString expected = "Ошибка: " + emu.devicePath() + "\r\nPermission denied";
            if (hinted)
                expected += "\r\nНет прав на порт: добавьте пользователя в группу '" + denied.group()
                    + "' и войдите в систему заново.";
            QCOMPARE(boxes.last().text, expected);
        }
        QVERIFY(!window.linkThread()->isRunning());
        // After restoration the same window connects normally, and pressing the button again
        // disconnects it.
        QVERIFY(connectWindow(window, emu)); // nothing of the refusal stays behind
        child<QPushButton>(&window, "pbConnectPort")->click();
        QVERIFY(waitUntil([&] { return !window.linkThread()->isRunning(); }));
    }

    // The toolkit calls a port that another program holds exclusively a
    // permission error too; no group would help there.
    void portHeldExclusively()
    {
        // Root opens a device even when it is held exclusively, so the refusal this test needs
        // never happens.
        if (::geteuid() == 0)
            QSKIP("root opens a tty that another program holds exclusively");
        // This descriptor holds the emulator's device exclusively with TIOCEXCL while the window
        // tries to open it.
        const int other = ::open(QFile::encodeName(emu.devicePath()).constData(), O_RDWR | O_NOCTTY);
        QVERIFY(other >= 0);
        QCOMPARE(::ioctl(other, TIOCEXCL), 0);
        QZorvikWindow window;
        QVERIFY(selectPort(&window, emu.devicePath()));
        BoxCatcher boxes;
        // The exclusive hold is dropped and the descriptor closed before the checks, so a failed
        // check cannot leave the device locked for later tests.
        child<QPushButton>(&window, "pbConnectPort")->click();
        ::ioctl(other, TIOCNXCL);
        ::close(other);
        QCOMPARE(boxes.count(), 1);
        QVERIFY2(!boxes.last().text.contains("Нет прав"), qPrintable(boxes.last().text));
        // Only the port line and the system's reason appear, with no group hint line.
        QCOMPARE(boxes.last().text.count("\r\n"), 1);
    }

    // Entries sorted by name with the location as data; the chosen one is kept
    // while it exists, otherwise the first is chosen.
    void portRefresh()
    {
        // These are offered out of order to show the list sorts by the file name (pty1, pty2,
        // pty3). Each entry keeps its full path as item data. The paths need not exist.
        offerPorts({"/tmp/zorvik-b/pty2", "/tmp/zorvik-a/pty1", "/tmp/zorvik-c/pty3"});
        QZorvikWindow window;
        auto* list = child<QComboBox>(&window, "cbListPort");
        const int pty1 = list->findText("pty1");
        QVERIFY(pty1 >= 0);
        QCOMPARE(list->itemData(pty1).toString(), QString("/tmp/zorvik-a/pty1"));
        QCOMPARE(list->findText("pty2"), pty1 + 1);
        QCOMPARE(list->findText("pty3"), pty1 + 2);
        QCOMPARE(list->currentIndex(), 0);

        // pty2 is chosen, then the list is rebuilt without pty1. pty2 is still offered, so it
        // stays chosen even though its index has changed.
        list->setCurrentIndex(pty1 + 1);
        offerPorts({"/tmp/zorvik-c/pty3", "/tmp/zorvik-b/pty2"});
        action(&window, "actionRefreshListPort")->trigger();
        QCOMPARE(list->currentText(), QString("pty2"));

        // Once the chosen port is gone, the first entry becomes current.
        offerPorts({"/tmp/zorvik-c/pty3"});
        action(&window, "actionRefreshListPort")->trigger();
        QCOMPARE(list->currentIndex(), 0);
        QVERIFY(list->findText("pty2") < 0);
        offerPorts({emu.devicePath()});
    }

private:
    PanelEmulator emu;
};

ZORVIK_TEST_MAIN(TestConnectionBar)
#include "test_mainwindow_connectionbar.moc"
