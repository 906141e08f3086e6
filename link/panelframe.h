#pragma once

#include <QMetaType>
#include <QtGlobal>

// Wire format of the panel link, requests and replies alike:
// address, command, status, parameter, length N, header CRC, N data bytes, data CRC (N > 0).
namespace PanelFrame {
enum : int {
    address = 0,
    command = 1,
    status = 2,
    parameter = 3,
    length = 4,
    headerCrc = 5,
    data = 6,
    headerSize = 6
};
// The data CRC stands at offset data + N.
inline int dataCrc(int n) { return data + n; }
// 6 bytes when N = 0, N + 7 otherwise.
inline int frameSize(int n) { return n > 0 ? n + 7 : headerSize; }
}

enum PanelCommand : uchar {
    CmdBootMode = 0x00,
    CmdClearMemory = 0x01,
    CmdControl = 0x10,
    CmdWriteSettings = 0x24,
    CmdWriteCards = 0x25,
    CmdWriteApartments = 0x26,
    CmdWritePhones = 0x27,
    CmdWriteFirmware = 0x3F,
    CmdGetVersion = 0x40,
    CmdPollEvents = 0x43,
    CmdReadCards = 0x61,
    CmdReadApartments = 0x62,
    CmdReadPhones = 0x63,
    CmdReadSettings = 0x64,
    CmdReadFirmware = 0x7F
};

enum PanelStatus : uchar {
    StatusOk = 0,
    StatusHeaderCrcError = 1,
    StatusDataCrcError = 2,
    StatusKeyBaseFull = 7,
    StatusOutOfRange = 8,
    StatusUnknownDirection = 9,
    StatusUnknownCommand = 255
};

// The link's own result code (not QSerialPort::SerialPortError).
enum QSerialPortError : qint32 {
    LinkNoError = 0,
    LinkClosedByUser = 4,
    LinkCanceledByUser = 5,
    LinkTimeout = 6,
    LinkHeaderCrcError = 7,
    LinkDataCrcError = 8
};

Q_DECLARE_METATYPE(QSerialPortError)

// Dallas/Maxim 1-Wire CRC-8 (reflected 0x8C, init 0, no final xor).
uchar crc8(const uchar* data, const uchar& length);
// Writes crc8(data, length) into data[length].
void appendCrc8(uchar* data, const uchar& length);

// Registers "QSerialPortError" with the meta-type system; harmless to repeat.
int registerSerialPortErrorType();
