// The main window: its actions and menus, which of them are available in
// which state, and the close sequence with the link running.
#include "windowfixture.h"

#include "dbfixture.h"
#include "panelemulator.h"

#include <QHeaderView>
#include <QMenu>
#include <QTabBar>
#include <QTabWidget>
#include <QMenuBar>
#include <QSet>

using namespace windowfixture;
using testsupport::waitUntil;

namespace {

// One expected action. A null toolTip means the tooltip must equal the text.
struct ActionRow {
    const char* name;
    const char* text;
    const char* toolTip;   // null: the text
    bool checkable;
};

// There are 36 rows, matching the count of "action…" children that actions() checks.
const ActionRow actionRows[] = {
    {"actionNewDB", "Создать БД", nullptr, false},
    {"actionOpenDB", "Открыть БД", nullptr, false},
    {"actionCloseDB", "Закрыть БД", nullptr, false},
    {"actionExit", "Выход", nullptr, false},
    {"actionPanelInfo", "Информация о панели", nullptr, false},
    {"actionInfoDB", "Информация о БД", nullptr, false},
    {"actionFirmwareDownload", "Чтение", nullptr, false},
    {"actionFirmwareUpload", "Запись", nullptr, false},
    {"actionShowFind", "Поиск", nullptr, true},
    {"actionRefreshDB", "Обновить", nullptr, false},
    {"actionSearch", "Найти", nullptr, false},
    {"actionAddSubscriber", "Добавить абонента", nullptr, false},
    {"actionAddCard", "Добавить ключ", "Добавить ключ", false},
    {"actionEdit", "Редактировать", nullptr, false},
    {"actionDel", "Удалить", nullptr, false},
    {"actionAdd", "Добавить", nullptr, false},
    {"actionGotoOpenRec", "Открыть", nullptr, false},
    {"actionFit", "По ширине данных", nullptr, false},
    {"actionAllColumns", "Все столбцы", nullptr, false},
    {"actionAlign", "Выравнивание данных", nullptr, false},
    {"actionRecentFiles", "Недавние файлы", nullptr, false},
    {"actionClearRecentFiles", "Очистить меню", nullptr, false},
    {"actionPanelSettings", "Настройки панели", nullptr, false},
    {"actionSettingsDB", "Настройка БД", nullptr, false},
    {"actionImport", "Импорт данных из панели", nullptr, false},
    {"actionExport", "Экспорт данных в панель", nullptr, false},
    {"actionOrderEvents", "Добавлять события в начало", nullptr, true},
    {"actionClearEvents", "Очистить", nullptr, false},
    {"actionSaveEvents", "Сохранить", nullptr, false},
    {"actionRefreshListPort", "Обновить", "Обновить список портов", false},
    {"actionGeneration", "Генерация БД", nullptr, false},
    {"actionClearDB", "Очистить БД", nullptr, false},
    {"actionImportDB", "Импорт данных в БД", nullptr, false},
    {"actionExportDB", "Экспорт данных из БД", nullptr, false},
    {"actionExpandAll", "Развернуть все", nullptr, false},
    {"actionCollapseAll", "Свернуть все", nullptr, false},
};

// Available only with a database (the submenu menuImportExport too).
const QSet<QString> databaseOnly{
    "actionCloseDB", "actionInfoDB", "actionRefreshDB", "actionAdd", "actionAddCard", "actionAddSubscriber",
    "actionEdit", "actionDel", "actionSearch", "actionGotoOpenRec", "actionPanelSettings", "actionGeneration",
    "actionClearDB", "actionImportDB", "actionExportDB", "actionSettingsDB", "actionImport", "actionExport",
    "menuImportExport", "actionExpandAll", "actionCollapseAll"};
// With a database, these also wait for a selection or stay hidden (and so disabled).
const QSet<QString> selectionGoverned{"actionEdit", "actionDel", "actionGotoOpenRec", "actionGeneration",
                                      "actionClearDB"};
// Available only while the link runs.
const QSet<QString> linkOnly{
    "actionPanelInfo", "actionFirmwareDownload", "actionFirmwareUpload", "menuFirmware",
    "labelStatus", "lLock", "lLock_2", "tbLockOpen", "tbLockUnblock",
    "lDevice", "lDevice_2", "tbDeviceOpen", "tbDeviceUnblock"};
// Available only while it does not.
const QSet<QString> portOnly{"actionRefreshListPort", "cbListPort", "tbRefreshListPort"};

// Lists a menu as object names, with "-" for separators. Hidden actions are dropped, but
// separators are always kept, so two can end up side by side. A submenu entry whose action has no
// name is listed under the submenu's name.
QStringList entries(QMenu* menu)
{
    QStringList texts;
    for (QAction* a : menu->actions()) {
        if (a->isSeparator())
            texts.append("-");
        else if (a->isVisible())
            texts.append(a->menu() && a->objectName().isEmpty() ? a->menu()->objectName() : a->objectName());
    }
    return texts;
}

// A menu counts as enabled only if the menu and the action that shows it in its parent are both
// enabled. An unknown name warns and returns false, so the caller's check fails.
bool isEnabled(QObject* window, const QString& name)
{
    QObject* object = window->findChild<QObject*>(name);
    if (auto* a = qobject_cast<QAction*>(object))
        return a->isEnabled();
    if (auto* menu = qobject_cast<QMenu*>(object))
        return menu->isEnabled() && menu->menuAction()->isEnabled();
    if (auto* widget = qobject_cast<QWidget*>(object))
        return widget->isEnabled();
    qWarning("no child %s", qPrintable(name));
    return false;
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private:
    // Selects the emulator's port and checks the connect button. The result is whether the link
    // thread actually started.
    bool connectWindow(QZorvikWindow& window)
    {
        if (!selectPort(&window, emu.devicePath()))
            return false;
        child<QPushButton>(&window, "pbConnectPort")->setChecked(true);
        return window.linkThread()->isRunning();
    }

private slots:
    // Every test connects through the emulator, so it must be open before any window is built.
    void initTestCase()
    {
        QVERIFY(emu.isOpen());
        offerPorts({emu.devicePath()});
    }

    void actions()
    {
        QZorvikWindow window;
        // The count also catches extra "action…" children that the table does not list.
        QCOMPARE(window.findChildren<QAction*>(QRegularExpression("^action")).size(), 36);
        for (const ActionRow& expected : actionRows) {
            QAction* a = action(&window, expected.name);
            QVERIFY2(a, expected.name);
            QCOMPARE(a->text(), QString(expected.text));
            QCOMPARE(a->toolTip(), QString(expected.toolTip ? expected.toolTip : expected.text));
            QCOMPARE(a->isCheckable(), expected.checkable);
            QVERIFY2(a->shortcut().isEmpty(), expected.name);
            // actionRefreshListPort is the only action expected to carry an icon.
            QCOMPARE(!a->icon().isNull(), QByteArray(expected.name) == "actionRefreshListPort");
            if (expected.checkable)
                QVERIFY(!a->isChecked());
        }
        QCOMPARE(window.windowTitle(), QString("Валмор: Управление панелью ZORVIK"));
    }

    void menus()
    {
        QZorvikWindow window;
        QCOMPARE(entries(child<QMenu>(&window, "menu")),
                 (QStringList{"actionNewDB", "actionOpenDB", "-", "actionInfoDB", "actionSettingsDB", "-", "-",
                              "actionImportDB", "actionExportDB", "-", "actionCloseDB", "-", "actionRecentFiles",
                              "-", "actionExit"}));
        // These two are in the file menu but hidden, so entries skips them.
        QVERIFY(!action(&window, "actionClearDB")->isVisible());
        QVERIFY(!action(&window, "actionGeneration")->isVisible());
        QCOMPARE(entries(child<QMenu>(&window, "menu_2")),
                 (QStringList{"actionPanelInfo", "actionPanelSettings", "menuImportExport", "menuFirmware"}));
        QCOMPARE(entries(child<QMenu>(&window, "menuImportExport")), (QStringList{"actionExport", "-", "actionImport"}));
        QCOMPARE(entries(child<QMenu>(&window, "menuFirmware")),
                 (QStringList{"actionFirmwareDownload", "actionFirmwareUpload"}));
        QCOMPARE(entries(action(&window, "actionAdd")->menu()), (QStringList{"actionAddSubscriber", "actionAddCard"}));
        QCOMPARE(entries(action(&window, "actionAlign")->menu()), (QStringList{"actionFit", "actionAllColumns"}));
        // The tool button and the action share one menu object.
        QCOMPARE(child<QToolButton>(&window, "tbAdd")->menu(), action(&window, "actionAdd")->menu());
        QCOMPARE(entries(action(&window, "actionRecentFiles")->menu()), (QStringList{"-", "actionClearRecentFiles"}));

        // The three context menus, found by what they hold.
        QList<QStringList> popups;
        // Only menus parented directly to the window are taken. Their order is not fixed, so each
        // one is matched by its contents.
        for (QMenu* menu : window.findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly))
            popups.append(entries(menu));
        QVERIFY(popups.contains(QStringList{"actionExpandAll", "actionCollapseAll", "-", "actionRefreshDB", "-",
                                            "actionAdd", "actionEdit", "-", "actionDel", "-", "actionAlign"}));
        QVERIFY(popups.contains(QStringList{"actionGotoOpenRec", "-", "actionAlign"}));
        QVERIFY(popups.contains(QStringList{"actionAlign", "-", "actionClearEvents", "actionSaveEvents", "-",
                                            "actionOrderEvents"}));
    }

