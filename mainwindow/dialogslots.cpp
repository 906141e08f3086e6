// Openers of the panel dialogs and the database tools; the window reloads
// what a dialog changed.
#include "qzorvikwindow.h"
#include "ui_qzorvikwindow.h"

#include "qabout.h"
#include "qexport.h"
#include "qexportfromdb.h"
#include "qfirmwaredownload.h"
#include "qfirmwareupload.h"
#include "qimport.h"
#include "qimporttodb.h"
#include "qinfodb.h"
#include "qpanelsettings.h"
#include "qpanelversion.h"
#include "qsaveevents.h"
#include "qsettingsdb.h"

#include <QMessageBox>

void QZorvikWindow::about()
{
    QAbout::execDialog(this, tr("Валмор: Управление панелью ZORVIK"));
}

void QZorvikWindow::triggeredPanelInfo(bool)
{
    // The panel dialogs talk to the panel through the serial thread.
    QPanelVersion::execDialog(this, &serialThread);
}

void QZorvikWindow::firmwareDownload(bool)
{
    QFirmwareDownload::execDialog(this, &serialThread);
}

void QZorvikWindow::firmwareUpload(bool)
{
    QFirmwareUpload::execDialog(this, &serialThread);
}

void QZorvikWindow::on_actionPanelSettings_triggered()
{
    // Panel settings need both the database and the panel.
    QPanelSettings::execDialog(this, &db, &serialThread);
}

void QZorvikWindow::on_actionSaveEvents_triggered()
{
    QSaveEvents::execDialog(this, ui->treeEvents);
}

void QZorvikWindow::on_actionExport_triggered()
{
    // Exporting to the panel needs a live connection; without one, only the error is shown.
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
    // The tree is reloaded when the dialog reports success or when the database was cleared.
    if (QImport::execDialog(this, &db, &serialThread, &cleared) || cleared)
        refreshData(false);
}

void QZorvikWindow::on_actionImportDB_triggered()
{
    // The tree is reloaded only when the import reports success.
    if (QImportToDB::execDialog(this, &db))
        refreshData(false);
}

void QZorvikWindow::on_actionExportDB_triggered()
{
    // Only reads the database, so nothing is reloaded afterwards.
    QExportFromDB::execDialog(this, &db);
}

void QZorvikWindow::on_actionInfoDB_triggered()
{
    QInfoDB::execDialog(this, &db);
}

void QZorvikWindow::on_actionSettingsDB_triggered()
{
    // The settings are read back only when the dialog returns true.
    if (QSettingsDB::execDialog(this, &db))
        loadSettingsDB();
}
