// Export into and import from the panel at full scale, on an operator's
// database (24,990 subscribers numbered with gaps, apartments of 1 to 8
// digits or none, phones of 1 to 12 digits or none, 25,000 keys over the 24
// bits in all four formats, the settings away from their defaults), through
// the real main window, the real link on a pty and the panel emulator,
// instant and paced at the line's 0.191 ms per reply byte. Each run is set
// against the link's timing model; then the import's database write alone,
// the tree reload after it, and the peak memory. Takes about ten minutes
// with every run. After each export the emulator's memory must hold the
// database read with plain SQL, after each import and write the database
// what it held before the export (plain SQL on both sides) and what the
// panel holds. The panel's side goes through the program's own page reader
// and the emulator frames with the program's CRC-8, so frames of every
// command, a few slots, the key slots and texts of the edge codes and the
// settings record are also checked against bytes and texts written out by
// hand.
//
//   QT_QPA_PLATFORM=offscreen build/tools/bench/exchange_bench [instant] [paced] [write]

#include "exchangefixture.h"

#include "benchsupport.h"
#include "edgekeys.h"
#include "handframes.h"

#include "encodings.h"
#include "panelsettings.h"
#include "qexport.h"
#include "qimport.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QProgressBar>
#include <QTextStream>
#include <cmath>

using namespace exchangefixture;
using benchsupport::statusKb;

namespace {

// What the panel holds of a subscriber, "id|apartment|phone|code,code", the
// codes in ascending order, from the emulator's memory...
QStringList panelRows(const PanelEmulator& emu)
{
    PanelSubscribers subscribers = panelContent(emu);
    for (PanelSubscriber& s : subscribers)
        std::sort(s.keys.begin(), s.keys.end());
    return describe(subscribers);
}

// ... and from the database: a subscriber with an apartment, a phone or a key.
QStringList databaseRows(testsupport::DbConnection& c)
{
    return c.rows("SELECT s.id || '|' || IFNULL(s.apartment, '') || '|' || s.phone || '|' || IFNULL(("
                  "SELECT group_concat(id) FROM (SELECT id FROM card WHERE subscriber_id = s.id ORDER BY id)), '') "
                  "FROM subscriber s WHERE IFNULL(s.apartment, '') <> '' OR s.phone <> '' "
                  "OR EXISTS (SELECT 1 FROM card WHERE subscriber_id = s.id) ORDER BY s.id");
}

// Slots that no frame below shows, as the export must leave them, written out
// by hand from the operator's database (fillOperatorDatabase with its
// defaults) and the page layout: two digits a byte, the first in the low
// nibble, 0 as 0xA; an empty slot all 0xFF in a page that its neighbours
// fill.
struct Slots {
    int number;
    const char* holds;
    uchar apartment[4];
    uchar phone[6];
};
const Slots handSlots[] = {
    {50, "no apartment, phone 890126038991", {0xFF, 0xFF, 0xFF, 0xFF}, {0x98, 0x1A, 0x62, 0x3A, 0x98, 0x19}},
    {24439, "no such subscriber", {0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    {24441, "apartment 18548, phone 4518443", {0x81, 0x45, 0x08, 0x00}, {0x54, 0x81, 0x44, 0x03, 0x00, 0x00}},
    {24442, "apartment 1454, phone 89663147131", {0x41, 0x45, 0x00, 0x00}, {0x98, 0x66, 0x13, 0x74, 0x31, 0x01}},
};

QString hexOf(const uchar* bytes, int n)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), n).toHex(' '));
}

// The slots above, one line each ("subscriber 50 phone: 98 1a 62 3a 98 19"),
// as the emulator's memory holds them and as the table has them.
void slotLines(const PanelEmulator& emu, QStringList* held, QStringList* expected)
{
    const QByteArray apartments = emu.apartments(), phones = emu.phones();
    const auto line = [](const Slots& s, const char* kind, const QString& bytes) {
        return QStringLiteral("subscriber %1 (%2) %3: %4")
            .arg(s.number)
            .arg(QLatin1String(s.holds), QLatin1String(kind), bytes);
    };
    for (const Slots& s : handSlots) {
        *held << line(s, "apartment", QString::fromLatin1(apartments.mid(s.number * 4, 4).toHex(' ')))
              << line(s, "phone", QString::fromLatin1(phones.mid(s.number * 6, 6).toHex(' ')));
        *expected << line(s, "apartment", hexOf(s.apartment, 4)) << line(s, "phone", hexOf(s.phone, 6));
    }
}

