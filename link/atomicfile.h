#pragma once

#include <QByteArray>
#include <QString>

class QSaveFile;

// A file written whole or not at all: the bytes go to a temporary file beside
// the target, which replaces the target only when every write, the sync to
// disk and the rename succeeded. Until then the target stays as it was, and a
// failure drops the temporary file.
//
// A failure keeps the operating system's reason ("File too large", "No space
// left on device", "Read-only file system", "Operation not permitted"): the
// toolkit reports a write that stopped part-way, or an existing target it may
// not replace, without one. A target that exists but is no regular file (a
// device node, a pipe) is never replaced.
class AtomicFileWriter
{
public:
    explicit AtomicFileWriter(const QString& fileName);
    ~AtomicFileWriter(); // drops what was written unless committed
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // False when the target may not be replaced or the temporary file cannot
    // be created.
    bool open();
    // All of data, or false; after a failure every call fails.
    bool write(const char* data, qint64 size);
    bool write(const QByteArray& bytes) { return write(bytes.constData(), bytes.size()); }
    // Puts the file in place of the target; false (and the target as it was)
    // when any write, the sync or the rename failed.
    bool commit();
    // Drops everything written.
    void cancel();
    // Why the last open, write or commit failed.
    QString errorString() const { return error; }

private:
    bool failOpen(const QString& reason);
    bool fail(const QString& reason);

    QSaveFile* file;
    QString error;
    bool ok = false;
};
