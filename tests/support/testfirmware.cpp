/*
 * Makes the test firmware available under ":/firmware/zorvik_1". probe checks once whether the
 * build embeds it; otherwise registerTestFirmware loads the external resource file.
 * builtInFirmware reads that resource, or returns empty when it is absent.
 */
#include "testfirmware.h"

#include <QFile>
#include <QResource>


namespace testsupport {

namespace {
bool registered = false;
bool embedded = false;
bool probed = false;

void probe()
{
    // Skipped once registered, so firmware from the registered file is not mistaken for embedded
    // firmware.
    if (!probed && !registered) {
        embedded = QFile::exists(QStringLiteral(":/firmware/zorvik_1"));
        probed = true;
    }
}
} // namespace

bool buildEmbedsFirmware()
{
    probe();
    return embedded;
}

bool registerTestFirmware()
{
    probe();
    if (embedded || registered)
        return true;
    registered = QResource::registerResource(QStringLiteral(ZORVIK_TEST_FIRMWARE_RCC));
    return registered;
}

void unregisterTestFirmware()
{
    if (registered)
        QResource::unregisterResource(QStringLiteral(ZORVIK_TEST_FIRMWARE_RCC));
    registered = false;
}

QByteArray builtInFirmware()
{
    QFile file(QStringLiteral(":/firmware/zorvik_1"));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

} // namespace testsupport
