#pragma once

#include "exporttasks.h"
#include "qtaskdialog.h"

class QTreeWidget;
class QZorvikWindow;
class Ui_QSaveEvents;

// Saves the main window's events list to a delimited text file, in the
// background under the wait dialog; closes after a successful save.
class QSaveEvents : public QTaskDialog
{
    Q_OBJECT

public:
    QSaveEvents(QZorvikWindow* parent, QTreeWidget* events);
    ~QSaveEvents() override;

    // True after a successful save.
    static bool execDialog(QZorvikWindow* parent, QTreeWidget* events);

    // The form's choices and the list's texts as they stand (GUI thread).
    EventsSaveOptions formOptions() const;
    static EventsSnapshot snapshot(const QTreeWidget* events);
    // The background task: writes the copy, never the list itself.
    QRuntimeError saveToFile(const QString& fileName, const EventsSnapshot& rows, const EventsSaveOptions& options);

private slots:
    void on_cboxSeparator_currentIndexChanged(int index);
    void on_pbSave_clicked();

private:
    Ui_QSaveEvents* ui;
    QTreeWidget* events;
};
