/*
 * Reads the panel's firmware into memory block by block, shows its version and can save the image
 * to a file. on_tbRead_clicked pauses polling and requests block 0. onHandleEvent accepts only a
 * reply holding exactly one block, appends it to the image and requests the next block until
 * FirmwareImage::blocks have arrived. It then reads the version from the image and enables Save As
 * only for an image of full size. Every request is stoppable, so a pending close ends the read-out
 * at the next reply.
 */
#include "qfirmwaredownload.h"
#include "ui_qfirmwaredownload.h"

#include "firmwareimage.h"
#include "panelreply.h"
#include "qzorvikwindow.h"
#include "savetargetguard.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QFileDialog>
#include <QMessageBox>

QFirmwareDownload::QFirmwareDownload(QZorvikWindow* parent)
    : QDialog(parent),
      ui(new Ui_QFirmwareDownload),
      closePending(false),
      blockNumber(0),
      deviceType(0),
      versionMajor(0),
      versionMinor(0)
{
    ui->setupUi(this);
    // Save As stays off until a complete image has been read.
    ui->tbSaveAs->setEnabled(false);
    // The form's tab order is a cycle that would otherwise begin in leVer.
    ui->tbRead->setFocus();
    setMaximumHeight(1);
}

QFirmwareDownload::~QFirmwareDownload()
{
    delete ui;
}

void QFirmwareDownload::execDialog(QZorvikWindow* parent, QSerialPortThread* thread)
{
    paneldialog::execOnLink(new QFirmwareDownload(parent), thread);
}

bool QFirmwareDownload::busy() const
{
    return !ui->tbRead->isEnabled();
}

void QFirmwareDownload::sendBlock()
{
    paneldialog::sendStoppableRequest(this, &QFirmwareDownload::onHandleEvent, closePending, CmdReadFirmware, 0,
                                      firmwareReadRequestData(blockNumber));
}

void QFirmwareDownload::on_tbRead_clicked()
{
    if (busy())
        return;
    // Polling pauses before the first block is requested, so the read-out does not share the link
    // with event polls.
    polling.pause();
    blockNumber = 0;
    deviceType = versionMajor = versionMinor = 0;
    image.clear();
    // The buffer is sized for the full image, since blocks are only appended.
    image.reserve(FirmwareImage::size);
    ui->pbProgress->setValue(0);
    ui->tbRead->setEnabled(false);
    ui->tbSaveAs->setEnabled(false);
    ui->leVer->setText(QStringLiteral("?"));
    sendBlock();
}

void QFirmwareDownload::onHandleEvent(QSerialPortError error, QString errorString, QByteArray data)
{
    // A block counts only from a reply that holds exactly one block; anything
    // else ends the read-out, so no image of the wrong size or content is kept.
    const ReplyVerdict verdict =
        judgePanelReply(error, errorString, data, FirmwareImage::blockSize, ReplyLength::Exactly);
    // On failure the partial image stays in memory, but Save As remains off from the start of the
    // read, so it cannot be saved.
    if (!verdict.ok()) {
        polling.resume();
        ui->tbRead->setEnabled(true);
        QMessageBox::critical(this, windowTitle(), verdict.text, QMessageBox::Ok);
    } else {
        paneldialog::advance(ui->pbProgress);
        image.append(panelReplyData(data));
        // With N blocks the numbers run from 0 to N - 1. Only the reply to block N - 1 skips the
        // next request and finishes the image.
        if (blockNumber < FirmwareImage::blocks - 1) {
            ++blockNumber;
            sendBlock();
            // An early return while the read-out goes on: the pending close is handled by the next
            // reply, which arrives cancelled.
            return;
        }
        const FirmwareVersion version = firmwareVersion(image);
        deviceType = version.type;
        versionMajor = version.major;
        versionMinor = version.minor;
        ui->leVer->setText(QStringLiteral("%1.%2").arg(versionMajor).arg(versionMinor));
        polling.resume();
        ui->tbRead->setEnabled(true);
        // Save As is enabled only when the image holds exactly FirmwareImage::size bytes.
        ui->tbSaveAs->setEnabled(image.size() == FirmwareImage::size);
    }
    if (closePending) {
        // Polling has usually been resumed already, and resume() does nothing then. With tbRead
        // enabled the dialog is idle, so close() is no longer deferred.
        polling.resume();
        close();
    }
}

void QFirmwareDownload::on_tbSaveAs_clicked()
{
    if (image.size() != FirmwareImage::size)
        return;
    const QString defaultName = firmwareFileName(QDateTime::currentDateTime(), versionMajor, versionMinor);
    const QString path =
        QFileDialog::getSaveFileName(this, tr("Укажите файл для прошивки"), defaultName, tr("Firmware (*.bin)"));
    // An empty path means the user cancelled. A path refused by refuseDatabaseTarget, checked
    // against the open database file, also ends here without writing.
    if (path.isEmpty() || refuseDatabaseTarget(this, path, openDatabaseFile()))
        return;
    // The success box comes only once the whole image is on disk; a failure
    // leaves any previous file as it was and the image in memory.
    QString error;
    if (!saveFirmwareFile(path, image, &error))
        QMessageBox::critical(this, windowTitle(), error, QMessageBox::Ok);
    else
        QMessageBox::information(this, windowTitle(), tr("Файл с прошивкой успешно сохранен."), QMessageBox::Ok);
}

void QFirmwareDownload::on_tbClose_clicked()
{
    if (busy())
        emit cancel();
    close();
}

void QFirmwareDownload::closeEvent(QCloseEvent* event)
{
    if (!paneldialog::deferClose(busy(), closePending, event))
        QDialog::closeEvent(event);
}

void QFirmwareDownload::reject()
{
    if (!paneldialog::rejectAsCloseButton(busy(), ui->tbClose))
        QDialog::reject();
}
