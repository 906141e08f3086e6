// The panel emulator, driven through plain descriptors on its pty.

#include "panelemulator.h"
#include "panelframe.h"
#include "panelpages.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Each int becomes one byte; only its low 8 bits are kept.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b.append(char(v));
    return b;
}

// Byte i is (7·i + seed) mod 256; for example, pattern(3, 1) is 01 08 0F.
QByteArray pattern(int size, int seed)
{
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 7 + seed) & 0xFF);
    return b;
}

// The program's end of the link, opened on the slave path like a serial port.
class Port
{
public:
    // Opens at once; isOpen() tells whether it worked, and the destructor closes the descriptor.
    explicit Port(const QString& path) { open(path); }
    ~Port() { close(); }

    bool open(const QString& path)
    {
        // O_NONBLOCK makes read and write return EAGAIN instead of waiting, which write() and
        // readSome() rely on. O_NOCTTY keeps the pty from becoming the controlling terminal.
        fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        return fd >= 0;
    }
    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    bool isOpen() const { return fd >= 0; }

    void setParity(PanelEmulator::Parity parity)
    {
        termios t;
        ::tcgetattr(fd, &t);
        // The parity bits are cleared first so that each call sets exactly one of none, mark or
        // space. On Linux, CMSPAR with PARODD gives mark and CMSPAR alone gives space.
        t.c_cflag &= ~tcflag_t(PARENB | PARODD | CMSPAR);
        if (parity == PanelEmulator::ParityMark)
            t.c_cflag |= PARENB | CMSPAR | PARODD;
        else if (parity == PanelEmulator::ParitySpace)
            t.c_cflag |= PARENB | CMSPAR;
        ::tcsetattr(fd, TCSANOW, &t);
    }

    void write(const QByteArray& b)
    {
        // Retries on EINTR and EAGAIN because the descriptor is non-blocking and the pty buffer
        // may be full. Any other error leaves the rest unsent.
        int done = 0;
        while (done < b.size()) {
            const ssize_t n = ::write(fd, b.constData() + done, size_t(b.size() - done));
            if (n > 0)
                done += int(n);
            else if (errno != EINTR && errno != EAGAIN)
                return;
        }
        ::tcdrain(fd);
    }

    // As the link sends: the address byte under mark parity, the rest under space.
    void send(const QByteArray& frame, int gapMs = 2)
    {
        // Switching parity after the first byte lets the emulator log the parity of each byte. The
        // gap gives it time to see the change.
        setParity(PanelEmulator::ParityMark);
        write(frame.left(1));
        QThread::msleep(ulong(gapMs));
        setParity(PanelEmulator::ParitySpace);
        write(frame.mid(1));
    }

    // Reads until a whole frame has arrived or the time is up.
    QByteArray readFrame(int timeoutMs = 2000)
    {
        QByteArray reply;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            // Polls in 5 ms slices until frameLength() reports a size and that many bytes are in.
            // Bytes past the frame that came in the same read stay in the result.
            const int size = frameLength(reply);
            if (size > 0 && reply.size() >= size)
                break;
            readSome(reply, 5);
        }
        return reply;
    }

    // Everything that arrives within ms.
    QByteArray readFor(int ms)
    {
        QByteArray reply;
        QElapsedTimer timer;
        timer.start();
        // Never stops early, so extra bytes after a frame, or no reply at all, show in the result.
        while (timer.elapsed() < ms)
            readSome(reply, int(qMax<qint64>(1, ms - timer.elapsed())));
        return reply;
    }

    QByteArray transact(const QByteArray& frame)
    {
        send(frame);
        return readFrame();
    }

private:
    void readSome(QByteArray& into, int timeoutMs)
    {
        pollfd p{fd, POLLIN, 0};
        // One read of at most 512 bytes per call; a timeout or an error adds nothing.
        if (::poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLIN)) {
            char buffer[512];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0)
                into.append(buffer, int(n));
        }
    }

    int fd = -1;
};

uchar statusOf(const QByteArray& reply)
{
    // A reply too short to hold the status byte gives 0xEE instead of a read past its end.
    return reply.size() > PanelFrame::status ? uchar(reply.at(PanelFrame::status)) : 0xEE;
}

enum Area { AreaSettings, AreaApartments, AreaPhones, AreaKeys, AreaFirmware };

} // namespace

// Needed for the Fault column in faults_data() and for QFETCH.
Q_DECLARE_METATYPE(PanelEmulator::Fault)

class TestPanelEmulator : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void pollWithoutEvent();
    void eventsStayUntilAcknowledged();
    void acknowledgeOnlyWhatWasDelivered();
    void control_data();
    void control();
    void roundTrip_data();
    void roundTrip();
    void refusals_data();
    void refusals();
    void version();
    void clearMemory();
    void resyncAfterNoise_data();
    void resyncAfterNoise();
    void incompleteFrameIsDropped();
    void faults_data();
    void faults();
    void faultsPerOccurrence();
    void faultsPerBlock();
    void faultsPerBlockOccurrence();
    void strayBytes();
    void busyPanel_data();
    void busyPanel();
    void noiseAheadOfItsReply_data();
    void noiseAheadOfItsReply();
    void refusedOrSilentRequestsAreNotExecuted();
    void silentMode();
    void requestLog();
    void parityPerByte();
    void reopenSamePath();
    void commandLineProgram();
    void pagesThroughTheMemoryModel();
    void pacedReplies();

private:
    std::unique_ptr<PanelEmulator> panel;
    std::unique_ptr<Port> port;
};

// Every test function gets a fresh emulator and port, so faults, events, state and the request log
// never carry over.
void TestPanelEmulator::init()
{
    panel.reset(new PanelEmulator);
    QVERIFY2(panel->isOpen(), qPrintable(panel->errorString()));
    QVERIFY(panel->devicePath().startsWith("/dev/"));
    port.reset(new Port(panel->devicePath()));
    QVERIFY(port->isOpen());
}

void TestPanelEmulator::cleanup()
{
    // The port is closed before the emulator that owns the pty goes away.
    port.reset();
    panel.reset();
}

