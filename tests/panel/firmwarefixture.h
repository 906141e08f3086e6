#pragma once

// What the firmware dialog tests share: block numbers in the emulator's log,
// the focus chain of a form, answering the toolkit's file dialogs, and the
// firmware menu's opener.

#include "mainwindowfixture.h"
#include "paneldialog.h"
#include "panelfixture.h"
#include "testfirmware.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

namespace firmwarefixture {

// Starts the link and waits for its first poll: the link's loop switches
// polling on as it begins, so a dialog that paused polling before that would
// find it running again.
inline bool startLink(panelfixture::Env& env)
{
    return env.startLink()
        && panelfixture::waitUntil([&] { return !env.emu().requests(CmdPollEvents).isEmpty(); }, 3000);
}

// A new firmware dialog T on the fixture's link, open (not modal).
template <typename T>
T* openOnLink(panelfixture::Env& env)
{
    auto* dialog = new T(nullptr);
    paneldialog::connectToLink(dialog, &env.link.thread);
    dialog->open();
    return dialog;
}

// Starts a write in the write dialog and waits for its end: boxes boxes seen
// and the button back.
inline bool writeAndWait(panelfixture::Env& env, QDialog* dialog, int boxes, int timeoutMs = 10000)
{
    panelfixture::button(dialog, "pbSave")->click();
    return env.boxes.waitFor(boxes, timeoutMs)
        && panelfixture::waitUntil([&] { return panelfixture::button(dialog, "pbSave")->isEnabled(); }, 2000);
}

// The commands of a log in order, each as "40", "00 p=1", "3F k=12", "7F k=0".
inline QStringList describe(const QList<PanelEmulator::Request>& log)
{
    QStringList out;
    for (const PanelEmulator::Request& r : log) {
        const uchar command = uchar(r.bytes.at(PanelFrame::command));
        QString item = QString("%1").arg(command, 2, 16, QLatin1Char('0')).toUpper();
        if (command == CmdBootMode)
            item += QString(" p=%1").arg(uchar(r.bytes.at(PanelFrame::parameter)));
        const QByteArray data = frameData(r.bytes);
        if ((command == CmdWriteFirmware || command == CmdReadFirmware) && data.size() >= 2)
            item += QString(" k=%1").arg(uchar(data.at(0)) | (uchar(data.at(1)) << 8));
        out << item;
    }
    return out;
}

// The expected log of a whole write: version, boot on, 896 writes, 896 reads, boot off.
inline QStringList wholeWrite()
{
    QStringList out{"40", "00 p=1"};
    for (int k = 0; k < 896; ++k)
        out << QString("3F k=%1").arg(k);
    for (int k = 0; k < 896; ++k)
        out << QString("7F k=%1").arg(k);
    out << "00 p=0";
    return out;
}

// The log without its polls.
inline QList<PanelEmulator::Request> withoutPolls(const QList<PanelEmulator::Request>& log)
{
    QList<PanelEmulator::Request> out;
    for (const PanelEmulator::Request& r : log)
        if (uchar(r.bytes.at(PanelFrame::command)) != CmdPollEvents)
            out << r;
    return out;
}

// Object names of the named focusable widgets in the form's focus chain,
// starting at first (a window: its first widget).
inline QStringList focusChain(QWidget* first, int count)
{
    QStringList names;
    QWidget* w = first->isWindow() ? first->nextInFocusChain() : first;
    const QWidget* start = w;
    while (w && names.size() < count) {
        if (w->focusPolicy() & Qt::TabFocus && !w->objectName().isEmpty() && !w->objectName().startsWith("qt_"))
            names << w->objectName();
        w = w->nextInFocusChain();
        if (w == start)
            break;
    }
    return names;
}

// What the operator saw in a file dialog.
struct FileDialogSeen {
    QString title;
    QStringList filters;
    QString name; // the file name proposed
    bool shown = false;
};

// Answers the next file dialog with path, or cancels it when path is empty.
inline void answerFileDialog(testsupport::DialogCatcher& dialogs, const QString& path, FileDialogSeen* seen = nullptr)
{
    dialogs.onNext<QFileDialog>([path, seen](QFileDialog* d) {
        if (seen) {
            seen->shown = true;
            seen->title = d->windowTitle();
            seen->filters = d->nameFilters();
            seen->name = QFileInfo(d->selectedFiles().value(0)).fileName();
        }
        if (path.isEmpty()) {
            d->reject();
            return;
        }
        d->selectFile(path);
        static_cast<QDialog*>(d)->accept(); // QFileDialog::accept() is protected
    });
}

// The firmware menu's action opens the dialog T on the window, only with a
// link; closeButton closes it again.
template <typename T>
void opensOnWindowWithLink(const char* actionName, const char* closeButton)
{
    PanelEmulator emu;
    qputenv("ZORVIK_EXTRA_PORTS", emu.devicePath().toLocal8Bit());
    QZorvikWindow window;
    window.show();
    QAction* action = testsupport::child<QAction>(&window, actionName);
    QVERIFY(!action->isEnabled());
    QVERIFY(testsupport::connectWindow(window, emu.devicePath()));
    QVERIFY(action->isEnabled());

    testsupport::DialogCatcher dialogs;
    bool onWindow = false;
    dialogs.onNext<T>([&](T* dialog) {
        onWindow = dialog->parentWidget() == &window;
        panelfixture::button(dialog, closeButton)->click();
    });
    action->trigger(); // returns once the dialog has closed
    QCOMPARE(dialogs.handled(), 1);
    QVERIFY(onWindow);
    QVERIFY(testsupport::disconnectWindow(window));
}

// The firmware blocks that the read requests of a log asked for, in order.
inline QList<int> blocksRead(const QList<PanelEmulator::Request>& log)
{
    QList<int> blocks;
    for (const PanelEmulator::Request& r : log)
        if (uchar(r.bytes.at(PanelFrame::command)) == CmdReadFirmware) {
            const QByteArray data = frameData(r.bytes);
            blocks << (uchar(data.at(0)) | (uchar(data.at(1)) << 8));
        }
    return blocks;
}

} // namespace firmwarefixture
