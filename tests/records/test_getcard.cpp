// The get-key dialog: from the panel over the real link and the panel
// emulator, and from a desk reader through the emulated reader layer.
#include "recordsfixture.h"

#include "emulatedreaderlayer.h"
#include "encodings.h"
#include "mainwindowfixture.h"
#include "panelemulator.h"
#include "qgetcard.h"
#include "qpoolusb.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

using namespace recordsfixture;
using testsupport::BoxCatcher;
using testsupport::waitUntil;

namespace {

// Six bytes: the key's low three bytes, low byte first, then 0, `code` and `state`. For example,
// 0x12AB34 gives 34 AB 12 00 03 11.
QByteArray keyEvent(uint key, uchar code = 3, uchar state = 0x11)
{
    QByteArray data;
    data.append(char(key & 0xFF)).append(char((key >> 8) & 0xFF)).append(char((key >> 16) & 0xFF));
    data.append(char(0)).append(char(code)).append(char(state));
    return data;
}

// The low three bytes of `code`, low byte first: 0x654321 gives 21 43 65. These are the data bytes
// of a reader reply.
QByteArray codeBytes(uint code)
{
    return QByteArray().append(char(code & 0xFF)).append(char((code >> 8) & 0xFF)).append(char((code >> 16) & 0xFF));
}

} // namespace

class TestGetCard : public QObject
{
    Q_OBJECT

    std::shared_ptr<EmulatedReaderLayer> layer = std::make_shared<EmulatedReaderLayer>();
    // Its device path is offered as an extra port in `initTestCase`, and windows connect to it.
    PanelEmulator emu;

    // Counts the log entries of one kind since the last `clearLog`, which `init` calls before each
    // test.
    int calls(EmulatedReaderLayer::Call call) const
    {
        int n = 0;
        for (const auto& entry : layer->log())
            n += entry.call == call;
        return n;
    }
    bool connectWindow(QZorvikWindow& window) { return testsupport::connectWindow(window, emu.devicePath()); }
    // Runs f once the dialog's read has made `requests` requests; the caller
    // then presses "Старт", which returns when the read has ended.
    void whileReading(int requests, const std::function<void()>& f)
    {
        // Queued with a zero delay, so it runs from the event loop after the caller's Start click
        // has begun the read. Each request makes two writes, so 2 requests means waiting for 4
        // writes, for up to 8000 ms.
        QTimer::singleShot(0, this, [this, requests, f] {
            if (waitUntil([&] { return calls(EmulatedReaderLayer::Write) >= 2 * requests; }, 8000))
                f();
            else
                qWarning("the read made no requests");
        });
    }

private slots:
    // The port variable and the layer factory are set before `createUsbPool`. The factory returns
    // the shared `layer`, so the dialogs and these checks use the same emulated reader.
    void initTestCase()
    {
        QVERIFY(emu.isOpen());
        qputenv("ZORVIK_EXTRA_PORTS", emu.devicePath().toLocal8Bit());
        setReaderLayerFactory([this] { return layer; });
        QVERIFY(createUsbPool(nullptr));
    }
    void init()
    {
        // Each test starts with one listed reader, serial "41234", a fresh script, an empty log
        // and no queued panel events.
        layer->setDevices({{"EA68", "41234", true}});
        layer->withScript([](ReaderScript& s) { s = ReaderScript(); });
        layer->clearLog();
        emu.clearEvents();
    }

