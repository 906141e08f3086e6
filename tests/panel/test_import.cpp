// The import from the panel, run from the panel menu of a real main window on
// a real file, over the real link to the panel emulator: the settings-only
// import, and every way the reading can end early. The full-length runs are
// in test_exchange_full.

#include "exchangefixture.h"

#include "eventtexts.h"
#include "panelsettings.h"
#include "qimport.h"

#include <QComboBox>
#include <QProgressBar>
#include <QRadioButton>

using namespace exchangefixture;

// Drives QImport from the main window's import action against the panel emulator, then checks the
// message boxes, the requests the emulator logged, the database content and tree, and that polling
// resumes. runImport registers a handler for the next QImport: it picks the mode, clicks start,
// runs an optional hook, waits until the start button is enabled again or the dialog hides,
// records an Outcome, then closes the dialog. Faults are queued on the emulator before the run and
// hit the numbered occurrence of a command. Registering Fault as a metatype lets
// malformedReplies_data carry it in a column.
Q_DECLARE_METATYPE(PanelEmulator::Fault)

namespace {

// Title of the success box; the failure boxes are titled with the label of the step that failed.
const QString Title = QString::fromUtf8("Импорт данных из панели");
// Text of the critical box when the close button interrupts a step, as opposed to the protocol
// error text of a refusal.
const QString CanceledText = QString::fromUtf8("Выполнение команды прервано пользователем.");
const QString SettingsLabel = QString::fromUtf8("Импорт настроек");
const QString ApartmentLabel = QString::fromUtf8("Процесс импорта квартир");

// Preparation for env->open: fills the database with 12 subscribers and returns an error text,
// which is empty on success.
QString filled(QSqlDatabase& db)
{
    return testsupport::fillDatabase(db, 12);
}

// Expected text for a reply of the wrong length; for example, wrongLength(35, 36) is the text for
// a settings reply one byte short.
QString wrongLength(int received, int expected)
{
    return QString::fromUtf8("Неверная длина ответа панели: получено %1 байт из %2.").arg(received).arg(expected);
}

} // namespace

// init() and cleanup() give every test function and every data row its own WindowEnv, so queued
// faults and box answers never carry over.
class TestImport : public QObject
{
    Q_OBJECT

    std::unique_ptr<WindowEnv> env;

    // Filled inside the dialog handler, while the dialog still exists; every flag stays false if
    // no QImport was opened.
    struct Outcome {
        bool ran = false;
        bool accepted = false;
        bool closedByItself = false;
        bool widgetsBack = false; // start button, key format and both modes enabled again
    };

    // Runs the import from the panel menu; settingsOnly chooses the mode.
    // during() runs once the start is confirmed; a dialog still open at the
    // end is closed with its close button.
    Outcome runImport(bool settingsOnly, const std::function<void(QImport*)>& during = {})
    {
        // Returned by value once trigger() is done, so it reports only what the handler set before
        // then.
        Outcome outcome;
        // Clears the log first, so env->requests() holds only this run's requests.
        env->emu->clearRequests();
        // Registers the handler before the action is triggered, because the action is what opens
        // the dialog; outcome is captured by reference.
        env->dialogs.onNext<QImport>([&](QImport* dialog) {
            outcome.ran = true;
            QObject::connect(dialog, &QDialog::accepted, [&] { outcome.accepted = true; });
            if (settingsOnly)
                child<QRadioButton>(dialog, "rbSettingsImport")->click();
            // The mode radio button is clicked before start, so the run uses the chosen mode.
            auto* start = button(dialog, "pbImport");
            // Start first asks a question that env->boxes answers; notConfirmed queues No to
            // refuse it, and the question counts as the first box.
            start->click();
            if (during)
                during(dialog);
            // Waits up to 30 s; its result is ignored, and the flags below record the state either
            // way.
            waitUntil([&] { return start->isEnabled() || !dialog->isVisible(); }, 30000);
            // True when the dialog hid during the run, which only the close-button rows in
            // readFailures expect.
            outcome.closedByItself = !dialog->isVisible();
            // Needs all four widgets enabled; a run that leaves any of them disabled reports
            // false.
            outcome.widgetsBack = start->isEnabled() && child<QComboBox>(dialog, "cbType")->isEnabled()
                                  && button(dialog, "rbFullImport")->isEnabled()
                                  && button(dialog, "rbSettingsImport")->isEnabled();
            // Closes a dialog that is still open, so that the action and this method can return.
            if (dialog->isVisible())
                button(dialog, "pbClose")->click();
        });
        env->action("actionImport")->trigger();
        return outcome;
    }
    // Joins icon, title and text into one string so a single QCOMPARE checks all three; callers
    // need at least one box, because last() needs a non-empty list.
    QString lastBox() const
    {
        const auto box = env->boxes.last();
        return QStringLiteral("%1|%2|%3").arg(int(box.icon)).arg(box.title, box.text);
    }
    // Same format as lastBox with the Critical icon, for the expected side of the comparison.
    static QString critical(const QString& title, const QString& text)
    {
        return QStringLiteral("%1|%2|%3").arg(int(QMessageBox::Critical)).arg(title, text);
    }

private slots:
    void init() { env.reset(new WindowEnv); }
    void cleanup() { env.reset(); }

