// The connection bar: port list, connect button, link lamp, lock and device
// control, and the live events list.
#include "qzorvikwindow.h"
#include "ui_qzorvikwindow.h"

#include "encodings.h"
#include "eventtexts.h"
#include "portpermission.h"
#include "qpacket.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QPixmap>
#include <QSerialPortInfo>
#include <QTreeWidgetItem>

#include <algorithm>

namespace {

// One port as the list offers it: name is the text shown in the combo box, location is the device
// path stored as the item's data and handed to the worker on connect.
struct PortEntry {
    QString name;
    QString location;
};

// Pseudo-terminals (the panel emulator) are not reported by the system's port
// list; ZORVIK_EXTRA_PORTS names such device paths, separated by colons.
QList<PortEntry> availablePorts()
{
    QList<PortEntry> ports;
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : infos)
        ports.append({info.portName(), info.systemLocation()});
    // Each path adds an entry named by its last path component, so a path ending in "/" gets an
    // empty name; empty pieces between colons are skipped.
    const QStringList extra = qEnvironmentVariable("ZORVIK_EXTRA_PORTS").split(':', Qt::SkipEmptyParts);
    for (const QString& path : extra)
        ports.append({QFileInfo(path).fileName(), path});
    return ports;
}

void showLamp(QLabel* lamp, const QString& image, const QString& toolTip)
{
    lamp->setPixmap(QPixmap(image));
    lamp->setToolTip(toolTip);
}

} // namespace

// Rebuilds the port list and keeps the earlier choice when its name is still there.
void QZorvikWindow::on_actionRefreshListPort_triggered()
{
    const QString remembered = ui->cbListPort->currentText();
    ui->cbListPort->clear();

    QList<PortEntry> ports = availablePorts();
    // Stable sort by name only, so entries with equal names keep the order they were gathered in,
    // system ports before the extra paths.
    std::stable_sort(ports.begin(), ports.end(),
                     [](const PortEntry& a, const PortEntry& b) { return a.name < b.name; });
    for (const PortEntry& port : ports)
        ui->cbListPort->addItem(port.name, port.location);

    if (ui->cbListPort->count() == 0)
        return;
    // The old name must match exactly, case included; e.g. a remembered "ttyUSB1" that has gone
    // gives -1, and the first port is selected instead.
    int index = remembered.isEmpty() ? -1 : ui->cbListPort->findText(remembered, Qt::MatchExactly | Qt::MatchCaseSensitive);
    ui->cbListPort->setCurrentIndex(index >= 0 ? index : 0);
}

// Follows the connect button's checked state: checked starts the worker on the selected port,
// unchecked stops it; any failure to start unchecks the button again so it never shows a link that
// is not running.
void QZorvikWindow::setChecked_ConnectPort(bool checked)
{
    if (checked) {
        if (ui->cbListPort->currentIndex() < 0) {
            ui->pbConnectPort->setChecked(false);
            QMessageBox::warning(this, tr("Предупреждение"),
                                 tr("Необходимо выбрать последовательный порт (COM порт)."), QMessageBox::Ok);
            return;
        }
        // The item's data is the device location set in the refresh, not the shown name.
        const QString location = ui->cbListPort->currentData().toString();
        QSerialPort::SerialPortError error = QSerialPort::NoError;
        QString errorString;
        if (!serialThread.start(location, error, errorString)) {
            ui->pbConnectPort->setChecked(false);
            QString text = tr("Ошибка: %1\r\n%2").arg(location, errorString);
            // A busy or locked port is a permission error to the toolkit too: the hint looks at the node.
            const QString hint = error == QSerialPort::PermissionError ? PortPermission::hint(location) : QString();
            if (!hint.isEmpty())
                text += QStringLiteral("\r\n") + hint;
            QMessageBox::warning(this, tr("Ошибка"), text, QMessageBox::Ok);
            return;
        }
        ui->pbConnectPort->setText(tr("Отключить"));
        // Yellow until the worker reports through onError; LinkNoError then turns the lamp green.
        showLamp(ui->labelStatus, QStringLiteral(":/images/circle_yellow"), tr("Установка связи с панелью"));
        emit onConnectEnabled(false);
        emit onConnectDisabled(false);
    } else {
        ui->pbConnectPort->setText(tr("Подключить"));
        serialThread.stop();
        showLamp(ui->labelStatus, QStringLiteral(":/images/circle_white"), QString());
        emit onConnectEnabled(true);
        emit onConnectDisabled(true);
    }
}

