// The tty reader layer on pseudo-terminals, end to end with the pty reader
// emulator, and its sysfs enumeration on a made-up tree.
#include "ptyreaderemulator.h"
#include "qinterface_cp210x.h"
#include "readerscript.h"
#include "testsupport.h"
#include "ttyreaderlayer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {
// A plain close leaves a tty's exclusive flag as it is.
struct Descriptor {
    // -1 marks no descriptor and any other value is closed by the destructor, so a tty opened in a
    // test row is released even when a QVERIFY returns from the row early.
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Creates or truncates the file; true only when it opened and every byte of text was written.
bool writeFile(const QString& path, const QByteArray& text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}
} // namespace

class TestTtyReaderLayer : public QObject
{
    Q_OBJECT

    std::unique_ptr<PtyReaderEmulator> emulator;
    // Shared with the reader, which is given it in init(); cleanup() drops it only after the
    // reader is closed.
    std::shared_ptr<TtyReaderLayer> layer;
    std::unique_ptr<QInterface_CP210X> reader;

private slots:
    void init()
    {
        // A fresh emulator for each test function, so each starts with its own pty, script and
        // recorded requests.
        emulator.reset(new PtyReaderEmulator);
        QString error;
        QVERIFY2(emulator->start(&error), qPrintable(error));
        const QString path = emulator->slavePath();
        // Device index 0 is /dev/null, which is no tty, and index 1 is the emulator's pty with
        // serial 41234; ptySettings opens both by index.
        layer = std::make_shared<TtyReaderLayer>([path] {
            return QList<TtyReaderEntry>{{"EA60", "41000", QStringLiteral("/dev/null")},
                                         {"EA68", "41234", path}};
        });
        reader.reset(new QInterface_CP210X(layer, nullptr));
        QVERIFY(reader->load());
    }
    void cleanup()
    {
        // The reader is closed and destroyed before the layer and the emulator go, so the pty is
        // released before the emulator behind it is destroyed.
        if (reader)
            reader->close();
        reader.reset();
        layer.reset();
        emulator.reset();
    }

