#pragma once

// Made-up firmware images for the tests, and the built-in image path served
// from a test resource: the program itself never carries a made-up image.

#include <QByteArray>
#include <QFile>
#include <QString>

namespace testsupport {

// size bytes in a pattern that differs with the seed, ending with the device
// type and the version (when size >= 3). Every 64-byte block begins with its
// number (uint16 little-endian), so no two blocks are alike and a block read
// or written in another's place shows.
inline QByteArray firmwarePattern(int size = 57344, int type = 9, int major = 2, int minor = 7, int seed = 0)
{
    QByteArray image(size, '\0');
    for (int i = 0; i < size; ++i)
        image[i] = char((i * 7 + (i >> 6) * 13 + seed * 31 + 1) & 0xFF);
    for (int block = 0; block * 64 < size; ++block) {
        image[block * 64] = char(block & 0xFF);
        if (block * 64 + 1 < size)
            image[block * 64 + 1] = char(block >> 8);
    }
    if (size >= 3) {
        image[size - 3] = char(type);
        image[size - 2] = char(major);
        image[size - 1] = char(minor);
    }
    return image;
}

// Serves ":/firmware/zorvik_1" from the test resource (firmwarePattern(), type
// 9, version 2.7) unless the build embeds an image of its own. Returns false
// when the test resource could not be registered.
bool registerTestFirmware();
// Takes the test resource away again (an embedded image stays).
void unregisterTestFirmware();
// True when the build itself embeds an image (ZORVIK_FIRMWARE_IMAGE).
bool buildEmbedsFirmware();
// The bytes served at ":/firmware/zorvik_1" now; empty when none.
QByteArray builtInFirmware();

// Writes bytes to path; false on failure.
inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size()
        && file.flush();
}

} // namespace testsupport
