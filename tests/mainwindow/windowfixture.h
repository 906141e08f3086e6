#pragma once

// Reaching into a real main window the way a user would: by the object names
// of its widgets and actions.

#include "qzorvikwindow.h"
#include "testsupport.h"

#include <QAction>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>

namespace windowfixture {

using testsupport::child;
using testsupport::rowTexts;

inline QAction* action(QObject* window, const char* name) { return child<QAction>(window, name); }

// Makes the window's port list offer these device paths (besides the system's).
inline void offerPorts(const QStringList& paths)
{
    qputenv("ZORVIK_EXTRA_PORTS", paths.join(':').toLocal8Bit());
}

// Selects the port list entry whose data is path; false when there is none.
inline bool selectPort(QObject* window, const QString& path)
{
    auto* list = child<QComboBox>(window, "cbListPort");
    const int index = list->findData(path);
    if (index < 0)
        return false;
    list->setCurrentIndex(index);
    return true;
}

inline bool lampIs(QObject* window, const char* image)
{
    const QPixmap shown = child<QLabel>(window, "labelStatus")->pixmap(Qt::ReturnByValue);
    return !shown.isNull() && shown.toImage() == QPixmap(QString::fromLatin1(image)).toImage();
}

} // namespace windowfixture
