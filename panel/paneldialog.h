#pragma once

// The frame every panel dialog stands on: wiring to the link, sending one
// request, judging its reply, the deferred close, Escape while busy, the
// pause of event polling, and reading and writing the settings row.
//
// A panel dialog is a QDialog with the signals
//     void sendPacket(QPacket* packet);
//     void cancel();
//     void startEvents(bool value);   // only dialogs that pause polling
// and one reply slot per step, each taking
//     (QSerialPortError error, QString errorString, QByteArray data)
// where data is the whole reply frame. It is busy (an operation runs)
// exactly while its start button is disabled; `closePending` (a bool member,
// false at first) remembers a close asked for while busy.
//
// An operation is a chain of steps. Each step sends one request with
// sendPanelRequest(); its reply slot first calls acceptPanelReply() and, when
// that returns false, ends the operation. Ending an operation (success or
// failure) means: resume polling (PollingPause::resume, pausing dialogs),
// enable the start button and what else was disabled, then carry out a
// pending close. Each dialog gives the order; endWithoutSuccess() and
// acceptWithSuccess() hold the one the export and the import share.
//
// A non-pausing dialog, in outline (QPanelVersion is the real one):
//
//     static void execDialog(QZorvikWindow* parent, QSerialPortThread* thread)
//     {
//         auto* dialog = new QPanelVersion(parent);
//         paneldialog::execOnLink(dialog, thread);
//     }
//     void on_tbRetry_clicked()                 // start
//     {
//         if (!ui->tbRetry->isEnabled()) return;
//         paneldialog::sendPanelRequest(this, &QPanelVersion::onHandleEvent, CmdGetVersion);
//         ui->tbRetry->setEnabled(false);
//     }
//     void onHandleEvent(QSerialPortError e, QString text, QByteArray data)
//     {
//         ui->tbRetry->setEnabled(true);
//         if (paneldialog::acceptPanelReply(this, windowTitle(), e, text, data, 2))
//             ... read panelReplyData(data) ...
//         if (closePending) close();
//     }
//     void on_tbClose_clicked()                 // close button
//     {
//         if (!ui->tbRetry->isEnabled()) emit cancel();
//         close();
//     }
//     void closeEvent(QCloseEvent* event) override
//     {
//         if (!paneldialog::deferClose(!ui->tbRetry->isEnabled(), closePending, event))
//             QDialog::closeEvent(event);
//     }
//     void reject() override                    // Escape
//     {
//         if (!paneldialog::rejectAsCloseButton(!ui->tbRetry->isEnabled(), ui->tbClose))
//             QDialog::reject();
//     }
//
// A dialog that pauses polling adds a member and uses it at the start and at
// every ending:
//
//     paneldialog::PollingPause polling{this};   // a member of the dialog
//
//     start:  ui->tbRead->setEnabled(false); polling.pause();
//             sendStoppableRequest(this, &QFirmwareDownload::onHandleEvent, closePending, ...);
//     ending: polling.resume(); ui->tbRead->setEnabled(true); if (closePending) close();
//
// Its destructor is the backstop: a dialog destroyed while polling is paused
// (mid-operation) cancels the running transaction and resumes polling.
//
// Such a dialog sends every request with sendStoppableRequest: once a close is
// pending (its close button, Escape or the window's close), the next reply
// arrives as a cancelled one and the operation ends there with that step's
// box, its own ending and the close. The close button's cancel() alone cannot
// promise that, as it may end a poll that was in flight when polling paused.
//
// Escape: QDialog's Escape key calls reject(), which bypasses closeEvent. Every
// panel dialog overrides reject() so that while busy it does what its close
// button does (rejectAsCloseButton clicks it); otherwise a dialog that paused
// polling would be deleted mid-operation. A dialog whose close button itself
// ends in reject() (the settings dialog: cancel, then close at once) cannot
// click it from reject(); it puts the close button's work into reject() and
// lets the button call reject().

#include <QByteArray>
#include <QDialog>
#include <QObject>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <initializer_list>
#include <type_traits>
#include <utility>

#include "panelframe.h"
#include "panelreply.h"
#include "qpacket.h"
#include "qserialportthread.h"

class QAbstractButton;
class QCloseEvent;
class QProgressBar;
class QSqlDatabase;
class QSqlQuery;
class QWidget;

