/*
 * Keeps the process-wide pool of reader interfaces. createUsbPool makes the pool once, with a
 * single CP210x interface as its child, and loads that interface. findReader and readerList then
 * walk the pool's QInterfaceUSB children.
 */
#include "qpoolusb.h"

#include "qinterface_cp210x.h"

QPoolUSB* usbPool = nullptr;

QPoolUSB::QPoolUSB(QObject* parent) : QObject(parent) {}

bool createUsbPool(QString* errorText)
{
    // A later call returns true without loading again, even if the first load failed.
    if (usbPool)
        return true;
    usbPool = new QPoolUSB(nullptr);
    auto* reader = new QInterface_CP210X(usbPool);
    if (reader->load())
        return true;
    if (errorText)
        *errorText = reader->errorString();
    return false;
}

QInterfaceUSB* findReader(const QString& serial)
{
    if (!usbPool)
        return nullptr;
    // Children are searched recursively, in the pool's order.
    const auto readers = usbPool->findChildren<QInterfaceUSB*>();
    for (QInterfaceUSB* r : readers)
        if (r->acceptsSerial(serial))
            return r;
    return nullptr;
}

QStringList readerList()
{
    QStringList result;
    if (!usbPool)
        return result;
    const auto readers = usbPool->findChildren<QInterfaceUSB*>();
    for (QInterfaceUSB* r : readers)
        result += r->devices();
    // Sorting is by text, so serials of different lengths are not in numeric order.
    result.sort();
    return result;
}
