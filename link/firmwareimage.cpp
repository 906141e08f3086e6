/*
 * Reads, checks, slices and writes the panel's flat firmware images. Only an array of exactly
 * FirmwareImage::size bytes counts as an image; anything else yields zeros, empty blocks or a
 * refusal rather than a partial result. Blocks are addressed by a two-byte number in request data,
 * and a verification reply is compared against the matching slice of the image. Loading returns a
 * result kind with the operator's message, and saving goes through AtomicFileWriter.
 */
#include "firmwareimage.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include "atomicfile.h"
#include "panelreply.h"

const char* const builtInFirmwarePath = ":/firmware/zorvik_1";

namespace {

// Free functions have no QObject::tr, so their strings are translated under the fixed context
// "QFirmwareUpload".
QString tr(const char* text)
{
    return QCoreApplication::translate("QFirmwareUpload", text);
}

} // namespace

FirmwareVersion firmwareVersion(const QByteArray& image)
{
    FirmwareVersion v;
    if (image.size() != FirmwareImage::size)
        return v;
    v.type = uchar(image.at(FirmwareImage::typeOffset));
    v.major = uchar(image.at(FirmwareImage::majorOffset));
    v.minor = uchar(image.at(FirmwareImage::minorOffset));
    return v;
}

QByteArray firmwareBlock(const QByteArray& image, int block)
{
    if (block < 0 || block >= FirmwareImage::blocks)
        return QByteArray();
    return image.mid(block * FirmwareImage::blockSize, FirmwareImage::blockSize);
}

QByteArray firmwareReadRequestData(int block)
{
    QByteArray data;
    // Low byte first: block 300 (0x012C) gives 0x2C then 0x01, and the last block, 895, gives 0x7F
    // then 0x03.
    data.append(char(block & 0xFF));
    data.append(char((block >> 8) & 0xFF));
    return data;
}

QByteArray firmwareWriteRequestData(const QByteArray& image, int block)
{
    // A write request carries 66 bytes for a valid block; for an out-of-range block it carries
    // only the two number bytes.
    return firmwareReadRequestData(block) + firmwareBlock(image, block);
}

bool firmwareBlockMatches(const QByteArray& reply, const QByteArray& image, int block)
{
    const QByteArray expected = firmwareBlock(image, block);
    // The size test on expected rejects a short image whose block is cut off, and the length test
    // on the reply rejects one too short to hold a whole block.
    if (expected.size() != FirmwareImage::blockSize || panelReplyDataLength(reply) < FirmwareImage::blockSize)
        return false;
    return reply.mid(PanelFrame::data, FirmwareImage::blockSize) == expected;
}

QString firmwareFileName(const QDateTime& now, uchar major, uchar minor)
{
    // The numbers print in decimal without padding, so major 1 and minor 12 end the name in
    // "_1_12.bin".
    return QStringLiteral("zorvik_%1_%2_%3.bin")
        .arg(now.toString(QStringLiteral("yyyyMMdd_HHmmss")))
        .arg(major)
        .arg(minor);
}

QString firmwareTypeText(uchar type)
{
    // Type 9 prints as "0x09".
    return QStringLiteral("0x%1").arg(type, 2, 16, QLatin1Char('0'));
}

FirmwareLoad loadFirmwareFile(const QString& path)
{
    FirmwareLoad load;
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists()) {
        load.result = FirmwareLoad::Missing;
        load.message = tr("Файл '%1' отсутствует.").arg(path);
        return load;
    }
    const QString notFirmware = tr("Файл '%1' не является файлом прошивки.").arg(path);
    // A device or a pipe is never opened: reading it could block or never end.
    // A directory goes on to the open, which reports it.
    if (!info.isFile() && !info.isDir()) {
        load.result = FirmwareLoad::NotFirmware;
        load.message = notFirmware;
        return load;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        load.result = FirmwareLoad::OpenFailed;
        load.message = tr("Ошбка отрытия файла '%1'.\r\nОшибка: %2.").arg(path, file.errorString());
        return load;
    }
    // The size is checked before reading, so an oversized file is refused without being loaded.
    if (file.size() != FirmwareImage::size) {
        load.result = FirmwareLoad::NotFirmware;
        load.message = notFirmware;
        return load;
    }
    // One byte more than an image tells a file that grew since the check.
    const QByteArray bytes = file.read(FirmwareImage::size + 1);
    if (bytes.size() != FirmwareImage::size) {
        load.result = FirmwareLoad::NotFirmware;
        load.message = notFirmware;
        return load;
    }
    load.result = FirmwareLoad::Ok;
    load.image = bytes;
    load.version = firmwareVersion(bytes);
    return load;
}

bool saveFirmwareFile(const QString& path, const QByteArray& image, QString* error)
{
    // error may be null. Each check returns through this helper, which always returns false.
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    if (image.size() != FirmwareImage::size)
        return fail(tr("Файл '%1' не является файлом прошивки.").arg(path));
    AtomicFileWriter file(path);
    // The steps short-circuit, so the first one that fails ends the save, and the writer's
    // errorString becomes the reported text.
    if (!file.open() || !file.write(image) || !file.commit())
        return fail(file.errorString());
    return true;
}
