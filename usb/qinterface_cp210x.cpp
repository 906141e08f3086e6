/*
 * Drives the CP210x desk reader through the ReaderLayer the base holds in library. open finds the
 * reader by serial among devices whose product string is "EA68". It then opens the reader and sets
 * timeouts, baud divisor, 19200 baud and space parity, and flushes the buffers. write and readAll
 * pass bytes through the layer with overlapped completion, and setMarkParity and setDtr give the
 * base's transact its line control. waitForReadyRead and readPacket poll the receive queue in 1 ms
 * steps. Failures go into the base's errorCode and errorText, and enumeration by index is done
 * under the layer's enumeration lock.
 */
#include "qinterface_cp210x.h"

#include "panelframe.h"
#include "portpermission.h"
#include "readerframe.h"

#include <QDateTime>
#include <QDebug>
#include <QThread>

#include <cstring>

// The default constructor takes its layer from createReaderLayer().
QInterface_CP210X::QInterface_CP210X(QObject* parent) : QInterfaceUSB(createReaderLayer(), parent) {}

QInterface_CP210X::QInterface_CP210X(std::shared_ptr<ReaderLayer> l, QObject* parent)
    : QInterfaceUSB(std::move(l), parent)
{
}

// The calls are compiled in: nothing can be missing.
bool QInterface_CP210X::resolve() { return true; }

// On failure the base has already set the code; only the text gains a line saying the desk readers
// will be unavailable.
bool QInterface_CP210X::load()
{
    if (QInterfaceUSB::load())
        return true;
    setErrorString(QStringLiteral("%1\r\n%2").arg(
        errorString(),
        tr("Административные считыватели 'USB Desk Reader v.2 (Doral Access Control System)' будут недоступны.")));
    return false;
}

// Parses the serial as base-10, so "045000" counts as 45000 and is accepted, while "50000" or
// "4e4" is not; both ranges are inclusive.
bool QInterface_CP210X::acceptsSerial(const QString& serial)
{
    bool ok = false;
    const int n = serial.toInt(&ok, 10);
    return ok && ((n >= 40000 && n <= 49999) || (n >= 80000 && n <= 89999));
}

bool QInterface_CP210X::open(const QString& serial)
{
    // The cancel flag is left alone: the caller resets it before the read starts.
    if (library) {
        clearError();
        // The lock is held from the count through the open, so index i keeps meaning the same
        // device.
        auto lock = library->lockEnumeration();
        quint32 count = 0;
        if (library->deviceCount(&count) == ReaderStatus::Success) {
            for (quint32 i = 0; i < count; ++i) {
                const QString found = readerSerial(i);
                // Devices that are not our readers give a null string and are skipped; an empty
                // serial only matches an empty request.
                if (found.isNull() || found != serial)
                    continue;
                ReaderHandle h = 0;
                // A failed open sets error 4, and access denial adds a hint after setError, which
                // would otherwise clear it.
                const int status = library->openDevice(i, &h);
                if (status != ReaderStatus::Success) {
                    setError(4, tr("Ошибка открытия порта (SI_Open)."));
                    if (status == ReaderStatus::AccessDenied)
                        setErrorHint(PortPermission::hint(library->devicePath(i)));
                } else {
                    // The handle is stored before setup so that a failing setup step is undone by
                    // close() below.
                    handle = h;
                    // Each setup step runs only if the ones before it succeeded; the first failure
                    // sets error 4 with that function's name.
                    if (library->setTimeouts(layerTimeoutMs, layerTimeoutMs) != ReaderStatus::Success)
                        setError(4, tr("Ошибка функции (SI_SetTimeouts)."));
                    else if (library->setBaudDivisor(handle, 1) != ReaderStatus::Success)
                        setError(4, tr("Ошибка функции (SI_SetBaudDivisor)."));
                    else if (library->setBaudRate(handle, baudRate) != ReaderStatus::Success)
                        setError(4, tr("Ошибка функции (SI_SetBaudRate)."));
                    else if (library->setLineControl(handle, lineSpace) != ReaderStatus::Success)
                        setError(4, tr("Ошибка функции (SI_SetLineControl)."));
                    else if (library->flushBuffers(handle, true, true) != ReaderStatus::Success)
                        setError(4, tr("Ошибка функции (SI_FlushBuffers)."));
                }
                // Only the first device with the serial is tried.
                break;
            }
        }
    }
    // When no device matches, the handle stays 0 and no error is set, so the result is false with
    // an empty error text.
    if (errorCode != 0) {
        if (handle)
            close();
        return false;
    }
    return handle != 0;
}

