#pragma once

#include "readerlayer.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

// Interface to one kind of desk card reader: owns the reader layer, keeps an
// error code and text, and runs the request-reply exchange in the reader's
// frame. Device access is done by the subclass.
class QInterfaceUSB : public QObject
{
    Q_OBJECT
public:
    // `layer` is brought up by load(); nothing is loaded from disk.
    QInterfaceUSB(std::shared_ptr<ReaderLayer> layer, QObject* parent);
    ~QInterfaceUSB() override;

    virtual bool resolve();
    virtual bool load();
    virtual bool open(const QString& serial);
    virtual bool close();
    virtual bool write(const char* data, const qint64& size);
    virtual QByteArray readAll();
    virtual bool setMarkParity(const bool& on);
    virtual bool setDtr(const bool& on);
    virtual QStringList devices();
    virtual bool acceptsSerial(const QString& serial);
    virtual bool flush();
    virtual void waitTxTime(const int& bytes);
    virtual bool waitForReadyRead(const int& ms);
    virtual bool readPacket(const int& timeoutMs, QByteArray* reply, int* error, QString* errorText);
    virtual bool transact(const QByteArray& request, QByteArray* reply, int* error, QString* errorText,
                          const int& timeoutMs);
    virtual bool transact(const char* request, const qint64& size, QByteArray* reply, int* error,
                          QString* errorText, const int& timeoutMs);

    // Milliseconds that `bytes` bytes take on the line at 19200 baud, 11 bits
    // each, with a 20 % margin, rounded up; at least 1.
    static int txTimeMs(int bytes);

public slots:
    void cancel();

public:
    QString errorString() const;
    // A line for the operator beside errorString(), e.g. how to get the right
    // to open the device; empty when there is none.
    QString errorHint() const;
    bool isCanceled();
    // Clears the cancel flag; the caller does it before it starts a read, in
    // its own thread, so that a cancel arriving before the read's open is kept.
    void resetCancel();
    void clearError();
    void setError(const int& code, const QString& text);
    void setErrorString(const QString& text);
    void setErrorHint(const QString& text);
    void setFunctionError(const QString& name);

protected:
    std::shared_ptr<ReaderLayer> library; // the brought-up layer; null until load() succeeds
    std::shared_ptr<ReaderLayer> layer;   // the layer load() brings up
    int errorCode = 0;
    QString errorText;
    QString hintText;
    QMutex mutex; // guards canceled only
    bool canceled = false;
    ReaderOverlapped overlapped;
    ReaderHandle handle = 0;
};
