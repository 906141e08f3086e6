#pragma once

#include <QDialog>

class QZorvikWindow;
class Ui_QAbout;

// The program's name line, its version and the maker's web site.
class QAbout : public QDialog
{
    Q_OBJECT

public:
    QAbout(QZorvikWindow* parent, const QString& info);
    ~QAbout() override;

    static void execDialog(QZorvikWindow* parent, const QString& info);

private:
    Ui_QAbout* ui;
};