void TestPanelEmulator::pollWithoutEvent()
{
    // The poll request, pinned byte for byte, so any change in makeRequest() shows here.
    const QByteArray poll = bytes({0x00, 0x43, 0x00, 0x00, 0x00, 0x68});
    QCOMPARE(makeRequest(CmdPollEvents), poll);
    const QByteArray reply = port->transact(poll);
    // With no event queued, the reply data is just the state byte, 0x11 after start.
    QCOMPARE(reply, makeFrame(CmdPollEvents, StatusOk, 0, bytes({0x11})));
    QVERIFY(frameValid(reply));
}

void TestPanelEmulator::eventsStayUntilAcknowledged()
{
    const QByteArray first = bytes({0x34, 0x12, 0x00, 0x02, 0x00});
    const QByteArray second = bytes({0x01, 0x00, 0x00, 0x00, 0x05});
    panel->pushEvent(first);
    panel->pushEvent(second);
    panel->setState(0x42);

    // Parameter 0 acknowledges nothing: the same first event comes back, followed by the state,
    // and both events stay queued.
    QCOMPARE(frameData(port->transact(makeRequest(CmdPollEvents, 0))), first + char(0x42));
    QCOMPARE(frameData(port->transact(makeRequest(CmdPollEvents, 0))), first + char(0x42));
    QCOMPARE(panel->pendingEvents(), 2);
    // Parameter 0xFF acknowledges the event last delivered and delivers the next one; after the
    // last, only the state remains.
    QCOMPARE(frameData(port->transact(makeRequest(CmdPollEvents, 0xFF))), second + char(0x42));
    QCOMPARE(panel->pendingEvents(), 1);
    QCOMPARE(frameData(port->transact(makeRequest(CmdPollEvents, 0xFF))), bytes({0x42}));
    QCOMPARE(panel->pendingEvents(), 0);
    QCOMPARE(frameData(port->transact(makeRequest(CmdPollEvents, 0xFF))), bytes({0x42}));
}

void TestPanelEmulator::acknowledgeOnlyWhatWasDelivered()
{
    // An event queued after a state-only reply must survive a stray acknowledge.
    QCOMPARE(uchar(port->transact(makeRequest(CmdPollEvents)).at(PanelFrame::length)), uchar(1));
    // The earlier poll delivered only the state, so the 0xFF below has nothing to acknowledge. The
    // event pushed now must be delivered and stay queued.
    const QByteArray event = bytes({0x07, 0x00, 0x00, 0x00, 0x00});
    panel->pushEvent(event);
    QCOMPARE(frameData(port->transact(makeRequest(CmdPollEvents, 0xFF))), event + char(0x11));
    QCOMPARE(panel->pendingEvents(), 1);
}

void TestPanelEmulator::control_data()
{
    QTest::addColumn<uchar>("parameter");
    QTest::addColumn<uchar>("state");
    // Each row pairs a control parameter with the state that follows from the starting 0x11. The
    // last row adds bits that must change nothing.
    QTest::newRow("lock opening") << uchar(0x02) << uchar(0x12);
    QTest::newRow("lock unblocked") << uchar(0x04) << uchar(0x14);
    QTest::newRow("lock no mode") << uchar(0x00) << uchar(0x10);
    QTest::newRow("device pulse") << uchar(0x82) << uchar(0x21);
    QTest::newRow("device on") << uchar(0x84) << uchar(0x41);
    QTest::newRow("device, stray bits 3-6 ignored") << uchar(0xF9) << uchar(0x11);
}

void TestPanelEmulator::control()
{
    QFETCH(uchar, parameter);
    QFETCH(uchar, state);
    // Control changes the state and queues one event that starts with the parameter. The next poll
    // delivers that event followed by the new state.
    QCOMPARE(statusOf(port->transact(makeRequest(CmdControl, parameter))), uchar(StatusOk));
    QCOMPARE(panel->state(), state);
    const QByteArray event = bytes({parameter, 0, 0, 0, 38});
    QCOMPARE(panel->events(), QList<QByteArray>{event});
    QCOMPARE(frameData(port->transact(makeRequest(CmdPollEvents))), event + char(state));
}

void TestPanelEmulator::roundTrip_data()
{
    QTest::addColumn<int>("area");
    QTest::addColumn<uchar>("writeCommand");
    QTest::addColumn<QByteArray>("writeData");
    QTest::addColumn<uchar>("readCommand");
    QTest::addColumn<QByteArray>("readData");
    QTest::addColumn<int>("offset");        // where the payload lands in the model
    QTest::addColumn<QByteArray>("payload");

    // The 36-byte settings record carries no slot number and is written and read whole.
    const QByteArray settings = pattern(36, 1);
    QTest::newRow("settings") << int(AreaSettings) << uchar(CmdWriteSettings) << settings
                              << uchar(CmdReadSettings) << QByteArray() << 0 << settings;
    // Apartment slots are 4 bytes, so 60 bytes are 15 slots. Written from slot 45, they change
    // model bytes 180 to 239, and a read of 15 slots from 45 returns them.
    const QByteArray apartments = pattern(60, 2);
    QTest::newRow("apartment page 3")
        << int(AreaApartments) << uchar(CmdWriteApartments) << withNumber(45, apartments)
        << uchar(CmdReadApartments) << withNumber(45, bytes({15})) << 45 * 4 << apartments;
    // Ten slots from 24990 reach slot 24999, the last of 25000, so the write ends exactly at the
    // model's end.
    const QByteArray lastApartments = pattern(40, 3);
    QTest::newRow("last apartment page")
        << int(AreaApartments) << uchar(CmdWriteApartments) << withNumber(24990, lastApartments)
        << uchar(CmdReadApartments) << withNumber(24990, bytes({10})) << 24990 * 4 << lastApartments;
    // Phone slots are 6 bytes, so 60 bytes are 10 slots from 24990, at offset 149940.
    const QByteArray phones = pattern(60, 4);
    QTest::newRow("last phone page")
        << int(AreaPhones) << uchar(CmdWritePhones) << withNumber(24990, phones)
        << uchar(CmdReadPhones) << withNumber(24990, bytes({10})) << 24990 * 6 << phones;
    // Keys are 5 bytes each, so 60 bytes are 12 keys from key 12, at offset 60.
    const QByteArray keys = pattern(60, 5);
    QTest::newRow("key chunk")
        << int(AreaKeys) << uchar(CmdWriteCards) << withNumber(12, keys)
        << uchar(CmdReadCards) << withNumber(12, bytes({12})) << 12 * 5 << keys;
    const QByteArray lastKey = pattern(5, 6);
    QTest::newRow("single last key")
        << int(AreaKeys) << uchar(CmdWriteCards) << withNumber(24999, lastKey)
        << uchar(CmdReadCards) << withNumber(24999, bytes({1})) << 24999 * 5 << lastKey;
    // Firmware travels in 64-byte blocks addressed by block number alone. Block 895, at offset
    // 57280, is the last, since block 896 is refused.
    const QByteArray block = pattern(64, 7);
    QTest::newRow("first firmware block")
        << int(AreaFirmware) << uchar(CmdWriteFirmware) << withNumber(0, block)
        << uchar(CmdReadFirmware) << withNumber(0) << 0 << block;
    QTest::newRow("last firmware block")
        << int(AreaFirmware) << uchar(CmdWriteFirmware) << withNumber(895, block)
        << uchar(CmdReadFirmware) << withNumber(895) << 895 * 64 << block;
}

