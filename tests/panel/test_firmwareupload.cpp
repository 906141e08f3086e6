// The firmware write against the real link and the panel emulator: the form,
// the built-in image and image files, and every ending before the blocks are
// verified. The whole writes are in test_firmwareupload_whole.

#include "firmwarefixture.h"
#include "panelfixture.h"

#include "eventtexts.h"
#include "qfirmwareupload.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QResource>
#include <QTemporaryDir>
#include <QToolButton>

using namespace panelfixture;
using namespace firmwarefixture;
using testsupport::DialogCatcher;
using testsupport::firmwarePattern;

namespace {

// Tests the dialog that writes a firmware image to the panel, over a running link to the panel
// emulator: the initial form, choosing an image file with "...", and every way a write ends before
// its blocks are verified. Each write case builds an Env, may give the emulator faults or another
// version, starts the link, opens the dialog on it, and then checks the one critical box caught,
// the emulator's request log with polls removed, the progress bars and whether the panel is left
// in boot mode. pollingAfterwards checks the log for polls sent between the version request and
// the last other command, and waits for polling to come back. initTestCase must run first, because
// form and the write cases rely on the registered test image; withoutBuiltInImage unregisters it
// and registers it again before it returns.
const QString Title = QString::fromUtf8("Запись прошивки в панель ZORVIK");
const QString VersionTitle = QString::fromUtf8("Запрос версии панели");
const QString BootOnTitle = QString::fromUtf8("Включение режима загрузки");
const QString WriteTitle = QString::fromUtf8("Запись прошивки");

// Reads the bytes at offsets 57342 and 57343 as unsigned numbers, giving "ZORVIK major.minor"; for
// example, bytes 2 and 7 give "ZORVIK 2.7". The uchar cast keeps a byte above 127 from showing as
// a negative number.
QString builtInVersion()
{
    const QByteArray image = testsupport::builtInFirmware();
    return QString("ZORVIK %1.%2").arg(uchar(image.at(57342))).arg(uchar(image.at(57343)));
}

} // namespace

