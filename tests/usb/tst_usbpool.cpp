// The reader pool over the emulated reader layer.
#include "emulatedreaderlayer.h"
#include "qinterface_cp210x.h"
#include "qpoolusb.h"
#include "testsupport.h"

#include <QtTest>

class TestUsbPool : public QObject
{
    Q_OBJECT

    std::shared_ptr<EmulatedReaderLayer> layer = std::make_shared<EmulatedReaderLayer>();

private slots:
    void withoutPool()
    {
        // Runs first, as slots run in declaration order: before createUsbPool no pool exists, and
        // lookups give nothing rather than failing.
        QVERIFY(!usbPool);
        QVERIFY(!::findReader(QStringLiteral("41234")));
        QVERIFY(readerList().isEmpty());
    }

    void createdOnce()
    {
        // Every pool gets the test's emulated layer; the factory is reset to empty at the end.
        setReaderLayerFactory([this] { return layer; });
        QString text = QStringLiteral("untouched");
        QVERIFY(createUsbPool(&text));
        // Success leaves the error text as it was.
        QCOMPARE(text, QStringLiteral("untouched"));
        QPoolUSB* pool = usbPool;
        QVERIFY(pool);
        // A second call keeps the same pool with its one interface.
        QVERIFY(createUsbPool(&text));
        QCOMPARE(usbPool, pool);
        QCOMPARE(pool->findChildren<QInterfaceUSB*>().size(), 1);
        setReaderLayerFactory(ReaderLayerFactory());
    }

    void readerListSorted()
    {
        layer->setDevices({{"EA68", "80001", true}, {"EA60", "41000", true}, {"ea68", "41234", true}});
        // EA60 is left out, lower-case ea68 is accepted, and the serials come out sorted.
        QCOMPARE(readerList(), QStringList({"41234", "80001"}));
        layer->setDevices({});
        QVERIFY(readerList().isEmpty());
    }

    void findReader_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<bool>("found");
        QTest::newRow("41234") << "41234" << true;
        QTest::newRow("80001") << "80001" << true;
        QTest::newRow("50000") << "50000" << false;
        QTest::newRow("empty") << "" << false;
    }
    // Found by serial range alone, attached or not.
    void findReader()
    {
        QFETCH(QString, serial);
        QFETCH(bool, found);
        // Runs after readerListSorted has emptied the device list, so the serials found here are
        // attached to nothing.
        QInterfaceUSB* r = ::findReader(serial);
        QCOMPARE(r != nullptr, found);
        if (r)
            QCOMPARE(r->parent(), static_cast<QObject*>(usbPool));
    }
};

ZORVIK_TEST_GUILESS_MAIN(TestUsbPool)
#include "tst_usbpool.moc"
