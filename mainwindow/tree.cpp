// The subscriber and key tree: loading it from view_tree off the GUI thread,
// selection state, column widths.
#include "qzorvikwindow.h"
#include "ui_qzorvikwindow.h"

#include "dbtools.h"
#include "mytreewidgetitem.h"

#include <QBrush>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QSqlError>
#include <QSqlQuery>

void QZorvikWindow::refreshData(bool)
{
    if (busy)
        return;
    busy = true;
    // Freeing 50,000 rows takes the GUI thread about half a second: take them
    // out of both trees here and free them in the background task.
    QList<QTreeWidgetItem*> oldRows = ui->treeFind->invisibleRootItem()->takeChildren();
    oldRows += ui->treeView->invisibleRootItem()->takeChildren();
    ui->centralWidget->setEnabled(false);
    ui->menuBar->setEnabled(false);
    ui->treeView->setUpdatesEnabled(false);
    ui->treeView->setSortingEnabled(false);
    on_treeView_itemSelectionChanged();
    on_treeFind_itemSelectionChanged();

    auto* label = new QLabel(tr("Загрузка БД"));
    auto* bar = new QProgressBar;
    bar->setRange(0, 0);
    bar->setValue(0);
    ui->statusBar->addWidget(label);
    ui->statusBar->addWidget(bar);
    QCoreApplication::processEvents();

    if (db.isOpen()) {
        connect(this, &QZorvikWindow::setMaximum, bar, &QProgressBar::setMaximum, Qt::QueuedConnection);
        connect(this, &QZorvikWindow::setValue, bar, &QProgressBar::setValue, Qt::QueuedConnection);
        const QString fileName = db.databaseName();
        QString error;
        const QList<QTreeWidgetItem*> rows = runInBackground<QList<QTreeWidgetItem*>>(
            [this, fileName, &error, oldRows] {
                qDeleteAll(oldRows); // in no tree any more: plain data
                return loadTree(fileName, error);
            });
        oldRows.clear();
        if (!error.isEmpty())
            QMessageBox::critical(this, tr("Загрузка БД"), tr("Ошибка: %1.").arg(error), QMessageBox::Ok);
        else {
            // With sorting on, every row would be inserted at its sorted place
            // one by one; add them in one go and sort once below.
            ui->treeView->addTopLevelItems(rows);
        }
    }
    qDeleteAll(oldRows);

    delete bar;
    delete label;
    // Sorting back on sorts once by the header's current column and order.
    ui->treeView->setSortingEnabled(true);
    on_treeView_itemSelectionChanged();
    on_treeFind_itemSelectionChanged();
    ui->treeView->setUpdatesEnabled(true);
    ui->centralWidget->setEnabled(true);
    ui->menuBar->setEnabled(true);
    busy = false;
}

QList<QTreeWidgetItem*> QZorvikWindow::loadTree(const QString& fileName, QString& error)
{
    QList<QTreeWidgetItem*> rows;
    TaskConnection connection(fileName);
    if (!connection.isOpen()) {
        error = connection.errorText();
        return rows;
    }
    QSqlQuery query(connection.database());
    query.setForwardOnly(true); // one pass: no cached copy of the whole view
    if (!query.exec("select * from view_tree")) {
        error = query.lastError().text();
        return rows;
    }
    {
        // UNION cannot merge a subscriber with a key, so the view has one row
        // per subscriber and one per key.
        QSqlQuery count(connection.database());
        if (count.exec("SELECT (SELECT count(*) FROM subscriber) + (SELECT count(*) FROM card)") && count.next()) {
            const int total = count.value(0).toInt();
            if (total > 0)
                emit setMaximum(total);
        }
    }

    enum { MasterId, SlaveId, Apartment, Phone, Type, Number, Field1 };
    const QBrush grey(Qt::lightGray);
    int previous = -1;
    QTreeWidgetItem* subscriber = nullptr;
    int done = 0;
    QStringList texts;
    while (query.next()) {
        const int master = query.value(MasterId).toInt();
        texts.clear();
        if (subscriber && master == previous) {
            texts << QString() << query.value(Number).toString() << subscriber->text(ColumnApartment)
                  << subscriber->text(ColumnPhone);
            for (int f = 0; f < 10; ++f)
                texts << query.value(Field1 + f).toString();
            auto* key = new MyTreeWidgetItem(subscriber, texts);
            key->setData(ColumnSubscriber, Qt::UserRole, query.value(SlaveId).toInt());
            key->setData(ColumnKey, Qt::UserRole, query.value(Type).toInt());
            key->setForeground(ColumnApartment, grey);
            key->setForeground(ColumnPhone, grey);
        } else {
            // A key without its subscriber (foreign keys off) lands here too,
            // as a top-level row with empty columns 1 to 3.
            previous = master;
            texts << query.value(MasterId).toString() << QString() << query.value(Apartment).toString()
                  << query.value(Phone).toString();
            for (int f = 0; f < 10; ++f)
                texts << query.value(Field1 + f).toString();
            subscriber = new MyTreeWidgetItem(texts);
            subscriber->setData(ColumnSubscriber, Qt::UserRole, master);
            rows.append(subscriber);
        }
        if (done % 500 == 0)
            emit setValue(done + 1);
        ++done;
    }
    if (query.lastError().isValid()) {
        error = query.lastError().text();
        qDeleteAll(rows);
        rows.clear();
    }
    return rows;
}

void QZorvikWindow::on_treeView_itemSelectionChanged()
{
    const bool one = ui->treeView->selectedItems().size() == 1;
    ui->actionEdit->setEnabled(one);
    ui->actionDel->setEnabled(one);
}

namespace {

QTreeWidget* focusedTree(QWidget* window)
{
    return qobject_cast<QTreeWidget*>(window->focusWidget());
}

} // namespace

void QZorvikWindow::on_actionFit_triggered()
{
    if (QTreeWidget* tree = focusedTree(this))
        tree->header()->resizeSections(QHeaderView::ResizeToContents);
}

void QZorvikWindow::on_actionAllColumns_triggered()
{
    if (QTreeWidget* tree = focusedTree(this))
        tree->header()->resizeSections(QHeaderView::Stretch);
}
