// Export into and import from the panel at full scale: 25,000 subscribers,
// each with an apartment and a phone, and 25,000 keys, through the real main
// window, the real link on a pty and the panel emulator, instant and paced at
// the line's 0.191 ms per reply byte. Each run is set against the link's
// timing model; then the import's database write alone, the tree reload after
// it, and the peak memory. Takes about ten minutes with every run. After each
// export the emulator's memory must hold the database read with plain SQL,
// after each import and write the database what the panel held. Both sides
// of those comparisons go through the program's own page reader, so a few
// slots and the settings record are also checked against bytes written out
// by hand.
//
//   QT_QPA_PLATFORM=offscreen build/tools/bench/exchange_bench [instant] [paced] [write]

#include "exchangefixture.h"

#include "benchsupport.h"

#include "encodings.h"
#include "panelsettings.h"
#include "qexport.h"
#include "qimport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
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

// Slots of the emulator's memory as the export must leave them, written out by
// hand: subscriber n has apartment n and phone 8916 and n in eight digits,
// two digits a byte, the first in the low nibble, 0 as 0xA; key slot n holds
// the key n + 1 of subscriber n (code, then number, both little-endian).
struct Slots {
    int number;
    uchar apartment[4];
    uchar phone[6];
    uchar key[5];
};
const Slots handSlots[] = {
    {0, {0x0A, 0x00, 0x00, 0x00}, {0x98, 0x61, 0xAA, 0xAA, 0xAA, 0xAA}, {0x01, 0x00, 0x00, 0x00, 0x00}},
    {305, {0xA3, 0x05, 0x00, 0x00}, {0x98, 0x61, 0xAA, 0xAA, 0x3A, 0x5A}, {0x32, 0x01, 0x00, 0x31, 0x01}},
    {12345, {0x21, 0x43, 0x05, 0x00}, {0x98, 0x61, 0xAA, 0x1A, 0x32, 0x54}, {0x3A, 0x30, 0x00, 0x39, 0x30}},
    {24999, {0x42, 0x99, 0x09, 0x00}, {0x98, 0x61, 0xAA, 0x2A, 0x94, 0x99}, {0xA8, 0x61, 0x00, 0xA7, 0x61}},
};

// The slots above, one line each ("subscriber 305 phone: 98 61 aa aa 3a 5a"),
// as the emulator's memory holds them and as the table has them.
void slotLines(const PanelEmulator& emu, QStringList* held, QStringList* expected)
{
    const QByteArray apartments = emu.apartments(), phones = emu.phones(), keys = emu.keys();
    const auto line = [](int number, const char* kind, const QByteArray& bytes) {
        return QStringLiteral("subscriber %1 %2: %3")
            .arg(number)
            .arg(QLatin1String(kind), QString::fromLatin1(bytes.toHex(' ')));
    };
    const auto bytes = [](const uchar* b, int n) { return QByteArray(reinterpret_cast<const char*>(b), n); };
    for (const Slots& s : handSlots) {
        *held << line(s.number, "apartment", apartments.mid(s.number * 4, 4))
              << line(s.number, "phone", phones.mid(s.number * 6, 6))
              << line(s.number, "key", keys.mid(s.number * 5, 5));
        *expected << line(s.number, "apartment", bytes(s.apartment, 4)) << line(s.number, "phone", bytes(s.phone, 6))
                  << line(s.number, "key", bytes(s.key, 5));
    }
}

// The system row the benchmark's database gets, its fields set so that one
// moved into a neighbour's bits shows, and the record it must give, written
// out by hand.
const char* const knownSettingsSql =
    "UPDATE system SET talk_time = 300, mode_set = 1, dtmf_after_set = 0, hide_numbers = 1, mode_answer = 2, "
    "mode_doorphone = 0, mode_reader_contact = 1, proto_dev = 1, unblock_fire = 0, type_fire_contact = 1, "
    "reset_fire = 0, mode_dev = 1, type_control_dev = 0, type_lock = 1, unblock_lock_imp = 0, timeout_dtmf = 21, "
    "show_retry_input_dev = 1, timer_deactivate = 9, timeout_tap = 5, open_time_lock = 7, code_open_lock = '1078', "
    "code_unblock_lock = '908172', time_action_dev = 200, code_temp_action_dev = '55', code_on_off_dev = '', "
    "pass_prog = 708219, mode_key_union = 1 WHERE id = 1";
