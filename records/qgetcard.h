#pragma once

#include <QDialog>
#include <QMetaObject>
#include <QString>
#include <QTimer>

class QInterfaceUSB;
class QZorvikWindow;
class Ui_QGetCard;

// Takes a key number from the panel's next key event or from a desk reader.
class QGetCard : public QDialog
{
    Q_OBJECT

public:
    QGetCard(QWidget* parent, QZorvikWindow* mainWindow, const int& keyFormat);
    ~QGetCard() override;

    // The key text written in keyFormat, or an empty string when the dialog
    // was not accepted; an accepted dialog stores its source.
    static QString getCardText(QWidget* parent, QZorvikWindow* mainWindow, const int& keyFormat);

    // Runs on the thread pool: polls the reader until it reports a key or is
    // canceled; the key code, 0 when none came.
    uint readCard(QInterfaceUSB* reader, const QString& serial);

signals:
    void cancel();

public slots:
    void reject() override;

private slots:
    void on_sendCard(uint card);
    void on_timeout();
    void on_rbPanel_toggled(bool checked);
    void on_rbReader_toggled(bool checked);
    void on_cboxListReader_currentIndexChanged(int index);
    void on_pbStart_toggled(bool checked);
    void on_tbRefresh_clicked();

private:
    void refreshReaders();
    void saveSource();
    void readFrom(QInterfaceUSB* reader, const QString& serial);
    void release();
    // Enables the source choice and Start as the selected source allows;
    // everything stays disabled while a reader task runs.
    void updateControls();

    Ui_QGetCard* ui;
    QZorvikWindow* window;
    int keyFormat;
    QTimer timer;
    bool closePending;
    bool readerBusy;
    QString errorText;
    QMetaObject::Connection panelConnection;
};