using edgekeys::EdgeKey;
using edgekeys::edgeKeys;

// The key slots of each edge code, one line each ("0x800000: 00 00 80,
// subscriber 1234"), as the emulator holds them and as they must be: the
// export writes the keys in ascending code order, so the slots of a code
// follow the keys of lower codes (counted with SQL), in any order of their
// subscribers.
void edgeKeyLines(const PanelEmulator& emu, testsupport::DbConnection& c, QStringList* held, QStringList* expected)
{
    const QByteArray keys = emu.keys();
    for (const EdgeKey& k : edgeKeys) {
        const QString name = QStringLiteral("0x%1").arg(k.code, 6, 16, QLatin1Char('0'));
        const int first = c.scalar(QStringLiteral("SELECT count(*) FROM card WHERE id < %1").arg(k.code)).toInt();
        const QStringList owners =
            c.rows(QStringLiteral("SELECT subscriber_id FROM card WHERE id = %1 ORDER BY subscriber_id").arg(k.code));
        QStringList found;
        for (int i = first; i < first + owners.size(); ++i) {
            const QByteArray slot = keys.mid(i * 5, 5);
            found << QStringLiteral("%1: %2, subscriber %3")
                         .arg(name, QString::fromLatin1(slot.left(3).toHex(' ')))
                         .arg(uchar(slot.at(3)) | uchar(slot.at(4)) << 8);
        }
        std::sort(found.begin(), found.end(), [](const QString& a, const QString& b) {
            return a.section(' ', -1).toInt() < b.section(' ', -1).toInt();
        });
        *held << found;
        for (const QString& owner : owners)
            *expected << QStringLiteral("%1: %2, subscriber %3").arg(name, hexOf(k.bytes, 3), owner);
    }
}

// What the database holds of each edge code after an import in format
// ("0x800000|1|128,00000"), and what the table has.
void edgeTextLines(testsupport::DbConnection& c, int format, QStringList* held, QStringList* expected)
{
    for (const EdgeKey& k : edgeKeys) {
        const QString name = QStringLiteral("0x%1").arg(k.code, 6, 16, QLatin1Char('0'));
        *held << c.rows(QStringLiteral("SELECT DISTINCT '%1|' || type || '|' || number FROM card WHERE id = %2")
                            .arg(name)
                            .arg(k.code));
        *expected << QStringLiteral("%1|%2|%3").arg(name).arg(format).arg(QLatin1String(k.texts[format]));
    }
}

// The settings record setOperatorSettings's row must give, written out by hand.
const uchar operatorSettingsRecord[36] = {
    0xCD, 0xAB,                         // talk_time 43981
    0xE7,                               // mode_set 3, dtmf_after_set, mode_answer 2, doorphone, reader contact
    0x7F,                               // proto_dev .. type_lock, unblock_lock_imp off
    0xDC,                               // timeout_dtmf 23, show_retry_input_dev
    0xBD,                               // timer_deactivate 13, timeout_tap 11
    0x63,                               // open_time_lock 99
    0x09, 0x0A, 0x05, 0x07, 0x01, 0x08, // code_open_lock "905718", a digit a byte
    0x02, 0x04, 0x06, 0x0A, 0x08, 0x0A, // code_unblock_lock "246080"
    0xCB,                               // time_action_dev 203
    0x01, 0x03, 0x0A, 0x05, 0x07, 0x09, // code_temp_action_dev "130579"
    0x08, 0x06, 0x04, 0x02, 0x0A, 0x02, // code_on_off_dev "864202"
    0x3F, 0xB4, 0x96,                   // pass_prog 9876543
    0x01,                               // mode_key_union
};

