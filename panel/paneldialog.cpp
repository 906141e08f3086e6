#include "paneldialog.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QMessageBox>

namespace paneldialog {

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
    closeButton->click();
    return true;
}

PollingPause::~PollingPause()
{
    if (!paused)
        return;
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

} // namespace paneldialog
