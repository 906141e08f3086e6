/*
 * Shows the caller's info text, the application version and a link to the organization's domain;
 * execDialog runs it modally and deletes it when exec returns.
 */
#include "qabout.h"
#include "ui_qabout.h"

#include "appidentity.h"
#include "qzorvikwindow.h"

#include <QCoreApplication>

QAbout::QAbout(QZorvikWindow* parent, const QString& info) : QDialog(parent), ui(new Ui_QAbout)
{
    ui->setupUi(this);
    ui->lInfo->setText(info);
    ui->lVersion->setText(QCoreApplication::applicationVersion());
    // The maker's web domain is a build setting (the organization too).
    const QString domain = organizationIdentity().toHtmlEscaped();
    // The escaped domain fills both %1 places, so the link target and its shown text are the same.
    ui->lLink->setText(QStringLiteral("<a href=\"https://%1/\">%1</a>").arg(domain));
    setMaximumHeight(1);
}

QAbout::~QAbout() { delete ui; }

void QAbout::execDialog(QZorvikWindow* parent, const QString& info)
{
    auto* dialog = new QAbout(parent, info);
    dialog->exec();
    delete dialog;
}
