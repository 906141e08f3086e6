#pragma once

#include <QDialog>

class QSqlDatabase;
class QZorvikWindow;
class Ui_QSettingsDB;

// The database's own settings in its settings row: the names of the ten extra
// fields, which of them the tree shows, and the key format new keys get.
class QSettingsDB : public QDialog
{
    Q_OBJECT

public:
    QSettingsDB(QZorvikWindow* parent, QSqlDatabase* db);
    ~QSettingsDB() override;

    // True when saved; the window then reloads its settings row.
    static bool execDialog(QZorvikWindow* parent, QSqlDatabase* db);

    // Reads the settings row into the form; true when a row was read.
    bool loadSettings();

private slots:
    void on_pbSave_clicked();

private:
    Ui_QSettingsDB* ui;
    QSqlDatabase* db;
};
