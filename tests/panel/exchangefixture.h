#pragma once

// The export and the import as the operator runs them: a real main window on
// a real database file, connected over its own link to the panel emulator,
// its panel menu opening the dialogs.

#include "panelfixture.h"

#include "mainwindowfixture.h"
#include "mytreewidgetitem.h"
#include "panelpages.h"
#include "qzorvikwindow.h"
#include "windowprobe.h"

#include <QAction>
#include <QTreeWidget>
#include <functional>
#include <memory>

namespace exchangefixture {

using namespace panelfixture;
using testsupport::treeSnapshot;

// The requests of a log other than polls, each as "command:N:first number"
// ("01:0" for the clear, "26:42:24990" for the last apartment page).
inline QStringList describeRequests(const QList<PanelEmulator::Request>& log)
{
    QStringList out;
    for (const PanelEmulator::Request& r : log) {
        const uchar command = uchar(r.bytes.at(PanelFrame::command));
        if (command == CmdPollEvents)
            continue;
        const QByteArray data = frameData(r.bytes);
        QString text = QStringLiteral("%1:%2").arg(int(command), 2, 16, QLatin1Char('0')).arg(data.size());
        if (command != CmdWriteSettings && data.size() >= 2)
            text += QStringLiteral(":%1").arg(uchar(data.at(0)) | uchar(data.at(1)) << 8);
        out << text;
    }
    return out;
}

// Everything the panel's memory holds for subscribers, read with the import's
// own page reader over the emulator's whole memory.
inline PanelSubscribers panelContent(const PanelEmulator& emu)
{
    PanelSubscribers read;
    const QByteArray apartments = emu.apartments();
    for (int p = 0; p < ApartmentPageLayout.pageCount(); ++p)
        readApartmentPage(read, p, apartments.mid(ApartmentPageLayout.firstSlot(p) * 4, ApartmentPageLayout.pageBytes(p)));
    const QByteArray phones = emu.phones();
    for (int p = 0; p < PhonePageLayout.pageCount(); ++p)
        readPhonePage(read, p, phones.mid(PhonePageLayout.firstSlot(p) * 6, PhonePageLayout.pageBytes(p)));
    const QByteArray keys = emu.keys();
    for (int p = 0; p < KeyPageLayout.pageCount(); ++p)
        readKeyPage(read, keys.mid(KeyPageLayout.firstSlot(p) * 5, KeyPageLayout.pageBytes(p)));
    return read;
}

// One subscriber as "id|apartment|phone|code,code".
inline QStringList describe(const PanelSubscribers& subscribers)
{
    QStringList out;
    for (const PanelSubscriber& s : subscribers) {
        QStringList codes;
        for (uint code : s.keys)
            codes << QString::number(code);
        out << QStringLiteral("%1|%2|%3|%4").arg(s.id).arg(s.apartment, s.phone, codes.join(','));
    }
    return out;
}

struct WindowEnv : testsupport::WindowOnDatabase {
    std::unique_ptr<PanelEmulator> emu{new PanelEmulator};
    // Questions are answered Yes, every other box with its only button.
    testsupport::BoxCatcher boxes{QMessageBox::Yes};
    testsupport::DialogCatcher dialogs;

    // A new database file filled by prepare, opened by a new main window that
    // is then connected to the emulator. loadMs and pollMs bound the waits for
    // the window's load and the first poll (a benchmark on a full database
    // gives more).
    bool open(const std::function<QString(QSqlDatabase&)>& prepare = {}, bool connectLink = true, int loadMs = 5000,
              int pollMs = 3000)
    {
        if (!emu->isOpen())
            return false;
        qputenv("ZORVIK_EXTRA_PORTS", emu->devicePath().toLocal8Bit());
        if (!makeWindow(prepare))
            return false;
        window->show();
        if (!window->openDB(path) || !waitUntil([&] { return !QZorvikWindowProbe::busy(*window); }, loadMs))
            return false;
        return !connectLink || connect(pollMs);
    }
    bool connect(int pollMs = 3000)
    {
        // The first poll: the link runs and the panel answers.
        return testsupport::connectWindow(*window, emu->devicePath()) && emu->waitForCommand(CmdPollEvents, 1, pollMs);
    }
    void disconnect()
    {
        if (window && window->linkThread()->isRunning())
            testsupport::disconnectWindow(*window);
    }
    QAction* action(const char* name) { return child<QAction>(window.get(), name); }
    QTreeWidget* tree() { return child<QTreeWidget>(window.get(), "treeView"); }
    QSqlDatabase& db() { return QZorvikWindowProbe::db(*window); }
    // The whole content of the file, table by table.
    QStringList content()
    {
        QStringList all;
        for (const char* table : {"subscriber", "card", "system", "sqlite_sequence"})
            all << QString::fromLatin1(table) + ':' << check->rows(QStringLiteral("SELECT * FROM %1 ORDER BY 1, 2").arg(table));
        return all;
    }
    // The requests other than polls since the log was last emptied.
    QStringList requests() const { return describeRequests(emu->requests()); }
    // True once the emulator has seen a poll after the last other request.
    bool pollsResumed(int timeoutMs = 3000) const
    {
        return waitUntil([&] {
            const QList<PanelEmulator::Request> log = emu->requests();
            return !log.isEmpty() && uchar(log.last().bytes.at(PanelFrame::command)) == CmdPollEvents;
        }, timeoutMs);
    }
    // No poll between the first and the last request other than a poll.
    bool noPollsDuringTheRun() const
    {
        const QList<PanelEmulator::Request> log = emu->requests();
        int first = -1, last = -1;
        for (int i = 0; i < log.size(); ++i)
            if (uchar(log[i].bytes.at(PanelFrame::command)) != CmdPollEvents) {
                if (first < 0)
                    first = i;
                last = i;
            }
        for (int i = first + 1; first >= 0 && i < last; ++i)
            if (uchar(log[i].bytes.at(PanelFrame::command)) == CmdPollEvents)
                return false;
        return true;
    }
    ~WindowEnv()
    {
        disconnect();
        window.reset();
    }
};

} // namespace exchangefixture
