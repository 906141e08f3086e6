/*
 * Recent-file menu entries. On a trigger, an entry asks through a direct signal for its file to be
 * opened and, if that fails, for the file to be dropped. The list rules are plain functions on
 * copies of the list.
 */
#include "qrecentfileaction.h"

QRecentFileAction::QRecentFileAction(const QString& fileName, QObject* parent)
    : QAction(fileName, parent)
{
}

QRecentFileAction::~QRecentFileAction() = default;

void QRecentFileAction::onTriggered(bool)
{
    // Either signal may rebuild the menu, which only schedules this entry's deletion.
    const QString fileName = text();
    if (!openDB(fileName))
        emit removeRecentFile(fileName);
}

namespace RecentFiles {

QStringList added(QStringList list, const QString& fileName)
{
    // A file already listed moves to the front instead of appearing twice.
    list.removeOne(fileName);
    list.insert(0, fileName);
    while (list.size() > maxRecentFiles)
        list.removeLast();
    return list;
}

QStringList removed(QStringList list, const QString& fileName)
{
    list.removeOne(fileName);
    return list;
}

} // namespace RecentFiles