void TestPanelEmulator::roundTrip()
{
    QFETCH(int, area);
    QFETCH(uchar, writeCommand);
    QFETCH(QByteArray, writeData);
    QFETCH(uchar, readCommand);
    QFETCH(QByteArray, readData);
    QFETCH(int, offset);
    QFETCH(QByteArray, payload);

    // Returns a fresh copy of the chosen model on each call, so the state before and after can be
    // compared.
    auto model = [this, area]() {
        switch (area) {
        case AreaSettings: return panel->settings();
        case AreaApartments: return panel->apartments();
        case AreaPhones: return panel->phones();
        case AreaKeys: return panel->keys();
        default: return panel->firmware();
        }
    };
    const QByteArray before = model();
    // Firmware writes are refused outside boot mode, so boot mode is entered first.
    if (area == AreaFirmware)
        QCOMPARE(statusOf(port->transact(makeRequest(CmdBootMode, 1))), uchar(StatusOk));

    const QByteArray written = port->transact(makeRequest(writeCommand, 0, writeData));
    QCOMPARE(written, makeFrame(writeCommand, StatusOk, 0));

    // Only the addressed bytes change.
    QByteArray expected = before;
    // The expected model is the old one with only the payload's bytes replaced, so a write that
    // spills into a neighbouring slot fails.
    expected.replace(offset, payload.size(), payload);
    QCOMPARE(model(), expected);

    // Reading back through the protocol checks the read path against the same bytes.
    const QByteArray read = port->transact(makeRequest(readCommand, 0, readData));
    QVERIFY(frameValid(read));
    QCOMPARE(statusOf(read), uchar(StatusOk));
    QCOMPARE(frameData(read), payload);
}

void TestPanelEmulator::refusals_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<uchar>("status");

    // Six slots from 24995 would reach slot 25000, one past the last.
    QTest::newRow("apartments read beyond 25000")
        << makeRequest(CmdReadApartments, 0, withNumber(24995, bytes({6}))) << uchar(StatusOutOfRange);
    // 8 bytes are 2 slots from 24999, again one past the end.
    QTest::newRow("apartments write beyond 25000")
        << makeRequest(CmdWriteApartments, 0, withNumber(24999, pattern(8, 0))) << uchar(StatusOutOfRange);
    // 7 bytes are not a whole number of 6-byte phone slots.
    QTest::newRow("phones write of a partial slot")
        << makeRequest(CmdWritePhones, 0, withNumber(0, pattern(7, 0))) << uchar(StatusOutOfRange);
    // 52 keys of 5 bytes would need 260 data bytes.
    QTest::newRow("keys read too long for a frame")
        << makeRequest(CmdReadCards, 0, withNumber(0, bytes({52}))) << uchar(StatusOutOfRange);
    QTest::newRow("keys read without count")
        << makeRequest(CmdReadCards, 0, withNumber(0)) << uchar(StatusOutOfRange);
    // One byte short of the 36-byte record.
    QTest::newRow("short settings record")
        << makeRequest(CmdWriteSettings, 0, pattern(35, 0)) << uchar(StatusOutOfRange);
    QTest::newRow("firmware read block 896")
        << makeRequest(CmdReadFirmware, 0, withNumber(896)) << uchar(StatusOutOfRange);
    // Outside boot mode, a firmware write is answered as an unknown command, not as out of range.
    QTest::newRow("firmware write outside boot mode")
        << makeRequest(CmdWriteFirmware, 0, withNumber(0, pattern(64, 0))) << uchar(StatusUnknownCommand);
    QTest::newRow("boot mode parameter 2")
        << makeRequest(CmdBootMode, 2) << uchar(StatusOutOfRange);
    QTest::newRow("unknown command")
        << makeRequest(0x55) << uchar(StatusUnknownCommand);

    QByteArray badData = makeRequest(CmdWriteSettings, 0, pattern(36, 0));
    // Flipping one bit of the last byte keeps the header valid, so the frame is read whole and
    // then fails its data check.
    badData[badData.size() - 1] = char(badData.at(badData.size() - 1) ^ 0x01);
    QTest::newRow("bad data CRC") << badData << uchar(StatusDataCrcError);
}

void TestPanelEmulator::refusals()
{
    QFETCH(QByteArray, request);
    QFETCH(uchar, status);
    const QByteArray apartments = panel->apartments();
    const QByteArray settings = panel->settings();
    const uchar command = uchar(request.at(PanelFrame::command));
    // Every refusal is an empty frame with the refusing status, and neither model may change.
    QCOMPARE(port->transact(request), makeFrame(command, status, 0));
    QCOMPARE(panel->apartments(), apartments);
    QCOMPARE(panel->settings(), settings);
}

void TestPanelEmulator::version()
{
    // The reply data are the major and minor version; 9 is passed as makeFrame's third argument in
    // every version reply.
    const QByteArray request = bytes({0x00, 0x40, 0x00, 0x00, 0x00, 0xE0});
    QCOMPARE(port->transact(request), makeFrame(CmdGetVersion, StatusOk, 9, bytes({2, 7})));
    panel->setVersion(9, 3, 14);
    QCOMPARE(port->transact(request), makeFrame(CmdGetVersion, StatusOk, 9, bytes({3, 14})));

    QCOMPARE(port->transact(makeRequest(CmdBootMode, 1)), makeFrame(CmdBootMode, StatusOk, 0));
    QVERIFY(panel->bootMode());
    // In boot mode the version reads 0.0 while the 9 stays. Leaving boot mode brings back the
    // version set before.
    QCOMPARE(port->transact(request), makeFrame(CmdGetVersion, StatusOk, 9, bytes({0, 0})));
    QCOMPARE(port->transact(makeRequest(CmdBootMode, 0)), makeFrame(CmdBootMode, StatusOk, 0));
    QVERIFY(!panel->bootMode());
    QCOMPARE(port->transact(request), makeFrame(CmdGetVersion, StatusOk, 9, bytes({3, 14})));

    // The default image ends with the type and version the panel reports.
    QCOMPARE(panel->firmware().right(3), bytes({9, 2, 7}));
}

