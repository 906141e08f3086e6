#include "myserialport.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMutexLocker>
#include <QThread>
#include <QTime>

#include <atomic>
#include <optional>
#include <cerrno>
#include <cstring>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include "qpacket.h"
#include "serialline.h"

using namespace serialline;

namespace {

QString linkText(const char* text)
{
    return QCoreApplication::translate("MySerialPort", text);
}

QString timeText()
{
    return QTime::currentTime().toString("hh:mm:ss.zzz");
}

// Record bytes holding the lock codes and the programming password.
bool isSecretRecordByte(int i)
{
    return (i >= 7 && i <= 18) || (i >= 20 && i <= 34);
}

std::atomic<MySerialPort::LineSettingsFunction> lineSettingsFunction{&::tcgetattr};
std::atomic<MySerialPort::SerialDeviceTest> serialDeviceTest{&MySerialPort::isSerialDevice};

std::atomic<int> lateDropped{0};

} // namespace

MySerialPort::MySerialPort(QObject* parent)
    : QSerialPort(parent)
    , aborted(false)
    , canceled(false)
    , eventsMode(1)
    , acknowledgeDue(false)
    , lineWake(makeLineWake())
{
}

int MySerialPort::lateRepliesDropped()
{
    return lateDropped.load();
}

void MySerialPort::setLineSettingsFunction(LineSettingsFunction read)
{
    lineSettingsFunction.store(read ? read : &::tcgetattr);
}

void MySerialPort::setSerialDeviceTest(SerialDeviceTest test)
{
    serialDeviceTest.store(test ? test : &MySerialPort::isSerialDevice);
}

bool MySerialPort::isSerialDevice(int fd)
{
    // Found by the device number, so a link such as /dev/serial/by-id/...
    // counts as what it points to. A pseudo-terminal, like a virtual
    // console, has no device behind it.
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    const QByteArray path = QByteArray("/sys/dev/char/") + QByteArray::number(major(st.st_rdev)) + ':'
        + QByteArray::number(minor(st.st_rdev)) + "/device";
    struct stat device;
    return ::stat(path.constData(), &device) == 0;
}

bool MySerialPort::carriesAddressBit(const QString& location, QString& why)
{
    const int fd = int(handle());
    // A pseudo-terminal carries no parity at all; its driver clears PARENB itself.
    if (fd < 0 || !serialDeviceTest.load()(fd))
        return true;
    struct Step {
        QSerialPort::Parity parity;
        const char* name;
    };
    for (const Step& step : {Step{QSerialPort::MarkParity, "MARK"}, Step{QSerialPort::SpaceParity, "SPACE"}}) {
        setParity(step.parity);
        termios settings;
        if (lineSettingsFunction.load()(fd, &settings) != 0) {
            const QString reason = QString::fromLocal8Bit(std::strerror(errno));
            why = linkText("Порт '%1': не удалось прочитать настройки линии.\r\n%2").arg(location, reason);
            return false;
        }
        const char* lost = !(settings.c_cflag & PARENB) ? "PARENB" : !(settings.c_cflag & CMSPAR) ? "CMSPAR" : nullptr;
        if (lost) {
            why = linkText("Порт '%1' не поддерживает адресный бит панели: драйвер не принял четность %2 (флаг %3).")
                      .arg(location, QLatin1String(step.name), QLatin1String(lost));
            return false;
        }
    }
    setParity(QSerialPort::MarkParity);
    return true;
}

MySerialPort::~MySerialPort()
{
    if (lineWake >= 0)
        ::close(lineWake);
    // Requests that never reached the panel: their senders get no reply.
    qDeleteAll(queue);
    queue.clear();
}

