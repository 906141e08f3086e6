#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QVector>
#include <QWaitCondition>

#include <thread>

// A ZORVIK panel on the far end of a pseudo-terminal, for tests and for trying
// the program without hardware.
//
// The constructor opens a pty and serves it on a thread of its own until the
// destructor. The program opens devicePath() (the slave side) as its serial
// port; the emulator keeps its own slave descriptor open all the time, so the
// master never sees a hang-up between connections and a restart can reuse
// the same path. hangUp() closes both, as an unplugged adapter would.
//
// A pty carries no ninth bit, so requests are framed by content: a 6-byte
// header with address 0 and a valid header CRC (otherwise one byte is dropped
// and the scan retried; a bad header CRC counts as line noise and gets no
// reply), then N + 1 more bytes when N > 0. A header whose data does not
// complete within frameTimeoutMs is dropped the same way.
//
// Replies carry address 0, the request's command and parameter 0 (the version
// reply: parameter = device type, data = major, minor). Refusals carry the
// status and N = 0:
//   2   the request's data CRC is wrong (nothing is executed);
//   8   a record range beyond 25,000 slots, a firmware block of 896 or more,
//       or a data length that does not fit the command;
//   255 an unknown command, or a firmware write outside boot mode.
//
// Every member is thread-safe.
class PanelEmulator
{
public:
    // The slave's parity setting as the bytes arrived: mark = CMSPAR|PARODD,
    // space = CMSPAR alone, none = neither (a pty clears PARENB, so odd and
    // even parity look like none).
    enum Parity { ParityUnknown, ParityNone, ParityMark, ParitySpace };

    struct Request {
        qint64 ms = 0;                  // arrival of the first byte, since the emulator started
        QByteArray bytes;               // the whole request frame
        Parity firstByteParity = ParityUnknown;
        QVector<Parity> byteParity;     // per byte, sampled as each chunk arrived (best effort)
        QVector<qint64> byteUs;         // per byte, arrival in microseconds since the emulator started
        QByteArray reply;               // what was sent back; empty when nothing was
        qint64 id = 0;                  // the requests' own count since the emulator started
        qint64 replyMs = -1;            // when the reply's first byte went out; -1 until it has
    };

    // A scripted misbehaviour for one reply.
    //   Delay        value ms before the reply goes out (the request is executed at once)
    //   Silence      no reply, and the request is not executed
    //   Short        only the first value bytes of the reply
    //   BadHeaderCrc the reply's header CRC is inverted
    //   BadDataCrc   the reply's data CRC is inverted (no effect on a reply with N = 0)
    //   Status       a refusal with status value and N = 0; the request is not executed
    //   Surplus      value bytes 0x55 appended after the reply
    //   ShortData    the reply's data block cut to its first value bytes, with N
    //                and both CRCs right (a well-formed reply that holds less)
    //   Altered      data byte value (modulo N) of the reply inverted, with its
    //                CRC right (no effect on a reply with N = 0)
    //   LongData     value bytes 0x55 appended to the reply's data block, with N
    //                and both CRCs right (a well-formed reply that holds more)
    //   Noise        bytes put on the line as soon as the request has come,
    //                ahead of its reply whatever delays that (line noise; not
    //                part of the reply, nor held back by a busy panel)
    //   Command      the reply's command byte is value, its header CRC right
    //                (a panel that answers with another command byte)
    struct Fault {
        enum Kind { Delay, Silence, Short, BadHeaderCrc, BadDataCrc, Status, Surplus, ShortData, Altered, LongData,
                    Noise, Command };
        Kind kind = Delay;
        int value = 0;
        QByteArray bytes; // Noise
    };
    static Fault delay(int ms) { return {Fault::Delay, ms, {}}; }
    static Fault silence() { return {Fault::Silence, 0, {}}; }
    static Fault shortReply(int bytes) { return {Fault::Short, bytes, {}}; }
    static Fault badHeaderCrc() { return {Fault::BadHeaderCrc, 0, {}}; }
    static Fault badDataCrc() { return {Fault::BadDataCrc, 0, {}}; }
    static Fault status(uchar code) { return {Fault::Status, code, {}}; }
    static Fault surplus(int bytes) { return {Fault::Surplus, bytes, {}}; }
    static Fault shortData(int bytes) { return {Fault::ShortData, bytes, {}}; }
    static Fault altered(int byte) { return {Fault::Altered, byte, {}}; }
    static Fault longData(int bytes) { return {Fault::LongData, bytes, {}}; }
    static Fault noise(const QByteArray& bytes) { return {Fault::Noise, int(bytes.size()), bytes}; }
    static Fault command(uchar code) { return {Fault::Command, code, {}}; }

