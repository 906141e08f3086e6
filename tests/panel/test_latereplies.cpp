// Replies that come past the link's 1000 ms time-out, end to end through the
// dialogs. A reply carries no page or block number, so one taken for a later
// request would put a page's data on other subscribers, shift a firmware
// image, acknowledge a write the panel never got, or fail a verification. A
// busy panel serves one request at a time, so the reply to a retry comes a
// whole delay after the first attempt's and holds back every reply behind it.
//   importWithLateReplies        a full import, a late page of each kind, or
//                                three on a busy panel (about a minute a row)
//   firmwareWithLateVerification a whole firmware write, one late
//                                verification block (about a minute a row)
//   firmwareReadOut              a read-out with one block late at every
//                                attempt, or a few on a busy panel
//   exportWithALatePage          a small export, one page late at every attempt
//                                and the next page's first write lost, or
//                                every reply late on a busy panel and two
//                                first writes lost
//   readOutAfterACancelledPoll   a close that cancels a slow poll, then at
//                                once a firmware read-out
//   panelInformationAllLate      panel information from a panel that answers
//                                everything late, or only its version late
//                                and then a read-out
// The long rows are ctest entries of their own, so that they run side by side.

#include "exchangefixture.h"
#include "firmwarefixture.h"

#include "encodings.h"
#include "paneldialog.h"
#include "qexport.h"
#include "qfirmwaredownload.h"
#include "qfirmwareupload.h"
#include "qimport.h"
#include "qpanelversion.h"

#include <QLabel>
#include <QLoggingCategory>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <functional>

using namespace exchangefixture;
using namespace firmwarefixture;

