// Replies that come past the link's 1000 ms time-out, end to end: a late
// reply carries no page or block number, so one taken for a later request
// would put a page's data on other subscribers, or fail a verification.
//   importWithLateReplies        a full import, one late reply in each of the
//                                apartment, phone and key reads
//   firmwareWithLateVerification a whole firmware write, one late
//                                verification reply
// Each takes about a minute on a pty; ctest runs them side by side.

#include "exchangefixture.h"
#include "firmwarefixture.h"

#include "encodings.h"
#include "qfirmwareupload.h"
#include "qimport.h"

#include <QLoggingCategory>
#include <QSqlQuery>

using namespace exchangefixture;
using namespace firmwarefixture;

namespace {

const int LateMs = 1300;
const int Subscribers = 4000;

// Subscriber s's apartment, phone and key, different for every s, so that a
// page taken for another page shows in the database.
QString apartment(int s) { return QString::number(10000 + s); }
QString phone(int s) { return QString::number(890000000 + s); }
uint keyCode(int s) { return uint(300000 + 7 * s); }

// The first reply to the n-th request of command comes past the time-out;
// the retry is answered at once. The request after it is answered in 500 ms,
// so that the late reply is sure to meet a request waiting for its own.
void lateReplyAt(PanelEmulator& emu, uchar command, int n)
{
    emu.addFault(command, n, PanelEmulator::delay(LateMs));
    emu.addFault(command, n + 2, PanelEmulator::delay(500));
}

QByteArray packed(const QString& digits, int size)
{
    QByteArray slot(size, '\0');
    packDigits(digits, reinterpret_cast<uchar*>(slot.data()), size);
    return slot;
}

// "id|apartment|phone|codes" for every subscriber of the database, codes ascending.
QStringList databaseContent(QSqlDatabase& db)
{
    QMap<int, QList<uint>> keys;
    QSqlQuery cards("SELECT subscriber_id, id FROM card", db);
    while (cards.next())
        keys[cards.value(0).toInt()] << cards.value(1).toUInt();
    QStringList out;
    QSqlQuery subscribers("SELECT id, IFNULL(apartment, ''), phone FROM subscriber ORDER BY id", db);
    while (subscribers.next()) {
        QList<uint> codes = keys.value(subscribers.value(0).toInt());
        std::sort(codes.begin(), codes.end());
        QStringList texts;
        for (uint code : codes)
            texts << QString::number(code);
        out << QStringLiteral("%1|%2|%3|%4")
                   .arg(subscribers.value(0).toString(), subscribers.value(1).toString(),
                        subscribers.value(2).toString(), texts.join(','));
    }
    return out;
}

} // namespace

class TestLateReplies : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Thousands of frames each way would flood the log.
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
        QVERIFY(testsupport::registerTestFirmware());
    }

    void importWithLateReplies()
    {
        WindowEnv env;
        QVERIFY(env.open());
        PanelEmulator& emu = *env.emu;
        QByteArray apartments, phones, keys;
        for (int s = 0; s < Subscribers; ++s) {
            apartments += packed(apartment(s), 4);
            phones += packed(phone(s), 6);
            const uint code = keyCode(s);
            keys += char(code & 0xFF);
            keys += char((code >> 8) & 0xFF);
            keys += char((code >> 16) & 0xFF);
            keys += char(s & 0xFF);
            keys += char(s >> 8);
        }
        emu.setApartments(apartments);
        emu.setPhones(phones);
        emu.setKeys(keys);
        // Well inside the filled pages: apartment page 100, phone page 150, key page 120.
        lateReplyAt(emu, CmdReadApartments, 101);
        lateReplyAt(emu, CmdReadPhones, 151);
        lateReplyAt(emu, CmdReadCards, 121);
        emu.clearRequests();

        bool accepted = false;
        env.dialogs.onNext<QImport>([&](QImport* dialog) {
            QObject::connect(dialog, &QDialog::accepted, [&] { accepted = true; });
            button(dialog, "pbImport")->click();
            // A failed import leaves the dialog open, ready for another try.
            waitUntil([&] { return !dialog->isVisible() || button(dialog, "pbImport")->isEnabled(); }, 240000);
            if (dialog->isVisible())
                dialog->close();
        });
        env.action("actionImport")->trigger();

        QStringList boxes;
        for (const auto& box : env.boxes.boxes())
            boxes << box.title + '|' + box.text.left(60);
        QVERIFY2(boxes.size() == 2, qPrintable(boxes.join('\n'))); // the question, then
        QCOMPARE(env.boxes.last().text, QString::fromUtf8("Импорт данных из панели в БД выполнен успешно."));
        QVERIFY(accepted);
        // Each late page was asked twice.
        QCOMPARE(emu.requests(CmdReadApartments).size(), 1668);
        QCOMPARE(emu.requests(CmdReadPhones).size(), 2501);
        QCOMPARE(emu.requests(CmdReadCards).size(), 2085);
        const QStringList panel = describe(panelContent(emu));
        QCOMPARE(panel.size(), Subscribers);
        QCOMPARE(databaseContent(env.db()), panel);
    }

    void firmwareWithLateVerification()
    {
        panelfixture::Env env;
        // Block 300's first verification reply.
        lateReplyAt(env.emu(), CmdReadFirmware, 301);
        QVERIFY(firmwarefixture::startLink(env));
        std::unique_ptr<QFirmwareUpload> dialog(openOnLink<QFirmwareUpload>(env));
        env.emu().clearRequests();
        QVERIFY(writeAndWait(env, dialog.get(), 1, 240000));

        QCOMPARE(env.boxes.count(), 1);
        QCOMPARE(env.boxes.last().icon, QMessageBox::Information);
        QCOMPARE(env.boxes.last().text, QString::fromUtf8("Прошивка успешно записана в панель."));
        QStringList expected = wholeWrite();
        expected.insert(expected.indexOf("7F k=300"), "7F k=300");
        QCOMPARE(firmwarefixture::describe(withoutPolls(env.emu().requests())), expected);
        QVERIFY(env.emu().firmware() == testsupport::builtInFirmware());
        QVERIFY(!env.emu().bootMode());
    }
};

ZORVIK_TEST_MAIN(TestLateReplies)
#include "test_latereplies.moc"