    // One request; the settings row takes the record, subscribers and keys stay.
    void settingsOnly()
    {
        QVERIFY(env->open(filled));
        // Values the import must copy into the system row; code_unblock_lock is left unset and is
        // expected empty.
        PanelSettings settings;
        settings.talk_time = 0;
        settings.mode_answer = 2;
        settings.timeout_dtmf = 17;
        settings.open_time_lock = 99;
        settings.code_open_lock = "5";
        // Expected back as 16777215 in the row checked below.
        settings.pass_prog = 0xFFFFFF;
        env->emu->setSettings(encodeSettingsRecord(settings));
        // Snapshots taken before the run, to show that the settings-only mode leaves subscribers,
        // keys and the tree unchanged.
        const QStringList subscribers = env->check->rows("SELECT * FROM subscriber ORDER BY id");
        const QStringList cards = env->check->rows("SELECT * FROM card ORDER BY subscriber_id, id");
        const QStringList tree = treeSnapshot(env->tree());

        const Outcome outcome = runImport(true);
        QVERIFY(outcome.accepted);
        // A single settings request: this mode never asks for apartments or keys.
        QCOMPARE(env->requests(), QStringList{"64:0"});
        QCOMPARE(lastBox(), QStringLiteral("%1|%2|%3")
                                .arg(int(QMessageBox::Information))
                                .arg(Title, QString::fromUtf8("Импорт данных из панели в БД выполнен успешно.")));
        QCOMPARE(env->check->rows("SELECT * FROM subscriber ORDER BY id"), subscribers);
        QCOMPARE(env->check->rows("SELECT * FROM card ORDER BY subscriber_id, id"), cards);
        QCOMPARE(env->check->rows("SELECT talk_time, mode_answer, timeout_dtmf, open_time_lock, code_open_lock, "
                                  "code_unblock_lock, pass_prog FROM system"),
                 QStringList{"0|2|17|99|5||16777215"});
        // The tree is compared only once the window reports that it is no longer busy.
        QVERIFY(waitUntil([&] { return !QZorvikWindowProbe::busy(*env->window); }));
        QCOMPARE(treeSnapshot(env->tree()), tree);
        QVERIFY(env->pollsResumed());
    }

    // A refusal (three times) or the close button while the settings or the
    // third apartment page is read: the step's box, nothing written, the
    // widgets back, polling on; the close button also closes the dialog.
    void readFailures_data()
    {
        QTest::addColumn<uchar>("command");
        QTest::addColumn<int>("occurrence");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("requests");
        // Requests sent before the third apartment page: the settings, then pages whose last
        // number steps by 15.
        const QStringList pages{"64:0", "62:3:0", "62:3:15"};
        // A refused request is sent three times and then given up, so the log ends with three
        // identical requests.
        QTest::newRow("settings, refused") << uchar(CmdReadSettings) << 1 << false << SettingsLabel
                                           << QStringList{"64:0", "64:0", "64:0"};
        QTest::newRow("settings, close button") << uchar(CmdReadSettings) << 1 << true << SettingsLabel
                                                << QStringList{"64:0"};
        // Occurrence 3 is the third apartment request, the page rendered as 62:3:30.
        QTest::newRow("apartment page 2, refused") << uchar(CmdReadApartments) << 3 << false << ApartmentLabel
                                                   << pages + QStringList{"62:3:30", "62:3:30", "62:3:30"};
        QTest::newRow("apartment page 2, close button") << uchar(CmdReadApartments) << 3 << true << ApartmentLabel
                                                        << pages + QStringList{"62:3:30"};
    }
    void readFailures()
    {
        QFETCH(uchar, command);
        QFETCH(int, occurrence);
        QFETCH(bool, cancel);
        QFETCH(QString, title);
        QFETCH(QStringList, requests);
        QVERIFY(env->open(filled));
        if (cancel) {
            // Delays the reply by 400 ms, so that the close button is clicked while the step is
            // waiting for it.
            env->emu->addFault(command, occurrence, PanelEmulator::delay(400));
        } else {
            // Refuses three consecutive occurrences, so every retry fails; for an apartment page
            // these are occurrences 3, 4 and 5.
            for (int attempt = 0; attempt < 3; ++attempt)
                env->emu->addFault(command, occurrence + attempt, PanelEmulator::status(StatusOutOfRange));
        }
        const QStringList before = env->content();
        const QStringList tree = treeSnapshot(env->tree());

        const Outcome outcome = runImport(false, [&](QImport* dialog) {
            if (cancel) {
                // Waits until the emulator has received the request before clicking close, so the
                // cancel hits the step in flight.
                QVERIFY(env->emu->waitForCommand(command, occurrence, 5000));
                button(dialog, "pbClose")->click();
            }
        });
        QVERIFY(!outcome.accepted);
        QVERIFY(outcome.widgetsBack);
        // The close button also hides the dialog, while a refusal leaves it open for runImport to
        // close.
        QCOMPARE(outcome.closedByItself, cancel);
        QCOMPARE(env->boxes.count(), 2); // the question, then the failure
        QCOMPARE(lastBox(), critical(title, cancel ? CanceledText : QProtocolErrors::text(StatusOutOfRange)));
        QCOMPARE(env->requests(), requests);
        QVERIFY(env->noPollsDuringTheRun());
        QVERIFY(env->pollsResumed());
        // Nothing from the partial read reaches the database or the tree.
        QCOMPARE(env->content(), before);
        QCOMPARE(treeSnapshot(env->tree()), tree);
    }