namespace {

const int LateMs = 1300;
const int Subscribers = 4000;
// The reply to the request after a late one: slow enough that a reply left
// over from the late one always comes first.
const int NextReplyMs = 100;
// The latest reply the rows use: the link waits for late replies until 2.6 s
// after the last attempt went out.
const int SlowestMs = 2500;
// A busy panel's delay for its rows: the retry's reply then comes 3.8 s
// after the first attempt went out, later than the retry's send + 2.6 s.
const int BusyLateMs = 1900;
// The apartment page that the import's panel leaves empty.
const int EmptyApartmentPage = 200;
const QString CanceledText = QString::fromUtf8("Выполнение команды прервано пользователем.");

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

// Every attempt of the request for page or block number is answered lateMs
// late, and so are the pages-1 requests after it, each next - number further
// on; the request after the last of them is answered in NextReplyMs.
void lateEveryAttempt(PanelEmulator& emu, uchar command, int number, int next, int lateMs, int pages = 1)
{
    const int step = next - number;
    for (int i = 0; i < pages; ++i)
        emu.addBlockFault(command, number + i * step, PanelEmulator::delay(lateMs));
    emu.addBlockFault(command, number + pages * step, PanelEmulator::delay(NextReplyMs));
}

// Every reply of every command the dialogs and the polls use comes lateMs late.
void everyReplyLate(PanelEmulator& emu, int lateMs)
{
    for (uchar command : {CmdBootMode, CmdClearMemory, CmdWriteSettings, CmdWriteCards, CmdWriteApartments,
                          CmdWritePhones, CmdWriteFirmware, CmdGetVersion, CmdPollEvents, CmdReadCards,
                          CmdReadApartments, CmdReadPhones, CmdReadSettings, CmdReadFirmware})
        emu.addFault(command, 0, PanelEmulator::delay(lateMs));
}

// The attempts a request makes when each of them is answered lateMs late:
// the first answer reaches the attempt waiting when it comes.
int attemptsWhenLate(int lateMs)
{
    return lateMs < 2000 ? 2 : 3;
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

QStringList boxList(const testsupport::BoxCatcher& boxes, int from = 0)
{
    QStringList out;
    for (int i = from; i < boxes.count(); ++i)
        out << boxes.boxes()[i].title + '|' + boxes.boxes()[i].text;
    return out;
}

// Waits for a request of command that reached the emulator at most 100 ms
// ago: a loaded machine may notice one late, and then takes the next.
bool waitForFreshRequest(const PanelEmulator& emu, uchar command)
{
    for (int tries = 0; tries < 10; ++tries) {
        const int seen = emu.requests(command).size();
        if (!emu.waitForCommand(command, seen + 1, 3000))
            return false;
        if (emu.elapsed() - emu.requests(command).last().ms < 100)
            return true;
    }
    return false;
}

// The firmware blocks in which two images differ, as "300, 301".
QString differingBlocks(const QByteArray& read, const QByteArray& image)
{
    QStringList blocks;
    for (int k = 0; k < PanelEmulator::FirmwareBlocks; ++k) {
        const int at = k * PanelEmulator::FirmwareBlockSize;
        if (read.mid(at, PanelEmulator::FirmwareBlockSize) != image.mid(at, PanelEmulator::FirmwareBlockSize))
            blocks << QString::number(k);
    }
    return blocks.join(QStringLiteral(", "));
}

// The import's rows: the panel's late pages, how often each kind of page is
// asked for in all, and whether the panel is busy.
struct ImportRow {
    const char* tag;
    std::function<void(PanelEmulator&)> faults;
    int apartmentReads;
    int phoneReads;
    int cardReads;
    bool busy;
};

const QList<ImportRow>& importRows()
{
    static const QList<ImportRow> rows{
        // Apartment page 100, phone page 150, key page 120: the first attempt
        // late, the retry answered at once.
        {"retryAnswered",
         [](PanelEmulator& emu) {
             lateReplyAt(emu, CmdReadApartments, 101);
             lateReplyAt(emu, CmdReadPhones, 151);
             lateReplyAt(emu, CmdReadCards, 121);
         },
         1668, 2501, 2085, false},
        // Every attempt late: apartment page 200 by 1300 ms, phone page 150 by
        // 1050 ms, key page 120 by 2500 ms (three attempts). The apartment
        // page holds nothing: the next page taken for it would lose its
        // apartments without a constraint to tell.
        {"everyAttemptLate",
         [](PanelEmulator& emu) {
             lateEveryAttempt(emu, CmdReadApartments, 15 * EmptyApartmentPage, 15 * (EmptyApartmentPage + 1), 1300);
             lateEveryAttempt(emu, CmdReadPhones, 10 * 150, 10 * 151, 1050);
             lateEveryAttempt(emu, CmdReadCards, 12 * 120, 12 * 121, SlowestMs);
         },
         1667 + attemptsWhenLate(1300) - 1, 2500 + attemptsWhenLate(1050) - 1,
         2084 + attemptsWhenLate(SlowestMs) - 1, false},
        // A busy panel answering three pages of each kind 1900 ms late at
        // every attempt: each retry's reply comes a whole delay after the
        // first, and the page after it waits for both.
        {"busyLatePagesInARow",
         [](PanelEmulator& emu) {
             lateEveryAttempt(emu, CmdReadApartments, 15 * 100, 15 * 101, BusyLateMs, 3);
             lateEveryAttempt(emu, CmdReadPhones, 10 * 150, 10 * 151, BusyLateMs, 3);
             lateEveryAttempt(emu, CmdReadCards, 12 * 120, 12 * 121, BusyLateMs, 3);
         },
         1667 + 3 * (attemptsWhenLate(BusyLateMs) - 1), 2500 + 3 * (attemptsWhenLate(BusyLateMs) - 1),
         2084 + 3 * (attemptsWhenLate(BusyLateMs) - 1), true},
    };
    return rows;
}

// The firmware write's rows: the verification's late block 300, the reads
// of it that makes, and whether the panel is busy.
struct VerificationRow {
    const char* tag;
    std::function<void(PanelEmulator&)> faults;
    int reads;
    bool busy;
};

const QList<VerificationRow>& verificationRows()
{
    static const QList<VerificationRow> rows{
        // Block 300's first verification reply.
        {"retryAnswered", [](PanelEmulator& emu) { lateReplyAt(emu, CmdReadFirmware, 301); }, 2, false},
        {"everyAttemptLate", [](PanelEmulator& emu) { lateEveryAttempt(emu, CmdReadFirmware, 300, 301, 1300); },
         attemptsWhenLate(1300), false},
        {"busyEveryAttemptLate",
         [](PanelEmulator& emu) { lateEveryAttempt(emu, CmdReadFirmware, 300, 301, BusyLateMs); },
         attemptsWhenLate(BusyLateMs), true},
        {"busySlowestEveryAttemptLate",
         [](PanelEmulator& emu) { lateEveryAttempt(emu, CmdReadFirmware, 300, 301, SlowestMs); },
         attemptsWhenLate(SlowestMs), true},
    };
    return rows;
}

} // namespace

class TestLateReplies : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    // Reads the panel's whole image with a read-out dialog on the link and
    // saves it into file: empty when the read-out or the save failed, with
    // the boxes they showed as the reason.
    QByteArray readOutAndSave(panelfixture::Env& env, const QString& file, QString* why)
    {
        std::unique_ptr<QFirmwareDownload> dialog(openOnLink<QFirmwareDownload>(env));
        const int boxes = env.boxes.count();
        button(dialog.get(), "tbRead")->click();
        if (!waitUntil([&] { return button(dialog.get(), "tbRead")->isEnabled(); }, 60000)) {
            *why = "the read-out did not end";
            return {};
        }
        if (env.boxes.count() != boxes || !button(dialog.get(), "tbSaveAs")->isEnabled()) {
            *why = boxList(env.boxes, boxes).join('\n');
            return {};
        }
        testsupport::DialogCatcher dialogs;
        answerFileDialog(dialogs, file);
        button(dialog.get(), "tbSaveAs")->click();
        if (env.boxes.last().text != QString::fromUtf8("Файл с прошивкой успешно сохранен.")) {
            *why = boxList(env.boxes, boxes).join('\n');
            return {};
        }
        QFile saved(file);
        return saved.open(QIODevice::ReadOnly) ? saved.readAll() : QByteArray();
    }

private slots:
    void initTestCase()
    {
        // Thousands of frames each way would flood the log.
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
        QVERIFY(testsupport::registerTestFirmware());
        QVERIFY(dir.isValid());
    }

