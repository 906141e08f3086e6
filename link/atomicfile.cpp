#include "atomicfile.h"

#include <QCoreApplication>
#include <QSaveFile>

#include <cerrno>
#include <unistd.h>

namespace {

// For a failure that came with no reason of its own.
QString reasonOr(const QString& reason)
{
    return reason.isEmpty() ? QCoreApplication::translate("AtomicFileWriter", "данные записаны не полностью") : reason;
}

} // namespace

AtomicFileWriter::AtomicFileWriter(const QString& fileName) : file(new QSaveFile(fileName)) {}

AtomicFileWriter::~AtomicFileWriter()
{
    cancel();
    delete file;
}

bool AtomicFileWriter::open()
{
    if (!file->open(QIODevice::WriteOnly)) {
        error = reasonOr(file->errorString());
        return false;
    }
    ok = true;
    return true;
}

bool AtomicFileWriter::write(const char* data, qint64 size)
{
    if (!ok)
        return false;
    // Straight to the temporary file, so that errno of the write that failed
    // is at hand: the toolkit keeps it only when nothing at all was written.
    const int fd = file->handle();
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(n < 0 ? qt_error_string(errno) : QString());
        data += n;
        size -= n;
    }
    return true;
}

bool AtomicFileWriter::commit()
{
    if (!ok)
        return false;
    // The file's own commit ignores the result of its sync, and a full disk
    // may show only there.
    if (::fsync(file->handle()) != 0 && errno != EINVAL)
        return fail(qt_error_string(errno));
    ok = false;
    if (!file->commit()) {
        error = reasonOr(file->errorString());
        return false;
    }
    return true;
}

void AtomicFileWriter::cancel()
{
    ok = false;
    if (!file->isOpen())
        return;
    file->cancelWriting();
    file->commit(); // refuses, and removes the temporary file
}

bool AtomicFileWriter::fail(const QString& reason)
{
    error = reasonOr(reason);
    cancel();
    return false;
}