void TestPanelEmulator::clearMemory()
{
    const QByteArray settings = pattern(36, 9);
    panel->setSettings(settings);
    panel->setApartments(pattern(8, 1), 100);
    panel->setPhones(pattern(12, 2), 24998);
    panel->setKeys(pattern(10, 3), 0);
    // Makes sure the cleared result below differs from what was there.
    QVERIFY(panel->apartments() != QByteArray(25000 * 4, char(0xFF)));

    QCOMPARE(port->transact(makeRequest(CmdClearMemory)), makeFrame(CmdClearMemory, StatusOk, 0));
    // Clearing fills apartments, phones and keys with 0xFF over all 25000 slots and leaves the
    // settings record alone.
    QCOMPARE(panel->apartments(), QByteArray(25000 * 4, char(0xFF)));
    QCOMPARE(panel->phones(), QByteArray(25000 * 6, char(0xFF)));
    QCOMPARE(panel->keys(), QByteArray(25000 * 5, char(0xFF)));
    QCOMPARE(panel->settings(), settings);
}

void TestPanelEmulator::resyncAfterNoise_data()
{
    QTest::addColumn<QByteArray>("noise");
    QTest::newRow("garbage") << bytes({0xFF, 0x12, 0x00, 0x07, 0x43, 0x00});
    QTest::newRow("bad header CRC") << bytes({0x00, 0x43, 0x00, 0x00, 0x00, 0x69});
    QTest::newRow("bad header CRC with length")
        << bytes({0x00, 0x26, 0x00, 0x00, 0x3E, 0x00, 0x01, 0x02});
}

void TestPanelEmulator::resyncAfterNoise()
{
    QFETCH(QByteArray, noise);
    port->write(noise);
    port->send(makeRequest(CmdGetVersion));
    // readFor() waits the full 300 ms, so any reply to the noise would show as extra bytes. The
    // log must hold only the clean request.
    QCOMPARE(port->readFor(300), makeFrame(CmdGetVersion, StatusOk, 9, bytes({2, 7})));
    QCOMPARE(panel->requests().size(), 1);
    QCOMPARE(panel->requests().first().bytes, makeRequest(CmdGetVersion));
}

void TestPanelEmulator::incompleteFrameIsDropped()
{
    // A valid header whose data never come must not swallow the next request.
    const QByteArray write = makeRequest(CmdWriteSettings, 0, pattern(36, 0));
    // Ten bytes are the header plus part of the data. Waiting past frameTimeoutMs lets the
    // emulator drop them, so the poll afterwards is the only request logged.
    port->write(write.left(10));
    QTest::qWait(PanelEmulator::frameTimeoutMs + 100);
    QCOMPARE(port->transact(makeRequest(CmdPollEvents)), makeFrame(CmdPollEvents, StatusOk, 0, bytes({0x11})));
    QCOMPARE(panel->requests().size(), 1);
}

void TestPanelEmulator::faults_data()
{
    QTest::addColumn<PanelEmulator::Fault>("fault");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<int>("minimumMs");

    // The bad-header and bad-data frames come from the normal reply by inverting every bit of one
    // byte: a header byte and a data byte.
    const QByteArray normal = makeFrame(CmdGetVersion, StatusOk, 9, bytes({2, 7}));
    QByteArray badHeader = normal;
    badHeader[5] = char(~uchar(badHeader.at(5)));
    QByteArray badData = normal;
    badData[8] = char(~uchar(badData.at(8)));

    // 280 leaves slack under the 300 ms delay for timer granularity.
    QTest::newRow("delay") << PanelEmulator::delay(300) << normal << 280;
    QTest::newRow("silence") << PanelEmulator::silence() << QByteArray() << 0;
    QTest::newRow("short") << PanelEmulator::shortReply(3) << normal.left(3) << 0;
    QTest::newRow("short header and part of the data") << PanelEmulator::shortReply(7) << normal.left(7) << 0;
    QTest::newRow("bad header CRC") << PanelEmulator::badHeaderCrc() << badHeader << 0;
    QTest::newRow("bad data CRC") << PanelEmulator::badDataCrc() << badData << 0;
    QTest::newRow("status") << PanelEmulator::status(9) << makeFrame(CmdGetVersion, 9, 0) << 0;
    QTest::newRow("surplus") << PanelEmulator::surplus(3) << normal + bytes({0x55, 0x55, 0x55}) << 0;
    QTest::newRow("short data") << PanelEmulator::shortData(1) << makeFrame(CmdGetVersion, StatusOk, 9, bytes({2})) << 0;
    QTest::newRow("no data") << PanelEmulator::shortData(0) << makeFrame(CmdGetVersion, StatusOk, 9) << 0;
    // altered(n) inverts data byte n, counted round the data. With data 02 07, altered(1) turns 07
    // into F8, and altered(2) wraps to byte 0, turning 02 into FD.
    QTest::newRow("altered") << PanelEmulator::altered(1) << makeFrame(CmdGetVersion, StatusOk, 9, bytes({2, 0xF8}))
                             << 0;
    QTest::newRow("altered, counted round") << PanelEmulator::altered(2)
                                            << makeFrame(CmdGetVersion, StatusOk, 9, bytes({0xFD, 7})) << 0;
    // longData pads the data inside the frame with 0x55, while surplus puts its 0x55 bytes after
    // the frame.
    QTest::newRow("long data") << PanelEmulator::longData(2)
                               << makeFrame(CmdGetVersion, StatusOk, 9, bytes({2, 7, 0x55, 0x55})) << 0;
    QTest::newRow("another command byte") << PanelEmulator::command(CmdReadSettings)
                                          << makeFrame(CmdReadSettings, StatusOk, 9, bytes({2, 7})) << 0;
}

