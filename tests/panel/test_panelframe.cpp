// The frame every panel dialog shares, table-driven across the dialogs: the
// refusals, a close by the close button, by Escape and by the window frame
// while a request runs, silence, a reply too short for its step, and a dialog
// destroyed mid-operation. A new panel dialog adds one row to frameDialogs().

#include "panelfixture.h"
#include "testfirmware.h"

#include "eventtexts.h"
#include "paneldialog.h"
#include "pausingprobe.h"
#include "qexport.h"
#include "qfirmwaredownload.h"
#include "qfirmwareupload.h"
#include "qimport.h"
#include "qpanelsettings.h"
#include "qpanelversion.h"

#include <QRadioButton>
#include <QElapsedTimer>
#include <functional>

using namespace panelfixture;

namespace {

// One panel dialog as the scenarios drive it.
struct FrameDialog {
    QString name;
    // Builds the dialog without a parent and wires it to the link as its
    // execDialog does; null when it cannot be built.
    std::function<QDialog*(Env&)> create;
    // Shows it and starts its operation as the operator does.
    std::function<void(QDialog*)> start;
    const char* startButton;
    const char* closeButton;
    uchar command;       // the operation's first request
    int replyData;       // data bytes that request's reply must hold (0: it needs none)
    bool pausesPolling;
    bool closesAtOnce;   // its close button closes without waiting for the request
    QDialog::DialogCode resultOfSuccess; // how a pending close after a success ends
    // The title of the first step's boxes; empty: the window title.
    QString firstTitle = QString();
    // For an operation of many requests: makes the panel refuse a later one
    // (status 8), which a close from the window frame must keep the operation
    // from reaching. Null: the operation is its first request.
    std::function<void(PanelEmulator&)> refuseLater = nullptr;
    int startBoxes = 0;   // boxes the start shows (a question answered Yes)
    int successBoxes = 0; // boxes a run that ends with a pending close shows
    // An operation of a chain of requests: a pending close ends it at the
    // next reply, as a cancelled request would.
    bool stopsAtPendingClose = false;
};

const QList<FrameDialog>& frameDialogs()
{
    static const QList<FrameDialog> rows{
        {"version",
         [](Env& env) -> QDialog* {
             auto* dialog = new QPanelVersion(nullptr);
             paneldialog::connectToLink(dialog, &env.link.thread);
             return dialog;
         },
         [](QDialog* dialog) { dialog->open(); }, // showing it asks
         "tbRetry", "tbClose", CmdGetVersion, 2, false, false, QDialog::Rejected},
        {"settings",
         [](Env& env) -> QDialog* {
             if (!env.openDatabase())
                 return nullptr;
             auto* dialog = new QPanelSettings(nullptr, env.db(), &env.link.thread);
             paneldialog::connectToLink(dialog, &env.link.thread);
             return dialog;
         },
         [](QDialog* dialog) {
             dialog->open();
             button(dialog, "pbSaveWrite")->click();
         },
         "pbSaveWrite", "pbCancel", CmdWriteSettings, 0, false, true, QDialog::Accepted},
        {"pausing probe",
         [](Env& env) -> QDialog* {
             auto* dialog = new PausingProbe;
             paneldialog::connectToLink(dialog, &env.link.thread);
             return dialog;
         },
         [](QDialog* dialog) {
             dialog->open();
             button(dialog, "tbStart")->click();
         },
         "tbStart", "tbClose", CmdGetVersion, 2, true, false, QDialog::Rejected},
        // The export of an empty database: clear, settings, the success box.
        {"export",
         [](Env& env) -> QDialog* {
             if (!env.openDatabase())
                 return nullptr;
             auto* dialog = new QExport(nullptr, env.db(), &env.link.thread);
             paneldialog::connectToLink(dialog, &env.link.thread);
             env.boxes.queueAnswer(QMessageBox::Yes);
             return dialog;
         },
         [](QDialog* dialog) {
             dialog->open();
             button(dialog, "pbExport")->click();
         },
         "pbExport", "pbClose", CmdClearMemory, 0, true, false, QDialog::Accepted,
         QString::fromUtf8("Очистка памяти панели"), nullptr, 1, 1, true},
        // The settings-only import; a close pending at the write rolls it back.
        {"import",
         [](Env& env) -> QDialog* {
             if (!env.openDatabase())
                 return nullptr;
             auto* dialog = new QImport(nullptr, env.db(), &env.link.thread);
             paneldialog::connectToLink(dialog, &env.link.thread);
             env.boxes.queueAnswer(QMessageBox::Yes);
             return dialog;
         },
         [](QDialog* dialog) {
             dialog->open();
             child<QRadioButton>(dialog, "rbSettingsImport")->click();
             button(dialog, "pbImport")->click();
         },
         "pbImport", "pbClose", CmdReadSettings, 36, true, false, QDialog::Rejected,
         QString::fromUtf8("Импорт настроек"), nullptr, 1, 0, true},
        {"firmware read-out",
         [](Env& env) -> QDialog* {
             auto* dialog = new QFirmwareDownload(nullptr);
             paneldialog::connectToLink(dialog, &env.link.thread);
             return dialog;
         },
         [](QDialog* dialog) {
             dialog->open();
             button(dialog, "tbRead")->click();
         },
         "tbRead", "tbClose", CmdReadFirmware, 64, true, false, QDialog::Rejected, QString(),
         [](PanelEmulator& emu) {
             emu.addBlockFault(CmdReadFirmware, 3, PanelEmulator::status(StatusOutOfRange));
         },
         0, 0, true},
        {"firmware write",
         [](Env& env) -> QDialog* {
             testsupport::registerTestFirmware(); // writes the built-in image
             auto* dialog = new QFirmwareUpload(nullptr);
             paneldialog::connectToLink(dialog, &env.link.thread);
             return dialog;
         },
         [](QDialog* dialog) {
             dialog->open();
             button(dialog, "pbSave")->click();
         },
         "pbSave", "pbClose", CmdGetVersion, 0, true, false, QDialog::Rejected, QString::fromUtf8("Запрос версии панели"),
         [](PanelEmulator& emu) {
             emu.addBlockFault(CmdWriteFirmware, 2, PanelEmulator::status(StatusOutOfRange));
         },
         0, 0, true},
    };
    return rows;
}

const FrameDialog* frameDialog(const QString& name)
{
    for (const FrameDialog& row : frameDialogs())
        if (row.name == name)
            return &row;
    return nullptr;
}

const QString CanceledText = QString::fromUtf8("Выполнение команды прервано пользователем.");

} // namespace

