#include "atomicfile.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <sys/stat.h>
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
    // An existing target, links followed. The toolkit refuses one it may not
    // write without a reason ("Existing file ... is not writable"): ask the
    // system the same question and keep its answer. And it would rename its
    // file over a device node or a pipe as over any other file.
    const QByteArray path = QFile::encodeName(file->fileName());
    struct stat st {};
    if (::stat(path.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return failOpen(qt_error_string(EISDIR));
        if (!S_ISREG(st.st_mode))
            return failOpen(QCoreApplication::translate("AtomicFileWriter", "не является обычным файлом"));
        if (::access(path.constData(), W_OK) != 0)
            return failOpen(qt_error_string(errno));
    }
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

bool AtomicFileWriter::failOpen(const QString& reason)
{
    error = reason;
    return false;
}

bool AtomicFileWriter::fail(const QString& reason)
{
    error = reasonOr(reason);
    cancel();
    return false;
}