// A request and the reply of each command the runs time, written out by hand
// from the operator's database, the page layout and the settings record
// above: the first poll; the export's clearing, settings, last apartment page
// (subscribers 24990-24999, 40 bytes), first phone page (subscribers 0-9),
// and a key chunk of the highest codes (keys 24984-24995, none shared); the
// import's settings, first apartment page, last phone page and a key page
// (keys 18000-18011).
using handframes::HandFrame;
const HandFrame pollFrames[] = {
    {"poll", "00 43 00 00 00 68", "00 43 00 00 01 36 11 c3"},
};
const HandFrame exportFrames[] = {
    {"clear", "00 01 00 00 00 8f", "00 01 00 00 00 8f"},
    {"settings",
     "00 24 00 00 24 3c cd ab e7 7f dc bd 63 09 0a 05 07 01 08 02 04 06 0a 08 0a cb 01 03 0a 05 07 09 08 06 04 02 0a 02"
     " 3f b4 96 01 b4",
     "00 24 00 00 00 7e"},
    {"apartment page 1666",
     "00 26 00 00 2a 24 9e 61 31 18 07 00 12 37 06 00 64 24 00 00 21 65 01 00 a2 84 0a 00 33 68 00 00 11 a3 05 00 91"
     " 22 04 00 12 a3 00 00 99 99 99 99 d9",
     "00 26 00 00 00 79"},
    {"phone page 0",
     "00 27 00 00 3e 57 00 00 98 63 1a 44 56 31 98 76 24 31 91 77 98 33 12 97 52 67 98 39 89 13 22 08 98 58 55 9a 17"
     " 97 86 77 52 09 00 00 98 49 85 54 59 65 ff ff ff ff ff ff 98 14 52 6a 11 35 98 61 48 17 91 29 af",
     "00 27 00 00 00 f6"},
    {"key chunk 2082",
     "00 25 00 00 3e 50 98 61 4a cb ff c7 2c ba cb ff 7d 52 da d3 ff 5e 42 09 d4 ff 63 50 3b d9 ff fd 09 e0 db ff 40"
     " 24 d9 df ff 04 10 36 e0 ff 94 05 8b e0 ff 03 2d ec e4 ff 30 2a b6 e7 ff 89 02 e5 e9 ff 89 47 b8",
     "00 25 00 00 00 f1"},
};
const HandFrame importFrames[] = {
    {"settings", "00 64 00 00 00 9e",
     "00 64 00 00 24 dc cd ab e7 7f dc bd 63 09 0a 05 07 01 08 02 04 06 0a 08 0a cb 01 03 0a 05 07 09 08 06 04 02 0a 02"
     " 3f b4 96 01 b4"},
    {"apartment page 0", "00 62 00 00 03 75 00 00 0f 41",
     "00 62 00 00 3c 8a 01 00 00 00 a9 aa aa 1a 0a 00 00 00 32 57 08 00 66 46 00 00 41 85 03 00 22 a5 02 00 45 8a 00"
     " 00 31 23 07 00 12 42 06 00 14 25 00 00 21 7a 01 00 91 99 0a 00 82 69 00 00 a1 18 05 00 27"},
    {"phone page 2499", "00 63 00 00 03 fa 9e 61 0a 3c",
     "00 63 00 00 3c 05 98 52 97 14 69 73 98 aa 68 22 a2 58 98 a2 38 36 a8 75 a9 a4 97 06 00 00 98 51 2a 49 a4 21 98"
     " 14 55 67 59 88 98 47 a2 7a 82 26 98 16 92 51 61 35 98 47 87 64 35 22 98 a9 18 a1 68 a7 b9"},
    {"key page 1500", "00 61 00 00 03 fd 50 46 0c e9",
     "00 61 00 00 3c 02 9b 3f ac da 41 96 40 ac 66 52 ec 42 ac ad 12 ae 46 ac 1e 16 d3 48 ac c1 0b 16 49 ac af 45 eb"
     " 49 ac 17 21 a9 53 ac 63 2d 95 56 ac 8c 34 a1 56 ac 91 37 c5 56 ac f5 1d db 57 ac 98 0d 09"},
};