const uchar knownSettingsRecord[36] = {
    0x2C, 0x01,                         // talk_time 300
    0xA9,                               // mode_set 1, hide_numbers, mode_answer 2, mode_reader_contact
    0x55,                               // proto_dev, type_fire_contact, mode_dev, type_lock
    0xD4,                               // timeout_dtmf 21, show_retry_input_dev
    0x59,                               // timer_deactivate 9, timeout_tap 5
    0x07,                               // open_time_lock
    0x01, 0x0A, 0x07, 0x08, 0x00, 0x00, // code_open_lock "1078", a digit a byte
    0x09, 0x0A, 0x08, 0x01, 0x07, 0x02, // code_unblock_lock "908172"
    0xC8,                               // time_action_dev 200
    0x05, 0x05, 0x00, 0x00, 0x00, 0x00, // code_temp_action_dev "55"
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // code_on_off_dev empty
    0x7B, 0xCE, 0x0A,                   // pass_prog 708219
    0x01,                               // mode_key_union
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

struct Run {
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

template <typename T>
Run runDialog(WindowEnv& env, const char* action, const char* start, double msPerReplyByte)
{
    Run run;
    env.emu->clearRequests();
    BoxClock box(*env.emu);
    qint64 started = 0;
    bool accepted = false;
    env.dialogs.onNext<T>([&](T* dialog) {
        QObject::connect(dialog, &QDialog::accepted, [&] { accepted = true; });
        started = env.emu->elapsed();
        button(dialog, start)->click();
    });
    QElapsedTimer timer;
    timer.start();
    env.action(action)->trigger();
    run.totalMs = timer.elapsed();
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
        "Times the export into and the import from the panel emulator of a full database: instant,\n"
        "paced at the line's speed, and the import's database write alone; all three by default\n"
        "(about ten minutes).\n");
    QStringList which = arguments.words({"instant", "paced", "write"});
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
        const QString error = testsupport::fillDatabase(db, 25000);
        return error.isEmpty() ? testsupport::execAll(db, {QString::fromLatin1(knownSettingsSql)}) : error;
    };
    if (!env.open(prepare)) {
        out << "could not open the database or connect\n";
        return 1;
    }
    const long idleKb = statusKb("VmHWM:");
    out << QString("database: 25,000 subscribers with apartment and phone, 25,000 keys; opened and connected in %1\n")
               .arg(seconds(opening.elapsed()));
    out << QString("memory: %1 MB at start, %2 MB idle with the database open (VmHWM)\n")
               .arg(startKb / 1024).arg(idleKb / 1024);
    out.flush();
    // Each import brings back what the export before it put in the panel, and
    // the settings as they were; the checks keep nothing else between the runs
    // (the peak memory is the program's).
    const QStringList settings = env.check->rows(panelSettingsSelectSql());
    checks.equal("subscribers for the panel in the database", databaseRows(*env.check).size(), 25000);
    // What an export must have left in the emulator's memory.
    const auto checkMemory = [&](const QString& what) {
        checks.sameLines(what + ": the emulator's memory against the database", panelRows(*env.emu),
                         databaseRows(*env.check));
        QStringList held, expected;
        slotLines(*env.emu, &held, &expected);
        checks.sameLines(what + ": slots in the emulator's memory against bytes written out by hand", held, expected);
        checks.sameBytes(what + ": the settings record in the emulator against the system row, written out by hand",
                         env.emu->settings(),
                         QByteArray(reinterpret_cast<const char*>(knownSettingsRecord), sizeof knownSettingsRecord));
    };

    for (const QString& mode : {QStringLiteral("instant"), QStringLiteral("paced")}) {
        if (!which.contains(mode))
            continue;
        const int pacing = mode == "paced" ? PanelEmulator::LineByteMicroseconds : 0;
        const double msPerByte = pacing / 1000.0;
        env.emu->setReplyPacing(pacing);

        const Run exported = runDialog<QExport>(env, "actionExport", "pbExport", msPerByte);
        out << QString("export, %1: %2 (%3), %4 requests, first request after %5 ms; model %6, measured %7 "
                       "from it; per transaction %8 ms, model %9 ms (%10)\n")
                   .arg(mode, seconds(exported.totalMs), exported.ok ? "success" : "FAILED")
                   .arg(exported.requests).arg(exported.firstRequestMs, 0, 'f', 0)
                   .arg(seconds(exported.modelMs), percent(exported.totalMs, exported.modelMs))
                   .arg(exported.meanMs, 0, 'f', 2).arg(exported.modelMs / exported.requests, 0, 'f', 2)
                   .arg(percent(exported.meanMs, exported.modelMs / exported.requests));
        out.flush();
        checks.verify(exported.ok, QString("export, %1: success").arg(mode));
        checkMemory(QString("export, %1").arg(mode));

        const Run imported = runDialog<QImport>(env, "actionImport", "pbImport", msPerByte);
        out << QString("import, %1: %2 (%3), %4 requests; model %5, measured %6 from it; per transaction %7 ms, "
                       "model %8 ms (%9); database write (last reply to the success box) %10 ms\n")
                   .arg(mode, seconds(imported.totalMs), imported.ok ? "success" : "FAILED")
                   .arg(imported.requests)
                   .arg(seconds(imported.modelMs), percent(imported.totalMs, imported.modelMs))
                   .arg(imported.meanMs, 0, 'f', 2).arg(imported.modelMs / imported.requests, 0, 'f', 2)
                   .arg(percent(imported.meanMs, imported.modelMs / imported.requests))
                   .arg(imported.writeMs, 0, 'f', 0);
        out.flush();
        checks.verify(imported.ok, QString("import, %1: success").arg(mode));
        checks.sameLines(QString("import, %1: the database against the emulator's memory").arg(mode),
                         databaseRows(*env.check), panelRows(*env.emu));
        checks.sameLines(QString("import, %1: the panel's settings in the database").arg(mode),
                         env.check->rows(panelSettingsSelectSql()), settings);
    }
    env.emu->setReplyPacing(0);

    if (which.contains("write")) {
        // What a full panel gives: read back from the emulator's memory with the import's own reader.
        if (env.emu->keys().left(5) == QByteArray(5, char(0xFF))) {
            const Run exported = runDialog<QExport>(env, "actionExport", "pbExport", 0);
            if (!checks.verify(exported.ok, "export for the write phase: success"))
                return checks.finish();
            checkMemory("export for the write phase");
        }
        const PanelSubscribers read = panelContent(*env.emu);
        const QStringList held = panelRows(*env.emu);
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
        for (int round = 1; round <= 3; ++round) {
            QElapsedTimer timer;
            timer.start();
            const bool ok = QImport::writeDatabase(&parent, &env.db(), block, &read, KeyFormatCode, &bar, hooks);
            const qint64 writeMs = timer.elapsed();
            timer.restart();
            env.action("actionRefreshDB")->trigger();
            out << QString("database write alone, round %1: %2 subscribers, %3 keys in %4 ms (%5); tree reload %6 ms\n")
                       .arg(round).arg(read.size()).arg(keys).arg(writeMs).arg(ok ? "committed" : "FAILED")
                       .arg(timer.elapsed());
            out.flush();
            checks.verify(ok, QString("database write alone, round %1: committed").arg(round));
            checks.sameLines(QString("database write alone, round %1: the database against the emulator's memory")
                                 .arg(round),
                             databaseRows(*env.check), held);
        }
    }

    const long peakKb = statusKb("VmHWM:");
    out << QString("memory: peak %1 MB, %2 MB above the idle program with the database open\n")
               .arg(peakKb / 1024).arg((peakKb - idleKb) / 1024);
    out.flush();
    return checks.finish();
}