    // No stored source: the panel. An accepted reader key stores 1 and the
    // next dialog starts on the reader; a rejected dialog stores nothing.
    void sourceRoundTrip()
    {
        {
            QGetCard dialog(nullptr, nullptr, 0);
            QVERIFY(child<QRadioButton>(&dialog, "rbPanel")->isChecked());
            QVERIFY(button(&dialog, "pbStart")->isEnabled());
            QVERIFY(!child<QComboBox>(&dialog, "cboxListReader")->isEnabled());
            QCOMPARE(dialog.maximumHeight(), 1);
        }
        layer->withScript([](ReaderScript& s) { s.setKey(0x12AB34); });
        testsupport::DialogCatcher dialogs;
        dialogs.onNext<QGetCard>([](QGetCard* d) {
            button(d, "rbReader")->click();
            button(d, "pbStart")->click();
            button(d, "pbAccept")->click();
        });
        // A reader key shows as 16 lowercase hex digits: 0x12AB34 gives "000000000012ab34".
        QCOMPARE(QGetCard::getCardText(nullptr, nullptr, 0), QString("000000000012ab34"));
        QCOMPARE(QZorvikWindow::settingsValue("QGetCard/type", 0).toInt(), 1);

        bool startedOnReader = false;
        dialogs.onNext<QGetCard>([&](QGetCard* d) {
            startedOnReader = child<QRadioButton>(d, "rbReader")->isChecked();
            button(d, "rbPanel")->click();
            d->reject();
        });
        // The rejected dialog returns an empty string and leaves the stored 1, even though the
        // panel was chosen before rejecting.
        QCOMPARE(QGetCard::getCardText(nullptr, nullptr, 0), QString());
        QVERIFY(startedOnReader);
        QCOMPARE(QZorvikWindow::settingsValue("QGetCard/type", 0).toInt(), 1);
        QCOMPARE(dialogs.handled(), 2);
    }

