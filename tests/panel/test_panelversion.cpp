// Panel information against the emulator: what the labels read for each
// type and version, one request per asking, polls going on meanwhile.

#include "panelfixture.h"

#include "paneldialog.h"
#include "qpanelversion.h"

#include <QLabel>

using namespace panelfixture;

// Each test gets a fresh Env with its link started and its own dialog; cleanup tears both down
// between tests.
class TestPanelVersion : public QObject
{
    Q_OBJECT

    std::unique_ptr<Env> env;
    // Created by open() rather than init(), so a test can set up the emulator's version and faults
    // before the dialog sends its request on showing.
    std::unique_ptr<QPanelVersion> dialog;

    QString type() const { return child<QLabel>(dialog.get(), "lType")->text(); }
    QString version() const { return child<QLabel>(dialog.get(), "lVer")->text(); }
    // The retry button is enabled only while no request is pending, so the tests wait on it to
    // know that a request has ended.
    bool idle() const { return button(dialog.get(), "tbRetry")->isEnabled(); }
    // The dialog is connected to the link thread before open(), so the request sent on showing
    // reaches the emulator.
    void open()
    {
        dialog.reset(new QPanelVersion(nullptr));
        paneldialog::connectToLink(dialog.get(), &env->link.thread);
        dialog->open();
    }

private slots:
    void init()
    {
        env.reset(new Env);
        QVERIFY(env->startLink());
    }
    void cleanup()
    {
        // The dialog goes first because it is connected to the link inside env; reversing the
        // order would leave it connected to a thread already gone.
        dialog.reset();
        env.reset();
    }

    // Built without a link, so only the static form is checked, including "?" as the type label's
    // text before any reply.
    void form()
    {
        QPanelVersion form(nullptr);
        QCOMPARE(form.windowTitle(), QString::fromUtf8("Информация о панели ZORVIK"));
        QCOMPARE(child<QLabel>(&form, "label")->text(), QString::fromUtf8("Тип устройства:"));
        QCOMPARE(child<QLabel>(&form, "label_2")->text(), QString::fromUtf8("Версия:"));
        QCOMPARE(button(&form, "tbRetry")->text(), QString::fromUtf8("Повторить"));
        QCOMPARE(button(&form, "tbClose")->text(), QString::fromUtf8("Закрыть"));
        QVERIFY(child<QLabel>(&form, "lType")->font().bold());
        QVERIFY(child<QLabel>(&form, "lVer")->font().bold());
        QCOMPARE(child<QLabel>(&form, "lType")->text(), QString("?"));
        QCOMPARE(button(&form, "tbRetry")->nextInFocusChain(), button(&form, "tbClose"));
        QVERIFY(form.isModal());
    }

    // Device type 9 reads as ZORVIK, and any other type names its number, e.g. 5 with 1.4 gives
    // "Неизвестный тип устройства '5'" and "1.4". Both boot mode and version 0.0 show the boot
    // text instead of a version.
    void typeAndVersion_data()
    {
        QTest::addColumn<int>("deviceType");
        QTest::addColumn<int>("major");
        QTest::addColumn<int>("minor");
        QTest::addColumn<bool>("bootMode");
        QTest::addColumn<QString>("typeText");
        QTest::addColumn<QString>("versionText");

        const QString boot = QString::fromUtf8("Режим загрузки прошивки.");
        QTest::newRow("ZORVIK 2.7") << 9 << 2 << 7 << false << "ZORVIK" << "2.7";
        QTest::newRow("type 5") << 5 << 1 << 4 << false << QString::fromUtf8("Неизвестный тип устройства '5'") << "1.4";
        QTest::newRow("boot mode") << 9 << 2 << 7 << true << "ZORVIK" << boot;
        QTest::newRow("version 0.0") << 9 << 0 << 0 << false << "ZORVIK" << boot;
        QTest::newRow("0.3") << 9 << 0 << 3 << false << "ZORVIK" << "0.3";
        QTest::newRow("10.0") << 9 << 10 << 0 << false << "ZORVIK" << "10.0";
        QTest::newRow("type 255") << 255 << 255 << 255 << false << QString::fromUtf8("Неизвестный тип устройства '255'")
                                  << "255.255";
    }
    void typeAndVersion()
    {
        QFETCH(int, deviceType);
        QFETCH(int, major);
        QFETCH(int, minor);
        QFETCH(bool, bootMode);
        QFETCH(QString, typeText);
        QFETCH(QString, versionText);
        // The emulator takes bytes, so each value must fit 0..255, as the 255 row does.
        env->emu().setVersion(uchar(deviceType), uchar(major), uchar(minor));
        env->emu().setBootMode(bootMode);

        open();
        QVERIFY(waitUntil([&] { return idle(); }, 3000));
        QCOMPARE(type(), typeText);
        QCOMPARE(version(), versionText);
        QCOMPARE(env->boxes.count(), 0);
        QCOMPARE(env->emu().requests(CmdGetVersion).size(), 1);
        QCOMPARE(env->emu().requests(CmdGetVersion).first().bytes, QByteArray::fromHex("0040000000e0"));
    }

