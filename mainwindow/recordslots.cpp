// Opening the subscriber and key dialogs from the tree; the dialogs update
// the rows themselves, so nothing is reloaded afterwards.
#include "qzorvikwindow.h"
#include "ui_qzorvikwindow.h"

#include "qcard.h"
#include "qsubscriber.h"

void QZorvikWindow::on_actionAddSubscriber_triggered(bool)
{
    QSubscriber::execDialog(this, &db, ui->treeView, nullptr);
}

void QZorvikWindow::on_actionEdit_triggered()
{
    const QList<QTreeWidgetItem*> selected = ui->treeView->selectedItems();
    // Nothing happens with no row or several rows selected.
    if (selected.size() != 1)
        return;
    QTreeWidgetItem* row = selected.first();
    // A row with a parent is a key and opens the key dialog under its subscriber; a top-level row
    // opens the subscriber dialog.
    if (row->parent())
        QCard::execDialog(this, &db, cardFormat, ui->treeView, row->parent(), row);
    else
        QSubscriber::execDialog(this, &db, ui->treeView, row);
}

void QZorvikWindow::on_actionAddCard_triggered()
{
    const QList<QTreeWidgetItem*> selected = ui->treeView->selectedItems();
    if (selected.size() != 1)
        return;
    QTreeWidgetItem* row = selected.first();
    // A selected key adds the new key to its subscriber, so either row kind works.
    QCard::execDialog(this, &db, cardFormat, ui->treeView, row->parent() ? row->parent() : row, nullptr);
}

void QZorvikWindow::on_treeView_itemDoubleClicked(QTreeWidgetItem*, int)
{
    // Going through actionEdit applies its one-row check and enabled state.
    ui->actionEdit->trigger();
}
