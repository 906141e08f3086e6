#pragma once

#include "readerscript.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

// A desk reader on a pseudo-terminal, served by its own thread. A pty carries
// no parity bit, so a request starts at an 0xFE byte; requests with a wrong
// CRC are counted and dropped.
class PtyReaderEmulator
{
public:
    PtyReaderEmulator();
    ~PtyReaderEmulator();

    bool start(QString* error = nullptr);
    void stop();
    QString slavePath() const { return path; }
    // "EA68:<serial>:<pty>" for ZORVIK_EXTRA_READERS.
    QString readerEntry(const QString& serial, const QString& productId = QStringLiteral("EA68")) const;

    void withScript(const std::function<void(ReaderScript&)>& f);
    QList<QByteArray> requests() const;
    int badRequests() const { return bad; }

private:
    void run();
    void take(const QByteArray& bytes, qint64 nowUs);

    int master = -1;
    int slave = -1; // kept open so that the master never sees a hang-up
    QString path;
    std::thread worker;
    std::atomic<bool> running{false};
    mutable std::mutex m;
    ReaderScript script;
    QList<QByteArray> seen;
    std::atomic<int> bad{0};
    QByteArray frame;
    struct Due {
        qint64 atUs;
        QByteArray bytes;
    };
    QList<Due> outgoing;
};
