#pragma once

// The panel dialogs against the real link on a pty with the panel emulator,
// on real copies of the database template.

#include "dbfixture.h"
#include "linkfixture.h"
#include "panelemulator.h"
#include "testsupport.h"

#include <QAbstractButton>
#include <QDialog>
#include <QSqlDatabase>
#include <memory>

namespace panelfixture {

using testsupport::child;
using testsupport::waitUntil;

inline QAbstractButton* button(QObject* parent, const char* name) { return child<QAbstractButton>(parent, name); }

// One test's world: the link (started on demand), a template copy with a
// connection of its own (the dialogs' database) and a second one to check
// what reached the file, and a catcher that answers every box with Ok.
struct Env {
    testsupport::LinkFixture link;
    testsupport::BoxCatcher boxes;
    testsupport::DbFixture files;
    QString path;
    std::unique_ptr<testsupport::DbConnection> connection;
    std::unique_ptr<testsupport::DbConnection> check;

    bool startLink()
    {
        QString why;
        if (!link.start(&why)) {
            qWarning("link: %s", qPrintable(why));
            return false;
        }
        return true;
    }
    bool openDatabase()
    {
        path = files.newDatabase();
        connection.reset(new testsupport::DbConnection(path));
        check.reset(new testsupport::DbConnection(path));
        return connection->isOpen() && check->isOpen();
    }
    PanelEmulator& emu() { return link.emu; }
    QSqlDatabase* db() { return &connection->db(); }
};

inline int countCommand(const QList<PanelEmulator::Request>& log, uchar command)
{
    int n = 0;
    for (const PanelEmulator::Request& r : log)
        n += uchar(r.bytes.at(PanelFrame::command)) == command;
    return n;
}

// The polls the emulator logged between the first and the last request of command.
inline int pollsDuring(const QList<PanelEmulator::Request>& log, uchar command)
{
    int first = -1;
    int last = -1;
    for (int i = 0; i < log.size(); ++i) {
        if (uchar(log[i].bytes.at(PanelFrame::command)) == command) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    int polls = 0;
    for (int i = first + 1; first >= 0 && i < last; ++i)
        polls += uchar(log[i].bytes.at(PanelFrame::command)) == CmdPollEvents;
    return polls;
}

// Polls the emulator logged after the last request of command.
inline int pollsAfter(const QList<PanelEmulator::Request>& log, uchar command)
{
    int polls = 0;
    for (int i = log.size() - 1; i >= 0; --i) {
        const uchar c = uchar(log[i].bytes.at(PanelFrame::command));
        if (c == command)
            break;
        polls += c == CmdPollEvents;
    }
    return polls;
}

} // namespace panelfixture
