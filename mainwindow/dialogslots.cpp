// Openers of the panel dialogs and the database tools; the window reloads
// what a dialog changed.
#include "qzorvikwindow.h"
#include "ui_qzorvikwindow.h"

#include <QMessageBox>

#include "qpanelsettings.h"
#include "qpanelversion.h"

void QZorvikWindow::about()
{
}

void QZorvikWindow::triggeredPanelInfo(bool)
{
    QPanelVersion::execDialog(this, &serialThread);
}

void QZorvikWindow::firmwareDownload(bool)
{
}

void QZorvikWindow::firmwareUpload(bool)
{
}

void QZorvikWindow::on_actionPanelSettings_triggered()
{
    QPanelSettings::execDialog(this, &db, &serialThread);
}

void QZorvikWindow::on_actionSaveEvents_triggered()
{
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
}

void QZorvikWindow::on_actionInfoDB_triggered()
{
}

void QZorvikWindow::on_actionSettingsDB_triggered()
{
}
