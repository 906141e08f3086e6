// Search in the subscriber tree; results point at their tree rows.
#include "qzorvikwindow.h"
#include "ui_qzorvikwindow.h"

#include "mytreewidgetitem.h"

#include <QRegExp>
#include <QTreeWidgetItemIterator>

namespace {

// Flags by index of the match-mode list; never case-sensitive.
Qt::MatchFlags searchFlags(int mode)
{
    const Qt::MatchFlags common = Qt::MatchWrap | Qt::MatchRecursive;
    switch (mode) {
    case 0: return common | Qt::MatchContains;
    case 1: return common | Qt::MatchStartsWith;
    case 2: return common | Qt::MatchEndsWith;
    case 3:
        // QRegExp matching on purpose: the pattern must match the whole cell,
        // MatchRegularExpression would accept a partial match.
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        return common | Qt::MatchRegExp;
        QT_WARNING_POP
    default: return common | Qt::MatchExactly;
    }
}

// The rows whose text in column matches, in tree order (each row before its
// children), as the tree's findItems would give them with these flags. The
// toolkit's own model search spends some 200 ms on its first call over a full
// tree; walking the items does the same matching in a fraction of that.
QList<QTreeWidgetItem*> findRows(QTreeWidget* tree, const QString& text, Qt::MatchFlags flags, int column)
{
    const Qt::CaseSensitivity cs = flags.testFlag(Qt::MatchCaseSensitive) ? Qt::CaseSensitive : Qt::CaseInsensitive;
    const uint type = uint(flags) & 0x0F;
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    const QRegExp pattern(text, cs, QRegExp::RegExp);
    QList<QTreeWidgetItem*> rows;
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        const QString cell = (*it)->text(column);
        bool hit = false;
        switch (type) {
        case Qt::MatchRegExp: hit = pattern.exactMatch(cell); break;
        case Qt::MatchStartsWith: hit = cell.startsWith(text, cs); break;
        case Qt::MatchEndsWith: hit = cell.endsWith(text, cs); break;
        case Qt::MatchContains: hit = cell.contains(text, cs); break;
        default: hit = (*it)->data(column, Qt::DisplayRole) == QVariant(text); break;
        }
        if (hit)
            rows.append(*it);
    }
    QT_WARNING_POP
    return rows;
}

QTreeWidgetItem* resultRow(const QTreeWidgetItem* result)
{
    return static_cast<QTreeWidgetItem*>(result->data(0, Qt::UserRole).value<void*>());
}

} // namespace

void QZorvikWindow::showFind(bool checked)
{
    ui->frmFind->setVisible(checked);
}

void QZorvikWindow::on_actionSearch_triggered()
{
    ui->treeFind->clear();
    ui->treeFind->setUpdatesEnabled(false);
    const Qt::MatchFlags flags = searchFlags(ui->cboxTypeFind->currentIndex());
    const int column = ui->cboxColumn->currentIndex() < 0 ? 0 : int(ui->cboxColumn->currentData().toUInt());
    const QString condition = ui->leCondition->text();
    const QList<QTreeWidgetItem*> found = findRows(ui->treeView, condition, flags, column);
    QList<QTreeWidgetItem*> results;
    results.reserve(found.size());
    for (QTreeWidgetItem* row : found) {
        const QTreeWidgetItem* subscriber = row->parent() ? row->parent() : row;
        auto* result = new MyTreeWidgetItem(
            QStringList{subscriber->text(ColumnSubscriber), row->text(ColumnKey), row->text(column)});
        result->setData(0, Qt::UserRole, QVariant::fromValue<void*>(row));
        results.append(result);
    }
    ui->treeFind->addTopLevelItems(results);
    ui->treeFind->setUpdatesEnabled(true);
    on_treeFind_itemSelectionChanged();
}

void QZorvikWindow::on_leCondition_returnPressed()
{
    ui->actionSearch->trigger();
}

void QZorvikWindow::on_cboxColumn_currentIndexChanged(int)
{
    ui->treeFind->setHeaderLabels(
        {tr("Абонент"), tr("Ключ"), tr("Поиск по столбцу '%1'").arg(ui->cboxColumn->currentText())});
}

void QZorvikWindow::on_treeFind_itemSelectionChanged()
{
    const QList<QTreeWidgetItem*> selected = ui->treeFind->selectedItems();
    ui->actionGotoOpenRec->setEnabled(selected.size() == 1);
    if (selected.size() == 1)
        ui->treeView->setCurrentItem(resultRow(selected.first()));
}

void QZorvikWindow::on_treeFind_itemDoubleClicked(QTreeWidgetItem*, int)
{
    ui->actionGotoOpenRec->trigger();
}

void QZorvikWindow::on_actionGotoOpenRec_triggered()
{
    const QList<QTreeWidgetItem*> selected = ui->treeFind->selectedItems();
    if (selected.size() != 1)
        return;
    ui->treeView->setCurrentItem(resultRow(selected.first()));
    ui->actionEdit->trigger();
}
