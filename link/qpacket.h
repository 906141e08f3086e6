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

// A request as every sender builds it: header [0, command, 0, parameter, N]
// with its CRC, then the N data bytes and their CRC (nothing when N = 0).
// The packet has no parent; the link worker deletes it once it has replied.
QPacket* newPanelRequest(uchar command, uchar parameter = 0, const QByteArray& data = QByteArray());
