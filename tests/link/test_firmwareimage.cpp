// The firmware image: blocks, requests, what a reply must hold, the default
// file name, loading an image file and saving one.

#include "firmwareimage.h"
#include "panelreply.h"
#include "panelemulator.h"
#include "testfirmware.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using testsupport::firmwarePattern;

// Test cases share one temporary directory, so every file that load and save write lives under it
// and goes away with the object.
class TestFirmwareImage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void versionAndBlocks();
    void requests();
    void blockFromReply_data();
    void blockFromReply();
    void blockMatches_data();
    void blockMatches();
    void fileName_data();
    void fileName();
    void load_data();
    void load();
    void loadBuiltIn();
    void loadReadsNoMoreThanAnImage();
    void save();
    void saveFailures_data();
    void saveFailures();

private:
    // Checked once in initTestCase; file paths in the load and save rows are built from it before
    // each row runs.
    QTemporaryDir dir;
};

void TestFirmwareImage::initTestCase()
{
    // A failed directory would make every path-based row fail for an unrelated reason, so the
    // whole run stops here first.
    QVERIFY(dir.isValid());
}

void TestFirmwareImage::versionAndBlocks()
{
    // 57344 bytes is 896 blocks of 64; the last three arguments set the type and major.minor
    // version that firmwareVersion reads back.
    const QByteArray image = firmwarePattern(57344, 9, 3, 1);
    QCOMPARE(int(FirmwareImage::size), 57344);
    const FirmwareVersion v = firmwareVersion(image);
    QCOMPARE(int(v.type), 9);
    QCOMPARE(int(v.major), 3);
    QCOMPARE(int(v.minor), 1);
    // Only a whole image has a version.
    QCOMPARE(int(firmwareVersion(image.left(57343)).type), 0);

    // Block k is bytes k*64 to k*64+63: block 17 starts at 1088, block 895 ends at byte 57343, and
    // indexes 896 and -1 fall outside and give an empty array.
    QCOMPARE(firmwareBlock(image, 0), image.left(64));
    QCOMPARE(firmwareBlock(image, 17), image.mid(17 * 64, 64));
    QCOMPARE(firmwareBlock(image, 895), image.right(64));
    QVERIFY(firmwareBlock(image, 896).isEmpty());
    QVERIFY(firmwareBlock(image, -1).isEmpty());
    // The type is written as 0x plus two lowercase hex digits, zero-padded, so 8 becomes 0x08.
    QCOMPARE(firmwareTypeText(8), QStringLiteral("0x08"));
    QCOMPARE(firmwareTypeText(0xAB), QStringLiteral("0xab"));
}

void TestFirmwareImage::requests()
{
    const QByteArray image = firmwarePattern();
    // The read request carries the block number as two little-endian bytes: 895 is 0x037F, sent as
    // 7f 03.
    QCOMPARE(firmwareReadRequestData(0), QByteArray::fromHex("0000"));
    QCOMPARE(firmwareReadRequestData(895), QByteArray::fromHex("7f03"));
    // A write request is the same two-byte number (258 = 0x0102 gives 02 01) followed by that
    // block's 64 bytes, 66 bytes in all.
    QCOMPARE(firmwareWriteRequestData(image, 258), QByteArray::fromHex("0201") + image.mid(258 * 64, 64));
    // The frames the panel sees: 00 7F 00 00 02 8E k_lo k_hi crc and 00 3F 00 00 42 28 ...
    QCOMPARE(makeRequest(CmdReadFirmware, 0, firmwareReadRequestData(3)).left(6), QByteArray::fromHex("007f0000028e"));
    // The fifth header byte is the data length: 02 for a read request, 0x42 = 66 for a write
    // request.
    QCOMPARE(makeRequest(CmdWriteFirmware, 0, firmwareWriteRequestData(image, 3)).left(6),
             QByteArray::fromHex("003f00004228"));
}

