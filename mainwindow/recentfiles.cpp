// The recent-files menu, a view of the list kept in the settings store.
#include "qzorvikwindow.h"
#include "ui_qzorvikwindow.h"

#include "qrecentfileaction.h"

#include <QMenu>

namespace {
const QString recentFilesKey = QStringLiteral("RecentFIles");
}

void QZorvikWindow::rebuildRecentMenu()
{
    // This may run inside an entry's own triggered slot: entries are only
    // deleted once control is back in the event loop.
    const QList<QAction*> old = recentMenu->actions();
    for (QAction* action : old) {
        if (qobject_cast<QRecentFileAction*>(action))
            action->deleteLater();
    }
    recentMenu->clear();    // also frees the menu's own separator

    const QStringList files = settingsValue(recentFilesKey).toStringList();
    for (const QString& fileName : files) {
        auto* entry = new QRecentFileAction(fileName, this);
        connect(entry, &QAction::triggered, entry, &QRecentFileAction::onTriggered);
        connect(entry, &QRecentFileAction::openDB, this, &QZorvikWindow::openDB);
        connect(entry, &QRecentFileAction::removeRecentFile, this, &QZorvikWindow::removeRecentFile);
        recentMenu->addAction(entry);
    }
    recentMenu->addSeparator();
    recentMenu->addAction(ui->actionClearRecentFiles);
}

void QZorvikWindow::addRecentFile(const QString& fileName)
{
    setSettingsValue(recentFilesKey, RecentFiles::added(settingsValue(recentFilesKey).toStringList(), fileName));
    rebuildRecentMenu();
}

void QZorvikWindow::removeRecentFile(QString fileName)
{
    setSettingsValue(recentFilesKey, RecentFiles::removed(settingsValue(recentFilesKey).toStringList(), fileName));
    rebuildRecentMenu();
}

void QZorvikWindow::clearRecentFiles()
{
    setSettingsValue(recentFilesKey, QStringList());
    rebuildRecentMenu();
}

void QZorvikWindow::on_actionClearRecentFiles_triggered()
{
    clearRecentFiles();
}
