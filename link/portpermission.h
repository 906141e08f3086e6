#pragma once

#include <QString>

// What to tell an operator whose user may not open a serial device: both the
// panel's port and the desk reader's tty belong to a group (`dialout`).
namespace PortPermission {

// The group that owns the device node at path, when this user may not read
// and write the node, the group may, and the user is not in it in this
// session; empty otherwise (joining a group would not help).
QString groupToJoin(const QString& path);

// One line for the operator naming that group: join it and log in again;
// empty when groupToJoin() is.
QString hint(const QString& path);

} // namespace PortPermission