    enum : int {
        SettingsSize = 36,
        Slots = 25000,
        ApartmentSize = 4,
        PhoneSize = 6,
        KeySize = 5,
        FirmwareBlocks = 896,
        FirmwareBlockSize = 64,
        FirmwareSize = FirmwareBlocks * FirmwareBlockSize,
        DeviceType = 9,
        DefaultState = 0x11,            // lock waiting, device off
        EventControlCode = 38,
        frameTimeoutMs = 250
    };

    PanelEmulator();
    ~PanelEmulator();
    PanelEmulator(const PanelEmulator&) = delete;
    PanelEmulator& operator=(const PanelEmulator&) = delete;

    // The pty is open (false after a failed constructor and after hangUp()).
    bool isOpen() const;
    QString errorString() const;
    QString devicePath() const;

    // Faults for requests with this command. occurrence 0: every one; n >= 1:
    // the n-th such request counted from this call. Faults meeting on the same
    // request all apply (e.g. Delay with Status).
    void addFault(uchar command, int occurrence, Fault fault);
    // Faults for every request with this command whose data begin with this
    // uint16 number (a firmware block, a first record), retries included.
    void addBlockFault(uchar command, int block, Fault fault);
    // The same for one such request only: the occurrence-th (>= 1) with this
    // command and number, counted from this call.
    void addBlockFault(uchar command, int block, int occurrence, Fault fault);
    void clearFaults();
    // While silent no request gets a reply or is executed; requests are still logged.
    void setSilent(bool silent);
    // A busy panel serves one request at a time: a request that comes while
    // an earlier one's reply is still due is started when that reply has
    // gone out, so a delayed reply holds back every reply behind it (each
    // request is still executed when it arrives). Off by default: each
    // reply's Delay then counts from its own request.
    void setBusy(bool busy);
    // Puts bytes on the line at once, as noise or a stray frame would come:
    // they are no reply to anything and are not logged.
    void sendStray(const QByteArray& bytes);
    // Closes the master and the emulator's own slave descriptor, so the
    // program's side of the line hangs up; returns once both are closed.
    // Nothing is served afterwards.
    void hangUp();

    // Paced replies: each byte of a reply goes out this many microseconds
    // after the one before, as on the panel's line; 0 (the default) sends a
    // reply at once. A reply's Delay still comes before its first byte.
    static constexpr int LineByteMicroseconds = 191; // 11 bits at 57600 baud
    void setReplyPacing(int microseconds);
    int replyPacing() const;

    // Memory model. Empty slots are 0xFF. The setters write from the given
    // slot (block) on and ignore what would fall beyond the end.
    QByteArray settings() const;
    void setSettings(const QByteArray& record);
    QByteArray apartments() const;                  // Slots x 4 bytes
    void setApartments(const QByteArray& bytes, int firstSlot = 0);
    QByteArray phones() const;                      // Slots x 6 bytes
    void setPhones(const QByteArray& bytes, int firstSlot = 0);
    QByteArray keys() const;                        // Slots x 5 bytes
    void setKeys(const QByteArray& bytes, int firstSlot = 0);
    QByteArray firmware() const;                    // 57,344 bytes
    void setFirmware(const QByteArray& bytes, int firstBlock = 0);

    bool bootMode() const;
    void setBootMode(bool on);
    // Reported by CmdGetVersion outside boot mode (default 9, 2.7); boot mode reports 9, 0.0.
    void setVersion(uchar type, uchar major, uchar minor);

    uchar state() const;
    void setState(uchar state);