// Drives QFirmwareUpload through its widgets, found by object name, and uses a temporary folder
// for the image files that the cases write.
class TestFirmwareUpload : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    static QLineEdit* edit(QDialog* d, const char* name) { return child<QLineEdit>(d, name); }
    static QRadioButton* radio(QDialog* d, const char* name) { return child<QRadioButton>(d, name); }
    static QProgressBar* bar(QDialog* d, const char* name) { return child<QProgressBar>(d, name); }

    // Opens the dialog on the link that the Env has already started; startLink must have succeeded
    // before this is called.
    static QFirmwareUpload* openDialog(Env& env) { return openOnLink<QFirmwareUpload>(env); }
    // Expects exactly one caught box, and that it is critical with the given title and text. Write
    // cases that end with a single failure use it.
    static void checkBox(Env& env, const QString& title, const QString& text)
    {
        QCOMPARE(env.boxes.count(), 1);
        QCOMPARE(env.boxes.last().icon, QMessageBox::Critical);
        QCOMPARE(env.boxes.last().title, title);
        QCOMPARE(env.boxes.last().text, text);
    }
    // Polling was paused for the whole write and runs again after it.
    static bool pollingAfterwards(Env& env)
    {
        // Takes a snapshot of the log, so later requests cannot shift the indexes that are
        // computed below.
        const QList<PanelEmulator::Request> log = env.emu().requests();
        // first is the index of the first version request, which starts every write. If there is
        // none, first stays -1 and both loops below are skipped.
        int first = -1;
        for (int i = 0; i < log.size() && first < 0; ++i)
            if (uchar(log[i].bytes.at(PanelFrame::command)) == CmdGetVersion)
                first = i;
        // last is the latest request at or after first that is not a poll, that is, the final
        // command of the write.
        int last = first;
        for (int i = first; i >= 0 && i < log.size(); ++i)
            if (uchar(log[i].bytes.at(PanelFrame::command)) != CmdPollEvents)
                last = i;
        // Any poll between the write's first and last command means polling was not paused.
        for (int i = first; i >= 0 && i <= last; ++i)
            if (uchar(log[i].bytes.at(PanelFrame::command)) == CmdPollEvents) {
                qWarning("polled during the write");
                return false;
            }
        // Any request logged after last is taken as proof that polling resumed. The check gives up
        // after 3 s.
        return waitUntil([&] { return env.emu().requests().size() > last + 1; }, 3000);
    }
    // Returns an empty path if writing fails. The caller then goes on with a name the dialog
    // cannot use.
    QString file(const char* name, const QByteArray& content)
    {
        const QString path = dir.filePath(name);
        return testsupport::writeFile(path, content) ? path : QString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // Registers the test image as the built-in firmware that the dialog offers by default.
        QVERIFY(testsupport::registerTestFirmware());
    }

    void form()
    {
        // Catches any box the constructor shows, so a failure to load the built-in image would
        // appear as a count above zero.
        testsupport::BoxCatcher boxes;
        QFirmwareUpload dialog(nullptr);
        QCOMPARE(dialog.windowTitle(), Title);
        QCOMPARE(dialog.width(), 599);
        QCOMPARE(dialog.maximumHeight(), 1);
        QCOMPARE(radio(&dialog, "rbInternal")->text(), QString::fromUtf8("Встроенная прошивка"));
        QCOMPARE(radio(&dialog, "rbExternal")->text(), QString::fromUtf8("Файл"));
        QVERIFY(radio(&dialog, "rbInternal")->isChecked());
        QVERIFY(!radio(&dialog, "rbExternal")->isChecked());
        QCOMPARE(edit(&dialog, "leFileName")->text(), QString());
        QCOMPARE(edit(&dialog, "leVersion")->text(), builtInVersion());
        QCOMPARE(child<QToolButton>(&dialog, "tbOpen")->defaultAction(), child<QAction>(&dialog, "actionOpen"));
        QCOMPARE(child<QToolButton>(&dialog, "tbOpen")->text(), QString("..."));
        QCOMPARE(child<QLabel>(&dialog, "label")->text(), QString::fromUtf8("Версия прошивки"));
        QCOMPARE(child<QLabel>(&dialog, "label_2")->text(), QString::fromUtf8("Процесс записи прошивки"));
        QCOMPARE(child<QLabel>(&dialog, "label_3")->text(), QString::fromUtf8("Процесс проверки прошивки"));
        for (const char* name : {"pbWrite", "pbRead"}) {
            // Both bars use 897 steps: one for writing and one for verifying.
            QCOMPARE(bar(&dialog, name)->maximum(), 897);
            QCOMPARE(bar(&dialog, name)->value(), 0);
        }
        QCOMPARE(button(&dialog, "pbSave")->text(), QString::fromUtf8("Записать"));
        QCOMPARE(button(&dialog, "pbClose")->text(), QString::fromUtf8("Закрыть"));
        // Tab order follows the form from top to bottom and ends on the close button.
        QCOMPARE(focusChain(&dialog, 7),
                 QStringList({"rbInternal", "rbExternal", "leFileName", "tbOpen", "leVersion", "pbSave", "pbClose"}));
        QCOMPARE(boxes.count(), 0);
        // When the build does not embed an image, the built-in version comes from the registered
        // test image, which is 2.7.
        if (!testsupport::buildEmbedsFirmware())
            QCOMPARE(edit(&dialog, "leVersion")->text(), QString("ZORVIK 2.7"));
    }

    // A build without the panel's own image offers only a file.
    void withoutBuiltInImage()
    {
        if (testsupport::buildEmbedsFirmware())
            QSKIP("this build embeds an image");
        // With no image registered, the dialog must fall back to the file option without showing a
        // box.
        testsupport::unregisterTestFirmware();
        testsupport::BoxCatcher boxes;
        {
            QFirmwareUpload dialog(nullptr);
            QVERIFY(!radio(&dialog, "rbInternal")->isEnabled());
            QVERIFY(!radio(&dialog, "rbInternal")->isChecked());
            QVERIFY(radio(&dialog, "rbExternal")->isChecked());
            QCOMPARE(edit(&dialog, "leVersion")->text(), QString("?"));
        }
        QCOMPARE(boxes.count(), 0);
        // Registered again here, because later cases expect a built-in image.
        QVERIFY(testsupport::registerTestFirmware());
    }

    // Choosing a file with "...": only an image for this panel is taken.
    void chooseFile_data()
    {
        QTest::addColumn<QByteArray>("content"); // null: the file dialog is cancelled
        QTest::addColumn<QString>("box");        // %1: the path
        QTest::addColumn<QString>("version");    // leVersion afterwards
        QTest::addColumn<bool>("taken");         // leFileName shows the path
        // One byte short of 57,344 is rejected as not being firmware at all.
        QTest::newRow("57,343 bytes") << firmwarePattern(57343) << QString::fromUtf8("Файл '%1' не является файлом прошивки.")
                                      << QString("keep") << false;
        // Device type byte 8 is rejected, while the type 9 rows are taken.
        QTest::newRow("type 8") << firmwarePattern(57344, 8, 2, 7)
                                << QString::fromUtf8("Неподдерживаемое устройство '0x08'.") << QString("keep") << false;
        QTest::newRow("type 9, 3.1") << firmwarePattern(57344, 9, 3, 1) << QString() << QString("ZORVIK 3.1") << true;
        // A null content gives an empty path below, which makes the file dialog helper cancel.
        QTest::newRow("cancelled") << QByteArray() << QString() << QString("keep") << false;
    }
    void chooseFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, box);
        QFETCH(QString, version);
        QFETCH(bool, taken);
        const QString path = content.isNull() ? QString() : file("chosen.bin", content);
        testsupport::BoxCatcher boxes;
        QFirmwareUpload dialog(nullptr);
        dialog.open();
        // The typed name makes it visible whether a rejected or cancelled choice left the field as
        // it was.
        edit(&dialog, "leFileName")->setText("typed.bin");
        // Kept for the "keep" rows, which expect the version to be unchanged.
        const QString before = edit(&dialog, "leVersion")->text();

        DialogCatcher dialogs;
        FileDialogSeen seen;
        answerFileDialog(dialogs, path, &seen);
        child<QToolButton>(&dialog, "tbOpen")->click();
        // The file dialog is answered from the event loop, so the test waits for it to be handled.
        QVERIFY(waitUntil([&] { return dialogs.handled() == 1; }));
        QCOMPARE(seen.title, QString::fromUtf8("Выберите файл с прошивкой"));
        QCOMPARE(seen.filters, QStringList{"Firmware (*.bin)"});

        if (box.isEmpty()) {
            QCOMPARE(boxes.count(), 0);
        } else {
            QCOMPARE(boxes.count(), 1);
            QCOMPARE(boxes.last().icon, QMessageBox::Critical);
            QCOMPARE(boxes.last().title, Title);
            // Only texts with %1 get the path; for example, "Файл '%1' …" becomes "Файл
            // '<temp>/chosen.bin' …".
            QCOMPARE(boxes.last().text, box.contains("%1") ? box.arg(path) : box);
        }
        QCOMPARE(edit(&dialog, "leFileName")->text(), taken ? path : QString("typed.bin"));
        QCOMPARE(edit(&dialog, "leVersion")->text(), version == "keep" ? before : version);
        // The radio buttons are not touched.
        QVERIFY(radio(&dialog, "rbInternal")->isChecked());
    }

    // The image is loaded when the panel has answered the version request,
    // from the source selected then; a file that is no image for this panel
    // ends the write before boot mode.
    void imageAtWrite_data()
    {
        QTest::addColumn<QString>("name");      // a file of the temporary folder, or an absolute path
        QTest::addColumn<QByteArray>("content"); // written there when not null
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");      // %1: the path; a trailing "…" matches a prefix
        QTest::addColumn<bool>("bootOn");       // boot mode was asked for (and refused)

        const QString missing = QString::fromUtf8("Файл '%1' отсутствует.");
        const QString notImage = QString::fromUtf8("Файл '%1' не является файлом прошивки.");
        QTest::newRow("missing path") << "missing.bin" << QByteArray() << Title << missing << false;
        // An empty name is reported as a missing file, with an empty path in the text.
        QTest::newRow("empty name") << "" << QByteArray() << Title << missing << false;
        QTest::newRow("57,343 bytes") << "short.bin" << firmwarePattern(57343) << Title << notImage << false;
        QTest::newRow("57,345 bytes") << "long.bin" << firmwarePattern(57345) << Title << notImage << false;
        // The text after "Ошибка:" comes from the system and varies, so only the prefix before the
        // ellipsis is compared.
        QTest::newRow("a directory") << "folder" << QByteArray() << Title
                                     << QString::fromUtf8("Ошбка отрытия файла '%1'.\r\nОшибка: …") << false;
        // An absolute path is kept as it is; reading this device is expected to give the "not
        // firmware" text.
        QTest::newRow("a device") << "/dev/zero" << QByteArray() << Title << notImage << false;
        QTest::newRow("type 8") << "type8.bin" << firmwarePattern(57344, 8, 2, 7) << Title
                                << QString::fromUtf8("Прошивка '0x08' не для этого типа оборудования '0x09'.") << false;
        // Taken: the panel's refusal of boot mode ends the write at step 2.
        QTest::newRow("type 9, 3.1, boot mode refused") << "v31.bin" << firmwarePattern(57344, 9, 3, 1) << BootOnTitle
                                                        << QProtocolErrors::text(StatusUnknownCommand) << true;
    }
    void imageAtWrite()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(bool, bootOn);
        // Absolute and empty names are kept; any other name is placed in the temporary folder. For
        // example, "short.bin" becomes dir/short.bin.
        const QString path = name.startsWith('/') || name.isEmpty() ? name : dir.filePath(name);
        if (!content.isNull())
            QVERIFY(testsupport::writeFile(path, content));
        // Creates a directory, so opening it as a file fails.
        if (name == "folder")
            QVERIFY(QDir(dir.path()).mkpath(name));

        Env env;
        // The first boot-mode request is refused. Only the row whose image is accepted gets that
        // far.
        env.emu().addFault(CmdBootMode, 0, PanelEmulator::status(StatusUnknownCommand));
        QVERIFY(startLink(env));
        std::unique_ptr<QFirmwareUpload> dialog(openDialog(env));
        // The source is switched to the file here, after the dialog opens, which shows that the
        // image is loaded at write time and not when it is chosen.
        radio(dialog.get(), "rbExternal")->setChecked(true);
        edit(dialog.get(), "leFileName")->setText(path);
        QVERIFY(writeAndWait(env, dialog.get(), 1));

        QCOMPARE(env.boxes.count(), 1);
        QCOMPARE(env.boxes.last().icon, QMessageBox::Critical);
        QCOMPARE(env.boxes.last().title, title);
        if (text.contains("%1"))
            text = text.arg(path);
        // A trailing U+2026 marks a prefix; chopped(1) removes it before startsWith is checked.
        if (text.endsWith(QChar(0x2026)))
            QVERIFY2(env.boxes.last().text.startsWith(text.chopped(1)), qPrintable(env.boxes.last().text));
        else
            QCOMPARE(env.boxes.last().text, text);
        const QStringList log = describe(withoutPolls(env.emu().requests()));
        // "40" is the version request. In the accepted row, the refused boot-mode request ("00
        // p=1") appears three times and nothing follows it.
        QCOMPARE(log, bootOn ? QStringList({"40", "00 p=1", "00 p=1", "00 p=1"}) : QStringList({"40"}));
        QVERIFY(!env.emu().bootMode());
        QCOMPARE(bar(dialog.get(), "pbWrite")->value(), 0);
        QVERIFY(pollingAfterwards(env));
    }

    // A panel of another type: nothing but the version request.
    void panelOfAnotherType()
    {
        Env env;
        // Device type 5 instead of 9, so the write stops after the version answer.
        env.emu().setVersion(5, 2, 7);
        QVERIFY(startLink(env));
        std::unique_ptr<QFirmwareUpload> dialog(openDialog(env));
        QVERIFY(writeAndWait(env, dialog.get(), 1));
        checkBox(env, VersionTitle, QString::fromUtf8("Неподдерживаемое устройство '0x05'."));
        QCOMPARE(describe(withoutPolls(env.emu().requests())), QStringList({"40"}));
        QVERIFY(pollingAfterwards(env));
    }

    // A write refused at block 3: the panel stays in boot mode, no boot-off.
    void writeRefusedAtBlock3()
    {
        Env env;
        // Every request for block 3 is refused.
        env.emu().addBlockFault(CmdWriteFirmware, 3, PanelEmulator::status(StatusOutOfRange));
        QVERIFY(startLink(env));
        std::unique_ptr<QFirmwareUpload> dialog(openDialog(env));
        QVERIFY(writeAndWait(env, dialog.get(), 1));
        checkBox(env, WriteTitle, QProtocolErrors::text(StatusOutOfRange));
        // Blocks 0 to 2 are written once each, and block 3 is sent three times before the write
        // gives up. No boot-off request follows.
        QCOMPARE(describe(withoutPolls(env.emu().requests())),
                 QStringList({"40", "00 p=1", "3F k=0", "3F k=1", "3F k=2", "3F k=3", "3F k=3", "3F k=3"}));
        QVERIFY(env.emu().bootMode());
        // The bar shows 4 after the failure at block 3 (k=3), and the verify bar stays at 0.
        QCOMPARE(bar(dialog.get(), "pbWrite")->value(), 4);
        QCOMPARE(bar(dialog.get(), "pbRead")->value(), 0);
        // The write button is enabled again, so the operator can retry.
        QVERIFY(button(dialog.get(), "pbSave")->isEnabled());
        QVERIFY(pollingAfterwards(env));
    }

    // The close button while the blocks are written: the cancel ends the
    // write, then the dialog closes; the panel stays in boot mode.
    void closeDuringWrites_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("close button") << false;
        QTest::newRow("Escape") << true;
    }
    void closeDuringWrites()
    {
        QFETCH(bool, escape);
        Env env;
        QVERIFY(startLink(env));
        std::unique_ptr<QFirmwareUpload> dialog(openDialog(env));
        button(dialog.get(), "pbSave")->click();
        // Waits for five block writes, so that the cancel arrives in the middle of the write
        // phase.
        QVERIFY(env.emu().waitForCommand(CmdWriteFirmware, 5, 5000));
        if (escape)
            QTest::keyClick(dialog.get(), Qt::Key_Escape);
        else
            button(dialog.get(), "pbClose")->click();
        QVERIFY(env.boxes.waitFor(1, 3000));
        checkBox(env, WriteTitle, QString::fromUtf8("Выполнение команды прервано пользователем."));
        QVERIFY(waitUntil([&] { return !dialog->isVisible(); }, 3000));
        QVERIFY(env.emu().bootMode());
        // No block was read back and boot mode was requested only once, so the cancel skipped
        // verification and boot-off.
        QCOMPARE(env.emu().requests(CmdReadFirmware).size(), 0);
        QCOMPARE(env.emu().requests(CmdBootMode).size(), 1);
        QVERIFY(pollingAfterwards(env));
    }

    // The dialog has no default button: Return in the file name field, on a
    // radio button or on a focused push button starts nothing; Space on the
    // write button does (the panel then answers as another type, so the
    // write ends at its first step).
    void returnStartsNothing_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("key");
        QTest::addColumn<QStringList>("requests");
        const int Return = Qt::Key_Return;
        QTest::newRow("file name field, built-in") << "built-in" << "leFileName" << Return << QStringList();
        QTest::newRow("file name field, file") << "file" << "leFileName" << Return << QStringList();
        QTest::newRow("file name field, Enter") << "file" << "leFileName" << int(Qt::Key_Enter) << QStringList();
        QTest::newRow("built-in radio button") << "built-in" << "rbInternal" << Return << QStringList();
        QTest::newRow("file radio button") << "file" << "rbExternal" << Return << QStringList();
        QTest::newRow("write button") << "built-in" << "pbSave" << Return << QStringList();
        QTest::newRow("close button") << "built-in" << "pbClose" << Return << QStringList();
        QTest::newRow("Space on the write button") << "built-in" << "pbSave" << int(Qt::Key_Space)
                                                   << QStringList{"40"};
    }
    void returnStartsNothing()
    {
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(int, key);
        QFETCH(QStringList, requests);
        Env env;
        // Makes every write that starts end after the version request, with one box.
        env.emu().setVersion(5, 2, 7);
        QVERIFY(startLink(env));
        std::unique_ptr<QFirmwareUpload> dialog(openDialog(env));
        dialog->activateWindow();
        // Key events reach the focused widget only once the dialog's window is active.
        QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
        if (source == "file") {
            radio(dialog.get(), "rbExternal")->setChecked(true);
            edit(dialog.get(), "leFileName")->setText(file("image.bin", firmwarePattern()));
        }
        auto* widget = child<QWidget>(dialog.get(), qPrintable(target));
        widget->setFocus();
        QVERIFY(widget->hasFocus());
        // Return could start the write through a default or auto-default button; none may exist.
        for (QPushButton* push : dialog->findChildren<QPushButton*>()) {
            QVERIFY2(!push->isDefault(), qPrintable(push->objectName()));
            QVERIFY2(!push->autoDefault(), qPrintable(push->objectName()));
        }
        // Clears the requests, so the log holds only what the key press caused.
        env.emu().clearRequests();

        QTest::keyClick(widget, Qt::Key(key));
        // Gives a started write time to send its version request before the log is read.
        QTest::qWait(400);
        QCOMPARE(describe(withoutPolls(env.emu().requests())), requests);
        QVERIFY(dialog->isVisible());
        QVERIFY(!env.emu().bootMode());
        // No box when nothing started, and one box (the other type's) when Space started the
        // write.
        QCOMPARE(env.boxes.count(), requests.size()); // the other type's box
        // The write button must be usable again, both after nothing happened and after the write
        // that ended.
        QVERIFY(waitUntil([&] { return button(dialog.get(), "pbSave")->isEnabled(); }, 2000));
    }

    // The firmware menu opens the dialog on the window, only with a link.
    void opener() { opensOnWindowWithLink<QFirmwareUpload>("actionFirmwareUpload", "pbClose"); }
};

// Supplies main() for this test class.
ZORVIK_TEST_MAIN(TestFirmwareUpload)
#include "test_firmwareupload.moc"