// The link's own waits for one transaction (a request of n bytes, a reply of
// r bytes): byte 0 with its wait and sleep (3 ms), the rest with a wait of
// 2 t(n - 1), t(k) = floor(0.2 k) + 1, and about 2 ms of loop passes. A paced
// reply that outlasts the wait after the request holds the read up instead.
double modelMs(int n, int r, double msPerReplyByte)
{
    const double wait = 2.0 * (std::floor(0.2 * (n - 1)) + 1);
    return 3 + std::max(wait, r * msPerReplyByte) + 2;
}

// The bounds of the steps, far from a loaded machine's times: filling the
// database, opening it (the tree's load about 1.5 s) and connecting (the
// first poll in 0.2 s) take about 3 s; an export about 210 s, instant or
// paced, an import 60 s instant and 120 s paced; a database write alone or a
// tree reload about a second. And a run that brings the emulator no request
// for StallSeconds is stuck: a request takes a few seconds at most, with
// every retry, and so does the database work before the first request and
// after the last one.
constexpr int OpenSeconds = 300;
constexpr int LoadSeconds = 60;
constexpr int FirstPollSeconds = 30;
constexpr int ExchangeSeconds = 2400;
constexpr int WriteSeconds = 300;
constexpr int StallSeconds = 60;

// The requests other than polls the emulator has taken: what moves a run on.
qint64 requestsTaken(const PanelEmulator& emu)
{
    const QList<PanelEmulator::Request> log = emu.requests();
    return std::count_if(log.begin(), log.end(), [](const PanelEmulator::Request& r) {
        return uchar(r.bytes.at(PanelFrame::command)) != CmdPollEvents;
    });
}

struct Run {
    bool ended = false; // within its bound
    double totalMs = 0;
    double firstRequestMs = 0; // from the start to the first request
    int requests = 0;
    double meanMs = 0;         // per transaction, first to last request
    double modelMs = 0;        // the model's sum over the run's transactions
    double writeMs = 0;        // import: from the last reply to the success box
    bool ok = false;
};

// The run's requests against the model.
double modelOf(const QList<PanelEmulator::Request>& log, double msPerReplyByte)
{
    double sum = 0;
    for (const PanelEmulator::Request& r : log)
        if (uchar(r.bytes.at(PanelFrame::command)) != CmdPollEvents)
            sum += modelMs(r.bytes.size(), r.reply.size(), msPerReplyByte);
    return sum;
}

// Notes when the success box of a run appears, on the emulator's clock.
class BoxClock : public QObject
{
public:
    explicit BoxClock(const PanelEmulator& emu) : emu(emu) { qApp->installEventFilter(this); }
    ~BoxClock() override { qApp->removeEventFilter(this); }
    qint64 at = -1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            if (auto* box = qobject_cast<QMessageBox*>(watched); box && box->icon() == QMessageBox::Information)
                at = emu.elapsed();
        return QObject::eventFilter(watched, event);
    }

private:
    const PanelEmulator& emu;
};

