// The export of the database into the panel, run from the panel menu of a real
// main window on a real file, over the real link to the panel emulator.

#include "exchangefixture.h"

#include "eventtexts.h"
#include "panelsettings.h"
#include "qexport.h"

#include <QProgressBar>
#include <QSqlQuery>

using namespace exchangefixture;

namespace {

const QString Title = QString::fromUtf8("Экспорт данных в панель");
const QString CanceledText = QString::fromUtf8("Выполнение команды прервано пользователем.");

// Subscribers 0, 1, 14, 15, 20 and 24995 on apartment pages 0, 1 and 1666 and
// phone pages 1 and 2; 13 keys, so two key chunks.
QString smallDatabase(QSqlDatabase& db)
{
    QStringList statements{
        "INSERT INTO subscriber (id, apartment, phone, field1) VALUES (0, '0', '', 'a')",
        "INSERT INTO subscriber (id, apartment, phone) VALUES (1, '305', '')",
        "INSERT INTO subscriber (id, apartment, phone) VALUES (14, '305305305', '')",
        "INSERT INTO subscriber (id, apartment, phone) VALUES (15, '15', '80123456789')",
        "INSERT INTO subscriber (id, apartment, phone) VALUES (20, NULL, '123')",
        "INSERT INTO subscriber (id, apartment, phone) VALUES (24995, '24995', '')",
        "UPDATE system SET talk_time = 300, timeout_dtmf = 31, show_retry_input_dev = 1, timer_deactivate = 6,"
        " timeout_tap = 3, code_open_lock = '102', pass_prog = 1193046 WHERE id = 1",
    };
    for (int i = 0; i < 13; ++i)
        statements << QStringLiteral("INSERT INTO card (id, type, number, subscriber_id) VALUES (%1, 2, '%1', %2)")
                          .arg(i == 12 ? 0x12AB34 : 100 + i)
                          .arg(i % 2 ? 24995 : 0);
    return testsupport::execAll(db, statements);
}

const QStringList SmallExport{"01:0",        "24:36",       "26:62:0",  "26:62:15", "26:42:24990",
                              "27:62:10",    "27:62:20",    "25:62:0",  "25:7:12"};

struct Step {
    const char* name;
    uchar command;
    QString title;
};

const QList<Step>& steps()
{
    static const QList<Step> all{
        {"clear", CmdClearMemory, QString::fromUtf8("Очистка памяти панели")},
        {"settings", CmdWriteSettings, QString::fromUtf8("Процесс очистки и экспорта настроек")},
        {"apartments", CmdWriteApartments, QString::fromUtf8("Процесс экспорта квартир")},
        {"phones", CmdWritePhones, QString::fromUtf8("Процесс экспорта телефонов")},
        {"keys", CmdWriteCards, QString::fromUtf8("Процесс экспорта ключей")},
    };
    return all;
}

} // namespace

class TestExport : public QObject
{
    Q_OBJECT

    std::unique_ptr<WindowEnv> env;

    struct Outcome {
        bool ran = false;         // the dialog was opened from the menu
        bool accepted = false;
        bool idleAtEnd = false;   // the start button was enabled again
        bool closedByItself = false;
        QMap<QString, QPair<int, int>> bars; // value, maximum at the end
    };

