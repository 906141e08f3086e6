#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include "panelframe.h"

// One request on its way to the panel: created by its sender in the GUI
// thread, owned and deleted by the link worker once handleEvent is emitted.
class QPacket : public QObject
{
    Q_OBJECT
public:
    QPacket(const uchar* header, const QByteArray& data, QObject* parent);

    // The bytes to transmit: the 6 header bytes followed by data.
    QByteArray toByteArray() const;

    uchar header[PanelFrame::headerSize];
    // The data bytes followed by their CRC, or empty when N = 0.
    QByteArray data;

signals:
    void handleEvent(QSerialPortError error, QString errorString, QByteArray data);
};