    // The first good reply never gives the key, nor do replies with fewer
    // than three data bytes; the request is the fixed key request.
    void readerReplies_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("shown");
        QTest::newRow("touch memory") << 0 << "000000000012ab34";
        QTest::newRow("em-marin") << 1 << "018,43828";
    }
    void readerReplies()
    {
        QFETCH(int, format);
        QFETCH(QString, shown);
        const QByteArray request = ReaderScript::keyRequest();
        QCOMPARE(request.toHex(), QByteArray("fe00000005000100db"));
        // Four queued replies come before the script's own key. The first carries three bytes but
        // is the first good reply, so it is not taken. The others carry 0, 1 and 2 bytes. That
        // makes five requests in all, and the shown key is 0x12AB34, not 0x654321.
        for (const QByteArray& data : {codeBytes(0x654321), QByteArray(), QByteArray(1, '\x55'), QByteArray("\x55\x66", 2)})
            layer->queueReply({{0, ReaderScript::frame(request, 0, data)}});
        layer->withScript([](ReaderScript& s) { s.setKey(0x12AB34); });
        const int seen = layer->requests().size();
        QGetCard dialog(nullptr, nullptr, format);
        button(&dialog, "rbReader")->click();
        BoxCatcher boxes;
        button(&dialog, "pbStart")->click();
        QCOMPARE(edit(&dialog, "lineEdit")->text(), shown);
        QVERIFY(button(&dialog, "pbAccept")->isEnabled());
        QCOMPARE(button(&dialog, "pbStart")->text(), QString("Старт"));
        QVERIFY(!button(&dialog, "pbStart")->isChecked());
        QCOMPARE(layer->requests().mid(seen), QList<QByteArray>() << request << request << request << request << request);
        // The layer is closed once the read ends, and no message box appeared.
        QVERIFY(!layer->isOpen());
        QCOMPARE(boxes.count(), 0);
    }

    void panelKey_data()
    {
        QTest::addColumn<QList<QByteArray>>("events");
        QTest::addColumn<QString>("shown");
        const QByteArray key = keyEvent(0x12AB34);
        // A panel key shows in uppercase, unlike the reader's lowercase text.
        QTest::newRow("key") << QList<QByteArray>{key} << "000000000012AB34";
        QTest::newRow("key 0 ignored") << QList<QByteArray>{keyEvent(0), key} << "000000000012AB34";
        // Events with code 38 or 39 are skipped, so the key after them is the one shown.
        QTest::newRow("control event ignored") << QList<QByteArray>{keyEvent(0x000082, 38), key} << "000000000012AB34";
        QTest::newRow("phone control ignored") << QList<QByteArray>{keyEvent(0x000002, 39), key} << "000000000012AB34";
        // Once a key has been taken, a later key event does not replace it.
        QTest::newRow("first key only") << QList<QByteArray>{key, keyEvent(0x222222)} << "000000000012AB34";
    }
    void panelKey()
    {
        QFETCH(QList<QByteArray>, events);
        QFETCH(QString, shown);
        emu.clearEvents();
        QZorvikWindow window;
        QVERIFY(connectWindow(window));
        QGetCard dialog(nullptr, &window, KeyFormatTouchMemory);
        button(&dialog, "rbPanel")->click();
        button(&dialog, "pbStart")->click();
        QCOMPARE(button(&dialog, "pbStart")->text(), QString("Стоп"));
        for (const QByteArray& e : events)
            emu.pushEvent(e);
        QVERIFY(waitUntil([&] { return button(&dialog, "pbAccept")->isEnabled(); }, 5000));
        // Waits until the emulator has sent every event, then a little longer, so a later event
        // would have had time to change the text.
        QVERIFY(waitUntil([&] { return emu.pendingEvents() == 0; }, 5000));
        QTest::qWait(50);
        QCOMPARE(edit(&dialog, "lineEdit")->text(), shown);
        QCOMPARE(button(&dialog, "pbStart")->text(), QString("Старт"));
        QVERIFY(!button(&dialog, "pbStart")->isChecked());
    }

    // Choosing the reader ends a wait for the panel: a later panel key is not taken.
    void sourceChangeEndsPanelWait()
    {
        emu.clearEvents();
        QZorvikWindow window;
        QVERIFY(connectWindow(window));
        QGetCard dialog(nullptr, &window, KeyFormatTouchMemory);
        button(&dialog, "rbPanel")->click();
        button(&dialog, "pbStart")->click();
        button(&dialog, "rbReader")->click();
        QVERIFY(!button(&dialog, "pbStart")->isChecked());
        QCOMPARE(button(&dialog, "pbStart")->text(), QString("Старт"));
        // The spy shows the panel key reached the window, while the dialog's line stays empty.
        QSignalSpy cards(&window, &QZorvikWindow::sendCard);
        emu.pushEvent(keyEvent(0x12AB34));
        QVERIFY(cards.wait(5000));
        QTest::qWait(20);
        QCOMPARE(edit(&dialog, "lineEdit")->text(), QString());
        QVERIFY(!button(&dialog, "pbAccept")->isEnabled());
    }

    void panelNotConnected()
    {
        QZorvikWindow window;
        QGetCard dialog(nullptr, &window, 0);
        button(&dialog, "rbPanel")->click();
        BoxCatcher boxes;
        button(&dialog, "pbStart")->click();
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(boxes.last().text, QString("Требуется подключение к панели."));
        QCOMPARE(boxes.last().title, QString("Получение кода ключа"));
        QVERIFY(!button(&dialog, "pbStart")->isChecked());
        QCOMPARE(button(&dialog, "pbStart")->text(), QString("Старт"));
    }

    // The prompt blinks every 300 ms while waiting.
    void blink()
    {
        QZorvikWindow window;
        QVERIFY(connectWindow(window));
        QGetCard dialog(nullptr, &window, 0);
        button(&dialog, "rbPanel")->click();
        QLineEdit* line = edit(&dialog, "lineEdit");
        QElapsedTimer clock;
        clock.start();
        button(&dialog, "pbStart")->click();
        QVERIFY(waitUntil([&] { return !line->text().isEmpty(); }, 2000));
        const qint64 shownAt = clock.elapsed();
        QCOMPARE(line->text(), QString("Поднесите ключ к считывателю ..."));
        QVERIFY(waitUntil([&] { return line->text().isEmpty(); }, 2000));
        const qint64 hiddenAt = clock.elapsed();
        // The prompt first appears at least 250 ms after Start, then vanishes between 250 and 1500
        // ms after it appeared.
        QVERIFY2(shownAt >= 250 && hiddenAt - shownAt >= 250 && hiddenAt - shownAt < 1500,
                 qPrintable(QStringLiteral("%1 %2").arg(shownAt).arg(hiddenAt)));
        // Stops the wait, so the dialog is not destroyed mid-read.
        button(&dialog, "pbStart")->click();
    }

    // "Стоп" ends the read; Start stays off until the task has wound down, so
    // Stop and Start in quick succession never give a second read.
    void stopAndRestart()
    {
        QGetCard dialog(nullptr, nullptr, 0);
        button(&dialog, "rbReader")->click();
        QAbstractButton* start = button(&dialog, "pbStart");
        bool startOffWhileWinding = false, sourceOffWhileWinding = false;
        // After two requests this presses Stop, records that Start and the source buttons are off
        // while the read winds down, then presses Start again, which is ignored.
        whileReading(2, [&] {
            start->click(); // Stop
            startOffWhileWinding = !start->isEnabled();
            sourceOffWhileWinding = !button(&dialog, "rbPanel")->isEnabled();
            QTest::qWait(20);
            start->click(); // ignored while winding down
        });
        // Starts the read. The click returns only when the read has ended.
        start->click();
        QVERIFY(startOffWhileWinding);
        QVERIFY(sourceOffWhileWinding);
        QCOMPARE(start->text(), QString("Старт"));
        QVERIFY(!start->isChecked());
        QVERIFY(start->isEnabled());
        QCOMPARE(edit(&dialog, "lineEdit")->text(), QString());
        QVERIFY(!button(&dialog, "pbAccept")->isEnabled());
        QVERIFY(!layer->isOpen());
        // One open and one close show the second Start during the wind-down began no read.
        QCOMPARE(calls(EmulatedReaderLayer::Open), 1);
        QCOMPARE(calls(EmulatedReaderLayer::Close), 1);
        // A new Start after that is a new read.
        whileReading(calls(EmulatedReaderLayer::Write) / 2 + 1, [&] { start->click(); });
        start->click();
        QCOMPARE(calls(EmulatedReaderLayer::Open), 2);
        QCOMPARE(calls(EmulatedReaderLayer::Close), 2);
    }

    // "Отмена" during a read closes the dialog once the read has ended.
    void cancelDuringRead()
    {
        testsupport::DialogCatcher dialogs;
        bool openAfterCancel = false;
        dialogs.onNext<QGetCard>([&](QGetCard* d) {
            button(d, "rbReader")->click();
            whileReading(2, [&, d] {
                // Cancel pressed mid-read: the dialog is still visible right after, and closes
                // once the read ends.
                button(d, "pbCancel")->click();
                openAfterCancel = d->isVisible();
            });
            button(d, "pbStart")->click();
        });
        QCOMPARE(QGetCard::getCardText(nullptr, nullptr, 0), QString());
        QVERIFY(openAfterCancel);
        QVERIFY(!layer->isOpen());
        QCOMPARE(calls(EmulatedReaderLayer::Close), 1);
    }

    // What went wrong with the reader is shown when the read ends; a device
    // error of an earlier exchange does not stand for a later one's.
    void readerErrors_data()
    {
        QTest::addColumn<int>("fault");        // of every reply after the good ones
        QTest::addColumn<int>("failedWrites"); // writes failing with status 3 from the start
        QTest::addColumn<int>("goodReplies");
        QTest::addColumn<int>("requests");     // made before "Стоп"
        QTest::addColumn<QString>("box");
        const int none = int(ReaderFault::None);
        QTest::newRow("silent") << int(ReaderFault::Silence) << 0 << 0 << 4
                                << "Таймаут ожидания данных. Получено 0 байт из 9.";
        QTest::newRow("header crc") << int(ReaderFault::BadHeaderCrc) << 0 << 0 << 4
                                    << "Неверная контрольная сумма пакета команды.";
        QTest::newRow("data crc") << int(ReaderFault::BadDataCrc) << 0 << 0 << 4
                                  << "Неверная контрольная сумма пакета данных.";
        // Two writes a request; exactly as many failures as the read uses, since
        // injected statuses cannot be taken back and would reach later tests.
        QTest::newRow("write fails") << none << 8 << 0 << 4 << "Ошибка записи в порт (3).";
        // The first write fails with status 3, then two good replies come, then header CRC faults.
        // The box shows the later CRC fault, not the earlier write error.
        QTest::newRow("write failed before good replies") << int(ReaderFault::BadHeaderCrc) << 1 << 2 << 7
                                                          << "Неверная контрольная сумма пакета команды.";
    }
    void readerErrors()
    {
        QFETCH(int, fault);
        QFETCH(int, failedWrites);
        QFETCH(int, goodReplies);
        QFETCH(int, requests);
        QFETCH(QString, box);
        if (failedWrites > 0)
            layer->injectStatus(EmulatedReaderLayer::Write, 3, failedWrites);
        if (fault != int(ReaderFault::None))
            layer->withScript([fault, goodReplies](ReaderScript& s) {
                // `goodReplies` clean replies first, then 20 replies with the fault, which covers
                // every request this test makes.
                s.setFaults(QVector<ReaderFault>(goodReplies, ReaderFault::None).toList()
                            + QVector<ReaderFault>(20, ReaderFault(fault)).toList());
            });
        QGetCard dialog(nullptr, nullptr, 0);
        button(&dialog, "rbReader")->click();
        BoxCatcher boxes;
        // Stop is pressed once `requests` requests are made, so the error shown belongs to the
        // exchange then under way.
        whileReading(requests, [&] { button(&dialog, "pbStart")->click(); }); // a later transaction has begun
        button(&dialog, "pbStart")->click();
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(boxes.last().text, box);
        QCOMPARE(boxes.last().title, QString("Получение кода ключа"));
        QCOMPARE(edit(&dialog, "lineEdit")->text(), QString());
    }

    // A listed reader that is gone, or whose serial no reader kind takes.
    void readerNotFound_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<bool>("unplug");
        QTest::newRow("unplugged") << "41234" << true;
        QTest::newRow("serial not accepted") << "50000" << false;
    }
    void readerNotFound()
    {
        QFETCH(QString, serial);
        QFETCH(bool, unplug);
        // The serial "50000" is the case the comment above calls one no reader kind takes. The
        // list still shows it.
        layer->setDevices({{"EA68", serial.toLatin1(), true}});
        QGetCard dialog(nullptr, nullptr, 0);
        button(&dialog, "rbReader")->click();
        QCOMPARE(child<QComboBox>(&dialog, "cboxListReader")->currentText(), serial);
        // The reader is removed after the list was filled, so the combo still names it when Start
        // is pressed.
        if (unplug)
            layer->setDevices({});
        BoxCatcher boxes;
        button(&dialog, "pbStart")->click();
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(boxes.last().text, QStringLiteral("Считыватель '%1' не найден.").arg(serial));
        QVERIFY(!button(&dialog, "pbStart")->isChecked());
        QCOMPARE(button(&dialog, "pbStart")->text(), QString("Старт"));
        // "..." refills the list; an empty list leaves Start off.
        button(&dialog, "tbRefresh")->click();
        // After "..." refills the list, the unplugged reader is gone. With the list empty, Start
        // stays disabled.
        QCOMPARE(child<QComboBox>(&dialog, "cboxListReader")->count(), unplug ? 0 : 1);
        QCOMPARE(button(&dialog, "pbStart")->isEnabled(), !unplug);
    }
};

ZORVIK_TEST_MAIN(TestGetCard)
#include "test_getcard.moc"
