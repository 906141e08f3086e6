#pragma once

#include "qinterfaceusb.h"

// The desk reader on a CP210x bridge (product id "EA68", serial numbers 40000
// to 49999 and 80000 to 89999), driven through its reader layer.
class QInterface_CP210X : public QInterfaceUSB
{
    Q_OBJECT
public:
    // With the layer createReaderLayer() gives.
    explicit QInterface_CP210X(QObject* parent);
    QInterface_CP210X(std::shared_ptr<ReaderLayer> layer, QObject* parent);

    bool resolve() override;
    bool load() override;
    bool open(const QString& serial) override;
    bool close() override;
    bool write(const char* data, const qint64& size) override;
    QByteArray readAll() override;
    bool setMarkParity(const bool& on) override;
    bool setDtr(const bool& on) override;
    QStringList devices() override;
    bool acceptsSerial(const QString& serial) override;
    bool flush() override;
    bool waitForReadyRead(const int& ms) override;
    bool readPacket(const int& timeoutMs, QByteArray* reply, int* error, QString* errorText) override;

    static constexpr const char* productId = "EA68";
    static constexpr quint16 lineSpace = 0x0840; // 8 data bits, space parity, 1 stop bit (resting)
    static constexpr quint16 lineMark = 0x0830;  // 8 data bits, mark parity, 1 stop bit
    static constexpr quint32 baudRate = 19200;
    static constexpr quint32 layerTimeoutMs = 1000;

private:
    // The serial text of device index when it is one of our readers, else a null string.
    QString readerSerial(quint32 index);
};
