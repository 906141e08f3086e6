/*
 * Checks that a packet puts its six header bytes and then its data block on the wire, and that its
 * reply signal survives a queued hop between threads. The fifth header byte counts the data bytes
 * without the block's trailing CRC. The sixth header byte is a CRC over the first five. Receiver
 * keeps each delivered reply so the main thread can inspect it after the worker thread has ended.
 */
#include <QMetaType>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include "panelframe.h"
#include "qpacket.h"
#include "testsupport.h"

class Receiver : public QObject
{
    Q_OBJECT
public:
    // One entry per delivered reply, as error code, text and data, in that order; the test reads
    // them by index 0, 1 and 2.
    QList<QVariantList> got;
public slots:
    void onReply(QSerialPortError error, QString text, QByteArray data) { got.append({int(error), text, data}); }
};

class TestPacket : public QObject
{
    Q_OBJECT
private slots:
    void bytesToTransmit_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("no data") << QByteArray();
        QTest::newRow("two bytes and crc") << QByteArray::fromHex("0102ff");
    }
    void bytesToTransmit()
    {
        QFETCH(QByteArray, data);
        // The data already ends in its CRC byte, so the length byte is one less than the block;
        // for 0102ff it is 2, and an empty block gives 0.
        uchar header[6] = {0, CmdGetVersion, 0, 0, uchar(data.isEmpty() ? 0 : data.size() - 1), 0};
        // Fills header[5] from bytes 0 to 4, so the header matches what a sender would build.
        appendCrc8(header, 5);
        QPacket packet(header, data, nullptr);
        const QByteArray bytes = packet.toByteArray();
        QCOMPARE(bytes.size(), 6 + data.size());
        QCOMPARE(bytes.left(6), QByteArray(reinterpret_cast<const char*>(header), 6));
        QCOMPARE(bytes.mid(6), data);
        // A queued connection can only carry a QSerialPortError argument if that type is
        // registered with the meta-type system.
        QVERIFY(QMetaType::type("QSerialPortError") != 0);
    }

    // The worker emits in its own thread and deletes the packet at once; a
    // queued listener still gets every argument intact.
    void crossThreadDelivery()
    {
        const uchar header[6] = {0, CmdPollEvents, 0, 0, 0, 0x68};
        auto* packet = new QPacket(header, QByteArray(), nullptr);
        Receiver receiver;
        // Queued, so the arguments are packed into an event when the signal is emitted and do not
        // depend on the packet living on.
        connect(packet, &QPacket::handleEvent, &receiver, &Receiver::onReply, Qt::QueuedConnection);
        QSignalSpy destroyed(packet, &QObject::destroyed);

        QThread* worker = QThread::create([packet] {
            emit packet->handleEvent(LinkTimeout, QStringLiteral("Таймаут"), QByteArray::fromHex("0043000001"));
            delete packet;
        });
        worker->start();
        // Fails the test rather than hanging if the worker never finishes within five seconds.
        QVERIFY(worker->wait(5000));
        delete worker;
        QCOMPARE(destroyed.count(), 1);
        // The slot only runs once the main thread handles its events; the packet was already
        // destroyed before this point.
        QVERIFY(testsupport::waitUntil([&] { return receiver.got.size() == 1; }));
        QCOMPARE(receiver.got[0][0].toInt(), int(LinkTimeout));
        QCOMPARE(receiver.got[0][1].toString(), QStringLiteral("Таймаут"));
        QCOMPARE(receiver.got[0][2].toByteArray(), QByteArray::fromHex("0043000001"));
    }
};

ZORVIK_TEST_GUILESS_MAIN(TestPacket)
#include "test_packet.moc"
