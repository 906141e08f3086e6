#pragma once

#include <QDialog>
#include <QString>

class QSqlDatabase;
class QTreeWidget;
class QTreeWidgetItem;
class QZorvikWindow;
class Ui_QCard;

// Adds a key to a subscriber or edits (and possibly moves) one, then updates
// the tree in place.
class QCard : public QDialog
{
    Q_OBJECT

public:
    // keyFormat: the format of a new key; cardItem: the key row to edit, null for a new key.
    QCard(QZorvikWindow* parent, QSqlDatabase* db, int keyFormat, QTreeWidget* tree,
          QTreeWidgetItem* subscriberItem, QTreeWidgetItem* cardItem);
    ~QCard() override;

    static void execDialog(QZorvikWindow* parent, QSqlDatabase* db, int keyFormat, QTreeWidget* tree,
                           QTreeWidgetItem* subscriberItem, QTreeWidgetItem* cardItem);

    // Input mask and hint of a key format; empty for a value outside the formats.
    static QString formatMask(int format);
    static QString formatHint(int format);

private slots:
    void on_cbType_currentIndexChanged(int index);
    void on_vCard_textChanged(QString arg1);
    void on_pbOk_clicked();
    void on_pbCancel_clicked();
    void on_cbSubscriber_toggled(bool checked);
    void on_toolButton_clicked();

private:
    void fillSubscribers();
    static bool lessThanByNumber(const QTreeWidgetItem* a, const QTreeWidgetItem* b);
    // Puts text into the key field under the mask in force, or without a mask
    // when the mask would cut it: a key code is never changed silently.
    void showKey(const QString& text);

    Ui_QCard* ui;
    QSqlDatabase* db;
    QTreeWidget* tree;
    QTreeWidgetItem* subscriberItem;
    QTreeWidgetItem* cardItem;
    uint code;
};
