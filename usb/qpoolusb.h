#pragma once

#include "qinterfaceusb.h"

#include <QObject>
#include <QString>
#include <QStringList>

// The process-wide container of reader interfaces (its children).
class QPoolUSB : public QObject
{
    Q_OBJECT
public:
    explicit QPoolUSB(QObject* parent);
};

// The one pool; created by createUsbPool() and never deleted.
extern QPoolUSB* usbPool;

// Creates the pool with one CP210x interface and loads it, once. False (and
// the interface's error text) when the load failed on this call; the
// interface stays in the pool either way.
bool createUsbPool(QString* errorText);
// The first interface of the pool that serves `serial`, or null.
QInterfaceUSB* findReader(const QString& serial);
// The serial numbers of all attached readers, sorted as strings.
QStringList readerList();
