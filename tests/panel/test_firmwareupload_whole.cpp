// Whole firmware writes against the real link and the panel emulator: each
// takes about 40 s on a pty, so there are few of them. ctest runs each test
// function as a test of its own, so they run side by side.

#include "firmwarefixture.h"
#include "panelfixture.h"

#include "eventtexts.h"
#include "qfirmwareupload.h"

#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QTemporaryDir>

using namespace panelfixture;
using namespace firmwarefixture;
using testsupport::firmwarePattern;

namespace {

const QString Title = QString::fromUtf8("Запись прошивки в панель ZORVIK");
const int WholeWriteMs = 120000;

} // namespace

class TestFirmwareUploadWhole : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    static QProgressBar* bar(QDialog* d, const char* name) { return child<QProgressBar>(d, name); }

    static QFirmwareUpload* openDialog(Env& env) { return openOnLink<QFirmwareUpload>(env); }
    static bool write(Env& env, QDialog* dialog)
    {
        env.boxes.clear();
        env.emu().clearRequests();
        return writeAndWait(env, dialog, 1, WholeWriteMs);
    }
    static bool pollingAfterwards(Env& env)
    {
        return waitUntil([&] { return pollsAfter(env.emu().requests(), CmdBootMode) >= 1; }, 3000);
    }
    // Polls only before the version request and after the last request.
    static bool noPollsDuring(const QList<PanelEmulator::Request>& log)
    {
        int first = -1;
        int last = -1;
        for (int i = 0; i < log.size(); ++i)
            if (uchar(log[i].bytes.at(PanelFrame::command)) != CmdPollEvents) {
                if (first < 0)
                    first = i;
                last = i;
            }
        for (int i = first; first >= 0 && i <= last; ++i)
            if (uchar(log[i].bytes.at(PanelFrame::command)) == CmdPollEvents)
                return false;
        return first >= 0;
    }
    static QStringList mismatchRun()
    {
        QStringList log{"40", "00 p=1"};
        for (int k = 0; k < 896; ++k)
            log << QString("3F k=%1").arg(k);
        for (int k = 0; k <= 17; ++k)
            log << QString("7F k=%1").arg(k);
        return log;
    }
    void checkMismatchAt17(Env& env, QDialog* dialog)
    {
        QCOMPARE(env.boxes.count(), 1);
        QCOMPARE(env.boxes.last().icon, QMessageBox::Critical);
        QCOMPARE(env.boxes.last().title, QString::fromUtf8("Проверка прошивки"));
        QCOMPARE(env.boxes.last().text,
                 QString::fromUtf8("Сбой при записи прошивки в панель. Номер ошибочного пакета 17."));
        // No boot-off: the panel stays in boot mode, ready for a new write.
        QCOMPARE(describe(withoutPolls(env.emu().requests())), mismatchRun());
        QVERIFY(env.emu().bootMode());
        QCOMPARE(bar(dialog, "pbWrite")->value(), 897);
        QCOMPARE(bar(dialog, "pbRead")->value(), 17);
        QVERIFY(button(dialog, "pbSave")->isEnabled());
        QVERIFY(noPollsDuring(env.emu().requests()));
        QVERIFY(pollingAfterwards(env));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QVERIFY(testsupport::registerTestFirmware());
    }

    // The built-in image, read back different at block 17; then a file,
    // written whole: every block again, verified, boot mode off.
    void mismatchThenWholeWrite()
    {
        Env env;
        env.emu().addBlockFault(CmdReadFirmware, 17, PanelEmulator::altered(5));
        QVERIFY(startLink(env));
        std::unique_ptr<QFirmwareUpload> dialog(openDialog(env));
        QVERIFY(child<QRadioButton>(dialog.get(), "rbInternal")->isChecked());
        QVERIFY(write(env, dialog.get()));
        checkMismatchAt17(env, dialog.get());
        QCOMPARE(env.emu().firmware(), testsupport::builtInFirmware());

        // The source selected now is read afresh when the write starts.
        const QByteArray image = firmwarePattern(57344, 9, 2, 8, 11);
        const QString path = dir.filePath("image.bin");
        QVERIFY(testsupport::writeFile(path, image));
        env.emu().clearFaults();
        child<QRadioButton>(dialog.get(), "rbExternal")->setChecked(true);
        child<QLineEdit>(dialog.get(), "leFileName")->setText(path);
        QVERIFY(write(env, dialog.get()));

        QCOMPARE(env.boxes.count(), 1);
        QCOMPARE(env.boxes.last().icon, QMessageBox::Information);
        QCOMPARE(env.boxes.last().title, Title);
        QCOMPARE(env.boxes.last().text, QString::fromUtf8("Прошивка успешно записана в панель."));
        QCOMPARE(describe(withoutPolls(env.emu().requests())), wholeWrite());
        QVERIFY(noPollsDuring(env.emu().requests()));
        QCOMPARE(bar(dialog.get(), "pbWrite")->value(), 897);
        QCOMPARE(bar(dialog.get(), "pbRead")->value(), 897);
        QVERIFY(env.emu().firmware() == image);
        QVERIFY(!env.emu().bootMode());
        QVERIFY(pollingAfterwards(env));
        QCOMPARE(env.boxes.count(), 1);
    }

    // A verification reply that holds 10 bytes is a mismatch of its block
    // (never read past); then a write whose boot-off is refused.
    void shortReadBackThenBootOffRefused()
    {
        Env env;
        env.emu().addBlockFault(CmdReadFirmware, 17, PanelEmulator::shortData(10));
        QVERIFY(startLink(env));
        std::unique_ptr<QFirmwareUpload> dialog(openDialog(env));
        QVERIFY(write(env, dialog.get()));
        checkMismatchAt17(env, dialog.get());

        env.emu().clearFaults();
        // Boot on is the next CmdBootMode request; boot off the three after it.
        for (int attempt = 2; attempt <= 4; ++attempt)
            env.emu().addFault(CmdBootMode, attempt, PanelEmulator::status(StatusUnknownCommand));
        QVERIFY(write(env, dialog.get()));
        QCOMPARE(env.boxes.count(), 1);
        QCOMPARE(env.boxes.last().icon, QMessageBox::Critical);
        QCOMPARE(env.boxes.last().title, QString::fromUtf8("Выключение режима загрузки"));
        QCOMPARE(env.boxes.last().text, QProtocolErrors::text(StatusUnknownCommand));
        QStringList expected = wholeWrite();
        expected << "00 p=0" << "00 p=0";
        QCOMPARE(describe(withoutPolls(env.emu().requests())), expected);
        QCOMPARE(bar(dialog.get(), "pbWrite")->value(), 897);
        QCOMPARE(bar(dialog.get(), "pbRead")->value(), 896);
        QVERIFY(env.emu().firmware() == testsupport::builtInFirmware());
        QVERIFY(button(dialog.get(), "pbSave")->isEnabled());
        QVERIFY(pollingAfterwards(env));
    }
};

ZORVIK_TEST_MAIN(TestFirmwareUploadWhole)
#include "test_firmwareupload_whole.moc"