// Only the lamp changes here; closes and cancels by the user leave it as it is, any other code
// shows red with the error text as tool tip.
void QZorvikWindow::onError(QSerialPortError error, QString errorString)
{
    // Results still queued after a disconnect are ignored.
    if (!ui->pbConnectPort->isChecked())
        return;
    switch (error) {
    case LinkNoError:
        showLamp(ui->labelStatus, QStringLiteral(":/images/circle_green"), tr("Связь с панелью установлена"));
        break;
    case LinkClosedByUser:
    case LinkCanceledByUser:
        break;
    default:
        showLamp(ui->labelStatus, QStringLiteral(":/images/circle_red"), errorString);
        break;
    }
}

// Two sizes are accepted: one byte is the panel's state byte alone; EventRecord::size + 1 bytes is
// an event record followed by the state byte. Any other size is dropped without a trace.
void QZorvikWindow::onEvent(QByteArray data, QDateTime datetime)
{
    const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
    if (data.size() == 1) {
        showPanelState(bytes);
        return;
    }
    if (data.size() != EventRecord::size + 1)
        return;

    showPanelState(bytes + EventRecord::size);

    const QString when = datetime.toString(QStringLiteral("yyyy.MM.dd HH:mm:ss.zzz"));
    const uint key = decodeUInt24(bytes + EventRecord::key);
    // A zero key shows an empty key column and sends no card.
    QString keyText = key != 0 ? formatKey(cardFormat, key) : QString();
    const uchar code = bytes[EventRecord::code];
    if (code == EventControlFromComputer || code == EventControlFromPhone)
        keyText.clear();    // the key bytes hold target and mode
    else if (key != 0)
        emit sendCard(key);

    auto* row = new QTreeWidgetItem(QStringList{when, keyText, QEventsDecription::text(bytes)});
    // With the order box checked new rows go on top, otherwise at the bottom.
    if (ui->cbOrderEvents->isChecked())
        ui->treeEvents->insertTopLevelItem(0, row);
    else
        ui->treeEvents->addTopLevelItem(row);
}

// Every state value sets both buttons' text and check mark and the label, so nothing from a
// previous state is left; values outside the known ones show "?" with both buttons unchecked.
void QZorvikWindow::showPanelState(const uchar* state)
{
    switch (PanelState::lockState(*state)) {
    case LockOpening:
        ui->tbLockOpen->setText(tr("Закрыть"));
        ui->tbLockOpen->setChecked(true);
        ui->tbLockUnblock->setText(tr("Разблокировать"));
        ui->tbLockUnblock->setChecked(false);
        ui->lLock->setText(tr("Открывание"));
        break;
    case LockUnblocked:
        ui->tbLockOpen->setText(tr("Открыть"));
        ui->tbLockOpen->setChecked(false);
        ui->tbLockUnblock->setText(tr("Закрыть"));
        ui->tbLockUnblock->setChecked(true);
        ui->lLock->setText(tr("Разблокировка"));
        break;
    case LockWaiting:
        ui->tbLockOpen->setText(tr("Открыть"));
        ui->tbLockOpen->setChecked(false);
        ui->tbLockUnblock->setText(tr("Разблокировать"));
        ui->tbLockUnblock->setChecked(false);
        ui->lLock->setText(tr("Ожидание"));
        break;
    default:
        ui->tbLockOpen->setText(tr("Открыть"));
        ui->tbLockOpen->setChecked(false);
        ui->tbLockUnblock->setText(tr("Разблокировать"));
        ui->tbLockUnblock->setChecked(false);
        ui->lLock->setText(QStringLiteral("?"));
        break;
    }

    switch (PanelState::deviceState(*state)) {
    case DevicePulse:
        ui->tbDeviceOpen->setText(tr("Выключить"));
        ui->tbDeviceOpen->setChecked(true);
        ui->tbDeviceUnblock->setText(tr("Включить"));
        ui->tbDeviceUnblock->setChecked(false);
        ui->lDevice->setText(tr("Импульс"));
        break;
    case DeviceOn:
        ui->tbDeviceOpen->setText(tr("Импульс"));
        ui->tbDeviceOpen->setChecked(false);
        ui->tbDeviceUnblock->setText(tr("Выключить"));
        ui->tbDeviceUnblock->setChecked(true);
        ui->lDevice->setText(tr("Включено"));
        break;
    case DeviceOff:
        ui->tbDeviceOpen->setText(tr("Импульс"));
        ui->tbDeviceOpen->setChecked(false);
        ui->tbDeviceUnblock->setText(tr("Включить"));
        ui->tbDeviceUnblock->setChecked(false);
        ui->lDevice->setText(tr("Выключено"));
        break;
    default:
        ui->tbDeviceOpen->setText(tr("Импульс"));
        ui->tbDeviceOpen->setChecked(false);
        ui->tbDeviceUnblock->setText(tr("Включить"));
        ui->tbDeviceUnblock->setChecked(false);
        ui->lDevice->setText(QStringLiteral("?"));
        break;
    }
}