void TestPanelEmulator::faults()
{
    QFETCH(PanelEmulator::Fault, fault);
    QFETCH(QByteArray, expected);
    QFETCH(int, minimumMs);

    // Occurrence 0 puts the fault on every request of the command, which the two rounds below
    // check.
    panel->addFault(CmdGetVersion, 0, fault);
    for (int i = 0; i < 2; ++i) {
        QElapsedTimer timer;
        timer.start();
        port->send(makeRequest(CmdGetVersion));
        // A delayed reply is read with readFrame() so the timing ends with the frame. Other faults
        // wait the full 250 ms so that missing or extra bytes show.
        if (minimumMs > 0) {
            QCOMPARE(port->readFrame(), expected);
            QVERIFY2(timer.elapsed() >= minimumMs, qPrintable(QString::number(timer.elapsed())));
        } else {
            QCOMPARE(port->readFor(250), expected);
        }
    }
    // Other commands are not touched, and clearing ends the fault.
    QCOMPARE(port->transact(makeRequest(CmdPollEvents)), makeFrame(CmdPollEvents, StatusOk, 0, bytes({0x11})));
    panel->clearFaults();
    QCOMPARE(port->transact(makeRequest(CmdGetVersion)), makeFrame(CmdGetVersion, StatusOk, 9, bytes({2, 7})));
}

void TestPanelEmulator::faultsPerOccurrence()
{
    const QByteArray normal = makeFrame(CmdPollEvents, StatusOk, 0, bytes({0x11}));
    // Counted from when the fault is added, not from the emulator's start.
    QCOMPARE(port->transact(makeRequest(CmdPollEvents)), normal);
    // With the poll above not counted, occurrences 1 and 2 are the next two polls.
    panel->addFault(CmdPollEvents, 1, PanelEmulator::silence());
    panel->addFault(CmdPollEvents, 2, PanelEmulator::silence());
    panel->addFault(CmdPollEvents, 3, PanelEmulator::status(8));
    // Two faults on one occurrence combine: the third poll gets status 8 after the delay, checked
    // against 180 ms for slack.
    panel->addFault(CmdPollEvents, 3, PanelEmulator::delay(200));
    panel->addFault(CmdPollEvents, 4, PanelEmulator::shortReply(4));

    port->send(makeRequest(CmdPollEvents));
    QCOMPARE(port->readFor(150), QByteArray());
    // Another command between them does not count.
    QCOMPARE(port->transact(makeRequest(CmdGetVersion)), makeFrame(CmdGetVersion, StatusOk, 9, bytes({2, 7})));
    port->send(makeRequest(CmdPollEvents));
    QCOMPARE(port->readFor(150), QByteArray());

    QElapsedTimer timer;
    timer.start();
    port->send(makeRequest(CmdPollEvents));
    QCOMPARE(port->readFrame(), makeFrame(CmdPollEvents, 8, 0));
    QVERIFY2(timer.elapsed() >= 180, qPrintable(QString::number(timer.elapsed())));

    port->send(makeRequest(CmdPollEvents));
    QCOMPARE(port->readFor(150), normal.left(4));
    for (int i = 0; i < 2; ++i)
        QCOMPARE(port->transact(makeRequest(CmdPollEvents)), normal);
    // Seven polls: one before the faults, four faulted and two normal. The silent ones are logged
    // too.
    QCOMPARE(panel->requests(CmdPollEvents).size(), 7);
}

void TestPanelEmulator::faultsPerBlock()
{
    const QByteArray image = pattern(PanelEmulator::FirmwareSize, 3);
    panel->setFirmware(image);
    // Boot mode lets the write to block 5 below be accepted.
    panel->setBootMode(true);
    // Block faults match the command together with the whole block number in the request.
    panel->addBlockFault(CmdReadFirmware, 5, PanelEmulator::status(8));
    panel->addBlockFault(CmdReadFirmware, 300, PanelEmulator::altered(0));
    auto read = [this](int block) { return port->transact(makeRequest(CmdReadFirmware, 0, withNumber(block))); };
    // Every request for the block, retries included; its neighbours are untouched.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(read(5), makeFrame(CmdReadFirmware, 8, 0));
    QCOMPARE(read(4), makeFrame(CmdReadFirmware, 0, 0, image.mid(4 * 64, 64)));
    QCOMPARE(read(6), makeFrame(CmdReadFirmware, 0, 0, image.mid(6 * 64, 64)));
    // Block 300 = 0x012C: the number's low byte alone does not match.
    QCOMPARE(read(0x2C), makeFrame(CmdReadFirmware, 0, 0, image.mid(0x2C * 64, 64)));
    // altered(0) inverts the first data byte of the reply only; the model stays as set.
    QByteArray altered = image.mid(300 * 64, 64);
    altered[0] = char(~uchar(altered.at(0)));
    QCOMPARE(read(300), makeFrame(CmdReadFirmware, 0, 0, altered));
    QCOMPARE(panel->firmware(), image);
    // Another command with the same number is not touched.
    const QByteArray write = makeRequest(CmdWriteFirmware, 0, withNumber(5, pattern(64, 9)));
    QCOMPARE(port->transact(write), makeFrame(CmdWriteFirmware, 0, 0));
    panel->clearFaults();
    // Once the faults are cleared, block 5 reads back what was written to it.
    QCOMPARE(read(5), makeFrame(CmdReadFirmware, 0, 0, pattern(64, 9)));
}

void TestPanelEmulator::faultsPerBlockOccurrence()
{
    const QByteArray image = pattern(PanelEmulator::FirmwareSize, 3);
    panel->setFirmware(image);
    auto read = [this](int block) { return port->transact(makeRequest(CmdReadFirmware, 0, withNumber(block))); };
    const QByteArray block5 = makeFrame(CmdReadFirmware, 0, 0, image.mid(5 * 64, 64));
    // Counted per block from when the fault is added.
    QCOMPARE(read(5), block5);
    // Counting starts at the read after adding, and reads of other blocks do not count. The first
    // read is normal, the second fails and the third is normal again.
    panel->addBlockFault(CmdReadFirmware, 5, 2, PanelEmulator::status(8));
    QCOMPARE(read(5), block5);
    QCOMPARE(read(6), makeFrame(CmdReadFirmware, 0, 0, image.mid(6 * 64, 64)));
    QCOMPARE(read(5), makeFrame(CmdReadFirmware, 8, 0));
    QCOMPARE(read(5), block5);
}

