#pragma once

#include <QMap>
#include <QObject>
#include <QString>

// An event as a CmdPollEvents reply carries it (data bytes 0 to 4).
namespace EventRecord {
enum : int {
    key = 0,        // 24-bit key number; in control events byte 0 holds target and mode
    attributes = 3,
    code = 4,
    size = 5
};
}

// The panel's lock and device state byte: LockState in bits 0-2, DeviceState in bits 4-6.
namespace PanelState {
enum : int {
    lockShift = 0,
    deviceShift = 4,
    stateMask = 0x07
};
inline int lockState(uchar state) { return (state >> lockShift) & stateMask; }
inline int deviceState(uchar state) { return (state >> deviceShift) & stateMask; }
}

enum LockState : uchar {
    LockWaiting = 1,
    LockOpening = 2,
    LockUnblocked = 4
};

enum DeviceState : uchar {
    DeviceOff = 1,
    DevicePulse = 2,
    DeviceOn = 4
};

// Bit 7 of the CmdControl parameter and of byte 0 of a control event; the mode is in bits 0-2.
enum ControlTarget : uchar {
    TargetLock = 0,
    TargetDevice = 1
};

enum EventCode : uchar {
    EventControlFromComputer = 38,
    EventControlFromPhone = 39
};

// Bits of EventRecord::attributes.
enum EventAttribute : uchar {
    EventExtraReader = 0x02,
    EventKeyEmulation = 0x04
};

class QEventsDecription : public QObject
{
    Q_OBJECT
public:
    QEventsDecription();

    QMap<uchar, QString> eventTexts;
    QMap<uchar, QString> keylessTexts;

    // The text of a 5-byte EventRecord; empty for a null record or before the table exists.
    static QString text(const uchar* event);
    QString attributes(const uchar* event) const;
};

class QProtocolErrors : public QObject
{
    Q_OBJECT
public:
    QProtocolErrors();

    QMap<uchar, QString> texts;

    // The text of a PanelStatus; empty before the table exists.
    static QString text(const uchar& status);
};

// Created during static initialisation (status texts first) and never deleted.
extern QEventsDecription* eventsDecription;
extern QProtocolErrors* protocolErrors;

QEventsDecription* createEventsDecription();
QProtocolErrors* createProtocolErrors();
