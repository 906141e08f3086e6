/*
 * Asks the connected panel for its device type and firmware version, and shows them. The Retry
 * button's enabled state is the only busy flag: sending a request disables it, and onHandleEvent
 * enables it again. Closing while a request is out goes through paneldialog::deferClose with
 * busy() and closePending, and the reply handler then closes.
 */
#include "qpanelversion.h"
#include "ui_qpanelversion.h"

#include "paneldialog.h"
#include "qzorvikwindow.h"

#include <QCloseEvent>
#include <QShowEvent>

namespace {
const uchar ZorvikDeviceType = 9;
}

QPanelVersion::QPanelVersion(QZorvikWindow* parent)
    : QDialog(parent), ui(new Ui_QPanelVersion), closePending(false)
{
    ui->setupUi(this);
    setMaximumHeight(1);
}

QPanelVersion::~QPanelVersion()
{
    delete ui;
}

void QPanelVersion::execDialog(QZorvikWindow* parent, QSerialPortThread* thread)
{
    paneldialog::execOnLink(new QPanelVersion(parent), thread);
}

bool QPanelVersion::busy() const
{
    return !ui->tbRetry->isEnabled();
}

void QPanelVersion::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // click() runs on_tbRetry_clicked, so its busy guard also applies to each showing.
    ui->tbRetry->click();
}

void QPanelVersion::on_tbRetry_clicked()
{
    if (busy())
        return;
    // The "?" marks keep a failed reply from leaving the previous panel's values on screen.
    ui->lType->setText(QStringLiteral("?"));
    ui->lVer->setText(QStringLiteral("?"));
    paneldialog::sendPanelRequest(this, &QPanelVersion::onHandleEvent, CmdGetVersion);
    ui->tbRetry->setEnabled(false);
}

void QPanelVersion::onHandleEvent(QSerialPortError error, QString errorString, QByteArray data)
{
    // Enabled first, so busy() is already false when close() below reaches closeEvent.
    ui->tbRetry->setEnabled(true);
    // The version is the first two data bytes; a reply without them shows nothing.
    if (paneldialog::acceptPanelReply(this, windowTitle(), error, errorString, data, 2)) {
        const uchar type = uchar(data.at(PanelFrame::parameter));
        const QByteArray version = panelReplyData(data);
        const uchar major = uchar(version.at(0));
        const uchar minor = uchar(version.at(1));
        ui->lType->setText(type == ZorvikDeviceType ? QStringLiteral("ZORVIK")
                                                    : tr("Неизвестный тип устройства '%1'").arg(int(type)));
        // Version 0.0 is shown as the firmware loading mode, not as a number.
        if (major != 0 || minor != 0)
            ui->lVer->setText(QStringLiteral("%1.%2").arg(int(major)).arg(int(minor)));
        else
            ui->lVer->setText(tr("Режим загрузки прошивки."));
    }
    // This runs whether or not the reply was accepted.
    if (closePending)
        close();
}

void QPanelVersion::on_tbClose_clicked()
{
    // cancel is emitted only while a request is outstanding.
    if (busy())
        emit cancel();
    close();
}

void QPanelVersion::closeEvent(QCloseEvent* event)
{
    if (!paneldialog::deferClose(busy(), closePending, event))
        QDialog::closeEvent(event);
}

void QPanelVersion::reject()
{
    if (!paneldialog::rejectAsCloseButton(busy(), ui->tbClose))
        QDialog::reject();
}