// Stray bytes go out at once, between replies, and are no request's reply.
void TestPanelEmulator::strayBytes()
{
    panel->sendStray(bytes({0x55, 0x01}));
    QCOMPARE(port->readFor(100), bytes({0x55, 0x01}));
    panel->addFault(CmdGetVersion, 1, PanelEmulator::delay(300));
    port->send(makeRequest(CmdGetVersion));
    QTest::qWait(50);
    // Sent 50 ms into the 300 ms delay, the stray byte must arrive ahead of the intact reply, and
    // the log still holds one request.
    panel->sendStray(bytes({0x55}));
    QCOMPARE(port->readFor(500), bytes({0x55}) + makeFrame(CmdGetVersion, StatusOk, 9, bytes({2, 7})));
    QCOMPARE(panel->requests().size(), 1);
}

// Two requests sent together, the first answered 300 ms late, the second
// 100 ms late: each counted from its own request, or, on a busy panel, the
// second from when the first was answered. A lost request holds nothing back.
void TestPanelEmulator::busyPanel_data()
{
    QTest::addColumn<bool>("busy");
    QTest::addColumn<bool>("firstLost");
    QTest::addColumn<int>("versionMs");   // -1: no reply
    QTest::addColumn<int>("settingsMs");
    QTest::newRow("each late from its own request") << false << false << 300 << 100;
    QTest::newRow("busy: the second waits for the first") << true << false << 300 << 400;
    QTest::newRow("busy: a lost request holds nothing back") << true << true << -1 << 100;
}

void TestPanelEmulator::busyPanel()
{
    QFETCH(bool, busy);
    QFETCH(bool, firstLost);
    QFETCH(int, versionMs);
    QFETCH(int, settingsMs);
    panel->setBusy(busy);
    panel->addFault(CmdGetVersion, 1, firstLost ? PanelEmulator::silence() : PanelEmulator::delay(300));
    panel->addFault(CmdReadSettings, 1, PanelEmulator::delay(100));
    QElapsedTimer timer;
    timer.start();
    // Gap 0 sends the two requests back to back.
    port->send(makeRequest(CmdGetVersion), 0);
    port->send(makeRequest(CmdReadSettings), 0);
    QHash<int, qint64> arrived;
    QByteArray got;
    // Reads in 2 ms slices for up to 1 s and records when each whole frame arrives, keyed by its
    // command byte.
    while (timer.elapsed() < 1000 && arrived.size() < (versionMs < 0 ? 1 : 2)) {
        got += port->readFor(2);
        const int size = frameLength(got);
        if (size > 0 && got.size() >= size) {
            arrived[uchar(got.at(PanelFrame::command))] = timer.elapsed();
            got.remove(0, size);
        }
    }
    QCOMPARE(arrived.contains(CmdGetVersion), versionMs >= 0);
    // Far from the other model's figure either way.
    auto near = [](qint64 ms, int expected) { return ms >= expected - 20 && ms <= expected + 80; };
    if (versionMs >= 0)
        QVERIFY2(near(arrived.value(CmdGetVersion), versionMs), qPrintable(QString::number(arrived.value(CmdGetVersion))));
    // A missing settings reply reads as -1000, which no window accepts.
    QVERIFY2(near(arrived.value(CmdReadSettings, -1000), settingsMs),
             qPrintable(QString::number(arrived.value(CmdReadSettings, -1))));
}

// Noise goes out as soon as its request has come, ahead of a reply that is
// late or held back by a busy panel; the log tells when each reply went out.
void TestPanelEmulator::noiseAheadOfItsReply_data()
{
    QTest::addColumn<bool>("busy");
    QTest::newRow("each late from its own request") << false;
    QTest::newRow("busy: behind a late reply") << true;
}

void TestPanelEmulator::noiseAheadOfItsReply()
{
    QFETCH(bool, busy);
    panel->setBusy(busy);
    const QByteArray noise = bytes({0x00, 0x40, 0x13, 0x37, 0xFF, 0x00});
    panel->addFault(CmdReadSettings, 1, PanelEmulator::delay(300));
    // Both faults fall on the first version request: its noise and its 200 ms delay.
    panel->addFault(CmdGetVersion, 1, PanelEmulator::noise(noise));
    panel->addFault(CmdGetVersion, 1, PanelEmulator::delay(200));
    const qint64 start = panel->elapsed();
    port->send(makeRequest(CmdReadSettings), 0);
    port->send(makeRequest(CmdGetVersion), 0);
    QCOMPARE(port->readFor(100), noise);
    const QByteArray version = makeFrame(CmdGetVersion, StatusOk, 9, bytes({2, 7}));
    // Default settings read back as 36 zero bytes.
    const QByteArray settings = makeFrame(CmdReadSettings, StatusOk, 0, QByteArray(36, '\0'));
    // Not busy: version at 200 ms comes before settings at 300. Busy: version waits for settings
    // and goes out at 300 + 200 = 500 ms.
    QCOMPARE(port->readFor(700), busy ? settings + version : version + settings);
    const auto log = panel->requests();
    QCOMPARE(log.size(), 2);
    QCOMPARE(log[1].reply, version);
    auto near = [](qint64 ms, int expected) { return ms >= expected - 20 && ms <= expected + 80; };
    // Log entries are in request order, settings first, and replyMs runs on the same clock as
    // elapsed().
    QVERIFY2(near(log[0].replyMs - start, 300), qPrintable(QString::number(log[0].replyMs - start)));
    QVERIFY2(near(log[1].replyMs - start, busy ? 500 : 200), qPrintable(QString::number(log[1].replyMs - start)));
}

void TestPanelEmulator::refusedOrSilentRequestsAreNotExecuted()
{
    panel->addFault(CmdControl, 1, PanelEmulator::silence());
    panel->addFault(CmdControl, 2, PanelEmulator::status(9));
    panel->addFault(CmdControl, 3, PanelEmulator::shortReply(2));
    port->send(makeRequest(CmdControl, 0x04));
    // A silent reply means the command did not run: the state stays 0x11 and no event is queued.
    QCOMPARE(port->readFor(150), QByteArray());
    QCOMPARE(panel->state(), uchar(0x11));
    QCOMPARE(port->transact(makeRequest(CmdControl, 0x04)), makeFrame(CmdControl, 9, 0));
    QCOMPARE(panel->state(), uchar(0x11));
    QCOMPARE(panel->pendingEvents(), 0);
    // A mangled reply still means the panel did the work.
    port->send(makeRequest(CmdControl, 0x04));
    // The short reply is 2 bytes, yet the state and the event both changed.
    QCOMPARE(port->readFor(150).size(), 2);
    QCOMPARE(panel->state(), uchar(0x14));
    QCOMPARE(panel->pendingEvents(), 1);
}

