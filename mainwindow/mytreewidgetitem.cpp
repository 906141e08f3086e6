/*
 * Makes tree rows sort column 0 by a cached integer and every other column by lower-cased text.
 * setData keeps the cache in step with the column's text.
 */
#include "mytreewidgetitem.h"

#include <QTreeWidget>

// The base constructor has set the texts by the time number is initialised, so the cache starts
// from column 0's text.
MyTreeWidgetItem::MyTreeWidgetItem(const QStringList& strings)
    : QTreeWidgetItem(strings)
    , number(text(ColumnSubscriber).toInt())
{
}

// Inserted only once fully built, so a sorted parent compares the finished row.
MyTreeWidgetItem::MyTreeWidgetItem(QTreeWidgetItem* parent, const QStringList& strings)
    : MyTreeWidgetItem(strings)
{
    if (parent)
        parent->addChild(this);
}

MyTreeWidgetItem::MyTreeWidgetItem(QTreeWidget* view, const QStringList& strings)
    : MyTreeWidgetItem(strings)
{
    if (view)
        view->addTopLevelItem(this);
}

void MyTreeWidgetItem::setData(int column, int role, const QVariant& value)
{
    if (column == ColumnSubscriber && (role == Qt::DisplayRole || role == Qt::EditRole))
        number = value.toString().toInt(); // empty or not a number: 0
    QTreeWidgetItem::setData(column, role, value);
}

bool MyTreeWidgetItem::operator<(const QTreeWidgetItem& other) const
{
    const QTreeWidget* tree = treeWidget();
    // A row not yet in a tree compares on column 0.
    const int column = tree ? tree->sortColumn() : 0;
    if (column == ColumnSubscriber) {
        const auto* mine = dynamic_cast<const MyTreeWidgetItem*>(&other);
        // A plain item's text is converted instead, so "9" sorts before "12".
        return number < (mine ? mine->number : other.text(column).toInt());
    }
    // Example: "abc" sorts before "ABD", since both are lower-cased first.
    return text(column).toLower() < other.text(column).toLower();
}