    void extraReaders_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("entries");
        // Entries are product:serial:path separated by ';'; only the first two colons split, so a
        // path keeps its own colons, and the product id comes out upper case.
        QTest::newRow("one") << "EA68:41234:/dev/pts/7" << QStringList{"EA68|41234|/dev/pts/7"};
        QTest::newRow("two, lower case") << "ea68:41234:/dev/pts/7;EA68:80001:/tmp/x:y"
                                         << QStringList{"EA68|41234|/dev/pts/7", "EA68|80001|/tmp/x:y"};
        // Three pieces: one without a path, an empty one, and one with an empty path; none of them
        // yields an entry.
        QTest::newRow("incomplete skipped") << "EA68:41234;;EA68:1:" << QStringList{};
        QTest::newRow("empty") << "" << QStringList{};
    }
    void extraReaders()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, entries);
        QStringList got;
        // Each entry is flattened to product|serial|path, so that a whole row compares in one
        // QCOMPARE.
        for (const auto& e : TtyReaderLayer::parseExtraReaders(text))
            got << QString::fromLatin1(e.productId + '|' + e.serial + '|') + e.path;
        QCOMPARE(got, entries);
    }

    void extraReadersFromEnvironment()
    {
        // The entry from the variable is expected last, after whatever defaultReaders() lists
        // besides.
        qputenv("ZORVIK_EXTRA_READERS", "EA68:41999:/dev/pts/99");
        const auto list = TtyReaderLayer::defaultReaders();
        // Unset before any check, so that a failing QVERIFY cannot leave it set for the tests that
        // follow.
        qunsetenv("ZORVIK_EXTRA_READERS");
        QVERIFY(!list.isEmpty());
        QCOMPARE(list.last().serial, QByteArray("41999"));
        QCOMPARE(list.last().path, QStringLiteral("/dev/pts/99"));
    }

    void sysfsTree()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QDir r(root.path());
        struct Port {
            const char* tty;
            const char* driver;
            const char* pid;
            const char* serial;
        };
        // ttyUSB1 is built first (as 1-1) and ttyUSB0 second, so the expected order does not
        // follow creation; the ftdi_sio port must be left out, and ttyUSB3 gets no serial file.
        const Port ports[] = {{"ttyUSB1", "cp210x", "ea68\n", "80001\n"},
                              {"ttyUSB0", "cp210x", "EA68\n", "41234\n"},
                              {"ttyUSB2", "ftdi_sio", "6001\n", "42000\n"},
                              {"ttyUSB3", "cp210x", "ea60\n", nullptr}};
        QVERIFY(r.mkpath("bus/usb-serial/drivers/cp210x") && r.mkpath("bus/usb-serial/drivers/ftdi_sio"));
        QVERIFY(r.mkpath("class/tty"));
        int i = 0;
        for (const Port& p : ports) {
            // Each port gets a USB device directory holding idProduct and serial, an interface
            // directory below it with the tty, a driver link, a device link back from the tty, and
            // a class/tty link.
            const QString usb = QStringLiteral("devices/usb1/1-%1").arg(++i);
            const QString port = usb + QStringLiteral("/1-%1:1.0/%2").arg(i).arg(p.tty);
            QVERIFY(r.mkpath(port + "/tty/" + p.tty));
            QVERIFY(writeFile(r.filePath(usb + "/idProduct"), p.pid));
            if (p.serial)
                QVERIFY(writeFile(r.filePath(usb + "/serial"), p.serial));
            QVERIFY(QFile::link(r.filePath(QStringLiteral("bus/usb-serial/drivers/") + p.driver),
                                r.filePath(port + "/driver")));
            QVERIFY(QFile::link(r.filePath(port), r.filePath(port + "/tty/" + p.tty + "/device")));
            QVERIFY(QFile::link(r.filePath(port + "/tty/" + p.tty), r.filePath(QStringLiteral("class/tty/") + p.tty)));
        }
        QStringList got;
        for (const auto& e : TtyReaderLayer::sysfsReaders(root.path()))
            got << QString::fromLatin1(e.productId + '|' + e.serial + '|') + e.path;
        // Product ids come out upper case without their newline, a missing serial file gives an
        // empty serial, and only the cp210x ports are listed.
        QCOMPARE(got, QStringList({"EA68|41234|/dev/ttyUSB0", "EA68|80001|/dev/ttyUSB1", "EA60||/dev/ttyUSB3"}));
    }

    void stringsAreTerminated()
    {
        const QByteArray longSerial(300, '7');
        TtyReaderLayer l([&] { return QList<TtyReaderEntry>{{"EA68", longSerial, "/dev/null"}, {"EA68", "", "/dev/null"}}; });
        quint32 count = 0;
        QCOMPARE(l.deviceCount(&count), 0);
        QCOMPARE(count, 2u);
        char buffer[ReaderString::bufferSize];
        // Filled with 'x', so that a missing terminator would make strlen run on past 256.
        memset(buffer, 'x', sizeof buffer);
        QCOMPARE(l.productString(0, buffer, ReaderString::Serial), 0);
        // The 300-character serial is cut to 256 characters and terminated within the buffer.
        QCOMPARE(strlen(buffer), size_t(256));
        // An empty serial is an error rather than an empty string.
        QVERIFY(l.productString(1, buffer, ReaderString::Serial) != 0);
        // Index 2 is one past the two entries.
        QVERIFY(l.productString(2, buffer, ReaderString::ProductId) != 0);
        // A string type value of 1 is refused.
        QVERIFY(l.productString(0, buffer, 1) != 0);
    }

    void lineControlFlags_data()
    {
        QTest::addColumn<int>("word");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<uint>("flags");
        // The word's layout, traced from the rows: the high byte gives the data bits, bits 4 to 7
        // the parity (0 none, 1 odd, 2 even, 3 mark, 4 space), and the low nibble the stop bits (0
        // one, 2 two).
        QTest::newRow("8N1") << 0x0800 << true << uint(CS8);
        QTest::newRow("8O1") << 0x0810 << true << uint(CS8 | PARENB | PARODD);
        QTest::newRow("8E1") << 0x0820 << true << uint(CS8 | PARENB);
        // Mark parity is PARENB with CMSPAR and PARODD; space parity is the same without PARODD.
        QTest::newRow("8M1") << 0x0830 << true << uint(CS8 | PARENB | CMSPAR | PARODD);
        QTest::newRow("8S1") << 0x0840 << true << uint(CS8 | PARENB | CMSPAR);
        QTest::newRow("8S2") << 0x0842 << true << uint(CS8 | PARENB | CMSPAR | CSTOPB);
        QTest::newRow("7S1") << 0x0740 << true << uint(CS7 | PARENB | CMSPAR);
        QTest::newRow("5N1") << 0x0500 << true << uint(CS5);
        // Parity 5, a low nibble of 1 and 9 data bits have no termios form and are refused.
        QTest::newRow("parity 5") << 0x0850 << false << 0u;
        QTest::newRow("1.5 stop bits") << 0x0841 << false << 0u;
        QTest::newRow("9 data bits") << 0x0940 << false << 0u;
    }
    void lineControlFlags()
    {
        QFETCH(int, word);
        QFETCH(bool, valid);
        QFETCH(uint, flags);
        uint got = 0;
        QCOMPARE(TtyReaderLayer::lineControlFlags(quint16(word), &got), valid);
        // flags is written only for a valid word, so it is compared only then.
        if (valid)
            QCOMPARE(got, flags);
    }

    // A pty keeps CMSPAR and PARODD (it forces CS8 and drops PARENB), enough
    // to see the mark and space words arrive; it has no DTR.
    void ptySettings()
    {
        // Opened before the layer's exclusive open, which would refuse a later open by a non-root
        // user; it reads back the termios that the layer sets.
        const int watcher = ::open(QFile::encodeName(emulator->slavePath()).constData(), O_RDWR | O_NOCTTY);
        QVERIFY(watcher >= 0);
        quint32 count = 0;
        // Lists the two devices of init() before a device is opened by index.
        QCOMPARE(layer->deviceCount(&count), 0);
        ReaderHandle h = 0;
        QCOMPARE(layer->openDevice(1, &h), 0);
        QVERIFY(h != 0);
        QCOMPARE(layer->setBaudRate(h, 19200), 0);
        // 12345 is no standard rate and is refused.
        QCOMPARE(layer->setBaudRate(h, 12345), int(ReaderStatus::InvalidParameter));
        QCOMPARE(layer->setLineControl(h, 0x0850), int(ReaderStatus::InvalidParameter));
        termios t;
        // After this loop t holds the settings read for the space word 0x0840, which the speed and
        // mode checks below use.
        for (quint16 word : {quint16(0x0830), quint16(0x0840)}) {
            QCOMPARE(layer->setLineControl(h, word), 0);
            QCOMPARE(tcgetattr(watcher, &t), 0);
            QVERIFY(t.c_cflag & CMSPAR);
            QCOMPARE(bool(t.c_cflag & PARODD), word == 0x0830);
        }
        QCOMPARE(cfgetospeed(&t), speed_t(B19200));
        // Input parity checking and marking, XON/XOFF, echo and canonical line editing are all
        // off.
        QVERIFY(!(t.c_iflag & (INPCK | PARMRK | IXON)));
        QVERIFY(!(t.c_lflag & (ECHO | ICANON)));
        // The third argument at 1 and at 0 is accepted with the last one false; 2 there, or a true
        // last argument, gives Unsupported.
        QCOMPARE(layer->setFlowControl(h, 0, 0, 1, 0, 0, false), 0);
        QCOMPARE(layer->setFlowControl(h, 0, 0, 0, 0, 0, false), 0);
        QCOMPARE(layer->setFlowControl(h, 0, 0, 2, 0, 0, false), int(ReaderStatus::Unsupported));
        QCOMPARE(layer->setFlowControl(h, 0, 0, 1, 0, 0, true), int(ReaderStatus::Unsupported));
        // The device is this process's until closed.
        ReaderHandle second = 0;
        QCOMPARE(layer->openDevice(1, &second), int(ReaderStatus::OpenFailed));
        QCOMPARE(layer->closeDevice(h), 0);
        // A closed handle is invalid: a second close and any other call with it fail.
        QCOMPARE(layer->closeDevice(h), int(ReaderStatus::InvalidHandle));
        QCOMPARE(layer->rxQueue(h, &count, &count), int(ReaderStatus::InvalidHandle));
        // Reopening works once the device is closed, so the close released the exclusive hold.
        QCOMPARE(layer->openDevice(1, &second), 0);
        QCOMPARE(layer->closeDevice(second), 0);
        // A path that is no tty cannot be opened as one.
        QVERIFY(layer->openDevice(0, &second) != 0);
        ::close(watcher);
    }

    // The tty is exclusive while open and free again once closed, though
    // another descriptor keeps it open; a tty that another program holds
    // exclusively is refused, also to root.
    void exclusiveOpen_data()
    {
        QTest::addColumn<bool>("otherHolds");
        QTest::addColumn<bool>("otherExclusive");
        QTest::addColumn<bool>("opens");
        QTest::newRow("nobody else") << false << false << true;
        QTest::newRow("another program, shared") << true << false << true;
        QTest::newRow("another program, exclusive") << true << true << false;
    }
    void exclusiveOpen()
    {
        QFETCH(bool, otherHolds);
        QFETCH(bool, otherExclusive);
        QFETCH(bool, opens);
        const QByteArray path = QFile::encodeName(emulator->slavePath());
        // Declared before the reader opens, so it is still open when the reader closes; the final
        // checks then show the flag cleared even though this descriptor keeps the tty open.
        Descriptor other;
        if (otherHolds) {
            // Opened before the reader, so the reader's exclusive open meets a tty that is already
            // held.
            other.fd = ::open(path.constData(), O_RDWR | O_NOCTTY);
            QVERIFY(other.fd >= 0);
            if (otherExclusive)
                QCOMPARE(ioctl(other.fd, TIOCEXCL), 0);
        }
        if (!opens) {
            QVERIFY(!reader->open(QStringLiteral("41234")));
            QCOMPARE(reader->errorString(), QStringLiteral("Ошибка открытия порта (SI_Open)."));
            return;
        }
        QVERIFY2(reader->open(QStringLiteral("41234")), qPrintable(reader->errorString()));
        // A user is kept out; root gets in and sees the flag.
        Descriptor probe;
        if (!otherHolds) {
            // With no other holder, a probe open succeeds only as root; a user must get EBUSY.
            probe.fd = ::open(path.constData(), O_RDWR | O_NOCTTY);
            if (probe.fd < 0)
                QCOMPARE(errno, EBUSY);
        }
        // The flag is read through whichever descriptor is open; a refused probe leaves none, and
        // the check is skipped.
        const int look = otherHolds ? other.fd : probe.fd;
        int exclusive = 0;
        if (look >= 0) {
            QCOMPARE(ioctl(look, TIOCGEXCL, &exclusive), 0);
            QCOMPARE(exclusive, 1);
        }
        QVERIFY(reader->close());
        Descriptor again;
        // Opening again after the close must work and see the exclusive flag cleared, though a
        // plain close would leave it set.
        again.fd = ::open(path.constData(), O_RDWR | O_NOCTTY);
        QVERIFY2(again.fd >= 0, strerror(errno));
        QCOMPARE(ioctl(again.fd, TIOCGEXCL, &exclusive), 0);
        QCOMPARE(exclusive, 0);
    }

    void keyRequestEndToEnd()
    {
        // The key set in the emulator's script is what the reply must carry back.
        emulator->withScript([](ReaderScript& s) { s.setKey(0x123456); });
        QCOMPARE(reader->devices(), QStringList({"41234"}));
        QVERIFY(reader->open(QStringLiteral("41234")));
        QByteArray reply;
        int error = -1;
        QString text;
        QVERIFY2(reader->transact(ReaderScript::keyRequest(), &reply, &error, &text, 1000), qPrintable(text));
        QCOMPARE(error, 0);
        // Pins the request bytes, so any change to keyRequest() fails here.
        QCOMPARE(ReaderScript::keyRequest(), QByteArray::fromHex("FE00000005000100DB"));
        QCOMPARE(emulator->requests(), QList<QByteArray>({ReaderScript::keyRequest()}));
        QCOMPARE(emulator->badRequests(), 0);
        QCOMPARE(reply.size(), 13);
        // The key sits in reply bytes 9 to 11, low byte first: 0x56, 0x34 and 0x12 give 0x123456.
        QCOMPARE(int(uchar(reply[9])) | int(uchar(reply[10])) << 8 | int(uchar(reply[11])) << 16, 0x123456);
    }

    // The read loop of the get-key dialog: the first good reply never gives
    // the key; replies without one keep it going.
    void readLoopToKey()
    {
        emulator->withScript([](ReaderScript& s) {
            s.setKey(0xABCDEF);
            // The Refuse fault makes the first request fail, so the loop runs refused, first good
            // (skipped), then key.
            s.setFaults({ReaderFault::Refuse});
        });
        // Clears any cancel left from before, since isCanceled() ends the loop.
        reader->resetCancel();
        QVERIFY(reader->open(QStringLiteral("41234")));
        uint code = 0;
        bool first = true;
        int loops = 0;
        do {
            QByteArray request = ReaderScript::keyRequest();
            QByteArray reply;
            int error = 0;
            QString text;
            if (reader->transact(request, &reply, &error, &text, 1000)) {
                if (first)
                    first = false;
                else if (reply.size() > 11)
                    code = uchar(reply[9]) | uint(uchar(reply[10])) << 8 | uint(uchar(reply[11])) << 16;
            }
            QThread::msleep(1);
        } while (!reader->isCanceled() && code == 0 && ++loops < 10);
        QVERIFY(reader->close());
        QCOMPARE(code, 0xABCDEFu);
        QCOMPARE(emulator->requests().size(), 3); // refused, first good (skipped), key
    }

    void faults_data()
    {
        QTest::addColumn<QString>("faults");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("requests");
        // Three bad header checksums fail the transaction with code 8 after three requests; a
        // single bad data checksum or a silence takes a second request and succeeds.
        QTest::newRow("three bad header crcs") << "header-crc,header-crc,header-crc" << false << 8 << 3;
        QTest::newRow("bad data crc, then good") << "data-crc" << true << 0 << 2;
        QTest::newRow("short three times") << "short,short,short" << false << 10 << 3;
        QTest::newRow("silence, then good") << "silence" << true << 0 << 2;
        // A reply written in pieces is still read as one, from a single request.
        QTest::newRow("chunked") << "chunked" << true << 0 << 1;
    }
    void faults()
    {
        QFETCH(QString, faults);
        QFETCH(bool, ok);
        QFETCH(int, error);
        QFETCH(int, requests);
        QList<ReaderFault> list;
        // Every comma-separated fault name of the row must parse.
        QVERIFY(ReaderScript::parseFaults(faults, &list));
        emulator->withScript([&](ReaderScript& s) { s.setFaults(list); });
        QVERIFY(reader->open(QStringLiteral("41234")));
        QByteArray reply;
        int code = -1;
        QString text;
        // Short enough for the silent rows, long enough for a reply on a loaded machine.
        QCOMPARE(reader->transact(ReaderScript::keyRequest(), &reply, &code, &text, 300), ok);
        QCOMPARE(code, error);
        QCOMPARE(emulator->requests().size(), requests);
    }
};

ZORVIK_TEST_GUILESS_MAIN(TestTtyReaderLayer)
#include "tst_ttyreaderlayer.moc"