    // Runs the export from the panel menu. during() runs once the start has
    // been confirmed; a dialog still open when the export has ended is closed
    // with its close button.
    Outcome runExport(const std::function<void(QExport*)>& during = {})
    {
        Outcome outcome;
        env->emu->clearRequests();
        env->dialogs.onNext<QExport>([&](QExport* dialog) {
            outcome.ran = true;
            QObject::connect(dialog, &QDialog::accepted, [&] { outcome.accepted = true; });
            auto* start = button(dialog, "pbExport");
            start->click();
            if (during)
                during(dialog);
            waitUntil([&] { return start->isEnabled() || !dialog->isVisible(); }, 30000);
            outcome.idleAtEnd = start->isEnabled();
            outcome.closedByItself = !dialog->isVisible();
            for (const char* name : {"pbSettings", "pbApartment", "pbPhone", "pbCard"}) {
                auto* bar = child<QProgressBar>(dialog, name);
                outcome.bars[name] = {bar->value(), bar->maximum()};
            }
            if (dialog->isVisible())
                button(dialog, "pbClose")->click();
        });
        env->action("actionExport")->trigger();
        return outcome;
    }
    QStringList boxTexts() const
    {
        QStringList out;
        for (const auto& box : env->boxes.boxes())
            out << QStringLiteral("%1|%2|%3").arg(int(box.icon)).arg(box.title, box.text);
        return out;
    }
    static QString box(QMessageBox::Icon icon, const QString& title, const QString& text)
    {
        return QStringLiteral("%1|%2|%3").arg(int(icon)).arg(title, text);
    }
    static QString question()
    {
        return box(QMessageBox::Question, Title,
                   QString::fromUtf8("Все данные в панели будут удалены и записаны новые.\r\n"
                                     "Вы действительно хотите экспортировать новые данные в панель?"));
    }

private slots:
    void init() { env.reset(new WindowEnv); }
    void cleanup() { env.reset(); }

    // The small database, request by request: clear, settings, only the filled
    // apartment and phone pages in ascending order, the keys from index 0.
    void smallExport()
    {
        QVERIFY(env->open(smallDatabase));
        const Outcome outcome = runExport();
        QVERIFY(outcome.ran);
        QVERIFY(outcome.accepted);
        QCOMPARE(env->requests(), SmallExport);
        QVERIFY(env->noPollsDuringTheRun());
        QVERIFY(env->pollsResumed());
        QCOMPARE(boxTexts(), QStringList({question(), box(QMessageBox::Information, Title,
                                                          QString::fromUtf8("Экспорт данных в панель выполнен успешно."))}));
        QCOMPARE(outcome.bars.value("pbCard"), qMakePair(2, 2));
        QCOMPARE(outcome.bars.value("pbApartment"), qMakePair(3, 3));
        QCOMPARE(outcome.bars.value("pbPhone"), qMakePair(2, 2));
        QCOMPARE(outcome.bars.value("pbSettings"), qMakePair(20, 20));

        // The slots as the panel keeps them.
        const QByteArray apartments = env->emu->apartments();
        QCOMPARE(apartments.mid(0, 8).toHex(), QByteArray("0a000000a3050000"));
        QCOMPARE(apartments.mid(14 * 4, 4).toHex(), QByteArray("a3355aa3"));
        QCOMPARE(apartments.mid(20 * 4, 4).toHex(), QByteArray("ffffffff")); // phone only
        QCOMPARE(env->emu->phones().mid(15 * 6, 6).toHex(), QByteArray("a82143658709"));
        // The panel's memory holds what the database holds, apartments cut to 8 digits.
        QStringList expected;
        for (const QString& row : env->check->rows("SELECT id, apartment, phone FROM subscriber ORDER BY id")) {
            QStringList f = row.split('|');
            QStringList codes;
            for (const QString& code :
                 env->check->rows(QStringLiteral("SELECT id FROM card WHERE subscriber_id = %1 ORDER BY id").arg(f[0])))
                codes << code;
            expected << QStringLiteral("%1|%2|%3|%4").arg(f[0], f[1] == "NULL" ? QString() : f[1].left(8), f[2],
                                                          codes.join(','));
        }
        QCOMPARE(describe(panelContent(*env->emu)), expected);
        QByteArray records;
        for (const QString& row : env->check->rows("SELECT id, subscriber_id FROM card ORDER BY id"))
            records += keyRecord(row.section('|', 0, 0).toUInt(), row.section('|', 1, 1).toUInt());
        QCOMPARE(env->emu->keys().left(records.size()), records);
        QCOMPARE(env->emu->keys().mid(records.size()), QByteArray(25000 * 5 - records.size(), char(0xFF)));

        // The settings record: the codec's bytes for the row.
        const QByteArray settings = env->emu->settings();
        QCOMPARE(settings.left(2).toHex(), QByteArray("2c01"));
        QCOMPARE(uchar(settings.at(4)), uchar(0xFC));
        QCOMPARE(uchar(settings.at(5)), uchar(0x36));
        QCOMPARE(settings.mid(7, 6).toHex(), QByteArray("010a02000000"));
        QCOMPARE(settings.mid(32, 4).toHex(), QByteArray("56341200"));
        PanelSettings row;
        QSqlQuery query(env->check->db());
        QVERIFY(query.exec(panelSettingsSelectSql()) && query.next());
        for (const PanelSettingsColumn& column : panelSettingsColumns()) {
            if (column.code)
                row.*column.code = query.value(column.name).toString();
            else
                row.*column.number = query.value(column.name).toLongLong();
        }
        QCOMPARE(settings, encodeSettingsRecord(row));
    }

