// The firmware read-out against the real link and the panel emulator: the
// form, one whole read-out and saving it, failures in the middle, and the
// window's opener.

#include "firmwarefixture.h"
#include "panelfixture.h"

#include "eventtexts.h"
#include "qfirmwaredownload.h"

#include <QLabel>
#include <QDir>
#include <QLineEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QToolButton>

using namespace panelfixture;
using namespace firmwarefixture;
using testsupport::DialogCatcher;

Q_DECLARE_METATYPE(PanelEmulator::Fault)

namespace {

const QString Title = QString::fromUtf8("Чтение прошивки из панели ZORVIK");

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

class TestFirmwareDownload : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // The dialog after a whole read-out, kept for the saving cases.
    std::unique_ptr<Env> readEnv;
    std::unique_ptr<QFirmwareDownload> readDialog;

    static QLineEdit* leVer(QDialog* d) { return child<QLineEdit>(d, "leVer"); }
    static QProgressBar* progress(QDialog* d) { return child<QProgressBar>(d, "pbProgress"); }

    static QFirmwareDownload* openDialog(Env& env) { return openOnLink<QFirmwareDownload>(env); }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QDir::setCurrent(dir.path()); // the save dialog starts in the working directory
    }

    void form()
    {
        QFirmwareDownload dialog(nullptr);
        QCOMPARE(dialog.windowTitle(), Title);
        QCOMPARE(dialog.windowModality(), Qt::WindowModal);
        QCOMPARE(dialog.width(), 348);
        QCOMPARE(dialog.maximumHeight(), 1); // fixed height: the layout's minimum wins
        QCOMPARE(child<QLabel>(&dialog, "label")->text(), QString::fromUtf8("Процесс чтения прошивки"));
        QCOMPARE(child<QLabel>(&dialog, "label")->alignment(), Qt::AlignCenter);
        QCOMPARE(child<QLabel>(&dialog, "label_2")->text(), QString::fromUtf8("Версия прошивки"));
        QCOMPARE(progress(&dialog)->minimum(), 0);
        QCOMPARE(progress(&dialog)->maximum(), 896);
        QCOMPARE(progress(&dialog)->value(), 0);
        QCOMPARE(progress(&dialog)->alignment(), Qt::AlignCenter);
        QCOMPARE(leVer(&dialog)->text(), QString("?"));
        QVERIFY(leVer(&dialog)->isReadOnly());
        QCOMPARE(leVer(&dialog)->alignment(), Qt::AlignCenter);
        QCOMPARE(child<QToolButton>(&dialog, "tbSaveAs")->text(), QString::fromUtf8("Сохранить как ..."));
        QVERIFY(!child<QToolButton>(&dialog, "tbSaveAs")->isEnabled());
        QCOMPARE(button(&dialog, "tbRead")->text(), QString::fromUtf8("Вычитать"));
        QCOMPARE(button(&dialog, "tbClose")->text(), QString::fromUtf8("Закрыть"));
        // The operator starts on "Вычитать"; Tab goes round in the form's order.
        QCOMPARE(dialog.focusWidget(), button(&dialog, "tbRead"));
        QCOMPARE(focusChain(button(&dialog, "tbRead"), 4), QStringList({"tbRead", "tbClose", "leVer", "tbSaveAs"}));
    }

    // The whole image, block by block, with polling paused throughout.
    void wholeReadOut()
    {
        readEnv.reset(new Env);
        Env& env = *readEnv;
        const QByteArray image = testsupport::firmwarePattern(57344, 9, 2, 7, 5);
        env.emu().setFirmware(image);
        QVERIFY(startLink(env));
        readDialog.reset(openDialog(env));
        QFirmwareDownload* dialog = readDialog.get();
        QList<int> steps;
        connect(progress(dialog), &QProgressBar::valueChanged, this, [&steps](int v) { steps << v; });

        button(dialog, "tbRead")->click();
        QVERIFY(!button(dialog, "tbRead")->isEnabled());
        QVERIFY(!button(dialog, "tbSaveAs")->isEnabled());
        QVERIFY(waitUntil([&] { return button(dialog, "tbRead")->isEnabled(); }, 60000));

        QCOMPARE(env.boxes.count(), 0);
        QCOMPARE(progress(dialog)->value(), 896);
        QCOMPARE(steps.size(), 896); // one step per block
        QCOMPARE(steps.last(), 896);
        QCOMPARE(leVer(dialog)->text(), QString("2.7"));
        QVERIFY(button(dialog, "tbSaveAs")->isEnabled());

        QList<int> expected;
        for (int k = 0; k < 896; ++k)
            expected << k;
        QCOMPARE(blocksRead(env.emu().requests()), expected);
        QCOMPARE(pollsDuring(env.emu().requests(), CmdReadFirmware), 0);
        QVERIFY(waitUntil([&] { return pollsAfter(env.emu().requests(), CmdReadFirmware) >= 1; }, 3000));
    }

    // Saving the image read: the default name, the file dialog's caption and
    // filter; a missing folder, a disk that runs full and a cancel.
    void save_data()
    {
        QTest::addColumn<QString>("target"); // relative to the temporary folder; empty: cancel
        QTest::addColumn<qint64>("limit");   // file size limit while saving, 0: none
        QTest::addColumn<int>("icon");
        QTest::addColumn<QString>("text");   // the box's text, or a part of it
        QTest::addColumn<bool>("written");
        QTest::newRow("saved") << "saved.bin" << qint64(0) << int(QMessageBox::Information)
                               << QString::fromUtf8("Файл с прошивкой успешно сохранен.") << true;
        QTest::newRow("missing folder") << "missing/x.bin" << qint64(0) << int(QMessageBox::Critical)
                                        << QString("No such file or directory") << false;
        QTest::newRow("disk runs full") << "full.bin" << qint64(20000) << int(QMessageBox::Critical)
                                        << QString("File too large") << false;
        QTest::newRow("cancelled") << QString() << qint64(0) << int(QMessageBox::NoIcon) << QString() << false;
    }
    void save()
    {
        QFETCH(QString, target);
        QFETCH(qint64, limit);
        QFETCH(int, icon);
        QFETCH(QString, text);
        QFETCH(bool, written);
        if (!readDialog || !button(readDialog.get(), "tbSaveAs")->isEnabled())
            QSKIP("needs the whole read-out");
        readEnv->boxes.clear();

        const QString path = target.isEmpty() ? QString() : dir.filePath(target);
        DialogCatcher dialogs;
        FileDialogSeen seen;
        answerFileDialog(dialogs, path, &seen);
        {
            std::unique_ptr<testsupport::FileSizeLimit> full;
            if (limit > 0)
                full.reset(new testsupport::FileSizeLimit(limit));
            button(readDialog.get(), "tbSaveAs")->click();
        }
        QCOMPARE(dialogs.handled(), 1);
        QCOMPARE(seen.title, QString::fromUtf8("Укажите файл для прошивки"));
        QCOMPARE(seen.filters, QStringList{"Firmware (*.bin)"});
        QVERIFY2(QRegularExpression("^zorvik_\\d{8}_\\d{6}_2_7\\.bin$").match(seen.name).hasMatch(),
                 qPrintable(seen.name));

        if (icon == QMessageBox::NoIcon) {
            QCOMPARE(readEnv->boxes.count(), 0);
        } else {
            QCOMPARE(readEnv->boxes.count(), 1);
            QCOMPARE(int(readEnv->boxes.last().icon), icon);
            QCOMPARE(readEnv->boxes.last().title, Title);
            QVERIFY2(readEnv->boxes.last().text.contains(text), qPrintable(readEnv->boxes.last().text));
        }
        if (written) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), readEnv->emu().firmware());
        } else if (!path.isEmpty()) {
            QVERIFY(!QFile::exists(path));
        }
        // Nothing half-written is left behind, and the image can be saved again.
        QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        files.removeAll("saved.bin");
        QCOMPARE(files, QStringList());
        QVERIFY(button(readDialog.get(), "tbSaveAs")->isEnabled());
    }
    // The window's open database as the target, by its own path, a link or
    // the name it was moved to while open: refused before anything is
    // written, the file untouched, the window's connection working, the image
    // still there to be saved elsewhere.
    void saveRefusesDatabase_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("own path") << "own path";
        QTest::newRow("symlink") << "symlink";
        QTest::newRow("moved while open") << "moved";
    }
    void saveRefusesDatabase()
    {
        QFETCH(QString, way);
        if (!readDialog || !button(readDialog.get(), "tbSaveAs")->isEnabled())
            QSKIP("needs the whole read-out");
        readEnv->boxes.clear();
        testsupport::WindowOnDatabase on;
        QVERIFY(on.makeWindow(nullptr));
        QVERIFY(on.window->openDB(on.path));
        QString target = on.path;
        QString databaseFile = on.path; // where the file is now
        if (way == "symlink") {
            target = on.files.path("link.bin");
            QVERIFY(QFile::link(on.path, target));
        } else if (way == "moved") {
            target = databaseFile = on.files.path("moved.bin");
            QVERIFY(QFile::rename(on.path, target));
        }
        const QByteArray before = fileBytes(databaseFile);
        const QStringList files = testsupport::filesIn(QFileInfo(databaseFile).absolutePath());

        DialogCatcher dialogs;
        answerFileDialog(dialogs, target);
        readEnv->boxes.queueAnswer(QMessageBox::Yes); // the file dialog's "replace it?"
        button(readDialog.get(), "tbSaveAs")->click();
        QCOMPARE(dialogs.handled(), 1);
        QCOMPARE(readEnv->boxes.count(), 2);
        QCOMPARE(readEnv->boxes.last().icon, QMessageBox::Critical);
        QCOMPARE(readEnv->boxes.last().title, Title);
        QCOMPARE(readEnv->boxes.last().text,
                 QString::fromUtf8("Файл '%1' является файлом открытой БД.\r\nУкажите другой файл.").arg(target));
        QCOMPARE(fileBytes(databaseFile), before);
        QCOMPARE(testsupport::filesIn(QFileInfo(databaseFile).absolutePath()), files);
        if (way == "moved") // SQLite writes to a moved file no more
            QVERIFY(QFile::rename(databaseFile, on.path));
        QVERIFY(on.databaseStillWorks(500));
        QVERIFY(button(readDialog.get(), "tbSaveAs")->isEnabled());
    }
    void dropReadOut()
    {
        readDialog.reset();
        readEnv.reset();
    }

    // A failure at block 100 ends the read-out with one box; nothing can be
    // saved; polling resumes; a new read starts again at block 0.
    void failureAtBlock100_data()
    {
        QTest::addColumn<PanelEmulator::Fault>("fault");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("attempts");
        QTest::newRow("refusal") << PanelEmulator::status(StatusOutOfRange) << QProtocolErrors::text(StatusOutOfRange)
                                 << 3;
        QTest::newRow("silence") << PanelEmulator::silence()
                                 << QString::fromUtf8("Таймаут ожидания данных. Получено 0 байт из 6.") << 3;
        QTest::newRow("bad data CRC") << PanelEmulator::badDataCrc()
                                      << QString::fromUtf8("Неверная контрольная сумма пакета данных.") << 3;
        // Well-formed but only 10 data bytes: once, and no image of the wrong size.
        QTest::newRow("short block") << PanelEmulator::shortData(10)
                                     << QString::fromUtf8("Неверная длина ответа панели: получено 10 байт из 64.") << 1;
    }
    void failureAtBlock100()
    {
        QFETCH(PanelEmulator::Fault, fault);
        QFETCH(QString, text);
        QFETCH(int, attempts);
        Env env;
        env.emu().addBlockFault(CmdReadFirmware, 100, fault);
        QVERIFY(startLink(env));
        std::unique_ptr<QFirmwareDownload> dialog(openDialog(env));

        button(dialog.get(), "tbRead")->click();
        QVERIFY(env.boxes.waitFor(1, 15000));
        QCOMPARE(env.boxes.count(), 1);
        QCOMPARE(env.boxes.last().icon, QMessageBox::Critical);
        QCOMPARE(env.boxes.last().title, Title);
        QCOMPARE(env.boxes.last().text, text);
        QVERIFY(button(dialog.get(), "tbRead")->isEnabled());
        QVERIFY(!button(dialog.get(), "tbSaveAs")->isEnabled());
        QCOMPARE(leVer(dialog.get())->text(), QString("?"));
        QCOMPARE(progress(dialog.get())->value(), 100);
        QCOMPARE(blocksRead(env.emu().requests()).count(100), attempts);
        QCOMPARE(blocksRead(env.emu().requests()).size(), 100 + attempts);
        QCOMPARE(pollsDuring(env.emu().requests(), CmdReadFirmware), 0);
        QVERIFY(waitUntil([&] { return pollsAfter(env.emu().requests(), CmdReadFirmware) >= 1; }, 3000));

        // Again from block 0, then closed by its button while reading.
        env.emu().clearFaults();
        env.emu().clearRequests();
        button(dialog.get(), "tbRead")->click();
        QVERIFY(env.emu().waitForCommand(CmdReadFirmware, 3, 3000));
        QCOMPARE(blocksRead(env.emu().requests()).mid(0, 3), QList<int>({0, 1, 2}));
        QCOMPARE(progress(dialog.get())->value() < 10, true);
        button(dialog.get(), "tbClose")->click();
        QVERIFY(env.boxes.waitFor(2, 3000));
        QCOMPARE(env.boxes.last().text, QString::fromUtf8("Выполнение команды прервано пользователем."));
        QVERIFY(waitUntil([&] { return !dialog->isVisible(); }, 3000));
        QVERIFY(!button(dialog.get(), "tbSaveAs")->isEnabled());
        QVERIFY(waitUntil([&] { return pollsAfter(env.emu().requests(), CmdReadFirmware) >= 1; }, 3000));
    }

    // The firmware menu opens the dialog on the window, only with a link.
    void opener() { opensOnWindowWithLink<QFirmwareDownload>("actionFirmwareDownload", "tbClose"); }
};

ZORVIK_TEST_MAIN(TestFirmwareDownload)
#include "test_firmwaredownload.moc"
