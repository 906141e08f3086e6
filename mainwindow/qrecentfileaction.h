#pragma once

#include <QAction>
#include <QString>
#include <QStringList>

// One entry of the recent-files menu; its text is the database file's path.
class QRecentFileAction : public QAction
{
    Q_OBJECT
public:
    QRecentFileAction(const QString& fileName, QObject* parent);
    ~QRecentFileAction() override;

signals:
    // Returns what the connected slot returns (false when nothing is connected);
    // the connection must be direct for the result to come back.
    bool openDB(QString fileName);
    void removeRecentFile(QString fileName);

public slots:
    void onTriggered(bool);
};

// The list rules: newest first, at most maxRecentFiles, exact (case-sensitive) duplicates removed.
namespace RecentFiles {
enum : int { maxRecentFiles = 20 };
QStringList added(QStringList list, const QString& fileName);
QStringList removed(QStringList list, const QString& fileName);
}
