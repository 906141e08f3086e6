#pragma once

#include <QByteArray>
#include <QDialog>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>

#include "paneldialog.h"
#include "panelframe.h"
#include "panelpages.h"

class QCloseEvent;
class QPacket;
class QProgressBar;
class QSerialPortThread;
class QSqlDatabase;
class QZorvikWindow;
class Ui_QImport;

// Reads the connected panel back into the open database: the settings, and
// in a full import every apartment, phone and key page, then writes it all in
// one transaction (the settings row, the clearing through the main window,
// the subscribers and their keys). Only a complete write is committed; any
// failure or a close during the write leaves the database as it was.
class QImport : public QDialog
{
    Q_OBJECT

public:
    // What the panel holds for one subscriber number.
    using PanelSubscriber = ::PanelSubscriber;

    QImport(QZorvikWindow* parent, QSqlDatabase* db, QSerialPortThread* thread);
    ~QImport() override;

    // True when the import ended with success. *cleared (when given) tells
    // whether the main window cleared its database meanwhile: its tree then
    // needs a reload whatever the outcome.
    static bool execDialog(QZorvikWindow* parent, QSqlDatabase* db, QSerialPortThread* thread,
                           bool* cleared = nullptr);

    // The database write. clear() has the main window clear the database,
    // processEvents() keeps the program responsive and closeRequested() tells
    // whether a close was asked for.
    struct WriteHooks {
        std::function<void()> clear;
        std::function<void()> processEvents;
        std::function<bool()> closeRequested;
    };
    // In one transaction: the settings row from settingsBlock and, unless
    // subscribers is null (settings only), the clearing and every subscriber
    // with its keys in keyFormat. True when committed. A failed statement
    // shows its box (parent's window title, or the failing record) and rolls
    // back, except a key that one subscriber already has, which is skipped
    // (one box per subscriber however many are); a close request rolls back without a box. progress (may be null) shows
    // how far the write is.
    static bool writeDatabase(QWidget* parent, QSqlDatabase* db, const QByteArray& settingsBlock,
                              const QMap<int, PanelSubscriber>* subscribers, int keyFormat, QProgressBar* progress,
                              const WriteHooks& hooks);

signals:
    void clearDB();
    void startEvents(bool value);
    void cancel();
    void sendPacket(QPacket* packet);

public slots:
    // Escape while the import runs acts like "Закрыть".
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void onHandleSettings(QSerialPortError error, QString errorString, QByteArray data);
    void onHandleApartments(QSerialPortError error, QString errorString, QByteArray data);
    void onHandlePhones(QSerialPortError error, QString errorString, QByteArray data);
    void onHandleCards(QSerialPortError error, QString errorString, QByteArray data);
    void on_pbImport_clicked();
    void on_pbClose_clicked();

private:
    static bool saveSettingsToDatabase(QWidget* parent, QSqlDatabase* db, const QByteArray& settingsBlock);
    bool busy() const;
    void writeToDatabase();
    // Ends without success: polling on, the widgets back, a pending close.
    void endWithoutSuccess();

    Ui_QImport* ui;
    bool closePending;
    QSqlDatabase* db;
    QSerialPortThread* thread;
    int pageIndex;
    QByteArray settingsBlock;
    QMap<int, PanelSubscriber> subscribers;
    int keyFormat;
    // The main window cleared its database during this dialog.
    bool cleared;
    paneldialog::PollingPause polling{this};
};
