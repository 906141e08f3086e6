/*
 * Calls createUsbPool and, on failure, shows its text in a critical box titled with the
 * application name.
 */
#include "initusbpool.h"

#include "qpoolusb.h"

#include <QApplication>
#include <QMessageBox>

void initUsbPool(QWidget* parent)
{
    QString text;
    if (!createUsbPool(&text))
        QMessageBox::critical(parent, QApplication::applicationDisplayName(), text, QMessageBox::Ok);
}
