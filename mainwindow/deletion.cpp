// Deleting the selected subscriber or key, and emptying the database.
#include "qzorvikwindow.h"
#include "ui_qzorvikwindow.h"

#include "mytreewidgetitem.h"

#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QSqlError>
#include <QSqlQuery>

void QZorvikWindow::on_actionDel_triggered()
{
    // Only a single selected row is acted on; no selection or several selected rows do nothing.
    const QList<QTreeWidgetItem*> selected = ui->treeView->selectedItems();
    if (selected.size() != 1)
        return;
    QTreeWidgetItem* row = selected.first();
    QSqlQuery query(db);
    QString question;
    // A row with a parent is a key row, and the delete is limited to that subscriber's key, so a
    // key code shared with another subscriber is left alone. A top-level row is a subscriber, with
    // its id in UserRole.
    if (QTreeWidgetItem* subscriber = row->parent()) {
        question = tr("Удалить ключ '%1' ?").arg(row->text(ColumnKey));
        query.prepare(" DELETE FROM card WHERE id = :id AND subscriber_id = :subscriber_id ");
        query.bindValue(":id", row->data(ColumnSubscriber, Qt::UserRole).toInt());
        query.bindValue(":subscriber_id", subscriber->data(ColumnSubscriber, Qt::UserRole).toInt());
    } else {
        const int id = row->data(ColumnSubscriber, Qt::UserRole).toInt();
        question = tr("Удалить абонента '%1' ?").arg(id);
        query.prepare(" DELETE FROM subscriber WHERE id = :id ");
        query.bindValue(":id", id);
    }
    const QString title = ui->actionDel->text();
    // The statement is prepared first but runs only after the operator answers Yes.
    if (QMessageBox::question(this, title, question, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    if (!query.exec()) {
        QMessageBox::critical(this, title, query.lastError().text(), QMessageBox::Ok);
        return;
    }
    // Releases the statement's result before the VACUUM below runs on the same connection.
    query.finish();

    // Each search result holds a pointer to its tree row in UserRole of column 0. Results that
    // point at the deleted row, or at one of its key rows, are deleted before the row itself, so
    // no result is left pointing at a freed item.
    QList<QTreeWidgetItem*> stale;
    for (int i = 0; i < ui->treeFind->topLevelItemCount(); ++i) {
        QTreeWidgetItem* result = ui->treeFind->topLevelItem(i);
        const auto* target = static_cast<QTreeWidgetItem*>(result->data(0, Qt::UserRole).value<void*>());
        if (target == row || target->parent() == row)
            stale.append(result);
    }
    qDeleteAll(stale);
    delete row; // a subscriber row takes its key rows with it, as the cascade did in the file
    // Rebuilds the file so that the pages freed by the delete are given back.
    db.exec("VACUUM");
}

bool QZorvikWindow::clearDB()
{
    // While another long operation has set busy, the method returns false at once. Setting busy
    // here keeps the others, and closeEvent, out until the method ends.
    if (busy)
        return false;
    busy = true;
    auto* label = new QLabel(tr("Очистка БД"));
    auto* bar = new QProgressBar;
    // A range of 0..0 makes the bar show a running busy indicator instead of a percentage.
    bar->setRange(0, 0);
    bar->setValue(-1);
    ui->statusBar->addWidget(label);
    ui->statusBar->addWidget(bar);

    bool ok;
    {
        QSqlQuery query = db.exec("DELETE FROM subscriber"); // the keys go by the cascade
        ok = !query.lastError().isValid();
        if (!ok)
            QMessageBox::critical(this, tr("Очистка БД"), query.lastError().text(), QMessageBox::Ok);
    }
    if (ok) {
        ui->treeFind->clear();
        ui->treeView->clear();
        // Both selection handlers run again so that what they update matches the now empty trees.
        on_treeView_itemSelectionChanged();
        on_treeFind_itemSelectionChanged();
    }
    // Deleting the widgets also takes them off the status bar.
    delete bar;
    delete label;
    busy = false;
    return ok;
}

void QZorvikWindow::on_actionClearDB_triggered()
{
    if (QMessageBox::question(this, ui->actionClearDB->text(),
                              QString::fromUtf8("Вы действительно хотите очистить БД?"),
                              QMessageBox::Yes | QMessageBox::No)
        != QMessageBox::Yes)
        return;
    clearDB();
    // The tree is reloaded from the file even when clearDB refused or failed.
    refreshData(false);
}
