/*
 * Reads one key code from one of two sources. From the panel it listens to the main window's
 * sendCard while Start is pressed; from a USB desk reader it polls through readCard on a
 * background task that readFrom starts. A 300 ms timer blinks a prompt in the text field while
 * either wait lasts. readerBusy marks a running reader task: the cancel signal reaches the reader
 * directly so Stop or a close ends the poll, and reject postpones the close through closePending
 * until the task returns.
 */
#include "qgetcard.h"
#include "ui_qgetcard.h"

#include "dbtools.h"
#include "encodings.h"
#include "panelframe.h"
#include "qinterfaceusb.h"
#include "qpoolusb.h"
#include "qzorvikwindow.h"
#include "readerframe.h"

#include <QMessageBox>
#include <QThread>

QGetCard::QGetCard(QWidget* parent, QZorvikWindow* mainWindow, const int& keyFormat)
    : QDialog(parent), ui(new Ui_QGetCard), window(mainWindow), keyFormat(keyFormat), closePending(false),
      readerBusy(false)
{
    ui->setupUi(this);
    timer.setInterval(300);
    connect(&timer, &QTimer::timeout, this, &QGetCard::on_timeout);
    refreshReaders();
    const QString key = objectName() + QStringLiteral("/type");
    // 1 chooses the reader and any other value the panel; checking a button runs its toggled slot.
    if (QZorvikWindow::settingsValue(key, 0).toInt() != 0)
        ui->rbReader->setChecked(true);
    else
        ui->rbPanel->setChecked(true);
    setMaximumHeight(1);
}

QGetCard::~QGetCard() { delete ui; }

QString QGetCard::getCardText(QWidget* parent, QZorvikWindow* mainWindow, const int& keyFormat)
{
    auto* dialog = new QGetCard(parent, mainWindow, keyFormat);
    QString text;
    if (dialog->exec() == QDialog::Accepted) {
        dialog->saveSource();
        text = dialog->ui->lineEdit->text();
    }
    delete dialog;
    return text;
}

void QGetCard::saveSource()
{
    QZorvikWindow::setSettingsValue(objectName() + QStringLiteral("/type"), ui->rbReader->isChecked() ? 1 : 0);
}

void QGetCard::refreshReaders()
{
    ui->cboxListReader->clear();
    ui->cboxListReader->addItems(readerList());
    // With no reader listed the index stays -1, which keeps Start disabled for the reader.
    if (ui->cboxListReader->count() > 0)
        ui->cboxListReader->setCurrentIndex(0);
}

void QGetCard::updateControls()
{
    const bool reader = ui->rbReader->isChecked();
    ui->rbPanel->setEnabled(!readerBusy);
    ui->rbReader->setEnabled(!readerBusy);
    ui->cboxListReader->setEnabled(reader && !readerBusy);
    ui->tbRefresh->setEnabled(reader && !readerBusy);
    if (readerBusy)
        ui->pbStart->setEnabled(ui->pbStart->isChecked()); // "Стоп" until pressed, then off until the task ends
    else if (reader)
        ui->pbStart->setEnabled(ui->cboxListReader->currentIndex() >= 0);
    else if (ui->rbPanel->isChecked())
        ui->pbStart->setEnabled(true);
}

void QGetCard::on_sendCard(uint card)
{
    // A zero code is ignored and the wait goes on.
    if (card == 0)
        return;
    timer.stop();
    QObject::disconnect(panelConnection);
    // Unchecking Start runs on_pbStart_toggled and so release, which clears the field and disables
    // Accept; the key is written only after it.
    ui->pbStart->setChecked(false);
    ui->lineEdit->setText(formatKey(keyFormat, card).toUpper());
    ui->pbAccept->setEnabled(true);
}

void QGetCard::on_timeout()
{
    // Alternates between an empty field and the prompt on each tick, which makes the prompt blink.
    if (!ui->lineEdit->text().isEmpty())
        ui->lineEdit->clear();
    else
        ui->lineEdit->setText(tr("Поднесите ключ к считывателю ..."));
}

void QGetCard::on_rbPanel_toggled(bool checked)
{
    // A change of source ends a wait for the panel.
    if (!checked && ui->pbStart->isChecked() && !readerBusy)
        ui->pbStart->setChecked(false);
    ui->lineEdit->clear();
    ui->pbAccept->setEnabled(false);
    // Switching sources toggles both buttons, and rbReader's slot updates the controls either way,
    // so this one does so only when the panel is chosen.
    if (checked)
        updateControls();
}

void QGetCard::on_rbReader_toggled(bool checked)
{
    if (!checked && ui->pbStart->isChecked() && !readerBusy)
        ui->pbStart->setChecked(false);
    ui->lineEdit->clear();
    ui->pbAccept->setEnabled(false);
    updateControls();
}

void QGetCard::on_cboxListReader_currentIndexChanged(int)
{
    if (ui->rbReader->isChecked())
        updateControls();
}

