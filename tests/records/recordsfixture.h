#pragma once

// A real main window on a real database file, for the record dialogs.

#include "dbfixture.h"
#include "mainwindowfixture.h"
#include "mytreewidgetitem.h"
#include "qzorvikwindow.h"
#include "testsupport.h"
#include "windowprobe.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QTreeWidget>
#include <functional>
#include <memory>

namespace recordsfixture {

using testsupport::child;
using testsupport::rowTexts;
using testsupport::treeSnapshot;

inline QLineEdit* edit(QObject* parent, const char* name) { return child<QLineEdit>(parent, name); }
inline QAbstractButton* button(QObject* parent, const char* name) { return child<QAbstractButton>(parent, name); }

// A tool form's close button: "Закрыть", not a default button; the form, of
// a fixed height, closes on it, rejected.
inline void closesOnButton(QDialog* dialog, const char* name)
{
    auto* close = child<QPushButton>(dialog, name);
    QCOMPARE(close->text(), QString("Закрыть"));
    QVERIFY(!close->autoDefault());
    QCOMPARE(dialog->maximumHeight(), 1);
    dialog->show();
    close->click();
    QVERIFY(!dialog->isVisible());
    QCOMPARE(dialog->result(), int(QDialog::Rejected));
}

struct Env : testsupport::WindowOnDatabase {
    QTreeWidget* tree = nullptr;

    // A new database file, filled by prepare on a connection of its own,
    // opened by a new main window (which loads its tree).
    bool open(const std::function<QString(QSqlDatabase&)>& prepare = {})
    {
        if (!makeWindow(prepare))
            return false;
        tree = child<QTreeWidget>(window.get(), "treeView");
        return window->openDB(path) && tree;
    }
    QSqlDatabase* db() { return &QZorvikWindowProbe::db(*window); }
    QStringList rows(const QString& sql) { return check->rows(sql); }
    QTreeWidgetItem* subscriber(int number) const
    {
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            if (tree->topLevelItem(i)->data(0, Qt::UserRole).toInt() == number)
                return tree->topLevelItem(i);
        return nullptr;
    }
    QStringList topNumbers() const
    {
        QStringList numbers;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            numbers << tree->topLevelItem(i)->text(0);
        return numbers;
    }
};

using testsupport::execAll;

} // namespace recordsfixture
