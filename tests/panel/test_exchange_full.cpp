// The two full-length runs: a full import always reads all 6,252 pages of the
// panel (about a minute on a pty), so each case runs as a test of its own.
//   roundTrip            export a database, add the remaining parse cases to
//                        the panel's memory, import it all back
//   closeDuringTheWrite  a close while the database is written rolls back,
//                        the clearing included, and the tree shows the file

#include "exchangefixture.h"

#include "encodings.h"
#include "panelsettings.h"
#include "qexport.h"
#include "qimport.h"

#include <QComboBox>
#include <QLoggingCategory>
#include <QProgressBar>
#include <QRegularExpression>

using namespace exchangefixture;

namespace {

const QString Title = QString::fromUtf8("Импорт данных из панели");
const QString Success = QString::fromUtf8("Импорт данных из панели в БД выполнен успешно.");

QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

QStringList boxTitles(const testsupport::BoxCatcher& boxes)
{
    QStringList out;
    for (const auto& box : boxes.boxes())
        out << box.title + '|' + box.text.left(40);
    return out;
}

} // namespace

class TestExchangeFull : public QObject
{
    Q_OBJECT

    std::unique_ptr<WindowEnv> env;

    // Runs the dialog T from the panel menu: presses its start button (the
    // question is answered Yes) after prepare, and returns whether it ended accepted.
    template <typename T>
    bool run(const char* action, const char* start, const std::function<void(T*)>& prepare = {})
    {
        bool accepted = false;
        env->dialogs.onNext<T>([&](T* dialog) {
            QObject::connect(dialog, &QDialog::accepted, [&] { accepted = true; });
            if (prepare)
                prepare(dialog);
            button(dialog, start)->click();
        });
        env->action(action)->trigger();
        return accepted;
    }

private slots:
    void initTestCase()
    {
        // 6,252 frames each way would flood the log.
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    }
    void init() { env.reset(new WindowEnv); }
    void cleanup() { env.reset(); }

