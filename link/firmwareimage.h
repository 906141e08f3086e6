#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include "panelframe.h"

// The panel's firmware as a flat image: 896 blocks of 64 bytes, opaque but
// for its last three bytes (device type, major and minor version).
namespace FirmwareImage {
enum : int {
    blockSize = 64,
    blocks = 896,
    size = blocks * blockSize, // 57,344 = 0xE000
    typeOffset = size - 3,
    majorOffset = size - 2,
    minorOffset = size - 1,
    deviceTypeZorvik = 9
};
}

// The built-in image, present only when the build was given one.
extern const char* const builtInFirmwarePath; // ":/firmware/zorvik_1"

struct FirmwareVersion {
    uchar type = 0;
    uchar major = 0;
    uchar minor = 0;
};

// The last three bytes of an image; zeros when it is not a whole image.
FirmwareVersion firmwareVersion(const QByteArray& image);
// Block k: bytes 64k to 64k+63 (empty beyond the image).
QByteArray firmwareBlock(const QByteArray& image, int block);

// Request data: the block number as uint16 little-endian, for a write
// followed by the block's 64 bytes.
QByteArray firmwareReadRequestData(int block);
QByteArray firmwareWriteRequestData(const QByteArray& image, int block);

// A verification reply matches when its first 64 data bytes equal the block;
// a reply holding fewer is a mismatch.
bool firmwareBlockMatches(const QByteArray& reply, const QByteArray& image, int block);

// "zorvik_yyyyMMdd_HHmmss_major_minor.bin"
QString firmwareFileName(const QDateTime& now, uchar major, uchar minor);
// "0x%1" with two lower-case hex digits.
QString firmwareTypeText(uchar type);

// Loading an image file or the built-in resource. Only a regular file of
// exactly one image is read, and never more than one image's bytes, so a
// typed device, pipe or huge file cannot hang the program or fill memory.
struct FirmwareLoad {
    enum Result { Ok, Missing, OpenFailed, NotFirmware };
    Result result = Missing;
    QString message; // the operator's text for a failure
    QByteArray image;
    FirmwareVersion version;
    bool ok() const { return result == Ok; }
};
FirmwareLoad loadFirmwareFile(const QString& path);

// Writes a whole image atomically (AtomicFileWriter): the target is replaced
// only when every byte reached the disk; on failure the previous file stays
// and error holds the reason. Refuses anything but a whole image.
bool saveFirmwareFile(const QString& path, const QByteArray& image, QString* error);
