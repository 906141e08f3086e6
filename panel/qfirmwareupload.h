#pragma once

#include <QByteArray>
#include <QDialog>
#include <QString>

#include "paneldialog.h"
#include "panelframe.h"

class QCloseEvent;
class QPacket;
class QSerialPortThread;
class QZorvikWindow;
class Ui_QFirmwareUpload;

// Writes a firmware image (the built-in one or a file) into the panel and
// verifies it: asks the panel's type, switches boot mode on, writes the 896
// blocks, reads them all back and compares, switches boot mode off. Event
// polling is paused meanwhile. A failure after boot mode is on leaves the
// panel in boot mode on purpose, so that a new write can still reach it.
// The form has no default button: Return never starts a write, only a click
// or Space on the focused button does.
class QFirmwareUpload : public QDialog
{
    Q_OBJECT

public:
    explicit QFirmwareUpload(QZorvikWindow* parent);
    ~QFirmwareUpload() override;

    static void execDialog(QZorvikWindow* parent, QSerialPortThread* thread);

    // Reads and checks one image file (or the built-in resource); shows its
    // own box on failure.
    bool loadFirmware(const QString& path, uchar& type, uchar& major, uchar& minor, QByteArray& image);

signals:
    void startEvents(bool value);
    void sendPacket(QPacket* packet);
    void cancel();

public slots:
    // Escape while writing acts like "Закрыть".
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void on_rbInternal_toggled(bool checked);
    void on_actionOpen_triggered();
    void on_pbSave_clicked();
    void onHandleEventVersion(QSerialPortError error, QString errorString, QByteArray data);
    void onHandleEventBootOn(QSerialPortError error, QString errorString, QByteArray data);
    void onHandleEventWrite(QSerialPortError error, QString errorString, QByteArray data);
    void onHandleEventRead(QSerialPortError error, QString errorString, QByteArray data);
    void onHandleEventBootOff(QSerialPortError error, QString errorString, QByteArray data);
    void on_pbClose_clicked();

private:
    bool busy() const;
    void sendWrite();
    void sendRead();
    void finish();

    Ui_QFirmwareUpload* ui;
    bool closePending;
    ushort blockNumber; // the block written or verified last
    QByteArray image;   // the image being written, loaded when the write starts
    paneldialog::PollingPause polling{this};
};