QByteArray MySerialPort::debugDump(const QByteArray& frame, uchar requestCommand)
{
    QByteArray hex = frame.toHex();
    if ((requestCommand == CmdWriteSettings || requestCommand == CmdReadSettings)
        && frame.size() > PanelFrame::length) {
        // Only data bytes: the data CRC of a short record stays readable.
        const int n = qMin(36, int(uchar(frame[PanelFrame::length])));
        for (int i = 0; i < n; ++i) {
            const int at = PanelFrame::data + i;
            if (at >= frame.size())
                break;
            if (isSecretRecordByte(i)) {
                hex[2 * at] = '*';
                hex[2 * at + 1] = '*';
            }
        }
    }
    return hex;
}

void MySerialPort::onHandler()
{
    {
        QMutexLocker lock(&mutex);
        canceled = false;
        eventsMode = 1;
        acknowledgeDue = false;
    }
    // The waits below are 1-2 ms each; the default 50 us timer slack per sleep adds up.
    ::prctl(PR_SET_TIMERSLACK, 1UL);
    pace.start();
    pacedNs = 0;
    QElapsedTimer pollMark;
    pollMark.start();
    for (;;) {
        if (isAborted())
            break;
        bool exchanged = false;
        if (pollMark.elapsed() > pollIntervalMs) {
            int mode;
            {
                QMutexLocker lock(&mutex);
                mode = eventsMode;
            }
            if (mode == 1 || mode == 2) {
                pollEvents();
                exchanged = true;
            }
            pollMark.restart();
        }
        QPacket* packet = nullptr;
        {
            QMutexLocker lock(&mutex);
            if (!queue.isEmpty())
                packet = queue.takeFirst();
        }
        if (packet) {
            handlePacket(packet);
            exchanged = true;
        }
        if (!exchanged)
            restartPace();
        pause(sliceNs);
        // Nothing to send: sleep until the next poll is due or something arrives.
        QMutexLocker lock(&mutex);
        const qint64 untilPoll = pollIntervalMs + 1 - pollMark.elapsed();
        if (queue.isEmpty() && !aborted && untilPoll > 1)
            wake.wait(&mutex, ulong(untilPoll));
    }
    QList<QPacket*> left;
    {
        QMutexLocker lock(&mutex);
        left.swap(queue);
    }
    qDeleteAll(left);
}

void MySerialPort::onCancel()
{
    QMutexLocker lock(&mutex);
    canceled = true;
    wake.wakeAll();
    wakeLineWait();
}

void MySerialPort::onAbort()
{
    QMutexLocker lock(&mutex);
    aborted = true;
    wake.wakeAll();
    wakeLineWait();
}

void MySerialPort::sendPacket(QPacket* packet)
{
    QMutexLocker lock(&mutex);
    queue.append(packet);
    wake.wakeAll();
}

void MySerialPort::onStartEvents(bool value)
{
    QMutexLocker lock(&mutex);
    // Panel dialogs pause polling for their whole operation: the event
    // delivered before the pause must still be acknowledged, or the panel
    // delivers it again and it is listed twice.
    eventsMode = value ? (acknowledgeDue ? 2 : 1) : 0;
    wake.wakeAll();
}

bool MySerialPort::isAborted()
{
    QMutexLocker lock(&mutex);
    return aborted;
}

bool MySerialPort::isCanceled()
{
    QMutexLocker lock(&mutex);
    return canceled;
}

namespace {

QByteArray pollRequest(uchar parameter)
{
    uchar header[PanelFrame::headerSize] = {0, CmdPollEvents, 0, parameter, 0, 0};
    appendCrc8(header, 5);
    return QByteArray(reinterpret_cast<const char*>(header), sizeof header);
}

// One attempt answered with frame, counted in x; an empty frame stands for
// one spoiled in its header, whose status is unknown.
void countAnswer(Exchange& x, const QByteArray& frame, int attempt)
{
    ++x.answered;
    if (frame.isEmpty()) {
        ++x.unsure;
        return;
    }
    const uchar status = uchar(frame[PanelFrame::status]);
    if (status != StatusOk)
        ++x.refused;
    if (attempt == 1)
        x.firstStatus = status;
}

} // namespace

