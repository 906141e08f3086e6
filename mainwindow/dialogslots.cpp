// Openers of the panel dialogs and the database tools; the window reloads
// what a dialog changed.
#include "qzorvikwindow.h"
#include "ui_qzorvikwindow.h"

#include <QMessageBox>

#include "qexport.h"
#include "qimport.h"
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
    if (!serialThread.isRunning()) {
        QMessageBox::critical(this, ui->actionExport->text(), tr("Требуется подключение к панели."), QMessageBox::Ok);
        return;
    }
    QExport::execDialog(this, &db, &serialThread);
}

void QZorvikWindow::on_actionImport_triggered()
{
    if (!serialThread.isRunning()) {
        QMessageBox::critical(this, ui->actionImport->text(), tr("Требуется подключение к панели."), QMessageBox::Ok);
        return;
    }
    // Once the import has cleared the database the tree is stale whatever the
    // outcome: after a rollback the file holds its old rows again.
    bool cleared = false;
    if (QImport::execDialog(this, &db, &serialThread, &cleared) || cleared)
        refreshData(false);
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
