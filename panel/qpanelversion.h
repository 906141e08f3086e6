#pragma once

#include <QByteArray>
#include <QDialog>
#include <QString>

#include "panelframe.h"

class QCloseEvent;
class QPacket;
class QSerialPortThread;
class QShowEvent;
class QZorvikWindow;
class Ui_QPanelVersion;

// Shows the connected panel's device type and firmware version; asks again
// each time it is shown and on "Повторить". Event polling goes on meanwhile.
class QPanelVersion : public QDialog
{
    Q_OBJECT

public:
    explicit QPanelVersion(QZorvikWindow* parent);
    ~QPanelVersion() override;

    static void execDialog(QZorvikWindow* parent, QSerialPortThread* thread);

signals:
    void sendPacket(QPacket* packet);
    void cancel();

public slots:
    // Escape while the query runs acts like "Закрыть".
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private slots:
    void on_tbRetry_clicked();
    void on_tbClose_clicked();
    void onHandleEvent(QSerialPortError error, QString errorString, QByteArray data);

private:
    bool busy() const;

    Ui_QPanelVersion* ui;
    bool closePending;
};
