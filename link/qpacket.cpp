#include "qpacket.h"

#include <cstring>

QPacket::QPacket(const uchar* header, const QByteArray& data, QObject* parent)
    : QObject(parent)
    , data(data)
{
    std::memcpy(this->header, header, sizeof this->header);
    registerSerialPortErrorType();
}

QByteArray QPacket::toByteArray() const
{
    QByteArray bytes(reinterpret_cast<const char*>(header), sizeof header);
    bytes.append(data);
    return bytes;
}