void MySerialPort::pollEvents()
{
    int mode;
    {
        QMutexLocker lock(&mutex);
        mode = eventsMode;
    }
    const bool acknowledging = mode == 2;
    // The panel drops its head event when an acknowledgement reaches it. An
    // attempt that got no reply may have reached it, so its retry does not
    // acknowledge again (that would drop the event the lost reply carried):
    // the panel then delivers its head event once more.
    const Exchange x = transaction(pollRequest(acknowledging ? 0xFF : 0), replyTimeoutMs,
                                   acknowledging ? pollRequest(0) : QByteArray());
    // The event's time is when its reply was read, whatever is waited for below.
    const QDateTime readAt = QDateTime::currentDateTime();
    // Only the first attempt acknowledges, so its own answer tells whether
    // the panel took it: a status under a header CRC that holds is the
    // panel's own, also when the data CRC fails. Without that answer (none in
    // its time, or one spoiled in its header) the replies tell: they come one
    // per attempt, so once every attempt has its status-0 reply, the first
    // one's is among them; a refusal, or an answer spoiled in its header
    // (whose status is unknown), shows that it may not have. Two events can
    // be the same bytes (two exits by the button), so a record equal to the
    // one listed last is a repeat only where nothing shows that the
    // acknowledgement was taken.
    // The wait for what is still owed runs once, when the answer needs it or
    // at the end.
    std::optional<LateTally> late;
    auto settle = [&] {
        if (!late)
            late = dropLateReplies(x);
        return *late;
    };
    auto acknowledgementTaken = [&] {
        if (x.firstStatus >= 0)
            return x.firstStatus == StatusOk;
        const LateTally dropped = settle();
        return x.answered + dropped.frames == x.sent && x.refused + dropped.refused == 0 && x.unsure == 0;
    };
    if (x.ok) {
        const int n = uchar(x.reply[PanelFrame::length]);
        QByteArray data = x.reply.mid(PanelFrame::data, n);
        if (n > 1) {
            // The event record; the last byte is the panel state.
            const QByteArray record = data.left(n - 1);
            bool repeat = false;
            if (record == lastRecord) {
                if (acknowledging && x.sent > 1) {
                    // Whether the first attempt reached the panel shows only
                    // when its reply has come: wait for what is owed first.
                    repeat = !acknowledgementTaken();
                } else {
                    repeat = !acknowledging && acknowledgeUnsure;
                }
            }
            if (repeat) {
                qDebug() << "event delivered again, not shown" << record.toHex();
                data = data.right(1);
            } else {
                lastRecord = record;
            }
        }
        acknowledgeUnsure = false;
        {
            QMutexLocker lock(&mutex);
            acknowledgeDue = n != 1;
            if (eventsMode != 0)
                eventsMode = acknowledgeDue ? 2 : 1;
        }
        emit event(data, readAt);
        emit errorEvent(x.code, x.text);
    } else {
        {
            QMutexLocker lock(&mutex);
            acknowledgeDue = false;
            if (eventsMode != 0)
                eventsMode = 1;
        }
        emit errorEvent(x.code, x.text);
        // Not taken, or not known to be: the next reply may bring the event
        // listed last again.
        if (acknowledging && x.sent > 0)
            acknowledgeUnsure = !acknowledgementTaken();
    }
    settle();
}

void MySerialPort::handlePacket(QPacket* packet)
{
    const int timeout = packet->header[PanelFrame::command] == CmdClearMemory ? clearMemoryTimeoutMs : replyTimeoutMs;
    const Exchange x = transaction(packet->toByteArray(), timeout);
    emit errorEvent(x.code, x.text);
    emit packet->handleEvent(x.code, x.text, x.reply);
    delete packet;
    dropLateReplies(x);
}

