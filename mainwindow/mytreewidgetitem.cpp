#include "mytreewidgetitem.h"

#include <QTreeWidget>

bool MyTreeWidgetItem::operator<(const QTreeWidgetItem& other) const
{
    const QTreeWidget* tree = treeWidget();
    const int column = tree ? tree->sortColumn() : 0;
    if (column == ColumnSubscriber)
        return text(column).toInt() < other.text(column).toInt(); // empty or not a number: 0
    return text(column).toLower() < other.text(column).toLower();
}
