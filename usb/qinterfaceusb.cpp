/*
 * Gives every desk reader interface its shared parts: the layer, an error code, text and hint, and
 * a mutex-guarded cancel flag. Its device calls do nothing and fail until a subclass overrides
 * them. transact frames each request for the reader: the address byte goes under mark parity and
 * the rest under space parity. DTR is low while sending and high while the reply is read, and the
 * request is tried up to three times.
 */
#include "qinterfaceusb.h"

#include <QDebug>
#include <QThread>
#include <QTime>

QInterfaceUSB::QInterfaceUSB(std::shared_ptr<ReaderLayer> l, QObject* parent)
    : QObject(parent), layer(std::move(l))
{
}

// Like the device, an open handle is left to close().
QInterfaceUSB::~QInterfaceUSB() = default;

bool QInterfaceUSB::resolve() { return true; }

bool QInterfaceUSB::load()
{
    clearError();
    // A second load only clears the error; the layer is not brought up again.
    if (library)
        return true;
    if (!layer || !layer->initialise()) {
        setError(2, tr("Ошибка загрузки (LoadLibrary) файла '%1'.")
                        .arg(layer ? layer->name() : QString()));
        return false;
    }
    library = layer;
    // A failed resolve drops the layer, but success is decided by errorCode, which
    // setFunctionError sets.
    if (!resolve())
        library.reset();
    return errorCode == 0;
}

bool QInterfaceUSB::open(const QString&) { return false; }
bool QInterfaceUSB::close() { return false; }
bool QInterfaceUSB::write(const char*, const qint64&) { return false; }
QByteArray QInterfaceUSB::readAll() { return QByteArray(); }
bool QInterfaceUSB::setMarkParity(const bool&) { return false; }
bool QInterfaceUSB::setDtr(const bool&) { return false; }
QStringList QInterfaceUSB::devices() { return QStringList(); }
bool QInterfaceUSB::acceptsSerial(const QString&) { return false; }
bool QInterfaceUSB::flush() { return false; }

int QInterfaceUSB::txTimeMs(int bytes)
{
    if (bytes < 0)
        bytes = 0;
    // Integers throughout: m = ceil(1.2 n), t = ceil(m * 11 * 1000 / 19200).
    const qint64 m = (qint64(bytes) * 6 + 4) / 5;
    const qint64 t = (m * 11000 + 19199) / 19200;
    return int(qMax<qint64>(1, t));
}

void QInterfaceUSB::waitTxTime(const int& bytes) { QThread::msleep(ulong(txTimeMs(bytes))); }

bool QInterfaceUSB::waitForReadyRead(const int& ms)
{
    // The base has no queue to watch, so it only sleeps and reports data.
    QThread::msleep(ulong(qMax(ms, 0)));
    return true;
}

bool QInterfaceUSB::readPacket(const int&, QByteArray*, int*, QString*) { return false; }

bool QInterfaceUSB::transact(const QByteArray& request, QByteArray* reply, int* error, QString* errorText,
                             const int& timeoutMs)
{
    return transact(request.constData(), request.size(), reply, error, errorText, timeoutMs);
}

bool QInterfaceUSB::transact(const char* request, const qint64& size, QByteArray* reply, int* error,
                             QString* errorText, const int& timeoutMs)
{
    // Null out-pointers are sent to locals so callers may omit any of them.
    QByteArray replyDummy;
    int errorDummy = 0;
    QString textDummy;
    if (!reply)
        reply = &replyDummy;
    if (!error)
        error = &errorDummy;
    if (!errorText)
        errorText = &textDummy;

    bool ok = false;
    int attempts = 0;
    for (;;) {
        // Checked before every attempt: a cancel before the first attempt returns false with
        // nothing sent, and a null or empty request is never sent.
        if (isCanceled() || ok || attempts == 3 || !request || size < 1)
            return ok;
        ++attempts;
        *error = 0;
        errorText->clear();
        reply->clear();

        // DTR stays low while the request goes out and is raised afterwards for the reply.
        flush();
        setDtr(false);
        QThread::msleep(1);
        setDtr(false);
        QThread::msleep(10);
        setMarkParity(true);
        QThread::msleep(1);
        write(request, 1);
        // The address byte must leave the line before the parity changes, or it would go out under
        // space parity.
        waitTxTime(1);
        setMarkParity(false);
        QThread::msleep(1);
        write(request + 1, size - 1);
        waitTxTime(int(size - 1));
        setDtr(true);
        QThread::msleep(1);

        if (readPacket(timeoutMs, reply, error, errorText)) {
            // A good frame also needs a status byte of zero; a refusal is logged and retried.
            if (reply->size() > 5 && reply->at(5) == 0) {
                ok = true;
                continue;
            }
            qDebug().noquote() << "ERROR ERROR ERROR ERROR ERROR ERROR ERROR"
                               << QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz")) << reply->size()
                               << reply->toHex(' ').toUpper();
        } else {
            // A cancel replaces whatever readPacket reported with error 11.
            if (isCanceled()) {
                *error = 11;
                *errorText = tr("Выполнение команды прервано пользователем.");
            }
            qDebug().noquote() << QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz")) << "Error:"
                               << *error;
        }
        // A canceled exchange ends now rather than after the pause.
        if (attempts < 3 && !isCanceled())
            QThread::msleep(100);
    }
}

void QInterfaceUSB::cancel()
{
    // The flag may be set from another thread while a read runs, hence the mutex.
    QMutexLocker lock(&mutex);
    canceled = true;
}

QString QInterfaceUSB::errorString() const { return errorText; }

bool QInterfaceUSB::isCanceled()
{
    QMutexLocker lock(&mutex);
    return canceled;
}

void QInterfaceUSB::resetCancel()
{
    QMutexLocker lock(&mutex);
    canceled = false;
}

void QInterfaceUSB::clearError()
{
    errorCode = 0;
    errorText.clear();
    hintText.clear();
}

void QInterfaceUSB::setError(const int& code, const QString& text)
{
    errorCode = code;
    errorText = text;
    // The hint is cleared, so setErrorHint must follow setError.
    hintText.clear();
}

// Replaces only the text; the code and hint stay.
void QInterfaceUSB::setErrorString(const QString& text) { errorText = text; }

QString QInterfaceUSB::errorHint() const { return hintText; }

void QInterfaceUSB::setErrorHint(const QString& text) { hintText = text; }

void QInterfaceUSB::setFunctionError(const QString& name)
{
    // Error 3 names the function and the layer.
    setError(3, tr("Ошибка получения адреса функции '%1' в динамической библиотеке '%2'.")
                    .arg(name, layer ? layer->name() : QString()));
}
