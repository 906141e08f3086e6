/*
 * Collects the export choices from the form on the GUI thread and passes them, with the database
 * file name, to exportDatabase on a background task run by runTask. The file name is read once in
 * the constructor, so db must not be null, and the task never touches the widgets.
 */
#include "qexportfromdb.h"
#include "ui_qexportfromdb.h"

#include "delimitedtext.h"
#include "qzorvikwindow.h"

#include <QFileInfo>
#include <QSqlDatabase>

QExportFromDB::QExportFromDB(QZorvikWindow* parent, QSqlDatabase* db)
    : QTaskDialog(parent), ui(new Ui_QExportFromDB), db(db), databaseFile(db->databaseName())
{
    ui->setupUi(this);
    fillCodecList(ui->cboxCodecs);
    setMaximumHeight(1);
}

QExportFromDB::~QExportFromDB() { delete ui; }

void QExportFromDB::execDialog(QZorvikWindow* parent, QSqlDatabase* db)
{
    auto* dialog = new QExportFromDB(parent, db);
    dialog->exec();
    delete dialog;
}

DbExportOptions QExportFromDB::formOptions() const
{
    DbExportOptions options;
    // Listed in the order of the export columns, because options.columns takes each box's state by
    // the same index.
    const QCheckBox* boxes[ExportColumnCount] = {
        ui->cbSubscriber, ui->cbApartment, ui->cbPhone,   ui->cbCard,    ui->cbField1, ui->cbField2, ui->cbField3,
        ui->cbField4,     ui->cbField5,    ui->cbField6,  ui->cbField7,  ui->cbField8, ui->cbField9, ui->cbField10};
    for (int c = 0; c < ExportColumnCount; ++c)
        options.columns[c] = boxes[c]->isChecked();
    options.keyText = ui->cbType->currentIndex();
    options.separator = separatorFromText(ui->leSeparator->text());
    options.header = ui->cbHeader->isChecked();
    options.codec = ui->cboxCodecs->currentText();
    return options;
}

QRuntimeError QExportFromDB::exportToFile(const QString& fileName, const DbExportOptions& options)
{
    return exportDatabase(databaseFile, fileName, options, taskProgress());
}

void QExportFromDB::on_cboxSeparator_currentIndexChanged(int index)
{
    applySeparatorPreset(ui->leSeparator, index);
}

void QExportFromDB::on_pbExport_clicked()
{
    if (!separatorGiven(this, ui->leSeparator, ui->cboxSeparator))
        return;
    // Never over the file it reads, nor its journal.
    const QString fileName =
        chooseDelimitedTarget(this, tr("Укажите файл для экспорта"), QFileInfo(databaseFile).baseName(), databaseFile);
    if (fileName.isEmpty())
        return;
    const DbExportOptions options = formOptions();
    // The lambda captures copies of the file name and options, so the task reads nothing from the
    // form.
    runTask(tr("Процесс экспорта данных из БД"), [this, fileName, options] { return exportToFile(fileName, options); });
}