// keyFormat, when given, is chosen in the dialog's key-format box before the start.
template <typename T>
Run runDialog(WindowEnv& env, benchsupport::Checks& checks, const QString& step, int seconds, const char* action,
              const char* start, double msPerReplyByte, int keyFormat = -1)
{
    Run run;
    env.emu->clearRequests();
    BoxClock box(*env.emu);
    qint64 started = 0;
    bool accepted = false;
    env.dialogs.onNext<T>([&](T* dialog) {
        QObject::connect(dialog, &QDialog::accepted, [&] { accepted = true; });
        if (keyFormat >= 0)
            child<QComboBox>(dialog, "cbType")->setCurrentIndex(keyFormat);
        started = env.emu->elapsed();
        button(dialog, start)->click();
    });
    {
        benchsupport::Step bound(checks, step, seconds, [&env] { return requestsTaken(*env.emu); }, StallSeconds);
        QElapsedTimer timer;
        timer.start();
        env.action(action)->trigger();
        run.totalMs = timer.elapsed();
        run.ended = !bound.overran();
    }
    run.ok = accepted;

    QList<PanelEmulator::Request> log;
    for (const PanelEmulator::Request& r : env.emu->requests())
        if (uchar(r.bytes.at(PanelFrame::command)) != CmdPollEvents)
            log << r;
    run.requests = log.size();
    if (!log.isEmpty()) {
        run.firstRequestMs = log.first().ms - started;
        run.meanMs = log.size() > 1 ? double(log.last().ms - log.first().ms) / (log.size() - 1) : 0;
        run.modelMs = modelOf(log, msPerReplyByte);
        if (box.at >= 0)
            run.writeMs = box.at - log.last().ms;
    }
    return run;
}

// The offscreen platform's note on every dialog would bury the figures.
QtMessageHandler previousHandler = nullptr;

void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains(QLatin1String("propagateSizeHints")))
        return;
    if (previousHandler)
        previousHandler(type, context, message);
}

QString seconds(double ms) { return QString::number(ms / 1000.0, 'f', 1) + " s"; }
QString percent(double measured, double model)
{
    return QString::number(100.0 * (measured - model) / model, 'f', 1) + " %";
}

} // namespace