void TestPanelEmulator::silentMode()
{
    // Silent mode neither replies nor executes, but it logs the request, which waitForRequests()
    // sees.
    panel->setSilent(true);
    port->send(makeRequest(CmdControl, 0x82));
    QCOMPARE(port->readFor(200), QByteArray());
    QVERIFY(panel->waitForRequests(1, 1000));
    QCOMPARE(panel->state(), uchar(0x11));
    panel->setSilent(false);
    QCOMPARE(port->transact(makeRequest(CmdControl, 0x82)), makeFrame(CmdControl, StatusOk, 0));
    // With silent mode off, the same command runs and takes the state to 0x21.
    QCOMPARE(panel->state(), uchar(0x21));
}

void TestPanelEmulator::requestLog()
{
    // Nothing has been sent, so the wait fails at its 50 ms bound.
    QVERIFY(!panel->waitForRequests(1, 50));
    const QByteArray write = makeRequest(CmdWriteApartments, 0, withNumber(0, pattern(60, 1)));
    QElapsedTimer timer;
    timer.start();
    const qint64 start = panel->elapsed();
    port->transact(makeRequest(CmdPollEvents));
    // The 120 ms pause must show between the first two logged times; 115 leaves slack.
    QTest::qWait(120);
    port->transact(write);
    port->send(makeRequest(0x55));
    // The wait returns once the request is logged, which can be before its reply is read;
    // readFrame() then takes the reply off the port.
    QVERIFY(panel->waitForCommand(0x55, 1, 1000));
    port->readFrame();
    QVERIFY(panel->waitForRequests(3, 10));
    // Only one poll was sent, so a wait for two fails.
    QVERIFY(!panel->waitForCommand(CmdPollEvents, 2, 50));

    const QList<PanelEmulator::Request> log = panel->requests();
    QCOMPARE(log.size(), 3);
    QCOMPARE(log.at(0).bytes, makeRequest(CmdPollEvents));
    QCOMPARE(log.at(0).reply, makeFrame(CmdPollEvents, StatusOk, 0, bytes({0x11})));
    QCOMPARE(log.at(1).bytes, write);
    // One logged parity entry per request byte.
    QCOMPARE(log.at(1).byteParity.size(), write.size());
    QCOMPARE(log.at(2).reply, makeFrame(0x55, StatusUnknownCommand, 0));
    QVERIFY(log.at(0).ms >= start);
    QVERIFY2(log.at(1).ms - log.at(0).ms >= 115, qPrintable(QString::number(log.at(1).ms - log.at(0).ms)));
    QVERIFY(log.at(2).ms >= log.at(1).ms);
    QVERIFY(log.at(2).ms <= panel->elapsed());
    QCOMPARE(panel->requests(CmdWriteApartments).size(), 1);

    // clearRequests() empties the log; takeRequests() returns it and empties it.
    panel->clearRequests();
    QVERIFY(panel->requests().isEmpty());
    port->transact(makeRequest(CmdPollEvents));
    QCOMPARE(panel->takeRequests().size(), 1);
    QVERIFY(panel->requests().isEmpty());
}

void TestPanelEmulator::parityPerByte()
{
    // Best effort by nature: leave the emulator a generous gap to sample byte 0.
    const QByteArray request = makeRequest(CmdReadFirmware, 0, withNumber(3));
    port->send(request, 100);
    QCOMPARE(frameData(port->readFrame()), panel->firmware().mid(3 * 64, 64));
    const PanelEmulator::Request logged = panel->requests().value(0);
    QCOMPARE(logged.firstByteParity, PanelEmulator::ParityMark);
    QCOMPARE(logged.byteParity.size(), request.size());
    QCOMPARE(logged.byteParity.first(), PanelEmulator::ParityMark);
    for (int i = 1; i < request.size(); ++i)
        QCOMPARE(logged.byteParity.at(i), PanelEmulator::ParitySpace);

    // Without parity, the first byte is logged as ParityNone.
    port->setParity(PanelEmulator::ParityNone);
    port->write(makeRequest(CmdPollEvents));
    port->readFrame();
    QCOMPARE(panel->requests().value(1).firstByteParity, PanelEmulator::ParityNone);
}

void TestPanelEmulator::reopenSamePath()
{
    QCOMPARE(statusOf(port->transact(makeRequest(CmdPollEvents))), uchar(StatusOk));
    // A reply nobody reads waits in the slave; the next opener discards it as the link does.
    port->send(makeRequest(CmdGetVersion));
    QVERIFY(panel->waitForCommand(CmdGetVersion, 1, 1000));
    port->close();
    QTest::qWait(50);
    for (int round = 0; round < 2; ++round) {
        QVERIFY(port->open(panel->devicePath()));
        QTest::qWait(20);
        // Anything still waiting is read off and dropped, so the poll gets its own reply.
        port->readFor(20);
        QCOMPARE(port->transact(makeRequest(CmdPollEvents)), makeFrame(CmdPollEvents, StatusOk, 0, bytes({0x11})));
        port->close();
    }
    // One poll before closing, plus one in each of the two rounds.
    QCOMPARE(panel->requests(CmdPollEvents).size(), 3);
}

