// The recent-files list: its rules, and the menu that shows it.
#include "windowfixture.h"

#include "dbfixture.h"
#include "qrecentfileaction.h"

#include <QMenu>

using namespace windowfixture;

namespace {

// Makes the paths "/data/baseN.zorvik" for every N from from to to, inclusive and in ascending
// order.
QStringList paths(int from, int to)
{
    QStringList list;
    for (int i = from; i <= to; ++i)
        list.append(QString("/data/base%1.zorvik").arg(i));
    return list;
}

// Lists the recent-files menu as text, with "-" for each separator, so a whole menu can be
// compared with one list.
QStringList menuTexts(QZorvikWindow& window)
{
    QStringList texts;
    for (QAction* a : action(&window, "actionRecentFiles")->menu()->actions())
        texts.append(a->isSeparator() ? QString("-") : a->text());
    return texts;
}

} // namespace

class TestRecentFiles : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Each test starts with an empty stored list under the settings key "RecentFIles", spelt
        // as the window reads it.
        QZorvikWindow::setSettingsValue("RecentFIles", QStringList());
    }

    // An operation is "+path" (opened) or "-path" (removed); "clear" empties the list.
    void rules_data()
    {
        QTest::addColumn<QStringList>("start");
        QTest::addColumn<QStringList>("operations");
        QTest::addColumn<QStringList>("expected");

        // 21 opens of distinct paths: the first one falls off and the rest end up newest first.
        QStringList opens;
        for (const QString& p : paths(1, 21))
            opens.append("+" + p);
        QStringList newestFirst = paths(2, 21);
        std::reverse(newestFirst.begin(), newestFirst.end());
        QTest::newRow("21 opens keep 20") << QStringList() << opens << newestFirst;
        QTest::newRow("re-open moves to the front") << QStringList{"/a", "/b", "/c"} << QStringList{"+/c"}
                                                    << QStringList{"/c", "/a", "/b"};
        QTest::newRow("first is already first") << QStringList{"/a", "/b"} << QStringList{"+/a"}
                                                << QStringList{"/a", "/b"};
        // Paths are compared case-sensitively, so these are two different files.
        QTest::newRow("case variants are two entries") << QStringList{"/data/Base.zorvik"}
                                                       << QStringList{"+/data/base.zorvik"}
                                                       << QStringList{"/data/base.zorvik", "/data/Base.zorvik"};
        QTest::newRow("remove keeps the order") << QStringList{"/a", "/b", "/c"} << QStringList{"-/b"}
                                                << QStringList{"/a", "/c"};
        QTest::newRow("remove of an absent path") << QStringList{"/a"} << QStringList{"-/z"} << QStringList{"/a"};
        // With 20 entries a new path goes to the front and the oldest one, base20, is dropped.
        QTest::newRow("a full list takes a new file") << paths(1, 20) << QStringList{"+/new"}
                                                      << (QStringList{"/new"} + paths(1, 19));
        QTest::newRow("clear") << QStringList{"/a", "/b"} << QStringList{"clear"} << QStringList();
    }
    void rules()
    {
        QFETCH(QStringList, start);
        QFETCH(QStringList, operations);
        QFETCH(QStringList, expected);
        // The rules are checked through the pure functions added and removed, without a window or
        // stored settings.
        QStringList list = start;
        for (const QString& op : operations) {
            if (op == "clear")
                list.clear();
            else if (op.startsWith('+'))
                list = RecentFiles::added(list, op.mid(1));
            else
                list = RecentFiles::removed(list, op.mid(1));
        }
        QCOMPARE(list, expected);
    }

    void menuShowsTheStore_data()
    {
        QTest::addColumn<QStringList>("stored");
        QTest::newRow("empty") << QStringList();
        QTest::newRow("three") << QStringList{"/c.zorvik", "/a.zorvik", "/b.zorvik"};
    }
    void menuShowsTheStore()
    {
        QFETCH(QStringList, stored);
        QZorvikWindow::setSettingsValue("RecentFIles", stored);
        QZorvikWindow window;
        // The menu lists the stored paths in stored order, then a separator and the clear entry,
        // even when the list is empty.
        QCOMPARE(menuTexts(window), (stored + QStringList{"-", "Очистить меню"}));
    }

    void clearLeavesOnlyTheClearEntry()
    {
        QZorvikWindow::setSettingsValue("RecentFIles", QStringList{"/a.zorvik", "/b.zorvik"});
        QZorvikWindow window;
        action(&window, "actionClearRecentFiles")->trigger();
        QCOMPARE(menuTexts(window), (QStringList{"-", "Очистить меню"}));
        // Clearing empties the stored list as well as the menu.
        QCOMPARE(QZorvikWindow::settingsValue("RecentFIles").toStringList(), QStringList());
    }

    // An entry that cannot be opened removes itself while its own slot runs;
    // the old entries are freed once, later.
    void failingEntryRemovesItself()
    {
        const QStringList stored{"/gone/one.zorvik", "/gone/two.zorvik", "/gone/three.zorvik"};
        QZorvikWindow::setSettingsValue("RecentFIles", stored);
        QZorvikWindow window;
        testsupport::BoxCatcher boxes;
        // The second entry's path does not exist, so triggering it shows one box and drops only
        // that path from the store and the menu.
        QAction* two = action(&window, "actionRecentFiles")->menu()->actions().at(1);
        QCOMPARE(two->text(), stored[1]);
        two->trigger();
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(boxes.last().text, QString("Файл '%1' не существет.").arg(stored[1]));
        QCOMPARE(QZorvikWindow::settingsValue("RecentFIles").toStringList(),
                 (QStringList{"/gone/one.zorvik", "/gone/three.zorvik"}));
        QCOMPARE(menuTexts(window), (QStringList{"/gone/one.zorvik", "/gone/three.zorvik", "-", "Очистить меню"}));
        // The replaced menu entries are deleted later. After running the pending deletions,
        // exactly the two rebuilt entries are left.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(window.findChildren<QRecentFileAction*>().size(), 2);
    }

    // A good entry opens its file and moves to the front, rebuilding the menu
    // from inside its own slot.
    void goodEntryMovesToTheFront()
    {
        testsupport::DbFixture files;
        // A real database is needed so that opening succeeds and its path appears in the window
        // title.
        const QString good = files.newDatabase("good.zorvik");
        QVERIFY(!good.isEmpty());
        const QStringList stored{"/gone/one.zorvik", good, "/gone/three.zorvik"};
        QZorvikWindow::setSettingsValue("RecentFIles", stored);
        QZorvikWindow window;
        testsupport::BoxCatcher boxes;
        action(&window, "actionRecentFiles")->menu()->actions().at(1)->trigger();
        QCOMPARE(boxes.count(), 0);
        QVERIFY2(window.windowTitle().contains(good), qPrintable(window.windowTitle()));
        const QStringList expected{good, "/gone/one.zorvik", "/gone/three.zorvik"};
        QCOMPARE(QZorvikWindow::settingsValue("RecentFIles").toStringList(), expected);
        QCOMPARE(menuTexts(window), (expected + QStringList{"-", "Очистить меню"}));
        // After the deferred deletions run, only the three rebuilt entries remain.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(window.findChildren<QRecentFileAction*>().size(), 3);
        // The database is closed before files goes out of scope and removes it.
        window.closeDB();
    }
};

ZORVIK_TEST_MAIN(TestRecentFiles)
#include "test_mainwindow_recentfiles.moc"