int main(int argc, char** argv)
{
    benchsupport::Arguments arguments(argc, argv,
        "usage: exchange_bench [instant] [paced] [write]\n"
        "Times the export into and the import from the panel emulator of an operator's full database:\n"
        "instant, paced at the line's speed, and the import's database write alone; all three by\n"
        "default, each word at most once (about ten minutes).\n");
    QStringList which = arguments.words({"instant", "paced", "write"});
    for (int i = 0; i < which.size(); ++i)
        if (which.indexOf(which.at(i)) < i)
            arguments.refuse(QStringLiteral("\"%1\" is given twice").arg(which.at(i)));
    if (which.isEmpty())
        which = QStringList{"instant", "paced", "write"};
    benchsupport::Checks checks;

    testsupport::initTestEnvironment();
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    previousHandler = qInstallMessageHandler(quietHandler);
    QTextStream out(stdout);

    const long startKb = statusKb("VmHWM:");
    WindowEnv env;
    QElapsedTimer opening;
    opening.start();
    const auto prepare = [](QSqlDatabase& db) {
        const QString error = testsupport::fillOperatorDatabase(db);
        return error.isEmpty() ? testsupport::setOperatorSettings(db) : error;
    };
    {
        // Filling, opening and connecting, with waits of their own (the window's load, the first poll).
        benchsupport::Step open(checks, "open the database and connect", OpenSeconds);
        if (!env.open(prepare, true, LoadSeconds * 1000, FirstPollSeconds * 1000)) {
            checks.verify(false, "open the database and connect", "could not open the database or connect");
            return checks.finish();
        }
        if (open.overran())
            return checks.finish();
    }
    const long idleKb = statusKb("VmHWM:");
    testsupport::DbConnection& c = *env.check;
    out << QString("database: %1 subscribers (the first free number %2), %3 with an apartment, %4 with a phone; "
                   "%5 keys, formats 0 to 3: %6; opened and connected in %7\n")
               .arg(c.scalar("SELECT count(*) FROM subscriber").toInt())
               .arg(c.scalar("SELECT min(id + 1) FROM subscriber s WHERE NOT EXISTS "
                             "(SELECT 1 FROM subscriber WHERE id = s.id + 1)").toInt())
               .arg(c.scalar("SELECT count(apartment) FROM subscriber").toInt())
               .arg(c.scalar("SELECT count(*) FROM subscriber WHERE phone <> ''").toInt())
               .arg(c.scalar("SELECT count(*) FROM card").toInt())
               .arg(c.rows("SELECT count(*) FROM card GROUP BY type ORDER BY type").join(", "),
                    seconds(opening.elapsed()));
    out << QString("memory: %1 MB at start, %2 MB idle with the database open (VmHWM)\n")
               .arg(startKb / 1024).arg(idleKb / 1024);
    out.flush();
    handframes::checkFrames(env.emu->requests(), pollFrames, "the link's start: ", checks);
    // Each import and write brings back the database as it was before the
    // first export, and the settings as they were; the checks keep those rows
    // in a file between the runs (the peak memory is the program's).
    const QStringList settings = c.rows(panelSettingsSelectSql());
    const QString beforePath = env.files.path("before.txt");
    {
        QFile file(beforePath);
        if (!file.open(QIODevice::WriteOnly) || file.write(databaseRows(c).join('\n').toUtf8()) < 0) {
            out << "could not write " << beforePath << "\n";
            return 1;
        }
    }
    const auto before = [&] {
        QFile file(beforePath);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split('\n') : QStringList();
    };
    // What an export must have left in the emulator's memory.
    const auto checkMemory = [&](const QString& what) {
        checks.sameLines(what + ": the emulator's memory against the database", panelRows(*env.emu), databaseRows(c));
        QStringList held, expected;
        slotLines(*env.emu, &held, &expected);
        checks.sameLines(what + ": slots in the emulator's memory against bytes written out by hand", held, expected);
        held.clear();
        expected.clear();
        edgeKeyLines(*env.emu, c, &held, &expected);
        checks.sameLines(what + ": key slots of the edge codes against bytes written out by hand", held, expected);
        checks.sameBytes(what + ": the settings record in the emulator against the system row, written out by hand",
                         env.emu->settings(),
                         QByteArray(reinterpret_cast<const char*>(operatorSettingsRecord),
                                    sizeof operatorSettingsRecord));
    };
    // What an import or a write in format must have left in the database.
    const auto checkDatabase = [&](const QString& what, int format) {
        checks.sameLines(what + ": the database against the emulator's memory", databaseRows(c), panelRows(*env.emu));
        checks.sameLines(what + ": the database against the database before the export", databaseRows(c), before());
        QStringList held, expected;
        edgeTextLines(c, format, &held, &expected);
        checks.sameLines(what + ": keys of the edge codes against texts written out by hand", held, expected);
    };

    for (const QString& mode : {QStringLiteral("instant"), QStringLiteral("paced")}) {
        if (!which.contains(mode))
            continue;
        const int pacing = mode == "paced" ? PanelEmulator::LineByteMicroseconds : 0;
        const double msPerByte = pacing / 1000.0;
        env.emu->setReplyPacing(pacing);

        const Run exported = runDialog<QExport>(env, checks, QString("export, %1").arg(mode), ExchangeSeconds,
                                                "actionExport", "pbExport", msPerByte);
        out << QString("export, %1: %2 (%3), %4 requests, first request after %5 ms; model %6, measured %7 "
                       "from it; per transaction %8 ms, model %9 ms (%10)\n")
                   .arg(mode, seconds(exported.totalMs), exported.ok ? "success" : "FAILED")
                   .arg(exported.requests).arg(exported.firstRequestMs, 0, 'f', 0)
                   .arg(seconds(exported.modelMs), percent(exported.totalMs, exported.modelMs))
                   .arg(exported.meanMs, 0, 'f', 2).arg(exported.modelMs / exported.requests, 0, 'f', 2)
                   .arg(percent(exported.meanMs, exported.modelMs / exported.requests));
        out.flush();
        if (!exported.ended)
            return checks.finish();
        checks.verify(exported.ok, QString("export, %1: success").arg(mode));
        checkMemory(QString("export, %1").arg(mode));
        handframes::checkFrames(env.emu->requests(), exportFrames, QString("export, %1: ").arg(mode), checks);

        // The keys come back in another format each time.
        const int format = mode == "paced" ? KeyFormatEmMarin : KeyFormatTouchMemory;
        const Run imported = runDialog<QImport>(env, checks, QString("import, %1").arg(mode), ExchangeSeconds,
                                                "actionImport", "pbImport", msPerByte, format);
        out << QString("import, %1, key format %11: %2 (%3), %4 requests; model %5, measured %6 from it; per "
                       "transaction %7 ms, model %8 ms (%9); database write (last reply to the success box) %10 ms\n")
                   .arg(mode, seconds(imported.totalMs), imported.ok ? "success" : "FAILED")
                   .arg(imported.requests)
                   .arg(seconds(imported.modelMs), percent(imported.totalMs, imported.modelMs))
                   .arg(imported.meanMs, 0, 'f', 2).arg(imported.modelMs / imported.requests, 0, 'f', 2)
                   .arg(percent(imported.meanMs, imported.modelMs / imported.requests))
                   .arg(imported.writeMs, 0, 'f', 0)
                   .arg(format);
        out.flush();
        if (!imported.ended)
            return checks.finish();
        checks.verify(imported.ok, QString("import, %1: success").arg(mode));
        handframes::checkFrames(env.emu->requests(), importFrames, QString("import, %1: ").arg(mode), checks);
        checkDatabase(QString("import, %1").arg(mode), format);
        checks.sameLines(QString("import, %1: the panel's settings in the database").arg(mode),
                         c.rows(panelSettingsSelectSql()), settings);
    }
    env.emu->setReplyPacing(0);

    if (which.contains("write")) {
        // What a full panel gives: read back from the emulator's memory with the import's own reader.
        if (env.emu->keys().left(5) == QByteArray(5, char(0xFF))) {
            const Run exported = runDialog<QExport>(env, checks, "export for the write phase", ExchangeSeconds,
                                                    "actionExport", "pbExport", 0);
            if (!exported.ended || !checks.verify(exported.ok, "export for the write phase: success"))
                return checks.finish();
            checkMemory("export for the write phase");
        }
        const PanelSubscribers read = panelContent(*env.emu);
        QByteArray block = env.emu->settings();
        block.append('\0');
        appendCrc8(reinterpret_cast<uchar*>(block.data()), uchar(PanelSettingsRecordSize));
        QImport parent(env.window.get(), &env.db(), env.window->linkThread());
        QProgressBar bar;
        QImport::WriteHooks hooks;
        hooks.clear = [&] { env.window->clearDB(); };
        hooks.processEvents = [] { QCoreApplication::processEvents(); };
        hooks.closeRequested = [] { return false; };
        int keys = 0;
        for (const PanelSubscriber& s : read)
            keys += s.keys.size();
        const int formats[] = {KeyFormatCode, KeyFormatTenDigits, KeyFormatCode};
        for (int round = 1; round <= 3; ++round) {
            const int format = formats[round - 1];
            const QString step = QString("database write alone, round %1").arg(round);
            QElapsedTimer timer;
            bool ok;
            qint64 writeMs, reloadMs;
            {
                benchsupport::Step bound(checks, step, WriteSeconds);
                timer.start();
                ok = QImport::writeDatabase(&parent, &env.db(), block, &read, format, &bar, hooks);
                writeMs = timer.elapsed();
                if (bound.overran())
                    return checks.finish();
            }
            {
                benchsupport::Step bound(checks, step + ": tree reload", WriteSeconds);
                timer.restart();
                env.action("actionRefreshDB")->trigger();
                reloadMs = timer.elapsed();
                if (bound.overran())
                    return checks.finish();
            }
            out << QString("database write alone, round %1, key format %7: %2 subscribers, %3 keys in %4 ms (%5); "
                           "tree reload %6 ms\n")
                       .arg(round).arg(read.size()).arg(keys).arg(writeMs).arg(ok ? "committed" : "FAILED")
                       .arg(reloadMs).arg(format);
            out.flush();
            checks.verify(ok, step + ": committed");
            checkDatabase(step, format);
        }
    }

    const long peakKb = statusKb("VmHWM:");
    out << QString("memory: peak %1 MB, %2 MB above the idle program with the database open\n")
               .arg(peakKb / 1024).arg((peakKb - idleKb) / 1024);
    out.flush();
    return checks.finish();
}