    void form()
    {
        QZorvikWindow window;
        auto* tree = child<QTreeWidget>(&window, "treeView");
        // The tree has 14 columns, the last of them the tenth extra field. It starts sorted by
        // column 0 in ascending order.
        QCOMPARE(tree->columnCount(), 14);
        QCOMPARE(tree->headerItem()->text(0), QString("Абонент"));
        QCOMPARE(tree->headerItem()->text(13), QString("Доп. поле 10"));
        QVERIFY(tree->isSortingEnabled());
        QCOMPARE(tree->header()->sortIndicatorSection(), 0);
        QCOMPARE(tree->header()->sortIndicatorOrder(), Qt::AscendingOrder);
        auto* events = child<QTreeWidget>(&window, "treeEvents");
        QCOMPARE(rowTexts(events->headerItem()), (QStringList{"Дата и время", "Ключ", "Событие"}));
        QVERIFY(!events->isSortingEnabled());
        QVERIFY(events->wordWrap());
        QCOMPARE(events->header()->defaultSectionSize(), 120);
        auto* types = child<QComboBox>(&window, "cboxTypeFind");
        QCOMPARE(types->count(), 4);
        QCOMPARE(types->itemText(0), QString("Содержит "));
        QCOMPARE(child<QTabWidget>(&window, "tabWidget")->currentIndex(), 0);
        QCOMPARE(child<QPushButton>(&window, "pbConnectPort")->text(), QString("Подключить"));

    }

