/*
 * Runs a firmware write as a chain of panel requests in which each reply handler sends the next
 * request, so only one request is ever outstanding. The version reply loads the image into image,
 * and blockNumber then walks through the write replies and afterwards the read-back replies. The
 * disabled save button is the busy flag for the whole chain. Every failing step returns through
 * finish(), which resumes polling, re-enables the button and carries out a close that was asked
 * for while busy.
 */
#include "qfirmwareupload.h"
#include "ui_qfirmwareupload.h"

#include "firmwareimage.h"
#include "panelreply.h"
#include "qzorvikwindow.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>

namespace {

QString versionText(uchar major, uchar minor)
{
    return QStringLiteral("ZORVIK %1.%2").arg(major).arg(minor);
}

} // namespace

QFirmwareUpload::QFirmwareUpload(QZorvikWindow* parent)
    : QDialog(parent), ui(new Ui_QFirmwareUpload), closePending(false), blockNumber(0)
{
    ui->setupUi(this);
    ui->tbOpen->setDefaultAction(ui->actionOpen);
    // A build without the panel's own image offers files only, so that nothing
    // made up can reach a panel as "built-in".
    if (QFile::exists(QString::fromLatin1(builtInFirmwarePath))) {
        ui->rbInternal->setChecked(true);
    } else {
        ui->rbInternal->setEnabled(false);
        ui->rbExternal->setChecked(true);
    }
    setMaximumHeight(1);
}

QFirmwareUpload::~QFirmwareUpload()
{
    delete ui;
}

void QFirmwareUpload::execDialog(QZorvikWindow* parent, QSerialPortThread* thread)
{
    paneldialog::execOnLink(new QFirmwareUpload(parent), thread);
}

bool QFirmwareUpload::busy() const
{
    // pbSave is disabled from the start of a write until finish(), so its state is the busy flag
    // and cannot drift from a separate field.
    return !ui->pbSave->isEnabled();
}

bool QFirmwareUpload::loadFirmware(const QString& path, uchar& type, uchar& major, uchar& minor, QByteArray& image)
{
    // Clearing first means a failed load leaves the caller's buffer empty, never holding an
    // earlier image.
    image.clear();
    const FirmwareLoad load = loadFirmwareFile(path);
    if (!load.ok()) {
        QMessageBox::critical(this, windowTitle(), load.message, QMessageBox::Ok);
        return false;
    }
    image = load.image;
    type = load.version.type;
    major = load.version.major;
    minor = load.version.minor;
    return true;
}

void QFirmwareUpload::on_rbInternal_toggled(bool checked)
{
    // toggled fires on uncheck as well as check; setting "?" first leaves no stale version shown
    // after unchecking or after a failed load.
    ui->leVersion->setText(QStringLiteral("?"));
    if (!checked)
        return;
    uchar type = 0, major = 0, minor = 0;
    QByteArray buffer;
    if (!loadFirmware(QString::fromLatin1(builtInFirmwarePath), type, major, minor, buffer))
        return;
    if (type == FirmwareImage::deviceTypeZorvik)
        ui->leVersion->setText(versionText(major, minor));
    else
        QMessageBox::critical(this, windowTitle(), tr("Неподдерживаемое устройство '%1'.").arg(firmwareTypeText(type)),
                              QMessageBox::Ok);
}

void QFirmwareUpload::on_actionOpen_triggered()
{
    const QString path =
        QFileDialog::getOpenFileName(this, tr("Выберите файл с прошивкой"), QString(), tr("Firmware (*.bin)"));
    // A cancelled file dialog returns an empty path and leaves the file name and version as they
    // were.
    if (path.isEmpty())
        return;
    uchar type = 0, major = 0, minor = 0;
    QByteArray buffer;
    if (!loadFirmware(path, type, major, minor, buffer))
        return;
    // Only an image for the supported device replaces the shown file name and version; a rejected
    // file leaves the previous choice in place.
    if (type == FirmwareImage::deviceTypeZorvik) {
        ui->leFileName->setText(path);
        ui->leVersion->setText(versionText(major, minor));
    } else {
        QMessageBox::critical(this, windowTitle(), tr("Неподдерживаемое устройство '%1'.").arg(firmwareTypeText(type)),
                              QMessageBox::Ok);
    }
}

void QFirmwareUpload::on_pbSave_clicked()
{
    // The progress bars, the block counter and the image are reset before the first request, so
    // nothing from an earlier run is reused.
    polling.pause();
    ui->pbWrite->setValue(0);
    ui->pbRead->setValue(0);
    blockNumber = 0;
    image.clear();
    // Disabling pbSave before sending makes busy() true, so Close and Escape already see a running
    // write.
    ui->pbSave->setEnabled(false);
    paneldialog::sendStoppableRequest(this, &QFirmwareUpload::onHandleEventVersion, closePending, CmdGetVersion);
}

void QFirmwareUpload::sendWrite()
{
    paneldialog::sendStoppableRequest(this, &QFirmwareUpload::onHandleEventWrite, closePending, CmdWriteFirmware, 0,
                                      firmwareWriteRequestData(image, blockNumber));
}