// A click toggles the button; it is put back at once, since only the panel's
// state byte may change what the buttons show.
void QZorvikWindow::on_tbLockOpen_clicked(bool checked)
{
    // checked is the state after the click, so !checked restores the previous one; e.g. with the
    // lock waiting the button was unchecked, the click makes checked true, it is set back to
    // false, and LockOpening is sent.
    ui->tbLockOpen->setChecked(!checked);
    sendControlCommand(TargetLock, ui->tbLockOpen->isChecked() ? LockWaiting : LockOpening);
}

void QZorvikWindow::on_tbLockUnblock_clicked()
{
    // These slots get no checked value: the click has already toggled the button, so inverting
    // isChecked() restores it before the command is chosen.
    ui->tbLockUnblock->setChecked(!ui->tbLockUnblock->isChecked());
    sendControlCommand(TargetLock, ui->tbLockUnblock->isChecked() ? LockWaiting : LockUnblocked);
}

void QZorvikWindow::on_tbDeviceOpen_clicked()
{
    ui->tbDeviceOpen->setChecked(!ui->tbDeviceOpen->isChecked());
    sendControlCommand(TargetDevice, ui->tbDeviceOpen->isChecked() ? DeviceOff : DevicePulse);
}

void QZorvikWindow::on_tbDeviceUnblock_clicked()
{
    ui->tbDeviceUnblock->setChecked(!ui->tbDeviceUnblock->isChecked());
    sendControlCommand(TargetDevice, ui->tbDeviceUnblock->isChecked() ? DeviceOff : DeviceOn);
}

// Packs the target into the top bit and the mode into the lower bits of one byte; e.g. target 1
// with mode 2 gives 0x82. Only the target's lowest bit lands in the byte.
void QZorvikWindow::sendControlCommand(const uchar& target, const uchar& mode)
{
    // Without a running worker the click sends nothing, and the buttons stay as the last state
    // byte set them.
    if (!serialThread.isRunning())
        return;
    // The worker takes the packet over and deletes it.
    emit serialThread.sendPacket(newPanelRequest(CmdControl, uchar(target << 7 | mode)));
}

void QZorvikWindow::on_actionClearEvents_triggered()
{
    ui->treeEvents->clear();
}

void QZorvikWindow::on_actionOrderEvents_triggered(bool checked)
{
    // Sorting column 0 works as time order because the time text runs from year down to
    // milliseconds with fixed widths.
    ui->treeEvents->sortItems(0, checked ? Qt::DescendingOrder : Qt::AscendingOrder);
}
