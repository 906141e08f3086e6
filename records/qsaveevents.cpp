/*
 * Saves the events tree to a delimited file. The button checks the separator and asks for a target
 * file. It then copies the tree's header and rows on the GUI thread and hands that copy, with the
 * form's options, to runTask. The background task writes the copy through saveEventsFile with the
 * dialog's progress hooks. A successful write closes the dialog as accepted, and a failure leaves
 * it open for another try.
 */
#include "qsaveevents.h"
#include "ui_qsaveevents.h"

#include "delimitedtext.h"
#include "qzorvikwindow.h"
#include "savetargetguard.h"

#include <QTreeWidget>

QSaveEvents::QSaveEvents(QZorvikWindow* parent, QTreeWidget* events)
    : QTaskDialog(parent), ui(new Ui_QSaveEvents), events(events)
{
    ui->setupUi(this);
    fillCodecList(ui->cboxCodecs);
    setMaximumHeight(1);
}

QSaveEvents::~QSaveEvents() { delete ui; }

bool QSaveEvents::execDialog(QZorvikWindow* parent, QTreeWidget* events)
{
    auto* dialog = new QSaveEvents(parent, events);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    delete dialog;
    return accepted;
}

EventsSaveOptions QSaveEvents::formOptions() const
{
    EventsSaveOptions options;
    options.separator = separatorFromText(ui->leSeparator->text());
    options.header = ui->cbHeader->isChecked();
    options.codec = ui->cboxCodecs->currentText();
    return options;
}

// Copies the header texts, then each top-level item's column texts. Child items are not visited,
// and a row may hold a different number of columns than the header.
EventsSnapshot QSaveEvents::snapshot(const QTreeWidget* events)
{
    EventsSnapshot copy;
    const QTreeWidgetItem* header = events->headerItem();
    for (int column = 0; column < header->columnCount(); ++column)
        copy.header << header->text(column);
    const int count = events->topLevelItemCount();
    copy.rows.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QTreeWidgetItem* item = events->topLevelItem(i);
        QStringList texts;
        texts.reserve(item->columnCount());
        for (int column = 0; column < item->columnCount(); ++column)
            texts << item->text(column);
        copy.rows << texts;
    }
    return copy;
}

QRuntimeError QSaveEvents::saveToFile(const QString& fileName, const EventsSnapshot& rows,
                                      const EventsSaveOptions& options)
{
    // taskProgress links the writer to the wait dialog's bar and cancel; the returned code decides
    // whether on_pbSave_clicked accepts.
    return saveEventsFile(fileName, rows, options, taskProgress());
}

void QSaveEvents::on_cboxSeparator_currentIndexChanged(int index)
{
    applySeparatorPreset(ui->leSeparator, index);
}

void QSaveEvents::on_pbSave_clicked()
{
    // separatorGiven gets the dialog and both separator controls; on false nothing else happens.
    if (!separatorGiven(this, ui->leSeparator, ui->cboxSeparator))
        return;
    const QString fileName =
        chooseDelimitedTarget(this, tr("Укажите файл для событий"), QStringLiteral("events"), openDatabaseFile());
    // An empty name means no file was chosen, so nothing is written.
    if (fileName.isEmpty())
        return;
    // Rows the window adds while the save runs are not in this copy.
    const EventsSaveOptions options = formOptions();
    const EventsSnapshot rows = snapshot(events);
    // The lambda holds its own copies of the name, rows and options, so the task thread never
    // reads the form or the tree.
    const TaskOutcome outcome = runTask(tr("Процесс экспорта данных из БД"),
                                        [this, fileName, rows, options] { return saveToFile(fileName, rows, options); });
    // runTask has already shown the result's message, so a failure only keeps the dialog open.
    if (outcome.result.code == 0)
        accept();
}
