#include "qwaitdialog.h"
#include "ui_qwaitdialog.h"

#include <QCloseEvent>
#include <QMessageBox>

QWaitDialog::QWaitDialog(const QString& text, QWidget* parent)
    : QDialog(parent), ui(new Ui_QWaitDialog), completed(false)
{
    setWindowFlags(Qt::SplashScreen | Qt::WindowTitleHint);
    ui->setupUi(this);
    if (!text.isEmpty())
        ui->lProgress->setText(text);
}

QWaitDialog::~QWaitDialog() { delete ui; }

void QWaitDialog::on_pbCancel_clicked() { reject(); }

void QWaitDialog::setMaximum(int value)
{
    if (ui->progressBar->minimum() > value)
        ui->progressBar->setMinimum(value);
    ui->progressBar->setMaximum(value);
}

void QWaitDialog::setValue(int value) { ui->progressBar->setValue(value); }

void QWaitDialog::finish()
{
    completed = true;
    // A splash-type window processes events while it is being shown, before
    // exec() has its event loop: an accept() from there would hide the dialog
    // and leave exec() waiting for ever. Close from the loop instead.
    QMetaObject::invokeMethod(this, &QDialog::accept, Qt::QueuedConnection);
}

void QWaitDialog::closeEvent(QCloseEvent* event)
{
    if (completed)
        event->accept();
    else
        event->ignore();
}

void QWaitDialog::reject()
{
    // Once the task has ended there is nothing left to interrupt: the close is on its way.
    if (completed || !ui->pbCancel->isEnabled())
        return;
    if (QMessageBox::question(this, windowTitle(), tr("Вы действительно хотите прервать выполнение операции?"),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton)
        != QMessageBox::Yes)
        return;
    ui->pbCancel->setEnabled(false);
    emit cancel();
}
