// Start-up with a reader layer that fails to come up.
#include "initusbpool.h"
#include "qpoolusb.h"
#include "testsupport.h"

#include <QApplication>
#include <QtTest>

class TestInitUsbPool : public QObject
{
    Q_OBJECT

private slots:
    void failingLayerShowsOneBox()
    {
        // Set before initUsbPool so that the failing layer is the one it tries to load.
        qputenv("ZORVIK_READER_LAYER", "failing");
        // The box's title is expected to be exactly this display name.
        QApplication::setApplicationDisplayName(QStringLiteral("ZORVIK test"));
        testsupport::BoxCatcher catcher;
        initUsbPool(nullptr);
        // A second call must not raise a second box, so the count below stays 1.
        initUsbPool(nullptr); // once only
        // Runs the event loop for 50 ms, giving the catcher's 10 ms timer several ticks to see any
        // box still open.
        QTest::qWait(50);
        QCOMPARE(catcher.boxes().size(), 1);
        const auto box = catcher.boxes().first();
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.title, QStringLiteral("ZORVIK test"));
        const QString text = QString::fromUtf8(
            "Ошибка загрузки (LoadLibrary) файла 'failing'.\r\n"
            "Административные считыватели 'USB Desk Reader v.2 (Doral Access Control System)' будут недоступны.");
        QCOMPARE(box.text, text);

        // The program goes on without desk readers.
        QVERIFY(readerList().isEmpty());
        // The list is empty, yet findReader still returns an interface for the serial. Opening it
        // fails with the same text the box showed.
        QInterfaceUSB* reader = findReader(QStringLiteral("41234"));
        QVERIFY(reader);
        QVERIFY(!reader->open(QStringLiteral("41234")));
        QCOMPARE(reader->errorString(), text);
    }
};

ZORVIK_TEST_MAIN(TestInitUsbPool)
#include "tst_initusbpool.moc"