void TestFirmwareImage::blockFromReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("block");
    const QByteArray block = firmwarePattern().mid(64, 64);
    // A full reply is a 6-byte header, the 64 data bytes and one data CRC byte, 71 bytes in all;
    // the cut rows below truncate this frame.
    const QByteArray whole = makeFrame(CmdReadFirmware, 0, 0, block);
    QTest::newRow("64 bytes") << whole << block;
    // N = 10: the old read appended 11 bytes, its CRC among them.
    QTest::newRow("10 bytes") << makeFrame(CmdReadFirmware, 0, 0, block.left(10)) << QByteArray();
    QTest::newRow("65 bytes") << makeFrame(CmdReadFirmware, 0, 0, block + "x") << QByteArray();
    QTest::newRow("no data") << makeFrame(CmdReadFirmware, 0, 0) << QByteArray();
    // Six header bytes plus 63 of the 64 declared data bytes.
    QTest::newRow("declares 64, holds 63") << whole.left(6 + 63) << QByteArray();
    // All 64 data bytes but no trailing CRC byte.
    QTest::newRow("declares 64, CRC missing") << whole.left(6 + 64) << QByteArray();
    QTest::newRow("header only") << whole.left(6) << QByteArray();
    QTest::newRow("nothing") << QByteArray() << QByteArray();
}

void TestFirmwareImage::blockFromReply()
{
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, block);
    // The read-out's rule: exactly one block declared and held, else no block.
    const bool whole = judgePanelReply(LinkNoError, QString(), reply, FirmwareImage::blockSize, ReplyLength::Exactly).ok();
    // Data is taken from the reply only after it is judged whole; any rejected reply compares as
    // an empty block.
    QCOMPARE(whole ? panelReplyData(reply) : QByteArray(), block);
}

void TestFirmwareImage::blockMatches_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("matches");
    const QByteArray image = firmwarePattern();
    const QByteArray block = image.mid(17 * 64, 64);
    QByteArray differs = block;
    // Inverting every bit guarantees the last byte differs whatever the pattern holds there.
    differs[63] = char(~uchar(differs.at(63)));
    const QByteArray whole = makeFrame(CmdReadFirmware, 0, 0, block);
    QTest::newRow("equal") << whole << true;
    QTest::newRow("last byte differs") << makeFrame(CmdReadFirmware, 0, 0, differs) << false;
    QTest::newRow("another block") << makeFrame(CmdReadFirmware, 0, 0, image.mid(18 * 64, 64)) << false;
    // Fewer than 64 data bytes is a mismatch, never a read past the reply.
    QTest::newRow("10 bytes that match") << makeFrame(CmdReadFirmware, 0, 0, block.left(10)) << false;
    QTest::newRow("no data") << makeFrame(CmdReadFirmware, 0, 0) << false;
    QTest::newRow("cut after 63 bytes") << whole.left(6 + 63) << false;
    // Unlike blockFromReply, extra bytes after the first 64 are ignored here, so this row still
    // matches.
    QTest::newRow("more than 64, first 64 equal") << makeFrame(CmdReadFirmware, 0, 0, block + "xy") << true;
}

void TestFirmwareImage::blockMatches()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, matches);
    // Every row is compared with block 17 of the default pattern, the block the frames above were
    // built from.
    QCOMPARE(firmwareBlockMatches(reply, firmwarePattern(), 17), matches);
}

void TestFirmwareImage::fileName_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<QString>("name");
    // The name joins the date as eight digits and the time as six, both zero-padded, then major
    // and minor in plain decimal.
    QTest::newRow("2.7") << QDateTime(QDate(2026, 12, 14), QTime(12, 5, 9)) << 2 << 7
                         << "zorvik_20261214_120509_2_7.bin";
    // Major and minor are not padded: 10 and 255 appear in full, 255 being the largest uchar
    // value.
    QTest::newRow("afternoon, two digits") << QDateTime(QDate(2027, 1, 2), QTime(23, 59, 58)) << 10 << 255
                                           << "zorvik_20270102_235958_10_255.bin";
}

void TestFirmwareImage::fileName()
{
    QFETCH(QDateTime, now);
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(QString, name);
    QCOMPARE(firmwareFileName(now, uchar(major), uchar(minor)), name);
}

