#pragma once

#include "exporttasks.h"
#include "qtaskdialog.h"

class QSqlDatabase;
class QZorvikWindow;
class Ui_QExportFromDB;

// Exports the subscribers and keys of the open database to a delimited text
// file, in the background under the wait dialog; stays open for another run.
class QExportFromDB : public QTaskDialog
{
    Q_OBJECT

public:
    QExportFromDB(QZorvikWindow* parent, QSqlDatabase* db);
    ~QExportFromDB() override;

    static void execDialog(QZorvikWindow* parent, QSqlDatabase* db);

    // The form's choices (GUI thread).
    DbExportOptions formOptions() const;
    // The background task: the open file's rows to fileName. Runs in any
    // thread through a connection of its own.
    QRuntimeError exportToFile(const QString& fileName, const DbExportOptions& options);

private slots:
    void on_cboxSeparator_currentIndexChanged(int index);
    void on_pbExport_clicked();

private:
    Ui_QExportFromDB* ui;
    QSqlDatabase* db;
    // The open file, named once: the task reads it from its own thread.
    const QString databaseFile;
};
