// The CP210x reader interface over the in-process emulated reader layer.
#include "emulatedreaderlayer.h"
#include "qinterface_cp210x.h"
#include "readerscript.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QtTest>
#include <atomic>
#include <thread>

namespace {

using L = EmulatedReaderLayer;

// Gives the tests the error code, which the interface keeps to itself.
class Reader : public QInterface_CP210X
{
public:
    using QInterface_CP210X::QInterface_CP210X;
    // Lets cases compare the numeric error, with 0 meaning none, alongside errorString.
    int code() const { return errorCode; }
};

// The second sentence of the load-failure message; failingLayer joins it to the first with CRLF.
const QString adminSentence = QString::fromUtf8(
    "Административные считыватели 'USB Desk Reader v.2 (Doral Access Control System)' будут недоступны.");

QByteArray replyFrame(uchar status, const QByteArray& data)
{
    // The reply to a key request with the given status byte and data. It serves as the expected
    // packet, and readPacket_data cuts it into chunks or flips bits in it.
    return ReaderScript::frame(ReaderScript::keyRequest(), status, data);
}

} // namespace

// init builds a fresh emulated layer and a reader over it before each test function, and cleanup
// drops both, so no injected status, script or log carries over.
class TestReaderInterface : public QObject
{
    Q_OBJECT

    std::shared_ptr<L> layer;
    std::unique_ptr<Reader> reader;

    // Clearing the log after load and open means later checks of layer->log() see only the calls
    // made by the step under test.
    void openReader()
    {
        QVERIFY(reader->load());
        QVERIFY(reader->open(QStringLiteral("41234")));
        layer->clearLog();
    }
    // Drops the polling calls named in skip, whose count depends on timing, so the remaining calls
    // can be compared one by one.
    QVector<L::LogEntry> callsWithout(std::initializer_list<L::Call> skip) const
    {
        QVector<L::LogEntry> out;
        for (const auto& e : layer->log())
            if (std::find(skip.begin(), skip.end(), e.call) == skip.end())
                out.append(e);
        return out;
    }

private slots:
    void init()
    {
        layer = std::make_shared<L>();
        // The one attached device that openReader opens by serial 41234.
        layer->setDevices({{"EA68", "41234", true}});
        reader.reset(new Reader(layer, nullptr));
    }
    void cleanup()
    {
        // The reader is released first, while the test's own reference to the layer is still held.
        reader.reset();
        layer.reset();
    }

