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
class Ui_QFirmwareDownload;

// Reads the panel's whole firmware block by block, shows the version found at
// its end and saves the image to a file. Event polling is paused meanwhile.
class QFirmwareDownload : public QDialog
{
    Q_OBJECT

public:
    explicit QFirmwareDownload(QZorvikWindow* parent);
    ~QFirmwareDownload() override;

    static void execDialog(QZorvikWindow* parent, QSerialPortThread* thread);

signals:
    void startEvents(bool value);
    void sendPacket(QPacket* packet);
    void cancel();

public slots:
    // Escape while reading acts like "Закрыть".
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void on_tbRead_clicked();
    void onHandleEvent(QSerialPortError error, QString errorString, QByteArray data);
    void on_tbSaveAs_clicked();
    void on_tbClose_clicked();

private:
    bool busy() const;
    void sendBlock();

    Ui_QFirmwareDownload* ui;
    bool closePending;
    ushort blockNumber; // the block requested last
    QByteArray image;   // the blocks received so far, in order
    uchar deviceType;
    uchar versionMajor;
    uchar versionMinor;
    paneldialog::PollingPause polling{this};
};
