/*
 * Wraps one shown main window so tests can drive it as the operator would and read its state back.
 * Widgets and actions are found by object name through child, so a renamed widget makes these
 * lookups return null. Slots are called by name through the meta-object system, and the probe
 * exposes the busy flag, the key format and the connection. The readers flatten the main tree and
 * the search results into "a|b|c" strings that tests compare as plain lists.
 */
#pragma once

// A real main window for the database tests, reached through its widgets'
// object names and the test probe. One per test function: a second window
// would replace the first one's default connection.

#include "dbfixture.h"
#include "testsupport.h"
#include "windowprobe.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenuBar>
#include <QStatusBar>
#include <QTreeWidget>
#include <memory>

namespace dbwindow {

// The title with no file open; the tests expect an open file's path appended in parentheses.
const QString PlainTitle = QString::fromUtf8("Валмор: Управление панелью ZORVIK");

// The actions that onUseDB_Enabled switches.
inline QStringList databaseActions()
{
    return {"actionCloseDB", "actionInfoDB", "actionRefreshDB", "actionAdd", "actionAddCard",
            "actionAddSubscriber", "actionEdit", "actionDel", "actionSearch", "actionGotoOpenRec",
            "actionPanelSettings", "actionGeneration", "actionClearDB", "actionImportDB",
            "actionExportDB", "actionSettingsDB", "actionImport", "actionExport",
            "actionExpandAll", "actionCollapseAll"};
}

struct Window
{
    // Owned here, so the window is destroyed with the Window at the end of each test function.
    std::unique_ptr<QZorvikWindow> w{new QZorvikWindow};

    Window() { w->show(); }
    template <typename T> T* child(const char* name) const { return w->findChild<T*>(QString::fromLatin1(name)); }
    QTreeWidget* tree() const { return child<QTreeWidget>("treeView"); }
    QTreeWidget* found() const { return child<QTreeWidget>("treeFind"); }
    QComboBox* searchColumns() const { return child<QComboBox>("cboxColumn"); }
    QAction* action(const char* name) const { return child<QAction>(name); }
    // Both overloads return false when the window has no invokable slot of that name and
    // signature, which is why tests wrap them in QVERIFY; the window lives in the test's thread,
    // so the call runs directly.
    bool invoke(const char* slot) { return QMetaObject::invokeMethod(w.get(), slot); }
    bool invoke(const char* slot, bool arg) { return QMetaObject::invokeMethod(w.get(), slot, Q_ARG(bool, arg)); }
    bool busy() const { return QZorvikWindowProbe::busy(*w); }
    int cardFormat() const { return QZorvikWindowProbe::cardFormat(*w); }
    QSqlDatabase& db() const { return QZorvikWindowProbe::db(*w); }

    // The database actions that are enabled (none without a file).
    QStringList enabledDatabaseActions() const
    {
        // Kept in databaseActions order, so tests can compare it against that list with entries
        // removed.
        QStringList on;
        for (const QString& name : databaseActions())
            if (QAction* a = w->findChild<QAction*>(name); a && a->isEnabled())
                on << name;
        return on;
    }
    bool enabled() const
    {
        // Both the central widget and the menu bar must be enabled, and a child named
        // centralWidget must exist.
        return child<QWidget>("centralWidget")->isEnabled() && w->menuBar()->isEnabled();
    }
    // Every row of the tree, depth first: "c0|c1|c2|c3" (the key rows indented by ">").
    QStringList rows(int columns = 4) const
    {
        // Only two levels are read, subscriber rows at top level and their key rows as children;
        // anything deeper is not listed.
        QStringList out;
        for (int i = 0; i < tree()->topLevelItemCount(); ++i) {
            QTreeWidgetItem* s = tree()->topLevelItem(i);
            auto texts = [columns](QTreeWidgetItem* item) {
                QStringList t;
                for (int c = 0; c < columns; ++c)
                    t << item->text(c);
                return t.join('|');
            };
            out << texts(s);
            for (int k = 0; k < s->childCount(); ++k)
                out << ">" + texts(s->child(k));
        }
        return out;
    }
    QStringList results() const
    {
        QStringList out;
        for (int i = 0; i < found()->topLevelItemCount(); ++i) {
            QTreeWidgetItem* r = found()->topLevelItem(i);
            // Only the first three columns of each result are read.
            out << QStringList{r->text(0), r->text(1), r->text(2)}.join('|');
        }
        // Sorted so a comparison does not depend on the order in which the search filled the
        // result tree.
        out.sort();
        return out;
    }
    QTreeWidgetItem* subscriberRow(int id) const
    {
        // Matches the id stored as user data in column 0, not the text shown, and returns null
        // when no top-level row has it.
        for (int i = 0; i < tree()->topLevelItemCount(); ++i)
            if (tree()->topLevelItem(i)->data(0, Qt::UserRole).toInt() == id)
                return tree()->topLevelItem(i);
        return nullptr;
    }
    void select(QTreeWidgetItem* item)
    {
        // Clearing first makes the item the only selection even when another row was selected
        // before.
        tree()->clearSelection();
        tree()->setCurrentItem(item);
    }
    // Runs a search as the operator does.
    void search(int mode, int column, const QString& text)
    {
        // mode is a position in the search-type list; column is matched against the item data of
        // the column list, which holds tree column numbers, not positions.
        child<QComboBox>("cboxTypeFind")->setCurrentIndex(mode);
        // findData gives -1 for a column that is not in the list, and index -1 leaves the combo
        // box with no current item.
        searchColumns()->setCurrentIndex(searchColumns()->findData(column));
        child<QLineEdit>("leCondition")->setText(text);
        // Triggering goes through the action, so a disabled action does nothing here.
        action("actionSearch")->trigger();
    }
};

} // namespace dbwindow