    // Events wait in a queue; the head goes out with every poll until a poll
    // with parameter 0xFF acknowledges it.
    void pushEvent(const QByteArray& record);
    int pendingEvents() const;
    QList<QByteArray> events() const;
    void clearEvents();

    // Request log.
    QList<Request> requests() const;
    QList<Request> requests(uchar command) const;
    void clearRequests();
    // The log so far, emptied in the same step.
    QList<Request> takeRequests();
    // Wait until the log holds count requests (of that command), processing
    // the calling thread's events meanwhile; false on time-out.
    bool waitForRequests(int count, int timeoutMs) const;
    bool waitForCommand(uchar command, int count, int timeoutMs) const;

    // Milliseconds since the emulator started, the clock of Request::ms.
    qint64 elapsed() const { return clock.elapsed(); }

private:
    struct ScriptedFault {
        uchar command;
        int occurrence;     // 0 = every; otherwise absolute count of that command
        Fault fault;
    };
    struct BlockFault {
        uchar command;
        int block;
        Fault fault;
        int occurrence = 0; // 0 = every; otherwise absolute count of that command and block
    };
    struct PendingReply {
        qint64 due;
        QByteArray bytes;
        bool queued = false; // a busy panel's: it starts on the next request once this has gone out
        qint64 request = -1; // the log entry (Request::id) whose reply it is; -1 for noise
    };

    void serve();
    void readInput();
    void parseFrames();
    void handleFrame(const QByteArray& frame, qint64 ms, const QVector<Parity>& parity, const QVector<qint64>& us);
    QByteArray execute(const QByteArray& frame);
    void sendDue();
    void sendPaced(const QByteArray& bytes, int microseconds);
    Parity sampleParity() const;
    bool waitFor(int command, int count, int timeoutMs) const;
    int countLocked(int command) const;

    QElapsedTimer clock;
    int master = -1;
    int slave = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    QString path;
    QString error;
    std::thread worker;

    mutable QMutex mutex;
    mutable QWaitCondition logged;
    QWaitCondition lineClosed;
    bool stopping = false;
    bool hangUpAsked = false;
    bool hungUp = false;
    bool silent = false;
    bool busy = false;
    qint64 busyUntil = 0;           // when the last request started is answered (busy panel)
    int pacing = 0;

    // Input not yet framed, touched only by the serving thread.
    QByteArray input;
    QVector<Parity> inputParity;
    QVector<qint64> inputMs;
    QVector<qint64> inputUs;
    QList<PendingReply> pending;

    QByteArray settingsRecord;
    QByteArray apartmentSlots;
    QByteArray phoneSlots;
    QByteArray keySlots;
    QByteArray firmwareImage;
    bool boot = false;
    uchar versionType = DeviceType;
    uchar versionMajor = 2;
    uchar versionMinor = 7;
    uchar panelState = DefaultState;
    QList<QByteArray> eventQueue;
    bool headDelivered = false;
    QList<ScriptedFault> faults;
    QList<BlockFault> blockFaults;
    QHash<quint32, int> blockCount; // (command << 16 | block) -> requests seen
    QList<QByteArray> strays;       // to go out at the next pass of the serving thread
    int commandCount[256] = {};
    QList<Request> log;
    qint64 requestCount = 0;
};

// Frame helpers shared with the tests.
// A complete frame: address 0, command, status, parameter, N, header CRC, data, data CRC.
QByteArray makeFrame(uchar command, uchar status, uchar parameter, const QByteArray& data = QByteArray());
// A request (status 0).
inline QByteArray makeRequest(uchar command, uchar parameter = 0, const QByteArray& data = QByteArray())
{
    return makeFrame(command, 0, parameter, data);
}
// Little-endian uint16 followed by more bytes, as the record commands carry them.
QByteArray withNumber(int number, const QByteArray& rest = QByteArray());
// Length of the frame at the start of bytes (6 or N + 7), or 0 when fewer than 6 bytes.
int frameLength(const QByteArray& bytes);
// Both CRCs of a complete frame are right.
bool frameValid(const QByteArray& frame);
// The data bytes of a frame (without header and data CRC).
QByteArray frameData(const QByteArray& frame);
