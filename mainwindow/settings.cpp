// The per-user settings store and the saved window state.
#include "qzorvikwindow.h"
#include "ui_qzorvikwindow.h"

#include "appidentity.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QSettings>
#include <QWindow>

namespace {

// Two copies of the program under different file names keep separate settings.
QString storeApplication()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

// A hand-edited value that is not a boolean gives the default.
bool toBool(const QVariant& value, bool defaultValue)
{
    if (value.type() == QVariant::Bool)
        return value.toBool();
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return defaultValue;
}

QString geometryKey(const QObject* object)
{
    return object->objectName() + QStringLiteral("/Geometry");
}

QString stateKey(const QObject* object)
{
    return object->objectName() + QStringLiteral("/State");
}

// The window's rectangle moved, and shrunk down to its minimum, so that with its
// frame it lies inside area; one that already does is kept as it is. What
// cannot fit keeps its left or top edge on the area's.
QRect fitInto(const QRect& client, const QMargins& frame, const QSize& minimum, const QRect& area)
{
    QRect outer = client.marginsAdded(frame);
    if (area.contains(outer))
        return client;
    const QSize frameSize(frame.left() + frame.right(), frame.top() + frame.bottom());
    outer.setSize(outer.size().boundedTo(area.size()).expandedTo(minimum + frameSize));
    outer.moveLeft(qMax(area.left(), qMin(outer.left(), area.right() + 1 - outer.width())));
    outer.moveTop(qMax(area.top(), qMin(outer.top(), area.bottom() + 1 - outer.height())));
    return outer.marginsRemoved(frame);
}

} // namespace

QVariant QZorvikWindow::settingsValue(const QString& key, const QVariant& defaultValue)
{
    QSettings settings(organizationIdentity(), storeApplication());
    return settings.value(key, defaultValue);
}

void QZorvikWindow::setSettingsValue(const QString& key, const QVariant& value)
{
    QSettings settings(organizationIdentity(), storeApplication());
    settings.setValue(key, value);
}

void QZorvikWindow::saveWindowState()
{
    QSettings settings(organizationIdentity(), storeApplication());
    settings.setValue(geometryKey(this), saveGeometry());
    settings.setValue(stateKey(this), saveState(0));
    settings.setValue(geometryKey(ui->splitter), ui->splitter->saveGeometry());
    settings.setValue(stateKey(ui->splitter), ui->splitter->saveState());
    QHeaderView* eventsHeader = ui->treeEvents->header();
    settings.setValue(geometryKey(ui->treeEvents), eventsHeader->saveGeometry());
    settings.setValue(stateKey(ui->treeEvents), eventsHeader->saveState());
    settings.setValue(ui->actionOrderEvents->objectName(), ui->actionOrderEvents->isChecked());
    settings.setValue(ui->cbListPort->objectName(), ui->cbListPort->currentText());
}

void QZorvikWindow::restoreWindowState()
{
    QSettings settings(organizationIdentity(), storeApplication());
    // The restore calls reject what they cannot read and leave the widget as it is.
    // Without a saved geometry the form's size stands; where it goes is the
    // platform's choice (the window is fitted to its screen when shown).
    restoreGeometry(settings.value(geometryKey(this)).toByteArray());
    restoreState(settings.value(stateKey(this), saveState(0)).toByteArray(), 0);

    if (settings.contains(geometryKey(ui->splitter)) && settings.contains(stateKey(ui->splitter))) {
        ui->splitter->restoreGeometry(settings.value(geometryKey(ui->splitter)).toByteArray());
        ui->splitter->restoreState(settings.value(stateKey(ui->splitter)).toByteArray());
    } else {
        ui->splitter->setSizes({10000, 0});
    }

    QHeaderView* eventsHeader = ui->treeEvents->header();
    eventsHeader->restoreGeometry(settings.value(geometryKey(ui->treeEvents), eventsHeader->saveGeometry()).toByteArray());
    eventsHeader->restoreState(settings.value(stateKey(ui->treeEvents), eventsHeader->saveState()).toByteArray());

    ui->actionOrderEvents->setChecked(
        toBool(settings.value(ui->actionOrderEvents->objectName()), ui->actionOrderEvents->isChecked()));

    ui->cbListPort->setCurrentText(
        settings.value(ui->cbListPort->objectName(), ui->cbListPort->currentText()).toString());
}

void QZorvikWindow::fitToScreen()
{
    if (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen))
        return;
    // The screen the window opens on: the one under its middle, else its own.
    const QScreen* target = QGuiApplication::screenAt(geometry().center());
    if (!target)
        target = screen();
    if (!target)
        return;
    // A platform that has not told the frame yet (X11 before the window manager
    // has framed the window) gives none.
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    // The minimum set before the children were polished may be stale by now.
    if (layout()) {
        layout()->invalidate();
        layout()->activate();
    }
    const QRect fitted = fitInto(geometry(), frame, minimumSize(), target->availableGeometry());
    if (fitted != geometry())
        setGeometry(fitted);
}