    // Nothing but the settings: the bars show 1 of 1.
    void emptyDatabase()
    {
        QVERIFY(env->open());
        const Outcome outcome = runExport();
        QVERIFY(outcome.accepted);
        QCOMPARE(env->requests(), QStringList({"01:0", "24:36"}));
        for (const char* bar : {"pbApartment", "pbPhone", "pbCard"})
            QCOMPARE(outcome.bars.value(bar), qMakePair(1, 1));
        QCOMPARE(env->boxes.last().text, QString::fromUtf8("Экспорт данных в панель выполнен успешно."));
        QVERIFY(env->pollsResumed());
    }

    // A refusal (three times) or the close button while a step's request is
    // in flight: one box titled with the step, nothing sent after it, the
    // start button back, polling on; the close button also closes the dialog.
    void failures_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("cancel");
        for (int i = 0; i < steps().size(); ++i) {
            QTest::addRow("%s, refused", steps()[i].name) << i << false;
            QTest::addRow("%s, close button", steps()[i].name) << i << true;
        }
    }
    void failures()
    {
        QFETCH(int, step);
        QFETCH(bool, cancel);
        const Step& s = steps()[step];
        QVERIFY(env->open(smallDatabase));
        if (cancel)
            env->emu->addFault(s.command, 1, PanelEmulator::delay(400));
        else
            env->emu->addFault(s.command, 0, PanelEmulator::status(StatusOutOfRange));

        const Outcome outcome = runExport([&](QExport* dialog) {
            if (cancel) {
                QVERIFY(env->emu->waitForCommand(s.command, 1, 5000));
                button(dialog, "pbClose")->click();
            }
        });
        QVERIFY(!outcome.accepted);
        QVERIFY(outcome.idleAtEnd);
        QCOMPARE(outcome.closedByItself, cancel);
        QCOMPARE(boxTexts().size(), 2);
        QCOMPARE(boxTexts().last(), box(QMessageBox::Critical, s.title,
                                        cancel ? CanceledText : QProtocolErrors::text(StatusOutOfRange)));
        // Everything up to the failing request, that one (three times when refused), nothing after.
        QStringList expected;
        for (const QString& r : SmallExport) {
            if (r.startsWith(QStringLiteral("%1:").arg(int(s.command), 2, 16, QLatin1Char('0')))) {
                for (int attempt = 0; attempt < (cancel ? 1 : 3); ++attempt)
                    expected << r;
                break;
            }
            expected << r;
        }
        QCOMPARE(env->requests(), expected);
        QVERIFY(env->pollsResumed());
        if (s.command == CmdWriteCards && !cancel)
            QCOMPARE(outcome.bars.value("pbCard").first, 2); // entered, then refused
    }

    // What the panel cannot hold is refused before the clear: the panel keeps
    // its memory, the box says why, polling goes on.
    void guardsBeforeTheClear_data()
    {
        QTest::addColumn<QStringList>("statements");
        QTest::addColumn<QString>("text");
        // (The window opens no file without the row: it goes once the file is open.)
        QTest::newRow("settings row missing") << QStringList{"open", "DELETE FROM system"}
                                              << QString::fromUtf8("Файл БД поврежден. Отсутствует запись о панели.");
        const QString range = QString::fromUtf8("Номер абонента %1 вне диапазона от 0 до 24999: в панели для него нет места.");
        QTest::newRow("subscriber -1") << QStringList{"INSERT INTO subscriber (id, apartment) VALUES (-1, '5')"}
                                       << range.arg(-1);
        QTest::newRow("subscriber 25000, phone only")
            << QStringList{"INSERT INTO subscriber (id, phone) VALUES (3, '1')",
                           "INSERT INTO subscriber (id, phone) VALUES (25000, '2')"}
            << range.arg(25000);
        QTest::newRow("subscriber 70000 without data")
            << QStringList{"INSERT INTO subscriber (id) VALUES (70000)"} << range.arg(70000);
        QTest::newRow("25,001 keys")
            << QStringList{"INSERT INTO subscriber (id, apartment) VALUES (1, '1')",
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 25001) "
                           "INSERT INTO card (id, type, number, subscriber_id) SELECT i, 2, i, 1 FROM n"}
            << QString::fromUtf8("Переполнение базы ключей");
    }
    void guardsBeforeTheClear()
    {
        QFETCH(QStringList, statements);
        QFETCH(QString, text);
        const int open = statements.indexOf("open");
        const QStringList afterOpen = open < 0 ? QStringList() : statements.mid(open + 1);
        QVERIFY(env->open([&](QSqlDatabase& db) { return testsupport::execAll(db, open < 0 ? statements : statements.mid(0, open)); }));
        QCOMPARE(testsupport::execAll(env->check->db(), afterOpen), QString());
        env->emu->setApartments(QByteArray(8, '\x21'), 100);
        const QByteArray apartments = env->emu->apartments();

        const Outcome outcome = runExport();
        QVERIFY(!outcome.accepted);
        QVERIFY(outcome.idleAtEnd);
        QCOMPARE(boxTexts(), QStringList({question(), box(QMessageBox::Critical, Title, text)}));
        QCOMPARE(env->requests(), QStringList());
        QCOMPARE(env->emu->apartments(), apartments);
        QVERIFY(env->pollsResumed());
        QVERIFY(waitUntil([&] { return env->emu->requests(CmdPollEvents).size() >= 2; }));
    }

    // 25,000 keys fill the panel's key slots exactly: the export goes ahead
    // (here it is stopped by the clear's refusal).
    void allKeySlotsPass()
    {
        QVERIFY(env->open([](QSqlDatabase& db) {
            return testsupport::execAll(db, {"INSERT INTO subscriber (id, apartment) VALUES (1, '1')",
                                             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 25000) "
                                             "INSERT INTO card (id, type, number, subscriber_id) SELECT i, 2, i, 1 FROM n"});
        }));
        env->emu->addFault(CmdClearMemory, 0, PanelEmulator::status(StatusOutOfRange));
        const Outcome outcome = runExport();
        QCOMPARE(env->requests(), QStringList({"01:0", "01:0", "01:0"}));
        QCOMPARE(outcome.bars.value("pbCard").second, 2084);
    }

    // A slow clear: the bar moves on the 500 ms ticks while the panel works.
    void slowClear()
    {
        QVERIFY(env->open());
        env->emu->addFault(CmdClearMemory, 1, PanelEmulator::delay(2500));
        int duringClear = 0;
        const Outcome outcome = runExport([&](QExport* dialog) {
            QTest::qWait(2200);
            duringClear = child<QProgressBar>(dialog, "pbSettings")->value();
        });
        QVERIFY(outcome.accepted);
        QVERIFY2(duringClear >= 3 && duringClear < 20, qPrintable(QString::number(duringClear)));
        QCOMPARE(outcome.bars.value("pbSettings"), qMakePair(20, 20));
    }

    // No answer but Yes starts anything.
    void notConfirmed()
    {
        QVERIFY(env->open(smallDatabase));
        env->boxes.queueAnswer(QMessageBox::No);
        const Outcome outcome = runExport();
        QVERIFY(outcome.idleAtEnd);
        QCOMPARE(boxTexts(), QStringList({question()}));
        QTest::qWait(300);
        QCOMPARE(env->requests(), QStringList());
    }
};

ZORVIK_TEST_MAIN(TestExport)
#include "test_export.moc"
