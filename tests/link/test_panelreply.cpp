// Building a request and judging a reply, as every panel dialog does.

#include "eventtexts.h"
#include "panelemulator.h"
#include "panelreply.h"
#include "qpacket.h"
#include "testsupport.h"

#include <QtTest>
#include <cstring>
#include <memory>

Q_DECLARE_METATYPE(ReplyLength)
Q_DECLARE_METATYPE(ReplyVerdict::Kind)

class TestPanelReply : public QObject
{
    Q_OBJECT

private slots:
    void request_data();
    void request();
    void judge_data();
    void judge();
    void replyData_data();
    void replyData();
};

void TestPanelReply::request_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("parameter");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("wire");

    QTest::newRow("version") << 0x40 << 0 << QByteArray() << QByteArray::fromHex("0040000000e0");
    // Only the parameter byte changes, and with it the CRC.
    QTest::newRow("boot mode on") << 0x00 << 1 << QByteArray() << QByteArray::fromHex("0000000100c4");
    QTest::newRow("boot mode off") << 0x00 << 0 << QByteArray() << QByteArray::fromHex("000000000000");
    // The data is a little-endian block number plus its CRC: block 895 is 7f03, and the length
    // byte is 02.
    QTest::newRow("firmware block 0") << 0x7F << 0 << QByteArray::fromHex("0000")
                                      << QByteArray::fromHex("007f0000028e000000");
    QTest::newRow("firmware block 895") << 0x7F << 0 << QByteArray::fromHex("7f03")
                                        << QByteArray::fromHex("007f0000028e7f034c");
    const QByteArray record(36, '\x11');
    // Checked against makeRequest, so both ways of building a request must agree.
    QTest::newRow("settings record") << 0x24 << 0 << record << makeRequest(0x24, 0, record);
}

void TestPanelReply::request()
{
    QFETCH(int, command);
    QFETCH(int, parameter);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, wire);

    std::unique_ptr<QPacket> packet(newPanelRequest(uchar(command), uchar(parameter), data));
    QCOMPARE(packet->toByteArray(), wire);
    // The caller owns the packet; nothing else will delete it.
    QVERIFY(!packet->parent());
    // An empty block stays empty: no CRC byte of nothing goes on the wire.
    QCOMPARE(packet->data.size(), data.isEmpty() ? 0 : data.size() + 1);
}

