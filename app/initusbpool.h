#pragma once

class QWidget;

// Creates the desk-reader pool once; when its reader layer fails to come up,
// shows one critical box and the program goes on without desk readers.
void initUsbPool(QWidget* parent);