void TestFirmwareImage::load_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("content"); // written to path when not null
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("version"); // type.major.minor when loaded

    // A null content leaves the path unwritten, so this file never exists.
    const QString missing = dir.filePath("missing.bin");
    QTest::newRow("missing path") << missing << QByteArray() << int(FirmwareLoad::Missing)
                                  << QString("Файл '%1' отсутствует.").arg(missing) << QString();
    // An empty path is reported as missing, with empty quotes in the message.
    QTest::newRow("empty path") << QString() << QByteArray() << int(FirmwareLoad::Missing)
                                << QString("Файл '' отсутствует.") << QString();
    const QString shortFile = dir.filePath("short.bin");
    // The size must be exactly 57344: one byte short here and one byte over in the next row are
    // both refused.
    QTest::newRow("57,343 bytes") << shortFile << firmwarePattern(57343) << int(FirmwareLoad::NotFirmware)
                                  << QString("Файл '%1' не является файлом прошивки.").arg(shortFile) << QString();
    const QString longFile = dir.filePath("long.bin");
    QTest::newRow("57,345 bytes") << longFile << firmwarePattern(57345) << int(FirmwareLoad::NotFirmware)
                                  << QString("Файл '%1' не является файлом прошивки.").arg(longFile) << QString();
    const QString emptyFile = dir.filePath("empty.bin");
    // QByteArray("") is empty but not null, so load() writes a zero-byte file, unlike the null
    // rows that write nothing.
    QTest::newRow("empty file") << emptyFile << QByteArray("") << int(FirmwareLoad::NotFirmware)
                                << QString("Файл '%1' не является файлом прошивки.").arg(emptyFile) << QString();
    // The loader does not judge the type; the dialog does.
    QTest::newRow("type 8") << dir.filePath("type8.bin") << firmwarePattern(57344, 8, 2, 7)
                            << int(FirmwareLoad::Ok) << QString() << QString("8.2.7");
    QTest::newRow("type 9, version 3.1") << dir.filePath("v31.bin") << firmwarePattern(57344, 9, 3, 1)
                                         << int(FirmwareLoad::Ok) << QString() << QString("9.3.1");
    // Opening a directory fails; the message ends with system error text that varies, so load()
    // checks only this prefix and a final period.
    QTest::newRow("a directory") << dir.path() << QByteArray() << int(FirmwareLoad::OpenFailed)
                                 << QString("Ошбка отрытия файла '%1'.\r\nОшибка: ").arg(dir.path()) << QString();
    // A device is never opened: /dev/zero would be read for ever.
    QTest::newRow("a device") << QString("/dev/zero") << QByteArray() << int(FirmwareLoad::NotFirmware)
                              << QString("Файл '/dev/zero' не является файлом прошивки.") << QString();
    // Its null content writes nothing; load() instead makes this path a symbolic link to
    // /dev/zero.
    QTest::newRow("a link to a device") << dir.filePath("zero.bin") << QByteArray() << int(FirmwareLoad::NotFirmware)
                                        << QString("Файл '%1' не является файлом прошивки.").arg(dir.filePath("zero.bin"))
                                        << QString();
}

void TestFirmwareImage::load()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, content);
    QFETCH(int, result);
    QFETCH(QString, message);
    QFETCH(QString, version);

    // Rows with a null content rely on the path being absent or special, as the directory, device
    // and link rows are.
    if (!content.isNull())
        QVERIFY(testsupport::writeFile(path, content));
    // Only the row whose path ends in zero.bin gets the link; the link must resolve to a device
    // and still be refused.
    if (path.endsWith("zero.bin"))
        QVERIFY(QFile::link("/dev/zero", path));

    const FirmwareLoad load = loadFirmwareFile(path);
    QCOMPARE(int(load.result), result);
    // The system's error wording is not fixed, so an exact comparison would break across
    // platforms.
    if (result == FirmwareLoad::OpenFailed)
        QVERIFY2(load.message.startsWith(message) && load.message.endsWith("."), qPrintable(load.message));
    else
        QCOMPARE(load.message, message);
    if (result == FirmwareLoad::Ok) {
        // On success the image is the file byte for byte and the version is read from it.
        QCOMPARE(load.image, content);
        QCOMPARE(QString("%1.%2.%3").arg(load.version.type).arg(load.version.major).arg(load.version.minor), version);
    } else {
        // Each failing result leaves the image empty, so no caller can use a partial read.
        QVERIFY(load.image.isEmpty());
    }
}

void TestFirmwareImage::loadBuiltIn()
{
    // The built-in path loads only after registration succeeds.
    QVERIFY(testsupport::registerTestFirmware());
    const FirmwareLoad load = loadFirmwareFile(builtInFirmwarePath);
    QVERIFY2(load.ok(), qPrintable(load.message));
    QCOMPARE(load.image.size(), 57344);
    QCOMPARE(int(load.version.type), 9);
    // Without embedded firmware the registered test pattern is what loads, and unregistering it
    // makes the same path report Missing; with embedded firmware only its size and type are
    // checked.
    if (!testsupport::buildEmbedsFirmware()) {
        QCOMPARE(load.image, firmwarePattern());
        testsupport::unregisterTestFirmware();
        QCOMPARE(int(loadFirmwareFile(builtInFirmwarePath).result), int(FirmwareLoad::Missing));
    }
}