class TestPanelFrame : public QObject
{
    Q_OBJECT

    std::unique_ptr<Env> env;
    const FrameDialog* row = nullptr;
    // Deleted by cleanup() (or by a test, at the moment execDialog would).
    QDialog* dialog = nullptr;

    bool begin(const QString& name)
    {
        row = frameDialog(name);
        // The link's loop switches polling on as it begins: a pausing dialog
        // starts once it runs, as it does in the program.
        if (row && row->pausesPolling
            && !waitUntil([&] { return !env->emu().requests(CmdPollEvents).isEmpty(); }, 3000))
            return false;
        dialog = row ? row->create(*env) : nullptr;
        if (!dialog)
            return false;
        row->start(dialog);
        return true;
    }
    bool idle() const { return button(dialog, row->startButton)->isEnabled(); }
    QList<PanelEmulator::Request> log() const { return env->emu().requests(); }
    // Every ending leaves polling on; a pausing dialog polled nothing meanwhile.
    bool pollingAfterwards()
    {
        // The operation: from the dialog's first request to its last (all
        // requests but the polls are the dialog's).
        auto span = [this](int& first, int& last) {
            const QList<PanelEmulator::Request> all = log();
            first = last = -1;
            for (int i = 0; i < all.size(); ++i)
                if (uchar(all[i].bytes.at(PanelFrame::command)) != CmdPollEvents) {
                    if (first < 0)
                        first = i;
                    last = i;
                }
            return all;
        };
        int first, last;
        const QList<PanelEmulator::Request> all = span(first, last);
        for (int i = first; row->pausesPolling && first >= 0 && i <= last; ++i)
            if (uchar(all[i].bytes.at(PanelFrame::command)) == CmdPollEvents) {
                qWarning("polled during the operation");
                return false;
            }
        return waitUntil([&] {
            int f, l;
            const QList<PanelEmulator::Request> now = span(f, l);
            for (int i = l + 1; i < now.size(); ++i)
                if (uchar(now[i].bytes.at(PanelFrame::command)) == CmdPollEvents)
                    return true;
            return false;
        }, 3000);
    }
    void checkBox(const QString& text, QString title = QString())
    {
        if (title.isEmpty())
            title = row->firstTitle.isEmpty() ? dialog->windowTitle() : row->firstTitle;
        QVERIFY(env->boxes.waitFor(row->startBoxes + 1, 8000));
        QCOMPARE(env->boxes.count(), row->startBoxes + 1);
        QCOMPARE(env->boxes.last().icon, QMessageBox::Critical);
        QCOMPARE(env->boxes.last().title, title);
        QCOMPARE(env->boxes.last().text, text);
    }
    static void addDialogRows()
    {
        QTest::addColumn<QString>("name");
        for (const FrameDialog& row : frameDialogs())
            QTest::newRow(qPrintable(row.name)) << row.name;
    }

private slots:
    void init()
    {
        env.reset(new Env);
        QVERIFY(env->startLink());
    }
    void cleanup()
    {
        delete dialog;
        dialog = nullptr;
        env.reset();
    }