void QGetCard::on_pbStart_toggled(bool checked)
{
    if (checked && ui->rbPanel->isChecked()) {
        // The panel source is usable only while the main window's link thread runs.
        if (window && window->linkThread()->isRunning()) {
            ui->lineEdit->clear();
            ui->pbAccept->setEnabled(false);
            timer.start(300);
            QObject::disconnect(panelConnection);
            panelConnection = connect(window, &QZorvikWindow::sendCard, this, &QGetCard::on_sendCard);
            ui->pbStart->setText(tr("Стоп"));
        } else {
            // Unchecking re-enters this slot with false, which runs release.
            ui->pbStart->setChecked(false);
            QMessageBox::critical(this, windowTitle(), tr("Требуется подключение к панели."), QMessageBox::Ok);
        }
    } else if (checked && ui->rbReader->isChecked() && !readerBusy) {
        const QString serial = ui->cboxListReader->currentText();
        QInterfaceUSB* reader = findReader(serial);
        if (reader) {
            readFrom(reader, serial);
        } else {
            ui->pbStart->setChecked(false);
            QMessageBox::critical(this, windowTitle(), tr("Считыватель '%1' не найден.").arg(serial),
                                  QMessageBox::Ok);
        }
    } else if (checked) {
        // Any other press, as with no source chosen or with a reader task running, is undone at
        // once.
        ui->pbStart->setChecked(false);
    } else {
        release();
    }
    // A close asked for during the read is carried out now that readFrom has returned.
    if (closePending)
        reject();
}

void QGetCard::release()
{
    emit cancel();
    timer.stop();
    ui->lineEdit->clear();
    ui->pbAccept->setEnabled(false);
    if (ui->pbStart->isChecked())
        ui->pbStart->setChecked(false);
    ui->pbStart->setText(tr("Старт"));
    QObject::disconnect(panelConnection);
    updateControls();
}

void QGetCard::readFrom(QInterfaceUSB* reader, const QString& serial)
{
    // Set first so updateControls disables the source choice and the reader list for the whole
    // read.
    readerBusy = true;
    updateControls();
    ui->lineEdit->clear();
    ui->pbAccept->setEnabled(false);
    timer.start(300);
    ui->pbStart->setText(tr("Стоп"));

    // A cancel from before this read must not end it; one from now on must.
    reader->resetCancel();
    // The connection is direct, so the reader's cancel flag is set from the GUI thread at once
    // while readCard polls isCanceled on the task's thread.
    const QMetaObject::Connection canceling =
        connect(this, &QGetCard::cancel, reader, &QInterfaceUSB::cancel, Qt::DirectConnection);
    const uint code = runInBackground<uint>([this, reader, serial] { return readCard(reader, serial); });

    QObject::disconnect(canceling);
    timer.stop();
    ui->pbStart->setText(tr("Старт"));
    // Unchecking runs on_pbStart_toggled and release, which clears the field; the read code is
    // written after that.
    if (ui->pbStart->isChecked())
        ui->pbStart->setChecked(false);
    if (code != 0) {
        ui->lineEdit->setText(formatKey(keyFormat, code));
        ui->pbAccept->setEnabled(true);
    }
    readerBusy = false;
    updateControls();
    // errorText was set by readCard on the task's thread and is read here only after the task has
    // returned.
    if (!errorText.isEmpty())
        QMessageBox::critical(this, windowTitle(), errorText, QMessageBox::Ok);
}

uint QGetCard::readCard(QInterfaceUSB* reader, const QString& serial)
{
    errorText.clear();
    if (!reader->open(serial)) {
        errorText = reader->errorString();
        // Unplugged since the list was filled: the layer finds nothing and says nothing.
        if (errorText.isEmpty())
            errorText = tr("Считыватель '%1' не найден.").arg(serial);
        else if (!reader->errorHint().isEmpty())
            errorText += QStringLiteral("\r\n") + reader->errorHint();
        return 0;
    }
    uchar request[ReaderFrame::headerSize] = {ReaderFrame::requestAddress, 0x00, 0x00, 0x00, 0x05, 0x00, 0x01, 0x00};
    appendCrc8(request, ReaderFrame::headerCrc);

    bool firstReply = true;
    uint code = 0;
    do {
        QByteArray reply;
        int error = 0;
        QString text;
        reader->clearError(); // an earlier attempt's device error must not stand for this one's
        if (reader->transact(reinterpret_cast<const char*>(request), sizeof request, &reply, &error, &text, 1000)) {
            // A good reply clears an earlier failure, so a failure followed by a good reply is not
            // reported.
            errorText.clear();
            const auto* bytes = reinterpret_cast<const uchar*>(reply.constData());
            // A key needs a reply longer than two bytes past the data offset and a length byte of
            // at least 3. Its three data bytes become the code, and a code of 0 keeps the poll
            // going.
            if (firstReply)
                firstReply = false; // the first good reply of a read never supplies the key
            else if (reply.size() > ReaderFrame::data + 2 && bytes[ReaderFrame::length] >= 3)
                code = decodeUInt24(bytes + ReaderFrame::data);
        } else if (!reader->isCanceled()) {
            // The device's own error (codes 1-7) first, else the exchange's (CRC, time-out).
            const QString device = reader->errorString();
            // Nothing is recorded for an exchange that failed after a cancel, so Stop shows no
            // error from it.
            errorText = !device.isEmpty() ? device : text;
        }
        QThread::msleep(1);
    } while (!reader->isCanceled() && code == 0);
    // Closed once the loop ends, whether a key came or the read was canceled; a canceled read
    // returns 0.
    reader->close();
    return code;
}

void QGetCard::reject()
{
    if (readerBusy) {
        // Closes once the read task has ended (on_pbStart_toggled calls again).
        if (ui->pbStart->isChecked())
            emit cancel();
        // Cancel goes out above only while Start is still pressed; once it is unpressed, release
        // has already sent it.
        closePending = true;
        return;
    }
    QDialog::reject();
}

void QGetCard::on_tbRefresh_clicked() { refreshReaders(); }