void TestFirmwareImage::loadReadsNoMoreThanAnImage()
{
    // A file that is one image plus a huge tail is refused by its size alone.
    const QString path = dir.filePath("huge.bin");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // qint64(4) << 30 is 4294967296 bytes; a loader that read before checking the size would
        // try to read all of it.
        QVERIFY(file.resize(qint64(4) << 30)); // sparse, 4 GiB
    }
    const FirmwareLoad load = loadFirmwareFile(path);
    QCOMPARE(int(load.result), int(FirmwareLoad::NotFirmware));
    QVERIFY(load.image.isEmpty());
    // Removed at once so later directory listings do not see it.
    QFile::remove(path);
}

void TestFirmwareImage::save()
{
    const QString path = dir.filePath("saved.bin");
    // The existing content lets the check below show that save replaced it.
    QVERIFY(testsupport::writeFile(path, "previous"));
    QString error;
    QVERIFY(saveFirmwareFile(path, firmwarePattern(), &error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), firmwarePattern());
    // Listing hidden files with the name as prefix shows that nothing but the target is left
    // beside it.
    QCOMPARE(QDir(dir.path()).entryList({"saved.bin*"}, QDir::Files | QDir::Hidden), QStringList{"saved.bin"});
}

void TestFirmwareImage::saveFailures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<qint64>("limit"); // file size limit while saving, 0 = none
    QTest::addColumn<QString>("error");
    // The folder does not exist, so the open fails before any byte is written; saveFailures treats
    // names with a slash as having no prior file.
    QTest::newRow("missing folder") << "nofolder/x.bin" << firmwarePattern() << qint64(0)
                                    << QString("No such file or directory");
    // A full disk, as the file size limit gives it; a short write tells no
    // reason of its own, the reason must still reach the operator.
    QTest::newRow("disk full at the start") << "full0.bin" << firmwarePattern() << qint64(1) << QString("File too large");
    QTest::newRow("disk full in the middle") << "full1.bin" << firmwarePattern() << qint64(20000)
                                             << QString("File too large");
    QTest::newRow("disk full at the last byte") << "full2.bin" << firmwarePattern() << qint64(57343)
                                                << QString("File too large");
    // 57280 bytes is 895 blocks, one block short, and is refused with the not-firmware text.
    QTest::newRow("not a whole image") << "part.bin" << firmwarePattern(57280) << qint64(0)
                                       << QString("не является файлом прошивки");
}

void TestFirmwareImage::saveFailures()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, image);
    QFETCH(qint64, limit);
    QFETCH(QString, error);

    const QString path = dir.filePath(name);
    // Names without a slash lie directly in dir and get prior content, which must survive the
    // failed save.
    const bool existing = !name.contains('/');
    if (existing)
        QVERIFY(testsupport::writeFile(path, "previous"));
    QString text;
    bool saved = true;
    {
        // The guard lives only for this block, so the limit is lifted before the file is read back
        // below.
        std::unique_ptr<testsupport::FileSizeLimit> guard;
        if (limit > 0) {
            guard.reset(new testsupport::FileSizeLimit(limit));
            // A limit that did not take effect would let the save succeed and fail the row for the
            // wrong reason.
            QVERIFY(guard->isActive());
        }
        saved = saveFirmwareFile(path, image, &text);
    }
    QVERIFY(!saved);
    QVERIFY(!text.isEmpty());
    // The expected text is matched as a substring of the longer error message.
    if (!error.isEmpty())
        QVERIFY2(text.contains(error), qPrintable(text));
    // The target is as it was, and no temporary file is left behind.
    if (existing) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("previous"));
        // No temporary or partial file sharing the name as prefix remains.
        QCOMPARE(QDir(dir.path()).entryList({name + "*"}, QDir::Files | QDir::Hidden), QStringList{name});
    } else {
        // Nothing is created when the folder is missing.
        QVERIFY(!QFile::exists(path));
    }
}

ZORVIK_TEST_GUILESS_MAIN(TestFirmwareImage)
#include "test_firmwareimage.moc"