void TestPanelEmulator::commandLineProgram()
{
    QProcess program;
    // The program prints the pty path as its first line of output.
    program.start(ZORVIK_PANEL_EMULATOR, {"--events", "50", "--log"});
    QVERIFY(program.waitForStarted(5000));
    QVERIFY(program.waitForReadyRead(5000));
    const QString path = QString::fromLocal8Bit(program.readLine()).trimmed();
    QVERIFY2(path.startsWith("/dev/"), qPrintable(path));

    Port remote(path);
    QVERIFY(remote.isOpen());
    // Events are queued from the first poll on: a late first poll finds none.
    QTest::qWait(200);
    const QByteArray first = remote.transact(makeRequest(CmdPollEvents));
    // Even 200 ms after start, the first poll finds only the state byte.
    QCOMPARE(first, makeFrame(CmdPollEvents, StatusOk, 0, bytes({0x11})));
    QTest::qWait(120);
    const QByteArray reply = remote.transact(makeRequest(CmdPollEvents));
    QVERIFY(frameValid(reply));
    // 120 ms later an event is queued: 6 data bytes, made of a 5-byte event and the state byte.
    QCOMPARE(uchar(reply.at(PanelFrame::length)), uchar(6));
    QCOMPARE(frameData(reply).mid(3), bytes({0x00, 0x00, 0x11}));
    QTest::qWait(100); // one print pass

    // terminate() sends SIGTERM; the test expects a normal exit with code 0.
    program.terminate();
    QVERIFY(program.waitForFinished(5000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    // Each request and the start of its reply are logged in hex on stderr.
    QVERIFY2(program.readAllStandardError().contains("<- 00 43 00 00 00 68 -> 00 43 00 00 06"),
             "the request log on stderr");
}

void TestPanelEmulator::pagesThroughTheMemoryModel()
{
    // The export's page and key requests land where the import's reads find them.
    PanelPageMap apartments, phones;
    // Apartment slots 24995 and 16 and phone slot 24999 are packed into the pages that hold them.
    packSlotIntoPages(apartments, ApartmentPageLayout, 24995, "305");
    packSlotIntoPages(apartments, ApartmentPageLayout, 16, "0");
    packSlotIntoPages(phones, PhonePageLayout, 24999, "80123456789");
    QByteArray keys;
    // Thirteen keys: odd i go to slot 16 (six keys, 0x10001 to 0x1000B) and even i go to slot
    // 24995 (seven keys).
    for (int i = 0; i < 13; ++i)
        keys += keyRecord(uint(0x10000 + i), uint(i % 2 ? 16 : 24995));
    for (auto it = apartments.cbegin(); it != apartments.cend(); ++it)
        QCOMPARE(statusOf(port->transact(makeRequest(CmdWriteApartments, 0,
                                                     pageWriteData(ApartmentPageLayout, it.key(), it.value())))),
                 uchar(StatusOk));
    for (auto it = phones.cbegin(); it != phones.cend(); ++it)
        QCOMPARE(statusOf(port->transact(
                     makeRequest(CmdWritePhones, 0, pageWriteData(PhonePageLayout, it.key(), it.value())))),
                 uchar(StatusOk));
    for (int c = 0; c < keyChunkCount(keys); ++c)
        QCOMPARE(statusOf(port->transact(makeRequest(CmdWriteCards, 0, keyChunkWriteData(keys, c)))), uchar(StatusOk));
    QCOMPARE(panel->apartments().mid(24995 * 4, 4), QByteArray::fromHex("a3050000"));
    // The key chunks land at the start of the key area in write order.
    QCOMPARE(panel->keys().left(keys.size()), keys);

    PanelSubscribers read;
    auto readPage = [&](uchar command, const PanelPageLayout& layout, int page) {
        const QByteArray reply =
            port->transact(makeRequest(command, 0, slotsReadData(layout.firstSlot(page), layout.slotCount(page))));
        QCOMPARE(statusOf(reply), uchar(StatusOk));
        QCOMPARE(frameData(reply).size(), layout.pageBytes(page));
        if (command == CmdReadApartments)
            readApartmentPage(read, page, frameData(reply));
        else if (command == CmdReadPhones)
            readPhonePage(read, page, frameData(reply));
        else
            readKeyPage(read, frameData(reply));
    };
    // At 15 slots per apartment page, page 1 holds slot 16 and page 1666 holds slot 24995; page 0
    // holds nothing written.
    for (int page : {0, 1, 1666})
        readPage(CmdReadApartments, ApartmentPageLayout, page);
    // Phone page 2499 holds slots 24990 to 24999.
    readPage(CmdReadPhones, PhonePageLayout, 2499);
    // At 12 keys per chunk, chunks 0 and 1 hold the 13 keys, and chunk 2083, from key 24996, is
    // the last.
    for (int chunk : {0, 1, 2083})
        readPage(CmdReadCards, KeyPageLayout, chunk);
    // The reads rebuild exactly the three written slots, each with its apartment, phone or keys.
    QCOMPARE(read.keys(), QList<int>({16, 24995, 24999}));
    QCOMPARE(read.value(16).apartment, QString("0"));
    QCOMPARE(read.value(16).keys, QList<uint>({0x10001, 0x10003, 0x10005, 0x10007, 0x10009, 0x1000B}));
    QCOMPARE(read.value(24995).apartment, QString("305"));
    QCOMPARE(read.value(24995).keys.size(), 7);
    QCOMPARE(read.value(24999).phone, QString("80123456789"));
}

void TestPanelEmulator::pacedReplies()
{
    // 67 bytes one after another at the line's pace: at least 66 gaps of 0.191 ms.
    panel->setApartments(pattern(60, 4), 15);
    // Fifteen apartment slots give 60 data bytes and a 67-byte reply.
    const QByteArray request = makeRequest(CmdReadApartments, 0, withNumber(15, bytes({15})));
    const QByteArray instant = port->transact(request);
    QCOMPARE(instant.size(), 67);

    // At 191 µs per byte, 66 gaps take at least 66 × 0.191 ≈ 12.6 ms.
    panel->setReplyPacing(PanelEmulator::LineByteMicroseconds);
    QCOMPARE(panel->replyPacing(), 191);
    QElapsedTimer timer;
    timer.start();
    const QByteArray paced = port->transact(request);
    const double ms = timer.nsecsElapsed() / 1e6;
    // Pacing changes only the timing, never the bytes.
    QCOMPARE(paced, instant);
    QVERIFY2(ms >= 66 * 0.191, qPrintable(QString::number(ms)));
    // The upper bound rejects pacing far slower than asked.
    QVERIFY2(ms < 500, qPrintable(QString::number(ms)));

    // Pacing 0 brings back instant replies.
    panel->setReplyPacing(0);
    QCOMPARE(port->transact(request), instant);
}

int main(int argc, char** argv)
{
    // Runs before the application object so the XDG paths apply; the test uses no widgets, hence
    // QCoreApplication.
    testsupport::initTestEnvironment();
    QCoreApplication app(argc, argv);
    TestPanelEmulator test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_panelemulator.moc"