bool QInterface_CP210X::close()
{
    // A failed close keeps the handle and sets error 5.
    if (library && handle) {
        if (library->closeDevice(handle) == ReaderStatus::Success) {
            handle = 0;
            return true;
        }
        setError(5, tr("Ошибка функции (SI_Close)."));
        return false;
    }
    // The cancel flag is reset only when there was nothing to close.
    resetCancel();
    return false;
}

bool QInterface_CP210X::write(const char* data, const qint64& size)
{
    // The layer takes a 32-bit count, so larger and negative sizes are refused.
    if (!library || !handle || size < 0 || size > 0xFFFFFFFFLL)
        return false;
    qDebug().noquote() << "<-" << QByteArray(data, int(size)).toHex(' ').toUpper();
    // A fresh overlapped record is used for each operation.
    overlapped = ReaderOverlapped();
    quint32 written = 0;
    const int status = library->writeBytes(handle, data, quint32(size), &written, &overlapped);
    if (status == ReaderStatus::Success)
        return written == quint32(size); // a short write is no success
    // A pending write is waited for and succeeds only when every byte went out; this path sets no
    // error.
    if (status == ReaderStatus::Pending) {
        quint32 count = 0;
        return library->complete(handle, &overlapped, &count) && count == quint32(size);
    }
    // The layer's status number goes into the text, with error 6.
    setError(6, tr("Ошибка записи в порт (%1).").arg(status));
    return false;
}

QByteArray QInterface_CP210X::readAll()
{
    if (!library || !handle)
        return QByteArray();
    quint32 bytes = 0;
    quint32 queueStatus = 0;
    // Only what the queue reports is read; a queue that is not ready or is empty gives an empty
    // array with no error, and counts above the int range are refused because QByteArray is sized
    // by int.
    if (library->rxQueue(handle, &bytes, &queueStatus) != ReaderStatus::Success || queueStatus != ReaderQueueReady
        || bytes == 0 || bytes > 0x7FFFFFFF)
        return QByteArray();
    QByteArray buffer(int(bytes), '\0');
    quint32 got = 0;
    overlapped = ReaderOverlapped();
    const int status = library->readBytes(handle, buffer.data(), bytes, &got, &overlapped);
    // Only a failed pending completion sets error 7; other read failures return empty silently.
    if (status == ReaderStatus::Pending) {
        if (!library->complete(handle, &overlapped, &got)) {
            setError(7, tr("Ошибка чтения из порта (%1).").arg(int(ReaderStatus::Pending)));
            return QByteArray();
        }
    } else if (status != ReaderStatus::Success) {
        return QByteArray();
    }
    // The result is capped at the buffer size even if the layer reports more bytes.
    buffer.truncate(int(qMin(got, bytes)));
    if (!buffer.isEmpty())
        qDebug().noquote() << "->" << buffer.size() << buffer.toHex(' ').toUpper();
    return buffer;
}

bool QInterface_CP210X::setMarkParity(const bool& on)
{
    // Mark parity is for the address byte only; lineSpace is the resting setting that open sets.
    return library && handle
        && library->setLineControl(handle, on ? lineMark : lineSpace) == ReaderStatus::Success;
}

bool QInterface_CP210X::setDtr(const bool& on)
{
    // DTR is driven through the layer's flow-control call, with only the fourth argument depending
    // on on.
    return library && handle
        && library->setFlowControl(handle, 0, 0, on ? 1 : 0, 0, 0, false) == ReaderStatus::Success;
}

QStringList QInterface_CP210X::devices()
{
    QStringList result;
    if (!library)
        return result;
    // No clearError() here: the list is asked for from the GUI thread while
    // a read may be running on this object in another one.
    auto lock = library->lockEnumeration();
    // Enumerating under the lock keeps indexes stable.
    quint32 count = 0;
    if (library->deviceCount(&count) != ReaderStatus::Success)
        return result;
    for (quint32 i = 0; i < count; ++i) {
        const QString found = readerSerial(i);
        if (!found.isNull())
            result.append(found);
    }
    return result;
}

