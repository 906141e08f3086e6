#pragma once

// Test access to the main window's private state. Header only: include it
// from a test that links zorvik_mainwindow.

#include "qzorvikwindow.h"

struct QZorvikWindowProbe
{
    static bool busy(const QZorvikWindow& w) { return w.busy; }
    static void setBusy(QZorvikWindow& w, bool busy) { w.busy = busy; }
    static quint8 cardFormat(const QZorvikWindow& w) { return w.cardFormat; }
    static QSqlDatabase& db(QZorvikWindow& w) { return w.db; }
    static bool loadSettingsDB(QZorvikWindow& w) { return w.loadSettingsDB(); }
};