    // Showing asks once; "Повторить" asks again only once the first has ended,
    // a failed retry leaves "?", and polls go on between the requests.
    void askingOnceAtATime()
    {
        // The first reply is delayed 300 ms so the request is still pending when retry is invoked.
        env->emu().addFault(CmdGetVersion, 1, PanelEmulator::delay(300));
        open();
        QVERIFY(env->emu().waitForCommand(CmdGetVersion, 1, 3000));
        QVERIFY(!idle());
        QVERIFY(QMetaObject::invokeMethod(dialog.get(), "on_tbRetry_clicked"));
        QVERIFY(waitUntil([&] { return idle(); }, 3000));
        QCOMPARE(type(), QString("ZORVIK"));
        // At least three polls must follow the version request, showing polling continued.
        QVERIFY(waitUntil([&] { return pollsAfter(env->emu().requests(), CmdGetVersion) >= 3; }, 3000));
        QCOMPARE(env->emu().requests(CmdGetVersion).size(), 1);

        env->emu().addFault(CmdGetVersion, 0, PanelEmulator::status(255));
        button(dialog.get(), "tbRetry")->click();
        QVERIFY(env->boxes.waitFor(1, 5000));
        QCOMPARE(env->boxes.last().text, QString::fromUtf8("Неизвестная команда"));
        QCOMPARE(env->boxes.last().title, QString::fromUtf8("Информация о панели ZORVIK"));
        QCOMPARE(type(), QString("?"));
        QCOMPARE(version(), QString("?"));
        QCOMPARE(env->emu().requests(CmdGetVersion).size(), 4);
        QVERIFY(idle());
        QVERIFY(dialog->isVisible());
    }

    // A reply without the version bytes: a box, both labels stay "?".
    void replyWithoutVersion()
    {
        // A one-byte reply where two are needed gives the length message "получено 1 байт из 2".
        env->emu().addFault(CmdGetVersion, 1, PanelEmulator::shortData(1));
        open();
        QVERIFY(env->boxes.waitFor(1, 5000));
        QCOMPARE(env->boxes.last().text, QString::fromUtf8("Неверная длина ответа панели: получено 1 байт из 2."));
        QCOMPARE(type(), QString("?"));
        QCOMPARE(version(), QString("?"));
        QVERIFY(idle());
    }

    // Idle, "Закрыть" and Escape close at once without a request.
    void closeWhileIdle_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("close button") << false;
        QTest::newRow("Escape") << true;
    }
    void closeWhileIdle()
    {
        QFETCH(bool, escape);
        open();
        QVERIFY(waitUntil([&] { return idle(); }, 3000));
        if (escape)
            QTest::keyClick(dialog.get(), Qt::Key_Escape);
        else
            button(dialog.get(), "tbClose")->click();
        QVERIFY(!dialog->isVisible());
        // The 300 ms wait leaves time for any request sent on closing to reach the emulator; only
        // the one from opening may be counted.
        QTest::qWait(300);
        QCOMPARE(env->emu().requests(CmdGetVersion).size(), 1);
        QCOMPARE(env->boxes.count(), 0);
    }
};

ZORVIK_TEST_MAIN(TestPanelVersion)
#include "test_panelversion.moc"