QString QInterface_CP210X::readerSerial(quint32 index)
{
    char buffer[ReaderString::bufferSize];
    memset(buffer, 0, sizeof buffer);
    // The product string is compared case-insensitively, so "ea68" also matches.
    if (library->productString(index, buffer, ReaderString::ProductId) != ReaderStatus::Success
        || QString::fromLatin1(buffer).compare(QLatin1String(productId), Qt::CaseInsensitive) != 0)
        return QString();
    // The buffer is zeroed again so a shorter serial carries no trailing bytes of the product
    // string.
    memset(buffer, 0, sizeof buffer);
    if (library->productString(index, buffer, ReaderString::Serial) != ReaderStatus::Success)
        return QString();
    return QString::fromLatin1(buffer); // empty, not null, for an empty serial
}

bool QInterface_CP210X::flush()
{
    return library && handle && library->flushBuffers(handle, true, true) == ReaderStatus::Success;
}

// Polls the receive queue every millisecond. The byte count is checked at the top of the next
// pass, so cancel, data and errors are all seen before the timeout is tested.
bool QInterface_CP210X::waitForReadyRead(const int& ms)
{
    qint64 start = QDateTime::currentMSecsSinceEpoch();
    quint32 bytes = 0;
    for (;;) {
        // A cancel still reports true if data had already arrived.
        if (isCanceled())
            return bytes > 0;
        if (bytes > 0)
            return errorCode == 0;
        if (errorCode != 0)
            return false;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // If the clock steps back, the wait restarts from the new time rather than running on.
        if (now < start)
            start = now;
        if (now - start >= ms)
            return false;
        quint32 queueStatus = 0;
        // Unlike readAll, this does not check the queue status, only the byte count.
        if (!library || !handle || library->rxQueue(handle, &bytes, &queueStatus) != ReaderStatus::Success)
            return false;
        QThread::msleep(1);
    }
}

// Collects one reply frame. It first waits for the 9-byte header and checks its CRC once (error
// 8). It ends at once for N = 0; otherwise it waits for N + 10 bytes and checks the data CRC
// (error 9). Bytes past the frame are kept in reply.
bool QInterface_CP210X::readPacket(const int& timeoutMs, QByteArray* reply, int* error, QString* errorText)
{
    if (!reply || !error || !errorText)
        return false;
    *error = 0;
    errorText->clear();
    // The length is unknown until the header is in, so the first target is 9 bytes.
    int expected = ReaderFrame::headerSize;
    bool headerSeen = false;
    qint64 start = QDateTime::currentMSecsSinceEpoch();
    for (;;) {
        if (isCanceled() || reply->size() >= expected)
            break;
        if (QDateTime::currentMSecsSinceEpoch() - start >= timeoutMs)
            break;
        QThread::msleep(1);
        // Each pass may wait up to 10 ms more, so the timeout can be overrun by about 11 ms.
        if (waitForReadyRead(10))
            reply->append(readAll());
        if (reply->size() >= ReaderFrame::headerSize) {
            const uchar* bytes = reinterpret_cast<const uchar*>(reply->constData());
            const int n = bytes[ReaderFrame::length];
            if (!headerSeen) {
                headerSeen = true;
                if (crc8(bytes, ReaderFrame::headerCrc) != bytes[ReaderFrame::headerCrc]) {
                    *error = 8;
                    *errorText = tr("Неверная контрольная сумма пакета команды.");
                    break;
                }
                if (n == 0)
                    break;
                expected = ReaderFrame::frameSize(n);
            }
            // For N = 3 the frame is 13 bytes, with data at 9..11 and the CRC at 12.
            if (n > 0 && reply->size() >= ReaderFrame::frameSize(n)) {
                if (crc8(bytes + ReaderFrame::data, uchar(n)) == bytes[ReaderFrame::dataCrc(n)])
                    break;
                *error = 9;
                *errorText = tr("Неверная контрольная сумма пакета данных.");
                break;
            }
        }
        // A clock stepped back restarts the timeout from now.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (now < start)
            start = now;
    }
    if (*error != 0)
        return false;
    // This also catches a cancel; transact then replaces the error with 11.
    if (reply->size() < expected) {
        *error = 10;
        *errorText = tr("Таймаут ожидания данных. Получено %1 байт из %2.").arg(reply->size()).arg(expected);
        return false;
    }
    return true;
}
