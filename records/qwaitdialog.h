#pragma once

#include <QDialog>
#include <QString>

class QCloseEvent;
class Ui_QWaitDialog;

// The modal progress dialog shown while a tool's task runs. It ends only
// through finish(); a cancel is confirmed, then passed on through cancel().
class QWaitDialog : public QDialog
{
    Q_OBJECT

public:
    QWaitDialog(const QString& text, QWidget* parent);
    ~QWaitDialog() override;

signals:
    void cancel();

public slots:
    void on_pbCancel_clicked();
    void setMaximum(int value);
    void setValue(int value);
    void finish();

protected:
    void closeEvent(QCloseEvent* event) override;

public:
    void reject() override;

private:
    Ui_QWaitDialog* ui;
    bool completed;
};