    // Three refusals: the status text once, the same request three times, idle again.
    void refusals_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("status");
        for (const FrameDialog& row : frameDialogs())
            for (int status : {1, 2, 7, 8, 9, 255, 3})
                QTest::addRow("%s, status %d", qPrintable(row.name), status) << row.name << status;
    }
    void refusals()
    {
        QFETCH(QString, name);
        QFETCH(int, status);
        env->emu().addFault(frameDialog(name)->command, 0, PanelEmulator::status(uchar(status)));
        QVERIFY(begin(name));

        checkBox(QProtocolErrors::text(uchar(status)));
        const QList<PanelEmulator::Request> requests = env->emu().requests(row->command);
        QCOMPARE(requests.size(), 3);
        QCOMPARE(requests[1].bytes, requests[0].bytes);
        QCOMPARE(requests[2].bytes, requests[0].bytes);
        QVERIFY(idle());
        QVERIFY(dialog->isVisible());
        QVERIFY(pollingAfterwards());
    }

    // The close button or Escape while the request is in flight cancels it;
    // the dialog closes at once or once the cancel has ended the request.
    void cancelWhileBusy_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("escape");
        for (const FrameDialog& row : frameDialogs()) {
            QTest::addRow("%s, close button", qPrintable(row.name)) << row.name << false;
            QTest::addRow("%s, Escape", qPrintable(row.name)) << row.name << true;
        }
    }
    void cancelWhileBusy()
    {
        QFETCH(QString, name);
        QFETCH(bool, escape);
        env->emu().addFault(frameDialog(name)->command, 1, PanelEmulator::delay(500));
        QVERIFY(begin(name));
        QVERIFY(env->emu().waitForCommand(row->command, 1, 3000));
        QVERIFY(!idle());

        if (escape)
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            button(dialog, row->closeButton)->click();

        if (row->closesAtOnce) {
            QVERIFY(!dialog->isVisible());
            QCOMPARE(dialog->result(), int(QDialog::Rejected));
            delete dialog; // as execDialog does once exec() returns
            dialog = nullptr;
            QVERIFY(waitUntil([&] {
                return std::any_of(env->link.errors.begin(), env->link.errors.end(),
                                   [](const auto& e) { return e.error == LinkCanceledByUser; });
            }));
            QTest::qWait(700); // the late reply comes and finds no dialog
            QCOMPARE(env->boxes.count(), row->startBoxes);
        } else {
            QVERIFY(dialog->isVisible());
            checkBox(CanceledText);
            QVERIFY(waitUntil([&] { return !dialog->isVisible(); }, 2000));
            QVERIFY(idle());
        }
        QCOMPARE(env->emu().requests(row->command).size(), 1);
        QVERIFY(pollingAfterwards());
    }

    // A close from the window frame waits for the request in flight, then
    // closes: a chain of requests ends at that reply as a cancelled one (a
    // later refusal is never reached), other operations run to their end.
    void frameCloseWhileBusy_data() { addDialogRows(); }
    void frameCloseWhileBusy()
    {
        QFETCH(QString, name);
        env->emu().addFault(frameDialog(name)->command, 1, PanelEmulator::delay(300));
        if (frameDialog(name)->refuseLater)
            frameDialog(name)->refuseLater(env->emu());
        QVERIFY(begin(name));
        QVERIFY(env->emu().waitForCommand(row->command, 1, 3000));

        QVERIFY(!dialog->close());
        QVERIFY(dialog->isVisible());
        QVERIFY(waitUntil([&] { return !dialog->isVisible(); }, 3000));
        if (row->stopsAtPendingClose) {
            checkBox(CanceledText);
            QCOMPARE(dialog->result(), int(QDialog::Rejected));
            QCOMPARE(env->emu().requests(row->command).size(), 1);
            int own = 0;
            for (const PanelEmulator::Request& r : log())
                own += uchar(r.bytes.at(PanelFrame::command)) != CmdPollEvents;
            QCOMPARE(own, 1);
            QVERIFY(pollingAfterwards());
            return;
        }
        QCOMPARE(dialog->result(), int(row->resultOfSuccess));
        QCOMPARE(env->boxes.count(), row->startBoxes + row->successBoxes);
        QCOMPARE(env->emu().requests(row->command).size(), 1);
        QVERIFY(pollingAfterwards());
    }

    // No reply at all: the link's time-out text after three attempts of 1 s
    // (not for the clear, whose three attempts of 8 s each cost too much here).
    void silence_data()
    {
        QTest::addColumn<QString>("name");
        for (const FrameDialog& row : frameDialogs())
            if (row.command != CmdClearMemory)
                QTest::newRow(qPrintable(row.name)) << row.name;
    }
    void silence()
    {
        QFETCH(QString, name);
        env->emu().addFault(frameDialog(name)->command, 0, PanelEmulator::silence());
        QElapsedTimer timer;
        timer.start();
        QVERIFY(begin(name));

        checkBox(QString::fromUtf8("Таймаут ожидания данных. Получено 0 байт из 6."));
        QVERIFY2(timer.elapsed() >= 2900, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(env->emu().requests(row->command).size(), 3);
        QVERIFY(idle());
        QVERIFY(dialog->isVisible());
        QVERIFY(pollingAfterwards());
    }

    // A well-formed reply that holds less than the step reads ends the step;
    // nothing past the reply is read (the sanitizer build would tell).
    void shortReply_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("held");
        for (const FrameDialog& row : frameDialogs()) {
            if (row.replyData == 0)
                continue;
            QTest::addRow("%s, no data", qPrintable(row.name)) << row.name << 0;
            QTest::addRow("%s, one byte short", qPrintable(row.name)) << row.name << row.replyData - 1;
        }
    }
    void shortReply()
    {
        QFETCH(QString, name);
        QFETCH(int, held);
        env->emu().addFault(frameDialog(name)->command, 1, PanelEmulator::shortData(held));
        QVERIFY(begin(name));

        checkBox(QString::fromUtf8("Неверная длина ответа панели: получено %1 байт из %2.").arg(held).arg(row->replyData));
        QCOMPARE(env->emu().requests(row->command).size(), 1);
        QVERIFY(idle());
        QVERIFY(pollingAfterwards());
    }

    // Destroyed mid-operation: a pausing dialog cancels its request and
    // resumes polling; the late reply of any dialog is dropped.
    void destroyedWhileBusy_data() { addDialogRows(); }
    void destroyedWhileBusy()
    {
        QFETCH(QString, name);
        env->emu().addFault(frameDialog(name)->command, 1, PanelEmulator::delay(500));
        QVERIFY(begin(name));
        QVERIFY(env->emu().waitForCommand(row->command, 1, 3000));

        delete dialog;
        dialog = nullptr;
        if (row->pausesPolling) {
            QVERIFY(waitUntil([&] {
                return std::any_of(env->link.errors.begin(), env->link.errors.end(),
                                   [](const auto& e) { return e.error == LinkCanceledByUser; });
            }, 2000)); // only a cancel ends it so: the reply itself would come unrefused
        }
        QVERIFY(waitUntil([&] { return pollsAfter(log(), row->command) >= 1; }, 3000));
        QTest::qWait(300);
        QCOMPARE(env->boxes.count(), row->startBoxes);
    }
};

ZORVIK_TEST_MAIN(TestPanelFrame)
#include "test_panelframe.moc"
