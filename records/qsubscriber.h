#pragma once

#include <QDialog>

class QSqlDatabase;
class QTreeWidget;
class QTreeWidgetItem;
class QZorvikWindow;
class Ui_QSubscriber;

// Adds a subscriber or edits one, then updates its tree row in place.
class QSubscriber : public QDialog
{
    Q_OBJECT

public:
    // item: the subscriber row to edit; null for a new subscriber.
    QSubscriber(QZorvikWindow* parent, QSqlDatabase* db, QTreeWidget* tree, QTreeWidgetItem* item);
    ~QSubscriber() override;

    // True when the subscriber was saved.
    static bool execDialog(QZorvikWindow* parent, QSqlDatabase* db, QTreeWidget* tree, QTreeWidgetItem* item);

private slots:
    void on_pbCancel_clicked();
    void on_pbOk_clicked();

private:
    Ui_QSubscriber* ui;
    QSqlDatabase* db;
    QTreeWidget* tree;
    QTreeWidgetItem* item;
};