    // A reply that does not hold exactly what the step asked for ends the
    // step: a settings record of other than 36 bytes, a page with more or
    // fewer bytes than its slots. Nothing is read from it, nothing written.
    void malformedReplies_data()
    {
        QTest::addColumn<uchar>("command");
        QTest::addColumn<PanelEmulator::Fault>("fault");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("settings without data") << uchar(CmdReadSettings) << PanelEmulator::shortData(0)
                                               << SettingsLabel << wrongLength(0, 36);
        QTest::newRow("settings one byte short") << uchar(CmdReadSettings) << PanelEmulator::shortData(35)
                                                 << SettingsLabel << wrongLength(35, 36);
        QTest::newRow("settings one byte long") << uchar(CmdReadSettings) << PanelEmulator::longData(1)
                                                << SettingsLabel << wrongLength(37, 36);
        // Pages expect 60 bytes: longData(n) adds n bytes, making 64, and shortData(n) keeps n,
        // making 56, just as the settings rows give 37 and 35 of 36.
        QTest::newRow("a page with a surplus slot") << uchar(CmdReadApartments) << PanelEmulator::longData(4)
                                                    << ApartmentLabel << wrongLength(64, 60);
        QTest::newRow("a page short of a slot") << uchar(CmdReadApartments) << PanelEmulator::shortData(56)
                                                << ApartmentLabel << wrongLength(56, 60);
    }
    void malformedReplies()
    {
        QFETCH(uchar, command);
        QFETCH(PanelEmulator::Fault, fault);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QVERIFY(env->open(filled));
        env->emu->setApartments(QByteArray::fromHex("a3050000"), 0);
        env->emu->addFault(command, 1, fault);
        const QStringList before = env->content();
        const QStringList tree = treeSnapshot(env->tree());

        const Outcome outcome = runImport(false);
        QVERIFY(!outcome.accepted);
        QVERIFY(outcome.widgetsBack);
        QCOMPARE(lastBox(), critical(title, text));
        // A bad settings reply ends the run after its one request; a bad page comes after the
        // settings request, so the count is two.
        QCOMPARE(env->requests().size(), command == CmdReadSettings ? 1 : 2);
        QVERIFY(env->pollsResumed());
        QCOMPARE(env->content(), before);
        QCOMPARE(treeSnapshot(env->tree()), tree);
    }

    // No answer but Yes starts anything.
    void notConfirmed()
    {
        QVERIFY(env->open(filled));
        // Answers the start question with No.
        env->boxes.queueAnswer(QMessageBox::No);
        const Outcome outcome = runImport(false);
        QVERIFY(outcome.widgetsBack);
        // Only the question was shown.
        QCOMPARE(env->boxes.count(), 1);
        // Gives a request that arrives late 300 ms to show up before the log is checked for
        // emptiness.
        QTest::qWait(300);
        QCOMPARE(env->requests(), QStringList());
    }
};

ZORVIK_TEST_MAIN(TestImport)
#include "test_import.moc"
