#include "testfirmware.h"

#include <QFile>
#include <QResource>

#include <csignal>
#include <sys/resource.h>

namespace testsupport {

namespace {
bool registered = false;
bool embedded = false;
bool probed = false;

void probe()
{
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

FileSizeLimit::FileSizeLimit(long long limit)
{
    rlimit current;
    if (::getrlimit(RLIMIT_FSIZE, &current) != 0)
        return;
    oldSoft = current.rlim_cur;
    oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    current.rlim_cur = rlim_t(limit);
    ok = ::setrlimit(RLIMIT_FSIZE, &current) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    rlimit current;
    if (::getrlimit(RLIMIT_FSIZE, &current) == 0) {
        current.rlim_cur = rlim_t(oldSoft);
        ::setrlimit(RLIMIT_FSIZE, &current);
    }
    std::signal(SIGXFSZ, oldHandler == SIG_ERR ? SIG_DFL : oldHandler);
}

} // namespace testsupport
