#pragma once

#include <QByteArray>
#include <QDialog>
#include <QMap>
#include <QString>
#include <QTimer>

#include "paneldialog.h"
#include "panelframe.h"

class QCloseEvent;
class QPacket;
class QSerialPortThread;
class QSqlDatabase;
class QSqlQuery;
class QZorvikWindow;
class Ui_QExport;

// Replaces the whole content of the connected panel with the open database:
// clears the panel's memory, then writes the settings row, the apartment and
// phone pages that hold a number, and all keys. Everything is read from the
// database and checked before the panel is cleared, so a database the panel
// cannot hold leaves the panel untouched. Event polling pauses meanwhile.
class QExport : public QDialog
{
    Q_OBJECT

public:
    QExport(QZorvikWindow* parent, QSqlDatabase* db, QSerialPortThread* thread);
    ~QExport() override;

    // True when the export ended with success.
    static bool execDialog(QZorvikWindow* parent, QSqlDatabase* db, QSerialPortThread* thread);

signals:
    void startEvents(bool value);
    void cancel();
    void sendPacket(QPacket* packet);

public slots:
    // Escape while the export runs acts like "Закрыть".
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void onHandleReset(QSerialPortError error, QString errorString, QByteArray data);
    void onHandleSettings(QSerialPortError error, QString errorString, QByteArray data);
    void onHandleApartments(QSerialPortError error, QString errorString, QByteArray data);
    void onHandlePhones(QSerialPortError error, QString errorString, QByteArray data);
    void onHandleCards(QSerialPortError error, QString errorString, QByteArray data);
    void onTimer();
    void on_pbExport_clicked();
    void on_pbClose_clicked();

private:
    bool loadApartmentsAndPhones(QMap<int, QByteArray>& apartments, QMap<int, QByteArray>& phones);
    void packDigitsIntoPage(QMap<int, QByteArray>& pages, QSqlQuery& query, const QString& column,
                            const int& perPage, const int& width);
    bool loadCards(QByteArray& data);
    bool loadSettings(QByteArray& record);
    bool busy() const;
    void criticalBox(const QString& title, const QString& text);
    bool outOfRange(qint64 subscriber);
    // Ends without success: polling on, the start button back, a pending close.
    void endWithoutSuccess();

    Ui_QExport* ui;
    bool closePending;
    QSqlDatabase* db;
    QSerialPortThread* thread;
    int pageIndex;
    QTimer timer;
    QMap<int, QByteArray> apartmentPages;
    QMap<int, QByteArray> phonePages;
    QByteArray keyData;
    // The settings record, built from the row before the panel is cleared.
    QByteArray settingsRecord;
    paneldialog::PollingPause polling{this};
};