    void acceptsSerial_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<bool>("accepted");
        // Both ends of each accepted range, 40000–49999 and 80000–89999.
        for (const char* s : {"40000", "49999", "80000", "89999"})
            QTest::newRow(s) << QString::fromLatin1(s) << true;
        // The neighbours just outside each range, a non-digit, and the empty serial, which needs
        // the row name "empty".
        for (const char* s : {"39999", "50000", "79999", "90000", "4A000", ""})
            QTest::newRow(*s ? s : "empty") << QString::fromLatin1(s) << false;
    }
    void acceptsSerial()
    {
        QFETCH(QString, serial);
        QFETCH(bool, accepted);
        QCOMPARE(reader->acceptsSerial(serial), accepted);
    }

    void devicesInIndexOrderAndFiltered()
    {
        // Expected result: the EA60 product and the entry whose third field is false are dropped.
        // The lowercase "ea68" is kept, and the rest keep their index order.
        layer->setDevices({{"EA68", "80001", true},
                           {"EA60", "42000", true},
                           {"ea68", "41234", true},
                           {"EA68", "43000", false},
                           {"EA68", "44000", true}});
        QVERIFY(reader->devices().isEmpty()); // not loaded yet
        QVERIFY(reader->load());
        QCOMPARE(reader->devices(), QStringList({"80001", "41234", "44000"}));
        // The first device's product id cannot be read.
        layer->injectStatus(L::ProductString, ReaderStatus::DeviceGone);
        QCOMPARE(reader->devices(), QStringList({"41234", "44000"}));
        // A non-zero status from the count call empties the whole list rather than leaving part of
        // it.
        layer->injectStatus(L::DeviceCount, 3);
        QVERIFY(reader->devices().isEmpty());
    }

    void open_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("closeFails");
        // The setup steps of open, each paired with the message its failure must leave.
        const QList<QPair<int, const char*>> steps = {
            {L::Open, "Ошибка открытия порта (SI_Open)."},
            {L::SetTimeouts, "Ошибка функции (SI_SetTimeouts)."},
            {L::SetBaudDivisor, "Ошибка функции (SI_SetBaudDivisor)."},
            {L::SetBaudRate, "Ошибка функции (SI_SetBaudRate)."},
            {L::SetLineControl, "Ошибка функции (SI_SetLineControl)."},
            {L::FlushBuffers, "Ошибка функции (SI_FlushBuffers)."}};
        for (const auto& s : steps) {
            const QString text = QString::fromUtf8(s.second);
            QTest::newRow(qPrintable(text)) << s.first << text << false;
            // A close-fails row is added only after Open, because a failed Open leaves nothing to
            // close.
            if (s.first != L::Open)
                QTest::newRow(qPrintable(text + " close fails")) << s.first << text << true;
        }
    }
    void open()
    {
        QFETCH(int, step);
        QFETCH(QString, text);
        QFETCH(bool, closeFails);
        QVERIFY(reader->load());
        // The int column is cast back to the call that is made to fail.
        layer->injectStatus(L::Call(step), ReaderStatus::InvalidParameter);
        if (closeFails)
            layer->injectStatus(L::Close, ReaderStatus::InvalidHandle);
        QVERIFY(!reader->open(QStringLiteral("41234")));
        // A failed setup step gives code 4. When the close after it also fails, the code is 5 and
        // the close's message replaces the step's.
        QCOMPARE(reader->code(), closeFails ? 5 : 4);
        QCOMPARE(reader->errorString(), closeFails ? QString::fromUtf8("Ошибка функции (SI_Close).") : text);
        int closes = 0;
        for (const auto& e : layer->log())
            closes += e.call == L::Close;
        // A step failing after a successful Open must close the port exactly once; a failed Open
        // must not close at all.
        QCOMPARE(closes, step == L::Open ? 0 : 1);
        // The port is left open only when that close failed.
        QCOMPARE(layer->isOpen(), closeFails);
    }

    void openSetsUpTheLine()
    {
        openReader();
        QVERIFY(layer->isOpen());
        // The same line word that transact sets again for the bytes after the first.
        QCOMPARE(layer->lineWord(), quint16(0x0840));
        QVERIFY(reader->close());
        QVERIFY(!layer->isOpen());
        // A second close fails because the port is already closed.
        QVERIFY(!reader->close());
    }

    void openNotAttached()
    {
        QVERIFY(reader->load());
        QVERIFY(!reader->open(QStringLiteral("49999")));
        // An unattached serial fails with code 0 and no text, unlike a failure reported by the
        // layer.
        QCOMPARE(reader->code(), 0);
        QVERIFY(reader->errorString().isEmpty());
        // The serial is compared exactly.
        layer->setDevices({{"EA68", "041234", true}});
        QVERIFY(!reader->open(QStringLiteral("41234")));
    }

    void failingLayer()
    {
        // The layer refuses to come up, so load fails with the text naming 'emulated' followed by
        // adminSentence.
        layer->setInitialises(false);
        QVERIFY(!reader->load());
        const QString text = QString::fromUtf8("Ошибка загрузки (LoadLibrary) файла 'emulated'.") + "\r\n" + adminSentence;
        QCOMPARE(reader->errorString(), text);
        QVERIFY(reader->devices().isEmpty());
        QVERIFY(!reader->open(QStringLiteral("41234")));
        QCOMPARE(reader->errorString(), text);
        // devices and open answer from the failed load without calling the layer even once.
        QVERIFY(layer->log().isEmpty());
    }

    // A cancel that comes before the read task's open must stop the read.
    void openKeepsAnEarlyCancel()
    {
        QVERIFY(reader->load());
        reader->cancel();
        QVERIFY(reader->open(QStringLiteral("41234")));
        // open keeps a cancel made before it, rather than clearing it.
        QVERIFY(reader->isCanceled());
        layer->clearLog();
        QByteArray reply;
        int error = 0;
        QString text;
        // With the flag set, transact fails before making any layer call.
        QVERIFY(!reader->transact(ReaderScript::keyRequest(), &reply, &error, &text, 50));
        QVERIFY(layer->log().isEmpty());
        reader->resetCancel();
        QVERIFY(!reader->isCanceled());
        // Once the flag is reset, the same request succeeds against the default script.
        QVERIFY(reader->transact(ReaderScript::keyRequest(), &reply, &error, &text, 50));
    }

    void write_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("completes");
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        // Status 15 is the pending case: the outcome then follows setCompletion. A failed
        // completion returns false with code 0 and no text, while other statuses give code 6 with
        // the status number in the text.
        QTest::newRow("success") << 0 << true << true << 0 << QString();
        QTest::newRow("pending, completes") << 15 << true << true << 0 << QString();
        QTest::newRow("pending, fails") << 15 << false << false << 0 << QString();
        QTest::newRow("status 4") << 4 << true << false << 6 << QString::fromUtf8("Ошибка записи в порт (4).");
        QTest::newRow("status 255") << 255 << true << false << 6
                                    << QString::fromUtf8("Ошибка записи в порт (255).");
    }
    void write()
    {
        QFETCH(int, status);
        QFETCH(bool, completes);
        QFETCH(bool, result);
        QFETCH(int, code);
        QFETCH(QString, text);
        openReader();
        if (status != 0)
            layer->injectStatus(L::Write, status);
        layer->setCompletion(completes);
        // The three bytes go to a single write call.
        QCOMPARE(reader->write("\xFE\x01\x02", 3), result);
        QCOMPARE(reader->code(), code);
        QCOMPARE(reader->errorString(), text);
    }

    void readAll_data()
    {
        QTest::addColumn<int>("queueFault");
        QTest::addColumn<quint32>("queueStatus");
        QTest::addColumn<int>("readStatus");
        QTest::addColumn<bool>("completes");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        const QByteArray data("\x01\x02\x03", 3);
        QTest::newRow("success") << -1 << 2u << -1 << true << data << 0 << QString();
        QTest::newRow("pending, completes") << -1 << 2u << 15 << true << data << 0 << QString();
        QTest::newRow("pending, fails") << -1 << 2u << 15 << false << QByteArray() << 7
                                        << QString::fromUtf8("Ошибка чтения из порта (15).");
        QTest::newRow("read status 2") << -1 << 2u << 2 << true << QByteArray() << 0 << QString();
        QTest::newRow("queue status 3") << -1 << 3u << -1 << true << QByteArray() << 0 << QString();
        QTest::newRow("queue check fails") << 5 << 2u << -1 << true << QByteArray() << 0 << QString();
    }
    void readAll()
    {
        QFETCH(int, queueFault);
        QFETCH(quint32, queueStatus);
        QFETCH(int, readStatus);
        QFETCH(bool, completes);
        QFETCH(QByteArray, bytes);
        QFETCH(int, code);
        QFETCH(QString, text);
        openReader();
        // Three bytes are ready at time 0, so the queue has data in every row.
        layer->feed({{0, QByteArray("\x01\x02\x03", 3)}});
        if (queueFault >= 0)
            layer->injectStatus(L::RxQueue, queueFault);
        layer->setReadyQueueStatus(queueStatus);
        if (readStatus >= 0)
            layer->injectStatus(L::Read, readStatus);
        layer->setCompletion(completes);
        QCOMPARE(reader->readAll(), bytes);
        QCOMPARE(reader->code(), code);
        QCOMPARE(reader->errorString(), text);
    }

    void readPacket_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("replySize");
        QTest::addColumn<int>("maxMs");
        // The empty reply is 9 bytes and the reply with three data bytes is 13, the sizes the rows
        // expect.
        const QByteArray empty = replyFrame(0, QByteArray());
        const QByteArray key = replyFrame(0, QByteArray("\x56\x34\x12", 3));
        QByteArray badHeader = key;
        // One bit is flipped inside the first nine bytes, so the error, code 8, comes as soon as
        // those 9 bytes are in.
        badHeader[8] = char(badHeader.at(8) ^ 0x01);
        QByteArray badData = key;
        // Index 12 is the key reply's last byte, so this corrupts the data part and gives code 9
        // only after all 13 bytes.
        badData[12] = char(badData.at(12) ^ 0x80);
        // %1 is the count received and %2 the count expected. It is 9 until the first nine bytes
        // are in, then the full length, as with 5 of 9 but 11 of 13.
        const QString timeout = QString::fromUtf8("Таймаут ожидания данных. Получено %1 байт из %2.");
        // maxMs stays well under the 1000 ms timeout, so a complete packet or a bad header must
        // return at once rather than at the timeout.
        QTest::newRow("complete at 9 bytes") << empty << 0 << QByteArray() << 1000 << true << 0 << QString() << 9 << 500;
        // The reply keeps the two bytes past the frame: 9 + 2 = 11.
        QTest::newRow("extra bytes stay") << empty + "\xAA\xBB" << 0 << QByteArray() << 1000 << true << 0
                                          << QString() << 11 << 500;
        QTest::newRow("data in two chunks") << key.left(9) << 20 << key.mid(9) << 1000 << true << 0 << QString()
                                            << 13 << 500;
        QTest::newRow("bad header crc at once")
            << badHeader.left(9) << 0 << QByteArray() << 1000 << false << 8
            << QString::fromUtf8("Неверная контрольная сумма пакета команды.") << 9 << 300;
        QTest::newRow("bad data crc") << badData << 0 << QByteArray() << 1000 << false << 9
                                      << QString::fromUtf8("Неверная контрольная сумма пакета данных.") << 13 << 500;
        QTest::newRow("5 bytes") << key.left(5) << 0 << QByteArray() << 50 << false << 10 << timeout.arg(5).arg(9)
                                 << 5 << 500;
        QTest::newRow("11 of 13 bytes") << key.left(9) << 5 << key.mid(9, 2) << 50 << false << 10
                                        << timeout.arg(11).arg(13) << 11 << 500;
        QTest::newRow("silence") << QByteArray() << 0 << QByteArray() << 50 << false << 10 << timeout.arg(0).arg(9)
                                 << 0 << 500;
    }
    void readPacket()
    {
        QFETCH(QByteArray, first);
        QFETCH(int, delayMs);
        QFETCH(QByteArray, second);
        QFETCH(int, timeoutMs);
        QFETCH(bool, ok);
        QFETCH(int, error);
        QFETCH(QString, text);
        QFETCH(int, replySize);
        QFETCH(int, maxMs);
        openReader();
        QVector<ReaderChunk> chunks;
        if (!first.isEmpty())
            chunks.append({0, first});
        if (!second.isEmpty())
            chunks.append({qint64(delayMs) * 1000, second});
        layer->feed(chunks);
        QByteArray reply;
        int code = -1;
        // The -1 and "stale" starting values check that readPacket overwrites both outputs, even
        // on success.
        QString errorText = QStringLiteral("stale");
        QElapsedTimer t;
        t.start();
        QCOMPARE(reader->readPacket(timeoutMs, &reply, &code, &errorText), ok);
        QVERIFY2(t.elapsed() < maxMs, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(code, error);
        QCOMPARE(errorText, text);
        QCOMPARE(reply.size(), replySize);
    }

    void transactOneAttemptInOrder()
    {
        openReader();
        // The key 0x123456 comes back low byte first as 56 34 12, as the reply compared below
        // shows.
        layer->withScript([](ReaderScript& s) { s.setKey(0x123456); });
        QByteArray reply;
        int error = -1;
        QString text;
        QVERIFY(reader->transact(ReaderScript::keyRequest(), &reply, &error, &text, 1000));
        QCOMPARE(error, 0);
        QCOMPARE(reply, replyFrame(0, QByteArray("\x56\x34\x12", 3)));
        // One attempt: exactly one request reaches the script.
        QCOMPARE(layer->requests(), QList<QByteArray>({ReaderScript::keyRequest()}));

        const auto calls = callsWithout({L::RxQueue, L::Read});
        struct Want {
            L::Call call;
            quint32 argument;
        };
        // The key request goes out as one byte and then eight. Flow control is set to 0 twice
        // before sending and back to 1 afterwards.
        const QVector<Want> want = {{L::FlushBuffers, 3},  {L::SetFlowControl, 0}, {L::SetFlowControl, 0},
                                    {L::SetLineControl, 0x0830}, {L::Write, 1}, {L::SetLineControl, 0x0840},
                                    {L::Write, 8},         {L::SetFlowControl, 1}};
        QCOMPARE(calls.size(), want.size());
        for (int i = 0; i < want.size(); ++i) {
            QCOMPARE(int(calls[i].call), int(want[i].call));
            QCOMPARE(calls[i].argument, want[i].argument);
        }
        // Byte 0 under mark parity, the rest under space, DTR off for both.
        QCOMPARE(calls[4].lineWord, quint16(0x0830));
        QCOMPARE(calls[4].data, ReaderScript::keyRequest().left(1));
        QCOMPARE(calls[6].lineWord, quint16(0x0840));
        QCOMPARE(calls[6].data, ReaderScript::keyRequest().mid(1));
        QVERIFY(!calls[4].dtr && !calls[6].dtr);
        QVERIFY(layer->dtr());
        // The waits between the steps: 1 + 10 ms, 1 ms, 2 ms (one byte), 6 ms (eight bytes).
        auto gapMs = [&](int a, int b) { return (calls[b].timeUs - calls[a].timeUs) / 1000.0; };
        // The lower bounds on the time between steps. The 2 ms and 6 ms waits after the writes are
        // txTimeMs(1) and txTimeMs(8) from waitTxTime_data.
        QVERIFY(gapMs(1, 2) >= 1);
        QVERIFY(gapMs(2, 3) >= 10);
        QVERIFY(gapMs(3, 4) >= 1);
        QVERIFY(gapMs(4, 5) >= 2);
        QVERIFY(gapMs(5, 6) >= 1);
        QVERIFY(gapMs(6, 7) >= 6);
        // Reading starts after DTR is back on.
        const auto all = layer->log();
        // The last logged call is a poll, so nothing changes the line once reading has begun.
        QVERIFY(all.last().call == L::RxQueue || all.last().call == L::Read);
    }

    void transactFaults_data()
    {
        QTest::addColumn<QString>("faults");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("minMs");
        QTest::newRow("three refusals") << "refuse,refuse,refuse" << false << 0 << QString() << 3 << 1 << 200;
        QTest::newRow("refusal, then good") << "refuse" << true << 0 << QString() << 2 << 0 << 100;
        QTest::newRow("three bad header crcs")
            << "header-crc,header-crc,header-crc" << false << 8
            << QString::fromUtf8("Неверная контрольная сумма пакета команды.") << 3 << -1 << 200;
        QTest::newRow("bad data crc, then good") << "data-crc" << true << 0 << QString() << 2 << 0 << 100;
        QTest::newRow("three silences") << "silence,silence,silence" << false << 10
                                        << QString::fromUtf8("Таймаут ожидания данных. Получено 0 байт из 9.") << 3
                                        << -1 << 350;
        QTest::newRow("chunked") << "chunked" << true << 0 << QString() << 1 << 0 << 20;
    }
    void transactFaults()
    {
        QFETCH(QString, faults);
        QFETCH(bool, ok);
        QFETCH(int, error);
        QFETCH(QString, text);
        QFETCH(int, requests);
        QFETCH(int, status);
        QFETCH(int, minMs);
        openReader();
        QList<ReaderFault> list;
        QVERIFY(ReaderScript::parseFaults(faults, &list));
        layer->withScript([&](ReaderScript& s) { s.setFaults(list); });
        QByteArray reply;
        int code = -1;
        QString errorText;
        QElapsedTimer t;
        t.start();
        QCOMPARE(reader->transact(ReaderScript::keyRequest(), &reply, &code, &errorText, 50), ok);
        QVERIFY(t.elapsed() >= minMs);
        QCOMPARE(code, error);
        QCOMPARE(errorText, text);
        QCOMPARE(layer->requests().size(), requests);
        // -1 skips the status check. Index 5 is where the status byte replyFrame sets is compared.
        if (status >= 0)
            QCOMPARE(int(uchar(reply.at(5))), status);
        // Faults, even ones that exhaust all attempts, must not leave the cancel flag set.
        QVERIFY(!reader->isCanceled());
    }

    void cancelBeforeTransact()
    {
        openReader();
        reader->cancel();
        QByteArray reply("old");
        int error = 77;
        QString text = QStringLiteral("old");
        QVERIFY(!reader->transact(ReaderScript::keyRequest(), &reply, &error, &text, 1000));
        // A cancel before the start leaves every output as it was and makes no layer call.
        QCOMPARE(error, 77);
        QCOMPARE(text, QStringLiteral("old"));
        QVERIFY(layer->log().isEmpty());
    }

    void cancelDuringRead()
    {
        openReader();
        // Two silences keep the read waiting when the cancel comes at 60 ms, well inside the 1000
        // ms timeout.
        layer->withScript([](ReaderScript& s) { s.setFaults({ReaderFault::Silence, ReaderFault::Silence}); });
        QElapsedTimer t;
        std::atomic<qint64> canceledAt{0};
        t.start();
        std::thread canceler([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            canceledAt = t.elapsed();
            reader->cancel();
        });
        QByteArray reply;
        int error = 0;
        QString text;
        const bool ok = reader->transact(ReaderScript::keyRequest(), &reply, &error, &text, 1000);
        const qint64 end = t.elapsed();
        canceler.join();
        QVERIFY(!ok);
        // Code 11 with the interrupted-by-user text, not the timeout's 10.
        QCOMPARE(error, 11);
        QCOMPARE(text, QString::fromUtf8("Выполнение команды прервано пользователем."));
        // No second attempt follows a cancel.
        QCOMPARE(layer->requests().size(), 1);
        // The read must notice the cancel within 40 ms rather than waiting out its timeout.
        QVERIFY2(end - canceledAt < 40, qPrintable(QString::number(end - canceledAt)));
        // Unlike a fault, a cancel leaves the flag set until resetCancel.
        QVERIFY(reader->isCanceled());
    }

    void waitTxTime_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<int>("ms");
        // Even zero bytes costs 1 ms; the other rows pin the values for sizes up to 255.
        QTest::newRow("0") << 0 << 1;
        QTest::newRow("1") << 1 << 2;
        QTest::newRow("8") << 8 << 6;
        QTest::newRow("9") << 9 << 7;
        QTest::newRow("13") << 13 << 10;
        QTest::newRow("255") << 255 << 176;
    }
    void waitTxTime()
    {
        QFETCH(int, bytes);
        QFETCH(int, ms);
        QCOMPARE(QInterfaceUSB::txTimeMs(bytes), ms);
        // Only the 9-byte case really sleeps, which keeps the test short. The wait must last at
        // least txTimeMs(9), 7 ms.
        if (bytes == 9) {
            QElapsedTimer t;
            t.start();
            reader->waitTxTime(bytes);
            QVERIFY(t.elapsed() >= 7);
        }
    }

    // The list is refreshed from the GUI thread while a read runs.
    void enumerationDuringTransactions()
    {
        openReader();
        std::atomic<int> good{0};
        // Eight transactions with a 200 ms timeout run on another thread while this one keeps
        // listing devices.
        std::thread worker([&] {
            for (int i = 0; i < 8; ++i) {
                QByteArray reply;
                int error = 0;
                QString text;
                good += reader->transact(ReaderScript::keyRequest(), &reply, &error, &text, 200);
            }
        });
        int lists = 0;
        // The loop ends once all eight have succeeded. The cap of 100000 listings bounds it if any
        // transaction fails.
        while (good < 8 && lists < 100000) {
            // A listing taken during a read must still see the one device.
            QCOMPARE(reader->devices(), QStringList({"41234"}));
            ++lists;
        }
        worker.join();
        QCOMPARE(good.load(), 8);
        // At least one listing must have run alongside the transactions.
        QVERIFY(lists > 0);
    }
};

ZORVIK_TEST_GUILESS_MAIN(TestReaderInterface)
#include "tst_readerinterface.moc"