    void roundTrip()
    {
        QVERIFY(env->open([](QSqlDatabase& db) {
            return testsupport::execAll(db, {
                "INSERT INTO subscriber (id, apartment, phone, field1) VALUES (0, '0', '', 'kept only here')",
                "INSERT INTO subscriber (id, apartment, phone) VALUES (1, '305', '80123456789')",
                "INSERT INTO subscriber (id, apartment, phone) VALUES (7, NULL, '')", // nothing for the panel
                "INSERT INTO subscriber (id, apartment, phone) VALUES (14, '305305305', '')",
                "INSERT INTO subscriber (id, apartment, phone) VALUES (24995, '24995', '1')",
                "INSERT INTO card (id, type, number, subscriber_id, field2) VALUES (1, 0, '0000000000000001', 0, 'k')",
                "INSERT INTO card (id, type, number, subscriber_id) VALUES (1223476, 1, '018,43828', 0)",
                "INSERT INTO card (id, type, number, subscriber_id) VALUES (5, 2, '5', 24995)",
            });
        }));
        QVERIFY(run<QExport>("actionExport", "pbExport"));
        QCOMPARE(env->requests(), QStringList({"01:0", "24:36", "26:62:0", "26:42:24990", "27:62:0", "27:62:24990",
                                               "25:17:0"}));

        // The parse cases the export does not make, in slots it left empty.
        PanelEmulator& emu = *env->emu;
        emu.setApartments(hex("00000000"), 100);                      // empty, all zero
        emu.setApartments(hex("09000000"), 24999);                    // the last slot of page 1666
        emu.setPhones(hex("21436587a921"), 200);                      // 12 digits
        emu.setPhones(hex("000000000000"), 201);                      // empty, all zero
        emu.setKeys(hex("4d00002c01"), 100);                          // a key-only subscriber, 300
        emu.setKeys(hex("090000a861"), 101);                          // owner 25000: ignored
        emu.setKeys(hex("ffffff0500") + hex("0000000500"), 102);      // empty codes
        emu.setKeys(hex("214365a761"), 24998);                        // on the last key page (owner 24999)
        PanelSettings settings;
        settings.talk_time = 65535;
        settings.mode_set = 3;
        settings.reset_fire = 1;
        settings.timeout_dtmf = 1;
        settings.timer_deactivate = 15;
        settings.timeout_tap = 15;
        settings.open_time_lock = 1;
        settings.code_open_lock = "123456";
        settings.code_temp_action_dev = "0";
        settings.time_action_dev = 255;
        settings.pass_prog = 708219;
        emu.setSettings(encodeSettingsRecord(settings));
        // Bytes after the last apartment page's frame: never slots.
        emu.addFault(CmdReadApartments, 1667, PanelEmulator::surplus(20));
        emu.clearRequests();

        QVERIFY(run<QImport>("actionImport", "pbImport",
                             [](QImport* dialog) { QCOMPARE(child<QComboBox>(dialog, "cbType")->currentIndex(), 2); }));
        QCOMPARE(boxTitles(env->boxes).last(), Title + '|' + Success.left(40));

        // Every page, one request each, in order, polling paused throughout.
        const QStringList requests = env->requests();
        QCOMPARE(requests.size(), 6252);
        QCOMPARE(requests.first(), QString("64:0"));
        QCOMPARE(requests.filter(QRegularExpression("^62:")).size(), 1667);
        QCOMPARE(requests.filter(QRegularExpression("^63:")).size(), 2500);
        QCOMPARE(requests.filter(QRegularExpression("^61:")).size(), 2084);
        QCOMPARE(requests[1], QString("62:3:0"));
        QCOMPARE(requests[1667], QString("62:3:24990"));
        QCOMPARE(requests[1668], QString("63:3:0"));
        QCOMPARE(requests.last(), QString("61:3:24996"));
        QList<PanelEmulator::Request> log = emu.requests(CmdReadApartments);
        QCOMPARE(log.last().bytes.toHex(), QByteArray("0062000003759e610a3c"));
        QCOMPARE(emu.requests(CmdReadCards).last().bytes.toHex(), QByteArray("0061000003fda4610497"));
        QVERIFY(env->noPollsDuringTheRun());
        QVERIFY(env->pollsResumed());

        // The subscribers with an apartment, a phone or a key come back with
        // their digits and codes; extra fields stay empty; 7 is gone.
        QCOMPARE(env->check->rows("SELECT id, apartment, phone, field1 || field2 || field3 || field4 || field5 || "
                                  "field6 || field7 || field8 || field9 || field10 FROM subscriber ORDER BY id"),
                 QStringList({"0|0||", "1|305|80123456789|", "14|30530530||", "200|NULL|123456789012|",
                              "300|NULL||", "24995|24995|1|", "24999|9||"}));
        QCOMPARE(env->check->rows("SELECT subscriber_id, id, type, number, field1 || field2 || field10 FROM card "
                                  "ORDER BY subscriber_id, id"),
                 QStringList({"0|1|2|1|", "0|1223476|2|1223476|", "300|77|2|77|", "24995|5|2|5|",
                              "24999|6636321|2|6636321|"}));
        QStringList values;
        for (const PanelSettingsColumn& column : panelSettingsColumns())
            values << (column.code ? settings.*column.code : QString::number(settings.*column.number));
        QCOMPARE(env->check->rows(panelSettingsSelectSql()), QStringList{values.join('|')});

        // The window shows the new content.
        QStringList top;
        for (int i = 0; i < env->tree()->topLevelItemCount(); ++i)
            top << env->tree()->topLevelItem(i)->text(0);
        QCOMPARE(top, QStringList({"0", "1", "14", "200", "300", "24995", "24999"}));
    }

    void closeDuringTheWrite()
    {
        QVERIFY(env->open([](QSqlDatabase& db) { return testsupport::fillDatabase(db, 50); }));
        QByteArray apartments;
        for (int s = 0; s < 40; ++s) {
            QByteArray slot(4, '\0');
            packDigits(QString::number(1000 + s), reinterpret_cast<uchar*>(slot.data()), 4);
            apartments += slot;
        }
        env->emu->setApartments(apartments, 0);
        const QStringList before = env->content();
        const QStringList tree = treeSnapshot(env->tree());
        QCOMPARE(tree.size(), 100);

        bool closedByItself = false;
        env->dialogs.onNext<QImport>([&](QImport* dialog) {
            auto* bar = child<QProgressBar>(dialog, "pbDB");
            QObject::connect(bar, &QProgressBar::valueChanged, dialog, [dialog](int value) {
                if (value >= 3)
                    dialog->close(); // the window frame's close
            });
            button(dialog, "pbImport")->click();
            waitUntil([&] { return !dialog->isVisible(); }, 240000);
            closedByItself = !dialog->isVisible();
        });
        env->action("actionImport")->trigger();
        QVERIFY(closedByItself);
        QCOMPARE(env->boxes.count(), 1); // the question only
        QCOMPARE(env->requests().size(), 6252);
        QVERIFY(env->pollsResumed());
        QCOMPARE(env->content(), before);
        QVERIFY(!QZorvikWindowProbe::busy(*env->window));
        QCOMPARE(treeSnapshot(env->tree()), tree);
    }
};

ZORVIK_TEST_MAIN(TestExchangeFull)
#include "test_exchange_full.moc"