    // The database holds what the panel holds.
    void importWithLateReplies_data()
    {
        QTest::addColumn<int>("row");
        for (int i = 0; i < importRows().size(); ++i)
            QTest::newRow(importRows()[i].tag) << i;
    }
    void importWithLateReplies()
    {
        QFETCH(int, row);
        const ImportRow& r = importRows()[row];
        WindowEnv env;
        QVERIFY(env.open());
        PanelEmulator& emu = *env.emu;
        QByteArray apartments, phones, keys;
        for (int s = 0; s < Subscribers; ++s) {
            apartments += s / 15 == EmptyApartmentPage ? QByteArray(4, char(0xFF)) : packed(apartment(s), 4);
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
        emu.setBusy(r.busy);
        r.faults(emu);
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

        const QStringList boxes = boxList(env.boxes);
        // The question, then the success.
        QVERIFY2(boxes.size() == 2
                     && env.boxes.last().text == QString::fromUtf8("Импорт данных из панели в БД выполнен успешно."),
                 qPrintable(boxes.join('\n')));
        QVERIFY(accepted);
        const QStringList panel = describe(panelContent(emu));
        QCOMPARE(panel.size(), Subscribers);
        QCOMPARE(databaseContent(env.db()), panel);
        // Each late page was asked for again.
        QCOMPARE(emu.requests(CmdReadApartments).size(), r.apartmentReads);
        QCOMPARE(emu.requests(CmdReadPhones).size(), r.phoneReads);
        QCOMPARE(emu.requests(CmdReadCards).size(), r.cardReads);
    }

    // The write verifies: no block is compared with another block's reply.
    void firmwareWithLateVerification_data()
    {
        QTest::addColumn<int>("row");
        for (int i = 0; i < verificationRows().size(); ++i)
            QTest::newRow(verificationRows()[i].tag) << i;
    }
    void firmwareWithLateVerification()
    {
        QFETCH(int, row);
        const VerificationRow& r = verificationRows()[row];
        panelfixture::Env env;
        env.emu().setBusy(r.busy);
        r.faults(env.emu());
        QVERIFY(firmwarefixture::startLink(env));
        std::unique_ptr<QFirmwareUpload> dialog(openOnLink<QFirmwareUpload>(env));
        env.emu().clearRequests();
        QVERIFY(writeAndWait(env, dialog.get(), 1, 240000));

        QCOMPARE(boxList(env.boxes),
                 QStringList{QString::fromUtf8("Запись прошивки в панель ZORVIK|Прошивка успешно записана в панель.")});
        QCOMPARE(env.boxes.last().icon, QMessageBox::Information);
        QStringList expected = wholeWrite();
        for (int i = 1; i < r.reads; ++i)
            expected.insert(expected.indexOf("7F k=300"), "7F k=300");
        QCOMPARE(firmwarefixture::describe(withoutPolls(env.emu().requests())), expected);
        QVERIFY(env.emu().firmware() == testsupport::builtInFirmware());
        QVERIFY(!env.emu().bootMode());
    }

    // Block 300, and on a busy panel also the blocks after it, answered late
    // at every attempt: the saved file is the panel's image.
    void firmwareReadOut_data()
    {
        QTest::addColumn<int>("lateMs");
        QTest::addColumn<int>("lateBlocks");
        QTest::addColumn<bool>("busy");
        for (int lateMs : {1050, 1300, SlowestMs})
            QTest::addRow("%d ms", lateMs) << lateMs << 1 << false;
        for (int lateMs : {BusyLateMs, SlowestMs})
            QTest::addRow("busy, %d ms", lateMs) << lateMs << 1 << true;
        QTest::addRow("busy, 4 blocks %d ms", BusyLateMs) << BusyLateMs << 4 << true;
    }
    void firmwareReadOut()
    {
        QFETCH(int, lateMs);
        QFETCH(int, lateBlocks);
        QFETCH(bool, busy);
        panelfixture::Env env;
        env.emu().setFirmware(testsupport::firmwarePattern(57344, 9, 2, 7, 3));
        env.emu().setBusy(busy);
        lateEveryAttempt(env.emu(), CmdReadFirmware, 300, 301, lateMs, lateBlocks);
        QVERIFY(firmwarefixture::startLink(env));
        env.emu().clearRequests();

        QString why;
        const QString file = dir.filePath(QStringLiteral("late%1-%2-%3.bin").arg(lateMs).arg(lateBlocks).arg(busy));
        const QByteArray saved = readOutAndSave(env, file, &why);
        QVERIFY2(!saved.isEmpty(), qPrintable(why));
        QVERIFY2(saved == env.emu().firmware(), qPrintable(differingBlocks(saved, env.emu().firmware())));
        const QList<int> blocks = blocksRead(env.emu().requests());
        QCOMPARE(blocks.size(), 896 + lateBlocks * (attemptsWhenLate(lateMs) - 1));
        for (int k = 300; k < 300 + lateBlocks; ++k)
            QCOMPARE(blocks.count(k), attemptsWhenLate(lateMs));
    }

    // The first apartment, phone or key page answered late at every attempt
    // (or, on a busy panel, every request), and the first write of the page
    // after it lost on the line (on the busy panel, of the two pages after
    // it: a link that takes a reply for the wrong request takes one for
    // either): success, with the panel holding what the database holds.
    void exportWithALatePage_data()
    {
        QTest::addColumn<uchar>("command");
        QTest::addColumn<int>("lateMs");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<int>("lostPages");
        QTest::newRow("apartments, 1050 ms") << uchar(CmdWriteApartments) << 1050 << false << 1;
        QTest::newRow("apartments, 1300 ms") << uchar(CmdWriteApartments) << 1300 << false << 1;
        QTest::addRow("apartments, %d ms", SlowestMs) << uchar(CmdWriteApartments) << SlowestMs << false << 1;
        QTest::newRow("phones, 1300 ms") << uchar(CmdWritePhones) << 1300 << false << 1;
        QTest::newRow("keys, 1300 ms") << uchar(CmdWriteCards) << 1300 << false << 1;
        QTest::addRow("busy, every reply %d ms, keys", BusyLateMs) << uchar(CmdWriteCards) << BusyLateMs << true << 2;
    }
    void exportWithALatePage()
    {
        QFETCH(uchar, command);
        QFETCH(int, lateMs);
        QFETCH(bool, busy);
        QFETCH(int, lostPages);
        WindowEnv env;
        // 60 subscribers with a key each: 4 apartment pages, 6 phone pages, 5 key chunks.
        QVERIFY(env.open([](QSqlDatabase& db) { return testsupport::fillDatabase(db, 60); }));
        env.emu->setBusy(busy);
        if (busy)
            everyReplyLate(*env.emu, lateMs);
        else
            env.emu->addBlockFault(command, 0, PanelEmulator::delay(lateMs));
        const PanelPageLayout& layout = command == CmdWriteApartments ? ApartmentPageLayout
                                        : command == CmdWritePhones   ? PhonePageLayout
                                                                      : KeyPageLayout;
        for (int page = 1; page <= lostPages; ++page)
            env.emu->addBlockFault(command, layout.firstSlot(page), 1, PanelEmulator::silence());
        env.emu->clearRequests();

        bool accepted = false;
        env.dialogs.onNext<QExport>([&](QExport* dialog) {
            QObject::connect(dialog, &QDialog::accepted, [&] { accepted = true; });
            button(dialog, "pbExport")->click();
            // A busy panel late at every request takes about 4 s a page.
            waitUntil([&] { return !dialog->isVisible() || button(dialog, "pbExport")->isEnabled(); }, 180000);
            if (dialog->isVisible())
                button(dialog, "pbClose")->click();
        });
        env.action("actionExport")->trigger();

        // The question, then the success.
        const QStringList boxes = boxList(env.boxes);
        QVERIFY2(boxes.size() == 2
                     && env.boxes.last().text == QString::fromUtf8("Экспорт данных в панель выполнен успешно."),
                 qPrintable(boxes.join('\n')));
        QVERIFY(accepted);
        QCOMPARE(describe(panelContent(*env.emu)), databaseContent(env.db()));
    }

    // A close that cancels a poll whose reply is 400 ms away (inside the
    // time-out), then at once a firmware read-out: the image read is the
    // panel's; the poll's reply reaches no block read.
    void readOutAfterACancelledPoll_data()
    {
        QTest::addColumn<bool>("fromReadOut");
        // Its query waits behind the poll; the close cancels the poll.
        QTest::newRow("panel information") << false;
        // Started while the poll is on the line, closed at once.
        QTest::newRow("firmware read-out") << true;
    }
    void readOutAfterACancelledPoll()
    {
        QFETCH(bool, fromReadOut);
        panelfixture::Env env;
        env.emu().setFirmware(testsupport::firmwarePattern(57344, 9, 2, 7, 4));
        env.emu().addFault(CmdPollEvents, 0, PanelEmulator::delay(400));
        // Blocks 1 to 10 answered slowly: a reply left over from the poll is
        // sure to meet a block read that waits for its own (block 0 is the
        // first dialog's only one, answered at once to let it close soon).
        for (int k = 1; k <= 10; ++k)
            env.emu().addBlockFault(CmdReadFirmware, k, PanelEmulator::delay(NextReplyMs));
        QVERIFY(firmwarefixture::startLink(env));

        std::unique_ptr<QDialog> first;
        if (fromReadOut) {
            first.reset(openOnLink<QFirmwareDownload>(env));
        } else {
            auto* information = new QPanelVersion(nullptr);
            paneldialog::connectToLink(information, &env.link.thread);
            information->ensurePolished();
            first.reset(information);
        }
        // A poll has just gone out: its reply is 400 ms away.
        QVERIFY(waitForFreshRequest(env.emu(), CmdPollEvents));
        if (fromReadOut)
            button(first.get(), "tbRead")->click();
        else
            first->open(); // asks at once
        button(first.get(), "tbClose")->click();
        QVERIFY(waitUntil([&] { return !first->isVisible(); }, 5000));
        QCOMPARE(boxList(env.boxes), fromReadOut ? QStringList{QString::fromUtf8("Чтение прошивки из панели ZORVIK|")
                                                               + CanceledText}
                                                 : QStringList());
        QVERIFY(std::any_of(env.link.errors.begin(), env.link.errors.end(),
                            [](const auto& e) { return e.error == LinkCanceledByUser; }));

        QString why;
        const QByteArray saved = readOutAndSave(env, dir.filePath(fromReadOut ? "after1.bin" : "after2.bin"), &why);
        QVERIFY2(!saved.isEmpty(), qPrintable(why));
        QVERIFY2(saved == env.emu().firmware(), qPrintable(differingBlocks(saved, env.emu().firmware())));
    }

    // A panel that answers every request, polls included, late, with events
    // waiting (so a poll's reply holds data bytes), or only the version
    // requests: each opening shows the panel's type and version, never
    // another reply's bytes; a read-out after them reads the panel's image.
    void panelInformationAllLate_data()
    {
        QTest::addColumn<int>("lateMs");
        QTest::addColumn<int>("openings");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("readOut"); // only the version requests late
        QTest::newRow("1050 ms") << 1050 << 2 << false << false;
        QTest::newRow("1300 ms") << 1300 << 4 << false << false;
        QTest::addRow("%d ms", SlowestMs) << SlowestMs << 1 << false << false;
        QTest::addRow("busy, %d ms", BusyLateMs) << BusyLateMs << 2 << true << false;
        QTest::addRow("busy, versions %d ms, then a read-out", BusyLateMs) << BusyLateMs << 3 << true << true;
    }
    void panelInformationAllLate()
    {
        QFETCH(int, lateMs);
        QFETCH(int, openings);
        QFETCH(bool, busy);
        QFETCH(bool, readOut);
        panelfixture::Env env;
        for (int i = 0; i < 100; ++i)
            env.emu().pushEvent(QByteArray::fromHex("3412000200"));
        env.emu().setBusy(busy);
        if (readOut) {
            env.emu().setFirmware(testsupport::firmwarePattern(57344, 9, 2, 7, 5));
            env.emu().addFault(CmdGetVersion, 0, PanelEmulator::delay(lateMs));
        } else {
            everyReplyLate(env.emu(), lateMs);
        }
        QVERIFY(env.startLink());
        QVERIFY(env.emu().waitForCommand(CmdPollEvents, 1, 3000));

        QStringList seen;
        for (int i = 0; i < openings; ++i) {
            QPanelVersion dialog(nullptr);
            paneldialog::connectToLink(&dialog, &env.link.thread);
            const int boxes = env.boxes.count();
            dialog.open();
            QVERIFY(waitUntil([&] { return button(&dialog, "tbRetry")->isEnabled(); }, 30000));
            const QString type = child<QLabel>(&dialog, "lType")->text();
            const QString version = child<QLabel>(&dialog, "lVer")->text();
            seen << QStringLiteral("%1 %2 %3").arg(type, version, boxList(env.boxes, boxes).join(';'));
            QVERIFY2(env.boxes.count() == boxes && type == "ZORVIK" && version == "2.7", qPrintable(seen.join('\n')));
            button(&dialog, "tbClose")->click();
            QVERIFY(!dialog.isVisible());
        }
        if (!readOut)
            return;
        QString why;
        const QByteArray saved = readOutAndSave(env, dir.filePath(QStringLiteral("afterversions.bin")), &why);
        QVERIFY2(!saved.isEmpty(), qPrintable(why));
        QVERIFY2(saved == env.emu().firmware(), qPrintable(differingBlocks(saved, env.emu().firmware())));
    }
};

ZORVIK_TEST_MAIN(TestLateReplies)
#include "test_latereplies.moc"
