#pragma once

// A real main window for the tests of what it opens: on a real database
// file, its connection bar on the panel emulator's port. Header only: include
// it from a test that links zorvik_mainwindow.

#include "dbfixture.h"
#include "qzorvikwindow.h"
#include "testsupport.h"
#include "windowprobe.h"

#include <QAction>
#include <QComboBox>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTreeWidget>
#include <functional>
#include <memory>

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

// A new database file, filled by prepare on a connection of its own (check,
// for what reached the file), and a new main window to open it.
struct WindowOnDatabase {
    DbFixture files;
    QString path;
    std::unique_ptr<QZorvikWindow> window;
    std::unique_ptr<DbConnection> check;

    // False when the file could not be made or prepare failed (its error as a warning).
    bool makeWindow(const std::function<QString(QSqlDatabase&)>& prepare)
    {
        path = files.newDatabase();
        check.reset(new DbConnection(path));
        if (!check->isOpen())
            return false;
        if (prepare) {
            const QString error = prepare(check->db());
            if (!error.isEmpty()) {
                qWarning("prepare: %s", qPrintable(error));
                return false;
            }
        }
        window.reset(new QZorvikWindow);
        return true;
    }

    // The window's connection still works on its file: a subscriber number
    // added through it shows in the tree after a refresh.
    bool databaseStillWorks(int number)
    {
        QSqlQuery insert(QZorvikWindowProbe::db(*window));
        insert.prepare("INSERT INTO subscriber (id, phone) VALUES (:id, '')");
        insert.bindValue(":id", number);
        if (!insert.exec()) {
            qWarning("insert: %s", qPrintable(insert.lastError().text()));
            return false;
        }
        child<QAction>(window.get(), "actionRefreshDB")->trigger();
        const auto* tree = child<QTreeWidget>(window.get(), "treeView");
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            if (tree->topLevelItem(i)->data(0, Qt::UserRole).toInt() == number)
                return true;
        return false;
    }
};

} // namespace testsupport
