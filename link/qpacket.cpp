/*
 * Holds one panel request frame and builds it: newPanelRequest computes the header and data CRCs,
 * and toByteArray joins them into the bytes sent.
 */
#include "qpacket.h"

#include <cstring>

QPacket::QPacket(const uchar* header, const QByteArray& data, QObject* parent)
    : QObject(parent)
    , data(data)
{
    std::memcpy(this->header, header, sizeof this->header);
    // Registering the error type lets handleEvent carry it over a queued connection.
    registerSerialPortErrorType();
}

QByteArray QPacket::toByteArray() const
{
    QByteArray bytes(reinterpret_cast<const char*>(header), sizeof header);
    bytes.append(data);
    return bytes;
}

QPacket* newPanelRequest(uchar command, uchar parameter, const QByteArray& data)
{
    // The length byte holds at most 255, so data beyond that is left out.
    const uchar n = uchar(qMin(data.size(), 255));
    uchar header[PanelFrame::headerSize] = {0, command, 0, parameter, n, 0};
    appendCrc8(header, PanelFrame::headerCrc);
    QByteArray block;
    if (n > 0) {
        block = data.left(n);
        // A spare byte for the CRC: 3 data bytes make a 4-byte block and a 10-byte frame.
        block.append('\0');
        appendCrc8(reinterpret_cast<uchar*>(block.data()), n);
    }
    return new QPacket(header, block, nullptr);
}