    // The focus chain walks the bar, then the tabs (Tab skips what is disabled).
    void focusOrder()
    {
        QZorvikWindow window;
        // Widgets not listed here may sit between these in the chain. Only the relative order of
        // the listed ones is checked.
        const QStringList order{"cbListPort", "pbConnectPort", "tabWidget", "pbRefresh", "tbAdd", "tbEdit", "tbDel",
                                "tbShowFind", "treeView", "cbOrderEvents", "pbClearEvents", "pbSaveEvents",
                                "treeEvents"};
        QStringList seen;
        QWidget* w = child<QWidget>(&window, "cbListPort");
        // The focus chain is circular, so the walk stops after 200 steps or once every name has
        // been seen.
        for (int i = 0; i < 200 && seen.size() < order.size(); ++i, w = w->nextInFocusChain()) {
            // The tab widget hands its focus to its tab bar.
            const QString name = qobject_cast<QTabBar*>(w) ? w->parentWidget()->objectName() : w->objectName();
            if (w->focusPolicy() != Qt::NoFocus && order.contains(name) && !seen.contains(name))
                seen.append(name);
        }
        QCOMPARE(seen, order);
    }

    // Each state is built from a fresh window: start, a database opened or opened and closed, and
    // the link started or started and stopped.
    void availability_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("start") << "start";
        QTest::newRow("database open") << "open";
        QTest::newRow("link running") << "running";
        QTest::newRow("link stopped") << "stopped";
        QTest::newRow("database closed") << "closed";
    }
    // Derives the expected state of each name from the sets. Database-only items need a database
    // and no selection rule. Link-only items need a running link. Port-only items need it stopped.
    // Anything else must always be enabled. For example, in "open", actionEdit has a database but
    // is selection-governed, so it must be disabled.
    void availability()
    {
        QFETCH(QString, state);
        testsupport::DbFixture files;
        QZorvikWindow window;
        bool database = false;
        if (state == "open" || state == "closed") {
            const QString path = files.newDatabase();
            QVERIFY(window.openDB(path));
            database = true;
            if (state == "closed") {
                action(&window, "actionCloseDB")->trigger();
                database = false;
            }
        }
        bool running = false;
        if (state == "running" || state == "stopped") {
            QVERIFY(connectWindow(window));
            running = true;
        }
        if (state == "stopped") {
            child<QPushButton>(&window, "pbConnectPort")->setChecked(false);
            QTest::qWait(50);        // the queued finished() runs too
            running = false;
        }
        QStringList names;
        for (const ActionRow& expected : actionRows)
            names.append(expected.name);
        // The menus and the connect button are not in actionRows. pbConnectPort is in no set, so
        // it must stay enabled in every state.
        names << "menuImportExport" << "menuFirmware" << "pbConnectPort";
        for (const QString& name : linkOnly)
            names << name;
        for (const QString& name : portOnly)
            names << name;
        for (const QString& name : names) {
            bool expected = true;
            if (databaseOnly.contains(name))
                expected = database && !selectionGoverned.contains(name);
            else if (linkOnly.contains(name))
                expected = running;
            else if (portOnly.contains(name))
                expected = !running;
            QVERIFY2(isEnabled(&window, name) == expected, qPrintable(name + (expected ? " disabled" : " enabled")));
        }
        // When idle the lamp must be white. While running it may be yellow or green.
        QVERIFY(lampIs(&window, running ? ":/images/circle_yellow" : ":/images/circle_white")
                || (running && (lampIs(&window, ":/images/circle_green"))));
    }

    // The close waits for the link to end and then happens by itself.
    void closeWhileConnected()
    {
        QZorvikWindow window;
        window.show();
        QVERIFY(connectWindow(window));
        // Waiting for one more poll ensures that the link is really exchanging commands before the
        // close.
        QVERIFY(emu.waitForCommand(CmdPollEvents, emu.requests(CmdPollEvents).size() + 1, 3000));
        QVERIFY(!window.close());
        QVERIFY(!window.linkThread()->isRunning());
        auto* button = child<QPushButton>(&window, "pbConnectPort");
        QVERIFY(!button->isChecked());
        QCOMPARE(button->text(), QString("Подключить"));
        QVERIFY(waitUntil([&] { return !window.isVisible(); }, 3000));
        // No new polls during half a second show that the link stays stopped after the close.
        const int polls = emu.requests(CmdPollEvents).size();
        QTest::qWait(500);
        QCOMPARE(emu.requests(CmdPollEvents).size(), polls);
    }

    // A close refused after the link has stopped is not kept for later: the
    // next ordinary disconnect must not close the window.
    void refusedCloseIsForgotten()
    {
        // While refuse is set, this filter swallows close events and counts them. Returning true
        // keeps the window's own close handling from running.
        struct RefuseClose : QObject {
            bool refuse = false;
            int refused = 0;
            bool eventFilter(QObject*, QEvent* e) override
            {
                if (refuse && e->type() == QEvent::Close) {
                    e->ignore();
                    ++refused;
                    return true;
                }
                return false;
            }
        } filter;

        QZorvikWindow window;
        window.show();
        QVERIFY(connectWindow(window));
        QVERIFY(!window.close());          // refused, link stopped, close pending
        filter.refuse = true;
        window.installEventFilter(&filter);
        // The pending close arrives once the link has stopped and is refused here exactly once.
        QVERIFY(waitUntil([&] { return filter.refused == 1; }, 3000));
        window.removeEventFilter(&filter);
        QVERIFY(window.isVisible());

        // After a fresh connect and an ordinary disconnect, the window must stay open. That shows
        // the refused close was dropped rather than kept for the next stop.
        QVERIFY(connectWindow(window));
        child<QPushButton>(&window, "pbConnectPort")->setChecked(false);
        QTest::qWait(200);
        QVERIFY(window.isVisible());
    }

    // With no link running, Exit closes the window at once, without waiting.
    void exitClosesWhenIdle()
    {
        QZorvikWindow window;
        window.show();
        action(&window, "actionExit")->trigger();
        QVERIFY(!window.isVisible());
    }

private:
    // One emulator serves every test in the class. It lives as long as the test object.
    PanelEmulator emu;
};

ZORVIK_TEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
