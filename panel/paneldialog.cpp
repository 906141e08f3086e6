/*
 * Holds the shared helpers that the panel dialogs call from their slots and event handlers.
 * Replies are checked by judgePanelReply, and a failure shows one critical box. When a close is
 * pending, a reply is rewritten as a cancelled one. Close requests and Escape are deferred while
 * an operation runs. The settings row is read and written through prepared SQL. PollingPause
 * tracks its paused flag and emits its stored startEvents only when that flag changes.
 */
#include "paneldialog.h"

#include "panelsettings.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QMessageBox>
#include <QProgressBar>
#include <QSqlError>
#include <QSqlQuery>

namespace paneldialog {

void stopAtPendingClose(bool closePending, QSerialPortError& error, QString& errorString)
{
    // A reply the link has already cancelled keeps its own text, and nothing is rewritten while no
    // close is pending.
    if (!closePending || error == LinkCanceledByUser)
        return;
    error = LinkCanceledByUser;
    // The link's own text, so the box reads as for a request the link cancelled.
    errorString = QCoreApplication::translate("MySerialPort", "Выполнение команды прервано пользователем.");
}

bool acceptPanelReply(QWidget* dialog, const QString& title, QSerialPortError error, const QString& errorString,
                      const QByteArray& reply, int length, ReplyLength rule)
{
    const ReplyVerdict verdict = judgePanelReply(error, errorString, reply, length, rule);
    if (verdict.ok())
        return true;
    QMessageBox::critical(dialog, title, verdict.text, QMessageBox::Ok);
    return false;
}

bool deferClose(bool busy, bool& closePending, QCloseEvent* event)
{
    if (!busy)
        return false;
    closePending = true;
    event->ignore();
    return true;
}

bool rejectAsCloseButton(bool busy, QAbstractButton* closeButton)
{
    if (!busy)
        return false;
    // Clicking the button runs its own clicked handler (cancel, then close), so Escape and the
    // button take one path.
    closeButton->click();
    return true;
}

void advance(QProgressBar* bar)
{
    // QProgressBar ignores a value outside its range, so on a bar at 20 of 20 a further call
    // leaves it at 20.
    bar->setValue(bar->value() + 1);
}

namespace {

QString missingRowText()
{
    return QCoreApplication::translate("paneldialog", "Файл БД поврежден. Отсутствует запись о панели.");
}

} // namespace

bool selectPanelSettings(QWidget* dialog, QSqlQuery& query)
{
    QString text;
    // A failed exec reports the driver's text, and a successful one that finds no row reports the
    // missing-row text.
    if (!query.exec(panelSettingsSelectSql()))
        text = query.lastError().text();
    else if (!query.next())
        text = missingRowText();
    else
        return true;
    QMessageBox::critical(dialog, dialog->windowTitle(), text, QMessageBox::Ok);
    return false;
}

bool updatePanelSettings(QWidget* parent, const QString& title, QSqlDatabase* db,
                         const std::function<void(QSqlQuery&)>& bind)
{
    QSqlQuery query(*db);
    QString text;
    if (!query.prepare(panelSettingsUpdateSql())) {
        text = query.lastError().text();
    } else {
        bind(query);
        if (!query.exec())
            text = query.lastError().text();
        else if (query.numRowsAffected() != 1)
            text = missingRowText();
        else
            return true;
    }
    QMessageBox::critical(parent, title, text, QMessageBox::Ok);
    return false;
}

PollingPause::~PollingPause()
{
    if (!paused)
        return;
    // The transaction is cancelled first and polling is switched back on after it, so a dialog
    // that dies mid-operation leaves neither behind.
    cancel();
    startEvents(true);
}

void PollingPause::pause()
{
    if (paused)
        return;
    paused = true;
    startEvents(false);
}

void PollingPause::resume()
{
    if (!paused)
        return;
    paused = false;
    startEvents(true);
}

void endWithoutSuccess(QDialog* dialog, PollingPause& polling, std::initializer_list<QWidget*> widgets,
                       bool closePending)
{
    // This does nothing when polling was never paused, so dialogs that failed before pausing can
    // call it too.
    polling.resume();
    for (QWidget* widget : widgets)
        widget->setEnabled(true);
    if (closePending)
        dialog->QDialog::reject();
}

void acceptWithSuccess(QDialog* dialog, PollingPause& polling, const QString& text)
{
    // Polling stays paused while the box is open and resumes only after the user confirms it.
    QMessageBox::information(dialog, dialog->windowTitle(), text, QMessageBox::Ok);
    polling.resume();
    dialog->accept();
}

} // namespace paneldialog
