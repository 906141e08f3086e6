// The get-key dialog reading a desk reader over a pseudo-terminal: the real
// reader layer and interface against the reader emulator.
#include "encodings.h"
#include "ptyreaderemulator.h"
#include "qgetcard.h"
#include "qpoolusb.h"
#include "testsupport.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>

class TestGetCardPty : public QObject
{
    Q_OBJECT

    PtyReaderEmulator reader;

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(reader.start(&error), qPrintable(error));
        qunsetenv("ZORVIK_READER_LAYER");
        qputenv("ZORVIK_EXTRA_READERS", reader.readerEntry("41234").toLocal8Bit());
        QVERIFY(createUsbPool(&error));
    }
    void cleanupTestCase() { reader.stop(); }

    // The first reply carries the key too, but only the second one counts.
    void keyFromPty()
    {
        reader.withScript([](ReaderScript& s) { s.setKey(0x12AB34); s.setLineTiming(true); });
        QGetCard dialog(nullptr, nullptr, KeyFormatEmMarin);
        dialog.findChild<QAbstractButton*>("rbReader")->click();
        QCOMPARE(dialog.findChild<QComboBox*>("cboxListReader")->currentText(), QString("41234"));
        testsupport::BoxCatcher boxes;
        dialog.findChild<QAbstractButton*>("pbStart")->click(); // returns when the read has ended
        QCOMPARE(boxes.count(), 0);
        QCOMPARE(dialog.findChild<QLineEdit*>("lineEdit")->text(), QString("018,43828"));
        QVERIFY(dialog.findChild<QAbstractButton*>("pbAccept")->isEnabled());
        const QList<QByteArray> requests = reader.requests();
        QCOMPARE(requests.size(), 2);
        for (const QByteArray& r : requests)
            QCOMPARE(r.toHex(), QByteArray("fe00000005000100db"));
        QCOMPARE(reader.badRequests(), 0);
    }

    // A reader's tty the user may not open keeps the interface's text and gets
    // a line naming the tty's group where joining it would help.
    void deniedTty_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("hinted");
        QTest::newRow("a group the user is not in") << int(testsupport::DeniedDevice::ForeignGroup) << true;
        QTest::newRow("the user's own group") << int(testsupport::DeniedDevice::OwnGroup) << false;
    }
    void deniedTty()
    {
        QFETCH(int, kind);
        QFETCH(bool, hinted);
        QGetCard dialog(nullptr, nullptr, KeyFormatEmMarin);
        dialog.findChild<QAbstractButton*>("rbReader")->click();
        testsupport::BoxCatcher boxes;
        testsupport::DeniedDevice denied(reader.slavePath(), testsupport::DeniedDevice::Kind(kind));
        if (!denied.isActive())
            QSKIP(qPrintable(denied.failure()));
        dialog.findChild<QAbstractButton*>("pbStart")->click();
        QCOMPARE(boxes.count(), 1);
        QString expected = "Ошибка открытия порта (SI_Open).";
        if (hinted)
            expected += "\r\nНет прав на порт: добавьте пользователя в группу '" + denied.group()
                + "' и войдите в систему заново.";
        QCOMPARE(boxes.last().text, expected);
        QVERIFY(dialog.findChild<QLineEdit*>("lineEdit")->text().isEmpty());
    }
};

ZORVIK_TEST_MAIN(TestGetCardPty)
#include "test_getcard_pty.moc"
