// Openers of the panel dialogs and the database tools; the window reloads
// what a dialog changed.
#include "qzorvikwindow.h"
#include "ui_qzorvikwindow.h"

#include "qabout.h"
#include "qexportfromdb.h"
#include "qinfodb.h"
#include "qsaveevents.h"
#include "qsettingsdb.h"

#include <QMessageBox>

void QZorvikWindow::about()
{
    QAbout::execDialog(this, tr("Валмор: Управление панелью ZORVIK"));
}

void QZorvikWindow::triggeredPanelInfo(bool)
{
}

void QZorvikWindow::firmwareDownload(bool)
{
}

void QZorvikWindow::firmwareUpload(bool)
{
}

void QZorvikWindow::on_actionPanelSettings_triggered()
{
}

void QZorvikWindow::on_actionSaveEvents_triggered()
{
    QSaveEvents::execDialog(this, ui->treeEvents);
}

void QZorvikWindow::on_actionExport_triggered()
{
}

void QZorvikWindow::on_actionImport_triggered()
{
}

void QZorvikWindow::on_actionImportDB_triggered()
{
}

void QZorvikWindow::on_actionExportDB_triggered()
{
    QExportFromDB::execDialog(this, &db);
}

void QZorvikWindow::on_actionInfoDB_triggered()
{
    QInfoDB::execDialog(this, &db);
}

void QZorvikWindow::on_actionSettingsDB_triggered()
{
    if (QSettingsDB::execDialog(this, &db))
        loadSettingsDB();
}
