#pragma once

#include <QDialog>

class QSqlDatabase;
class QZorvikWindow;
class Ui_QInfoDB;

// Facts about the open database file: its path and size, and how many
// subscribers, keys, apartments and phones it holds. Read once, when built.
class QInfoDB : public QDialog
{
    Q_OBJECT

public:
    QInfoDB(QZorvikWindow* parent, QSqlDatabase* db);
    ~QInfoDB() override;

    // Never true: the dialog only closes.
    static bool execDialog(QZorvikWindow* parent, QSqlDatabase* db);

private:
    Ui_QInfoDB* ui;
    QSqlDatabase* db;
};