void QFirmwareUpload::sendRead()
{
    paneldialog::sendStoppableRequest(this, &QFirmwareUpload::onHandleEventRead, closePending, CmdReadFirmware, 0,
                                      firmwareReadRequestData(blockNumber));
}

// Every ending, after the box of the step that ended the write.
void QFirmwareUpload::finish()
{
    polling.resume();
    ui->pbSave->setEnabled(true);
    if (closePending)
        close();
}

void QFirmwareUpload::onHandleEventVersion(QSerialPortError error, QString errorString, QByteArray data)
{
    const QString title = tr("Запрос версии панели");
    if (!paneldialog::acceptPanelReply(this, title, error, errorString, data))
        return finish();
    // The panel reports its device type in the parameter byte of the version reply.
    const uchar panelType = uchar(data.at(PanelFrame::parameter));
    if (panelType != FirmwareImage::deviceTypeZorvik) {
        QMessageBox::critical(this, title, tr("Неподдерживаемое устройство '%1'.").arg(firmwareTypeText(panelType)),
                              QMessageBox::Ok);
        return finish();
    }
    // The image is taken afresh from the source selected now.
    const QString path = ui->rbInternal->isChecked() ? QString::fromLatin1(builtInFirmwarePath) : ui->leFileName->text();
    uchar type = 0, major = 0, minor = 0;
    // The image member itself is loaded here, so whatever sits in the file at this moment is what
    // gets written and verified.
    if (!loadFirmware(path, type, major, minor, image))
        return finish();
    // A readable image for another device type is refused before boot mode is switched on.
    if (type != panelType) {
        QMessageBox::critical(this, windowTitle(),
                              tr("Прошивка '%1' не для этого типа оборудования '%2'.")
                                  .arg(firmwareTypeText(type), firmwareTypeText(panelType)),
                              QMessageBox::Ok);
        return finish();
    }
    paneldialog::sendStoppableRequest(this, &QFirmwareUpload::onHandleEventBootOn, closePending, CmdBootMode, 1);
}

void QFirmwareUpload::onHandleEventBootOn(QSerialPortError error, QString errorString, QByteArray data)
{
    if (!paneldialog::acceptPanelReply(this, tr("Включение режима загрузки"), error, errorString, data))
        return finish();
    paneldialog::advance(ui->pbWrite);
    // Each write reply advances pbWrite one step, on top of the step for boot mode.
    blockNumber = 0;
    sendWrite();
}

void QFirmwareUpload::onHandleEventWrite(QSerialPortError error, QString errorString, QByteArray data)
{
    if (!paneldialog::acceptPanelReply(this, tr("Запись прошивки"), error, errorString, data))
        return finish();
    paneldialog::advance(ui->pbWrite);
    // The reply to the last block index, blocks - 1, starts the read-back at block 0. For example,
    // with 4 blocks the write replies for 0, 1 and 2 each send the next block, and the reply for 3
    // starts the read-back.
    if (blockNumber >= FirmwareImage::blocks - 1) {
        blockNumber = 0;
        sendRead();
    } else {
        ++blockNumber;
        sendWrite();
    }
}

void QFirmwareUpload::onHandleEventRead(QSerialPortError error, QString errorString, QByteArray data)
{
    const QString title = tr("Проверка прошивки");
    if (!paneldialog::acceptPanelReply(this, title, error, errorString, data))
        return finish();
    // A reply holding less than a block is a mismatch of that block.
    if (!firmwareBlockMatches(data, image, blockNumber)) {
        // The box names the block that failed; no later block is read and boot mode stays on.
        QMessageBox::critical(this, title,
                              tr("Сбой при записи прошивки в панель. Номер ошибочного пакета %1.").arg(blockNumber),
                              QMessageBox::Ok);
        return finish();
    }
    paneldialog::advance(ui->pbRead);
    if (blockNumber >= FirmwareImage::blocks - 1) {
        // Boot mode goes off only after every block has read back equal.
        paneldialog::sendStoppableRequest(this, &QFirmwareUpload::onHandleEventBootOff, closePending, CmdBootMode, 0);
    } else {
        ++blockNumber;
        sendRead();
    }
}

void QFirmwareUpload::onHandleEventBootOff(QSerialPortError error, QString errorString, QByteArray data)
{
    if (!paneldialog::acceptPanelReply(this, tr("Выключение режима загрузки"), error, errorString, data))
        return finish();
    paneldialog::advance(ui->pbRead);
    QMessageBox::information(this, windowTitle(), tr("Прошивка успешно записана в панель."), QMessageBox::Ok);
    finish();
}

void QFirmwareUpload::on_pbClose_clicked()
{
    // cancel is emitted only while a write runs; the close() that follows goes through closeEvent,
    // where deferClose decides from busy() and closePending.
    if (busy())
        emit cancel();
    close();
}

void QFirmwareUpload::closeEvent(QCloseEvent* event)
{
    if (!paneldialog::deferClose(busy(), closePending, event))
        QDialog::closeEvent(event);
}

void QFirmwareUpload::reject()
{
    if (!paneldialog::rejectAsCloseButton(busy(), ui->pbClose))
        QDialog::reject();
}