// What an unanswered attempt may still bring is left to dropLateReplies(),
// after the result has been reported: see LateReplies.
Exchange MySerialPort::transaction(const QByteArray& request, int timeoutMs, const QByteArray& retry)
{
    Exchange x;
    x.command = request.size() > PanelFrame::command ? uchar(request[PanelFrame::command]) : 0;
    x.timeoutMs = timeoutMs;
    bool abortEnding = false;
    bool cancelEnding = false;
    // The whole frame of another shape the attempt before ended with
    // (ReplyOutcome::Lone), and whether it counts as that attempt's answer
    // yet: only a retry that repeats it makes it one.
    QByteArray lone;
    bool loneCounted = false;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        // Nothing is sent once a stop has been asked for (a packet taken right
        // after an aborted poll included), nor again after a cancel.
        if (isAborted()) {
            abortEnding = true;
            break;
        }
        if (attempt > 1) {
            if (isCanceled()) {
                cancelEnding = true;
                break;
            }
        }
        const QByteArray& bytes = attempt > 1 && !retry.isEmpty() ? retry : request;
        x.code = LinkNoError;
        x.text.clear();
        x.reply.clear();

        clear(QSerialPort::AllDirections);
        clearError();

        // Only byte 0 must have left the line before the parity changes; the
        // rest has gone long before the reply is complete.
        setParity(QSerialPort::MarkParity);
        transmit(bytes.constData(), 1, true);
        pause(sliceNs);

        setParity(QSerialPort::SpaceParity);
        transmit(bytes.constData() + 1, bytes.size() - 1, false);
        ++x.sent;
        x.lastSentNs = pace.nsecsElapsed();

        qDebug() << "<-" << debugDump(bytes, x.command);

        // A spoiled frame is this attempt's own only while nothing earlier is owed.
        const bool ownLine = x.sent - 1 == x.answered;
        const ReplyOutcome::Kind got = readReply(timeoutMs, x.command,
                                                 lone.isEmpty() ? -1 : int(uchar(lone[PanelFrame::command])),
                                                 x.code, x.text, x.reply);
        const bool read = got == ReplyOutcome::Reply || got == ReplyOutcome::Repeated;
        const bool spoiledData = ownLine && got == ReplyOutcome::SpoiledData;
        const bool spoiledHeader = ownLine && got == ReplyOutcome::SpoiledHeader;
        // A status under a header CRC that holds is the panel's own.
        const bool refused = (read || spoiledData) && uchar(x.reply[PanelFrame::status]) != StatusOk;
        if (got == ReplyOutcome::Repeated && !loneCounted)
            countAnswer(x, lone, attempt - 1); // the retry repeats it: the attempt before had its answer
        if (read || spoiledData || spoiledHeader) {
            countAnswer(x, spoiledHeader ? QByteArray() : x.reply, attempt);
            x.lastFrameNs = pace.nsecsElapsed();
            // What followed a header that failed was dropped with it.
            x.rest = spoiledHeader ? QByteArray() : x.reply.mid(PanelFrame::frameSize(uchar(x.reply[PanelFrame::length])));
        } else {
            // The start of a reply, or bytes that failed a CRC: a frame may
            // still start inside them.
            x.rest = x.reply;
        }
        const bool ended = got == ReplyOutcome::Lone || got == ReplyOutcome::Repeated;
        lone = ended ? x.reply : QByteArray();
        loneCounted = got == ReplyOutcome::Repeated;
        if (read && !refused) {
            qDebug() << "->" << debugDump(x.reply, x.command);
            x.ok = true;
            return x;
        }
        if (read) {
            qDebug() << "ERROR ERROR ERROR ERROR ERROR ERROR ERROR" << timeText() << x.reply.size()
                     << debugDump(x.reply, x.command);
        } else {
            if (isAborted()) {
                abortEnding = true;
                break;
            }
            if (isCanceled()) {
                cancelEnding = true;
                break;
            }
            qDebug().noquote() << linkText("%1 Error: %2 Description: %3").arg(timeText()).arg(int(x.code)).arg(x.text);
        }
        if (attempt == attempts)
            return x;
        QThread::msleep(attemptPauseMs);
    }
    if (abortEnding) {
        x.code = LinkClosedByUser;
        x.text = linkText("Соединение закрыто пользователем.");
    } else if (cancelEnding) {
        x.code = LinkCanceledByUser;
        x.text = linkText("Выполнение команды прервано пользователем.");
        QMutexLocker lock(&mutex);
        canceled = false;
    }
    return x;
}

