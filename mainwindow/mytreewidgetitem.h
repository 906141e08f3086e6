#pragma once

#include <QTreeWidgetItem>

// Columns of the subscriber and key tree.
enum TreeColumn {
    ColumnSubscriber = 0, // subscriber number; UserRole: subscriber id (subscriber row) or key code (key row)
    ColumnKey = 1,        // key text; UserRole of a key row: its KeyFormat
    ColumnApartment = 2,
    ColumnPhone = 3,
    ColumnField1 = 4      // extra fields 1..10 are ColumnField1 + 0..9
};
constexpr int TreeColumnCount = ColumnField1 + 10;

// Row of the subscriber tree and of the search results: column 0 sorts as a
// number, every other column as lower-cased text.
class MyTreeWidgetItem : public QTreeWidgetItem
{
public:
    explicit MyTreeWidgetItem(const QStringList& strings = QStringList());
    MyTreeWidgetItem(QTreeWidgetItem* parent, const QStringList& strings = QStringList());
    MyTreeWidgetItem(QTreeWidget* view, const QStringList& strings = QStringList());

    void setData(int column, int role, const QVariant& value) override;
    bool operator<(const QTreeWidgetItem& other) const override;

private:
    // Column 0 as a number: a sort compares it some 400,000 times for a full
    // tree, and reading the text back each time dominated inserts and loads.
    int number = 0;
};