void TestPanelReply::judge_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("errorString");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("length");
    QTest::addColumn<ReplyLength>("rule");
    QTest::addColumn<ReplyVerdict::Kind>("kind");
    QTest::addColumn<QString>("text");

    const QString timeout = QString::fromUtf8("Таймаут ожидания данных. Получено 0 байт из 6.");
    const QString canceled = QString::fromUtf8("Выполнение команды прервано пользователем.");
    const QByteArray version = makeFrame(0x40, 0, 9, QByteArray::fromHex("0207"));
    const auto wrong = [](int received, int expected) {
        return QString::fromUtf8("Неверная длина ответа панели: получено %1 байт из %2.").arg(received).arg(expected);
    };
    const auto at = ReplyLength::AtLeast;
    const auto exactly = ReplyLength::Exactly;

    QTest::newRow("time-out") << int(LinkTimeout) << timeout << QByteArray() << 2 << at << ReplyVerdict::LinkFailed
                              << timeout;
    // A link failure wins over what arrived.
    QTest::newRow("canceled with a reply") << int(LinkCanceledByUser) << canceled << version << 2 << at
                                           << ReplyVerdict::LinkFailed << canceled;
    for (int status : {1, 2, 7, 8, 9, 255, 3}) {
        // A refusal carries no data; its status is told, not its length.
        QTest::addRow("refused %d", status) << int(LinkNoError) << QString() << makeFrame(0x40, uchar(status), 0) << 2
                                            << at << ReplyVerdict::Refused << QProtocolErrors::text(uchar(status));
    }
    QTest::newRow("version") << int(LinkNoError) << QString() << version << 2 << at << ReplyVerdict::Ok << QString();
    QTest::newRow("more than needed") << int(LinkNoError) << QString() << makeFrame(0x40, 0, 9, "\x02\x07\x01") << 2
                                      << at << ReplyVerdict::Ok << QString();
    // Bytes after the frame's CRC are ignored.
    QTest::newRow("surplus after the frame") << int(LinkNoError) << QString() << version + "\x55\x55" << 2 << at
                                             << ReplyVerdict::Ok << QString();
    QTest::newRow("nothing needed, nothing sent") << int(LinkNoError) << QString() << makeFrame(0x24, 0, 0) << 0 << at
                                                  << ReplyVerdict::Ok << QString();
    QTest::newRow("no data") << int(LinkNoError) << QString() << makeFrame(0x40, 0, 9) << 2 << at
                             << ReplyVerdict::WrongLength << wrong(0, 2);
    QTest::newRow("one of two") << int(LinkNoError) << QString() << makeFrame(0x40, 0, 9, "\x02") << 2 << at
                                << ReplyVerdict::WrongLength << wrong(1, 2);
    // N says 2, but the bytes stop after the first data byte.
    QTest::newRow("declared but not held") << int(LinkNoError) << QString() << version.left(7) << 2 << at
                                           << ReplyVerdict::WrongLength << wrong(0, 2);
    // Two bytes after the header count as one data byte plus the CRC, so 1 of 2 is reported.
    QTest::newRow("declared, held without its CRC") << int(LinkNoError) << QString() << version.left(8) << 2 << at
                                                    << ReplyVerdict::WrongLength << wrong(1, 2);
    // Below six bytes the header itself is short, so the expected count is 6.
    QTest::newRow("no whole header") << int(LinkNoError) << QString() << version.left(4) << 0 << at
                                     << ReplyVerdict::WrongLength << wrong(4, 6);
    // With two data bytes needed, the expected count is 6 header bytes + 2 data bytes + 1 CRC = 9.
    QTest::newRow("no whole header, data needed") << int(LinkNoError) << QString() << QByteArray() << 2 << at
                                                  << ReplyVerdict::WrongLength << wrong(0, 9);
    const QByteArray block(64, '\x5a');
    // Exactly demands the length both ways; AtLeast rows accept more than needed.
    QTest::newRow("exact block") << int(LinkNoError) << QString() << makeFrame(0x7F, 0, 0, block) << 64 << exactly
                                 << ReplyVerdict::Ok << QString();
    QTest::newRow("block too short") << int(LinkNoError) << QString() << makeFrame(0x7F, 0, 0, block.left(63)) << 64
                                     << exactly << ReplyVerdict::WrongLength << wrong(63, 64);
    QTest::newRow("block too long") << int(LinkNoError) << QString() << makeFrame(0x7F, 0, 0, block + "\x01") << 64
                                    << exactly << ReplyVerdict::WrongLength << wrong(65, 64);
}

void TestPanelReply::judge()
{
    QFETCH(int, error);
    QFETCH(QString, errorString);
    QFETCH(QByteArray, reply);
    QFETCH(int, length);
    QFETCH(ReplyLength, rule);
    QFETCH(ReplyVerdict::Kind, kind);
    QFETCH(QString, text);

    // Judged on a copy that ends exactly where the reply ends, so the
    // sanitizer build sees any read past it.
    const std::unique_ptr<char[]> bytes(new char[size_t(qMax(1, reply.size()))]);
    std::memcpy(bytes.get(), reply.constData(), size_t(reply.size()));
    // fromRawData does not copy, so the judged array points straight into that buffer.
    const QByteArray exact = QByteArray::fromRawData(bytes.get(), reply.size());

    const ReplyVerdict verdict = judgePanelReply(QSerialPortError(error), errorString, exact, length, rule);
    QCOMPARE(verdict.kind, kind);
    QCOMPARE(verdict.text, text);
    // ok() must be true for Ok and for no other kind.
    QCOMPARE(verdict.ok(), kind == ReplyVerdict::Ok);
}

void TestPanelReply::replyData_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("data");

    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("header only") << makeFrame(0x40, 0, 9) << QByteArray();
    QTest::newRow("two bytes") << makeFrame(0x40, 0, 9, "\x02\x07") << QByteArray("\x02\x07");
    QTest::newRow("surplus is not data") << makeFrame(0x40, 0, 9, "\x02\x07") + "\x55" << QByteArray("\x02\x07");
    // The last byte held is taken as the CRC, so only the first data byte is returned.
    QTest::newRow("cut before the CRC") << makeFrame(0x40, 0, 9, "\x02\x07").left(8) << QByteArray("\x02");
}

void TestPanelReply::replyData()
{
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, data);
    QCOMPARE(panelReplyData(reply), data);
    // The reported length must match the extracted data in every case.
    QCOMPARE(panelReplyDataLength(reply), data.size());
}

ZORVIK_TEST_GUILESS_MAIN(TestPanelReply)
#include "test_panelreply.moc"
