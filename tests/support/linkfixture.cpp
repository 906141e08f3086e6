/*
 * Runs the real serial link against the panel emulator and records everything the link reports.
 * The constructor routes the thread's event and error signals into the events and errors lists,
 * and start opens the link on the emulator's device path. prepare builds a packet from a request
 * frame and connects its reply through a queued connection to onReply before send hands it over,
 * so replies are recorded in the fixture's thread. order interleaves "error" and "reply" in
 * arrival order. The wait helpers block until a list reaches a count or the timeout runs out.
 */
#include "linkfixture.h"

#include "testsupport.h"

namespace testsupport {

LinkFixture::LinkFixture()
{
    registerSerialPortErrorType();
    connect(&thread, &QSerialPortThread::event, this, [this](QByteArray data, QDateTime time) {
        events.append({data, time});
    });
    connect(&thread, &QSerialPortThread::errorEvent, this, [this](QSerialPortError error, QString text) {
        errors.append({error, text});
        order.append("error");
    });
}

LinkFixture::~LinkFixture()
{
    thread.stop();
}

bool LinkFixture::start(QString* why)
{
    if (!emu.isOpen()) {
        if (why)
            *why = emu.errorString();
        return false;
    }
    QSerialPort::SerialPortError error;
    QString text;
    const bool ok = thread.start(emu.devicePath(), error, text);
    if (!ok && why)
        *why = QString("%1 (%2)").arg(text).arg(int(error));
    return ok;
}

QPacket* LinkFixture::packetFromFrame(const QByteArray& frame)
{
    // The frame's start serves as the header, and everything from headerSize on (data and its CRC)
    // becomes the packet's data.
    return new QPacket(reinterpret_cast<const uchar*>(frame.constData()), frame.mid(PanelFrame::headerSize), nullptr);
}

QPacket* LinkFixture::prepare(uchar command, uchar parameter, const QByteArray& data)
{
    QPacket* packet = packetFromFrame(makeRequest(command, parameter, data));
    connect(packet, &QPacket::handleEvent, this, &LinkFixture::onReply, Qt::QueuedConnection);
    return packet;
}

QPacket* LinkFixture::send(uchar command, uchar parameter, const QByteArray& data)
{
    QPacket* packet = prepare(command, parameter, data);
    sendPrepared(packet);
    return packet;
}

void LinkFixture::onReply(QSerialPortError error, QString text, QByteArray data)
{
    replies.append({error, text, data});
    order.append("reply");
}

bool LinkFixture::pausePolls()
{
    // The first poll is taken to have run once the first error arrives; only then is polling
    // switched off. The 300 ms wait lets late traffic arrive before the records are cleared.
    if (!waitForErrors(1))
        return false;
    emit thread.startEvents(false);
    QTest::qWait(300);
    emu.clearRequests();
    errors.clear();
    order.clear();
    return true;
}

bool LinkFixture::waitForReplies(int count, int timeoutMs)
{
    return waitUntil([&] { return replies.size() >= count; }, timeoutMs);
}

bool LinkFixture::waitForEvents(int count, int timeoutMs)
{
    return waitUntil([&] { return events.size() >= count; }, timeoutMs);
}

bool LinkFixture::waitForErrors(int count, int timeoutMs)
{
    return waitUntil([&] { return errors.size() >= count; }, timeoutMs);
}

} // namespace testsupport