// Reads until the bytes decide the attempt (replyOutcome) or its time-out
// comes. Bytes that are not yet the reply are judged again once the line has
// gone quiet. Returns Reply or Repeated with the frame in reply, a spoiled
// kind with its code, or Lone or Wait with the time-out's code.
ReplyOutcome::Kind MySerialPort::readReply(int timeoutMs, uchar command, int loneBefore, QSerialPortError& code,
                                           QString& text, QByteArray& reply)
{
    code = LinkNoError;
    text.clear();
    const qint64 endNs = pace.nsecsElapsed() + qint64(timeoutMs) * 1000000;
    QuietLine quiet;
    for (;;) {
        const qint64 now = pace.nsecsElapsed();
        const LineState line = now >= endNs ? LineState::Over
            : quiet.reached(now)            ? LineState::Quiet
                                            : LineState::Talking;
        const ReplyOutcome outcome = replyOutcome(reply, command, line, loneBefore);
        // What lies ahead of a reply, or is noise, is dropped.
        reply.remove(0, outcome.at);
        if (outcome.kind == ReplyOutcome::Reply || outcome.kind == ReplyOutcome::Repeated)
            return outcome.kind;
        if (outcome.kind == ReplyOutcome::SpoiledData || outcome.kind == ReplyOutcome::SpoiledHeader) {
            const bool data = outcome.kind == ReplyOutcome::SpoiledData;
            code = data ? LinkDataCrcError : LinkHeaderCrcError;
            text = linkText(data ? "Неверная контрольная сумма пакета данных." : "Неверная контрольная сумма пакета команды.");
            return outcome.kind;
        }
        // Nothing taken as an answer is a time-out, as for silence (a lone
        // frame comes only with it); so is a stop or a cancel, which the
        // transaction then reports as such.
        if (line == LineState::Over || stopAsked(true)) {
            code = LinkTimeout;
            text = linkText("Таймаут ожидания данных. Получено %1 байт из %2.")
                       .arg(outcome.received)
                       .arg(outcome.expected);
            return outcome.kind == ReplyOutcome::Lone ? ReplyOutcome::Lone : ReplyOutcome::Wait;
        }
        const bool judgedQuiet = reply.isEmpty() || line != LineState::Talking;
        const bool got = waitForData(judgedQuiet ? endNs : qMin(quiet.end(), endNs), true);
        if (got) {
            reply.append(readAll());
            quiet.heard(pace.nsecsElapsed(), reply.size());
        }
        // A pass that waited for data pauses afresh; one that found the reply
        // already there counts its pause from the end of the wait before it.
        if (pace.nsecsElapsed() - now > realWaitNs)
            restartPace();
        pause(sliceNs);
    }
}

// Holds the line until what the last transaction still owes has come or its
// deadline has passed (see LateReplies). A stop ends the wait at once; a
// cancel does not, since the panel may still answer, and it stays set, so
// that it still ends the next transaction as a cancel with nothing running
// does.
LateTally MySerialPort::dropLateReplies(const Exchange& exchange)
{
    LateReplies late(exchange);
    if (late.settled() || isAborted())
        return late.tally(); // the normal path: every attempt was answered
    QByteArray got;
    for (;;) {
        for (const QByteArray& frame : late.take(got, pace.nsecsElapsed())) {
            qDebug() << "late reply dropped" << debugDump(frame, exchange.command);
            ++lateDropped;
        }
        if (late.settled() || isAborted() || pace.nsecsElapsed() >= late.deadlineNs())
            break;
        got.clear();
        if (waitForData(late.deadlineNs(), false))
            got = readAll();
    }
    restartPace();
    return late.tally();
}

