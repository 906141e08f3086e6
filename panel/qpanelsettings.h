#pragma once

#include <QByteArray>
#include <QDialog>
#include <QSet>
#include <QString>
#include <QVector>

#include "panelframe.h"
#include "panelsettings.h"

class QCloseEvent;
class QLineEdit;
class QPacket;
class QSerialPortThread;
class QSqlDatabase;
class QSpinBox;
class QSqlQuery;
class QZorvikWindow;
class Ui_QPanelSettings;

// Edits the panel settings kept in the system row, saves them and, while the
// link runs, writes them to the panel as the settings record. The database is
// always written first, so the panel never gets values the row does not hold.
class QPanelSettings : public QDialog
{
    Q_OBJECT

public:
    QPanelSettings(QZorvikWindow* parent, QSqlDatabase* db, QSerialPortThread* thread);
    ~QPanelSettings() override;

    // True when the dialog was accepted (saved, or saved and written).
    static bool execDialog(QZorvikWindow* parent, QSqlDatabase* db, QSerialPortThread* thread);

signals:
    void sendPacket(QPacket* packet);
    void cancel();

public slots:
    // "Отменить", Escape: cancels a write in flight and closes at once; what
    // was saved stays saved.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void on_pbSave_clicked();
    void on_pbSaveWrite_clicked();
    void on_pbCancel_clicked();
    void on_cbox_type_lock_currentIndexChanged(int index);
    void onHandleEvent(QSerialPortError error, QString errorString, QByteArray data);

private:
    bool loadFromDatabase();
    void loadWidget(QSqlQuery& query, const QString& column, QWidget* widget);
    void bindWidget(QSqlQuery& query, const QString& column, QWidget* widget);
    // Refuses a combo box without a selection, a text its validator does not
    // accept and a spin box still showing a stored value it had to clamp.
    bool widgetsSaveable();
    bool saveToDatabase();
    PanelSettings settingsFromWidgets() const;
    static quint32 encodePassword(const QLineEdit* edit);
    static int widgetValue(const QWidget* widget);
    bool writePending() const;
    void criticalBox(const QString& text);

    Ui_QPanelSettings* ui;
    bool closePending;
    QSqlDatabase* db;
    QSerialPortThread* thread;
    // A write to the panel is in flight (the save buttons are off for it).
    bool writing;
    // The widget of each settings column, in column order (sb_talk_time for talk_time).
    QVector<QWidget*> columnWidgets;
    // Spin boxes whose stored value lay outside their range and that the
    // operator has not set since: they show a clamped value.
    QSet<const QSpinBox*> unfitSpinBoxes;
};
