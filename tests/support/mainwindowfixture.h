#pragma once

// A real main window for the tests of what it opens: its connection bar on
// the panel emulator's port. Header only: include it from a test that links
// zorvik_mainwindow.

#include "qzorvikwindow.h"
#include "testsupport.h"

#include <QComboBox>
#include <QPushButton>

namespace testsupport {

// Connects the window through its connection bar to the port at path (the
// window lists it when ZORVIK_EXTRA_PORTS names it); true once its link runs.
inline bool connectWindow(QZorvikWindow& window, const QString& path)
{
    auto* ports = child<QComboBox>(&window, "cbListPort");
    const int index = ports->findData(path);
    if (index < 0)
        return false;
    ports->setCurrentIndex(index);
    child<QPushButton>(&window, "pbConnectPort")->click();
    return window.linkThread()->isRunning();
}

// Disconnects it again; true once its link has stopped.
inline bool disconnectWindow(QZorvikWindow& window)
{
    child<QPushButton>(&window, "pbConnectPort")->click();
    return waitUntil([&] { return !window.linkThread()->isRunning(); });
}

} // namespace testsupport
