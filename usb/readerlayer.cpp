/*
 * Chooses each new reader interface's layer: a set factory first, else a failing layer on request,
 * else the tty layer.
 */
#include "readerlayer.h"

#include "ttyreaderlayer.h"

#include <QMutex>

ReaderLayer::~ReaderLayer() = default;

QString ReaderLayer::devicePath(quint32) { return QString(); }

namespace {
QMutex factoryMutex;
ReaderLayerFactory& factory()
{
    static ReaderLayerFactory f;
    return f;
}
} // namespace

void setReaderLayerFactory(ReaderLayerFactory f)
{
    QMutexLocker lock(&factoryMutex);
    factory() = std::move(f);
}

std::shared_ptr<ReaderLayer> createReaderLayer()
{
    // Copied under the lock and called outside it, so a factory that calls setReaderLayerFactory
    // will not deadlock.
    ReaderLayerFactory f;
    {
        QMutexLocker lock(&factoryMutex);
        f = factory();
    }
    if (f)
        return f();
    if (qEnvironmentVariable("ZORVIK_READER_LAYER") == QLatin1String("failing"))
        return std::make_shared<FailingReaderLayer>();
    return std::make_shared<TtyReaderLayer>();
}
