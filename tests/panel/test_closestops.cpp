// A close asked for while a dialog that pauses polling is busy stops its
// operation at the next reply, also when the close button's cancel met an
// event poll that was still in flight as polling paused: the panel's poll
// replies are slowed down so that the start always finds one on the line.

#include "exchangefixture.h"
#include "testfirmware.h"

#include "paneldialog.h"
#include "qexport.h"
#include "qfirmwaredownload.h"
#include "qfirmwareupload.h"
#include "qimport.h"

#include <functional>

using namespace exchangefixture;

namespace {

const QString CanceledText = QString::fromUtf8("Выполнение команды прервано пользователем.");
const int PollDelayMs = 400;

struct StopDialog {
    QString name;
    // Prepares the database or the image and builds the dialog on the link.
    std::function<QDialog*(Env&)> create;
    const char* startButton;
    const char* closeButton;
    uchar command;        // the operation's first request
    int startBoxes;       // a question answered Yes
    QString title;        // of the box that ends the operation
    QStringList requests; // all the panel gets: the first request alone
};

template <typename Dialog>
Dialog* onLink(Env& env, Dialog* dialog)
{
    paneldialog::connectToLink(dialog, &env.link.thread);
    return dialog;
}

const QList<StopDialog>& stopDialogs()
{
    static const QList<StopDialog> rows{
        {"firmware read-out", [](Env& env) -> QDialog* { return onLink(env, new QFirmwareDownload(nullptr)); },
         "tbRead", "tbClose", CmdReadFirmware, 0, QString::fromUtf8("Чтение прошивки из панели ZORVIK"), {"7f:2:0"}},
        {"firmware write",
         [](Env& env) -> QDialog* {
             return testsupport::registerTestFirmware() ? onLink(env, new QFirmwareUpload(nullptr)) : nullptr;
         },
         "pbSave", "pbClose", CmdGetVersion, 0, QString::fromUtf8("Запрос версии панели"), {"40:0"}},
        // 30 subscribers with keys: a whole export is clear, settings, 2 + 3
        // pages and 3 key chunks.
        {"export",
         [](Env& env) -> QDialog* {
             if (!env.openDatabase() || !testsupport::fillDatabase(*env.db(), 30).isEmpty())
                 return nullptr;
             env.boxes.queueAnswer(QMessageBox::Yes);
             return onLink(env, new QExport(nullptr, env.db(), &env.link.thread));
         },
         "pbExport", "pbClose", CmdClearMemory, 1, QString::fromUtf8("Очистка памяти панели"), {"01:0"}},
        {"full import",
         [](Env& env) -> QDialog* {
             if (!env.openDatabase() || !testsupport::fillDatabase(*env.db(), 30).isEmpty())
                 return nullptr;
             env.boxes.queueAnswer(QMessageBox::Yes);
             return onLink(env, new QImport(nullptr, env.db(), &env.link.thread));
         },
         "pbImport", "pbClose", CmdReadSettings, 1, QString::fromUtf8("Импорт настроек"), {"64:0"}},
    };
    return rows;
}

const StopDialog* stopDialog(const QString& name)
{
    for (const StopDialog& row : stopDialogs())
        if (row.name == name)
            return &row;
    return nullptr;
}

} // namespace

class TestCloseStops : public QObject
{
    Q_OBJECT

    std::unique_ptr<Env> env;
    std::unique_ptr<QDialog> dialog;

    QStringList content()
    {
        QStringList all;
        if (env->check)
            for (const char* table : {"subscriber", "card", "system"})
                all << env->check->rows(QStringLiteral("SELECT * FROM %1 ORDER BY 1, 2").arg(table));
        return all;
    }
    bool linkCanceled() const
    {
        return std::any_of(env->link.errors.begin(), env->link.errors.end(),
                           [](const auto& e) { return e.error == LinkCanceledByUser; });
    }

private slots:
    void init() { env.reset(new Env); }
    void cleanup()
    {
        dialog.reset();
        env.reset();
    }

    // Close button, Escape or the window's close right after the start: the
    // first request's reply ends the operation as a cancelled one, with that
    // step's box; nothing else is sent, the dialog closes, polling resumes
    // and the database is as it was.
    void closeRightAfterTheStart_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("how");
        for (const StopDialog& row : stopDialogs())
            for (const char* how : {"close button", "Escape", "window"})
                QTest::addRow("%s, %s", qPrintable(row.name), how) << row.name << QString::fromLatin1(how);
    }
    void closeRightAfterTheStart()
    {
        QFETCH(QString, name);
        QFETCH(QString, how);
        const StopDialog* row = stopDialog(name);
        QVERIFY(row);
        env->emu().addFault(CmdPollEvents, 0, PanelEmulator::delay(PollDelayMs));
        QVERIFY(env->startLink());
        dialog.reset(row->create(*env));
        QVERIFY(dialog);
        const QStringList before = content();
        dialog->open();

        // A poll has just gone out: its reply is PollDelayMs away.
        const int polls = env->emu().requests(CmdPollEvents).size();
        QVERIFY(env->emu().waitForCommand(CmdPollEvents, polls + 1, 3000));
        env->emu().clearRequests();
        button(dialog.get(), row->startButton)->click();
        QVERIFY(!button(dialog.get(), row->startButton)->isEnabled());
        if (how == "close button")
            button(dialog.get(), row->closeButton)->click();
        else if (how == "Escape")
            QTest::keyClick(dialog.get(), Qt::Key_Escape);
        else
            QVERIFY(!dialog->close());
        QVERIFY(dialog->isVisible());

        QVERIFY(waitUntil([&] { return !dialog->isVisible(); }, 5000));
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        QVERIFY(button(dialog.get(), row->startButton)->isEnabled());
        QCOMPARE(env->boxes.count(), row->startBoxes + 1);
        QCOMPARE(env->boxes.last().icon, QMessageBox::Critical);
        QCOMPARE(env->boxes.last().title, row->title);
        QCOMPARE(env->boxes.last().text, CanceledText);
        // The cancel met the poll; the dialog's own request ran and was answered.
        QCOMPARE(linkCanceled(), how != "window");
        QCOMPARE(describeRequests(env->emu().requests()), row->requests);
        const QList<PanelEmulator::Request> own = env->emu().requests(row->command);
        QCOMPARE(own.size(), 1);
        QVERIFY(!own[0].reply.isEmpty());

        // Polling is back, and the link answers a poll again.
        const int errors = env->link.errors.size();
        QVERIFY(waitUntil([&] {
            for (int i = errors; i < env->link.errors.size(); ++i)
                if (env->link.errors[i].error == LinkNoError)
                    return true;
            return false;
        }, 3000));
        QVERIFY(pollsAfter(env->emu().requests(), row->command) >= 1);
        QCOMPARE(describeRequests(env->emu().requests()), row->requests);
        QVERIFY(!env->emu().bootMode());
        QCOMPARE(content(), before);
    }
};

ZORVIK_TEST_MAIN(TestCloseStops)
#include "test_closestops.moc"