namespace paneldialog {

// While closePending is set, turns a reply into the cancelled one the link
// gives (LinkCanceledByUser with its text); otherwise leaves it as it is.
void stopAtPendingClose(bool closePending, QSerialPortError& error, QString& errorString);

namespace detail {
template <typename Dialog, typename = void>
struct HasStartEvents : std::false_type {};
template <typename Dialog>
struct HasStartEvents<Dialog, std::void_t<decltype(&Dialog::startEvents)>> : std::true_type {};
} // namespace detail

// Connects the dialog's startEvents (when it has that signal), sendPacket and
// cancel to the link thread's signals of the same names, directly (signal to
// signal): emitting them queues a packet, pauses or resumes polling or cancels
// at once, in the GUI thread. execDialog calls it before exec().
template <typename Dialog>
void connectToLink(Dialog* dialog, QSerialPortThread* thread)
{
    if constexpr (detail::HasStartEvents<Dialog>::value)
        QObject::connect(dialog, &Dialog::startEvents, thread, &QSerialPortThread::startEvents, Qt::DirectConnection);
    QObject::connect(dialog, &Dialog::sendPacket, thread, &QSerialPortThread::sendPacket, Qt::DirectConnection);
    QObject::connect(dialog, &Dialog::cancel, thread, &QSerialPortThread::cancel, Qt::DirectConnection);
}

// Runs dialog modally on the link and deletes it; whether it was accepted.
template <typename Dialog>
bool execOnLink(Dialog* dialog, QSerialPortThread* thread)
{
    connectToLink(dialog, thread);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    delete dialog;
    return accepted;
}

// Sends one request: header [0, command, 0, parameter, N] with its CRC, the
// data (N bytes, at most 255) with its CRC; its reply goes to slot of dialog
// through a queued connection (a reply that comes after the dialog is
// deleted is dropped). From the emission on the packet belongs to the link.
template <typename Dialog>
void sendPanelRequest(Dialog* dialog, void (Dialog::*slot)(QSerialPortError, QString, QByteArray), uchar command,
                      uchar parameter = 0, const QByteArray& data = QByteArray())
{
    QPacket* packet = newPanelRequest(command, parameter, data);
    QObject::connect(packet, &QPacket::handleEvent, dialog, slot, Qt::QueuedConnection);
    emit dialog->sendPacket(packet);
}

// The same for the dialogs that pause polling, whose operations are chains of
// requests: a close asked for while busy (closePending, read as the reply
// arrives) makes the reply reach slot as a cancelled one, so the operation
// ends at its next reply whatever that reply holds. The close button's
// cancel() may have ended an event poll that was still in flight when
// polling was paused; the dialog's own request then comes back unharmed.
template <typename Dialog>
void sendStoppableRequest(Dialog* dialog, void (Dialog::*slot)(QSerialPortError, QString, QByteArray),
                          const bool& closePending, uchar command, uchar parameter = 0,
                          const QByteArray& data = QByteArray())
{
    QPacket* packet = newPanelRequest(command, parameter, data);
    const bool* pending = &closePending; // a member of dialog, which the connection does not outlive
    QObject::connect(
        packet, &QPacket::handleEvent, dialog,
        [dialog, slot, pending](QSerialPortError error, QString errorString, QByteArray reply) {
            stopAtPendingClose(*pending, error, errorString);
            (dialog->*slot)(error, errorString, std::move(reply));
        },
        Qt::QueuedConnection);
    emit dialog->sendPacket(packet);
}

// Judges a reply at the start of a reply slot (judgePanelReply): a link
// failure (its text), a refusal (the status text) or a reply that does not
// hold the `length` data bytes the step reads (rule) shows one critical box
// with the dialog as parent, the title and an Ok button, and returns false:
// the operation ends. True: the step may read panelReplyData(reply).
bool acceptPanelReply(QWidget* dialog, const QString& title, QSerialPortError error, const QString& errorString,
                      const QByteArray& reply, int length = 0, ReplyLength rule = ReplyLength::AtLeast);

// For closeEvent: while busy, sets closePending, ignores the event and returns
// true (the dialog stays open until its operation ends); false when idle, and
// the dialog then closes as usual (QDialog::closeEvent).
bool deferClose(bool busy, bool& closePending, QCloseEvent* event);

// For reject() (Escape): while busy, clicks the dialog's close button instead
// (it must stay enabled while busy) and returns true; false when idle, and the
// dialog then rejects as usual (QDialog::reject).
bool rejectAsCloseButton(bool busy, QAbstractButton* closeButton);

// One more step on a progress bar.
void advance(QProgressBar* bar);

// Reads the settings row (panelSettingsSelectSql) with query, which is then
// on the row. A failed query or a file without the row shows a critical box
// with the dialog as parent and its title, and returns false.
bool selectPanelSettings(QWidget* dialog, QSqlQuery& query);

// Writes the settings row (panelSettingsUpdateSql) with the values bind puts
// on the prepared query. A failure, or a file without the row (nothing is
// written then), shows a critical box with parent and title, and returns false.
bool updatePanelSettings(QWidget* parent, const QString& title, QSqlDatabase* db,
                         const std::function<void(QSqlQuery&)>& bind);

// Whether a dialog has event polling paused. pause() and resume() emit the
// dialog's startEvents(false) and startEvents(true) only on a change, so an
// operation may call resume() at every ending without counting. Destroyed
// while paused, it emits cancel() and startEvents(true): a dialog that dies
// mid-operation neither leaves its transaction running nor polling off.
class PollingPause
{
public:
    // Declare it as a member of the dialog, initialised with `this`; the
    // dialog needs the startEvents(bool) and cancel() signals.
    template <typename Dialog>
    explicit PollingPause(Dialog* dialog)
        : startEvents([dialog](bool value) { emit dialog->startEvents(value); })
        , cancel([dialog] { emit dialog->cancel(); })
    {
    }
    ~PollingPause();
    PollingPause(const PollingPause&) = delete;
    PollingPause& operator=(const PollingPause&) = delete;

    void pause();
    void resume();
    bool isPaused() const { return paused; }

private:
    std::function<void(bool)> startEvents;
    std::function<void()> cancel;
    bool paused = false;
};

// Ends an operation that failed or was cancelled: polling on, the widgets
// that were off for it back on, then a close asked for meanwhile
// (QDialog::reject, the dialog being idle again).
void endWithoutSuccess(QDialog* dialog, PollingPause& polling, std::initializer_list<QWidget*> widgets,
                       bool closePending);

// Ends an operation that succeeded and closes its dialog: the information box
// with text, polling on, accept(); the start button stays off.
void acceptWithSuccess(QDialog* dialog, PollingPause& polling, const QString& text);

} // namespace paneldialog
