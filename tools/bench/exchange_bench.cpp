// Export into and import from the panel at full scale: 25,000 subscribers,
// each with an apartment and a phone, and 25,000 keys, through the real main
// window, the real link on a pty and the panel emulator, instant and paced at
// the line's 0.191 ms per reply byte. Each run is set against the link's
// timing model; then the import's database write alone, the tree reload after
// it, and the peak memory. Takes about ten minutes with every run. After each
// export the emulator's memory must hold the database read with plain SQL,
// after each import and write the database what the panel held.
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
    if (!env.open([](QSqlDatabase& db) { return testsupport::fillDatabase(db, 25000); })) {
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
        checks.sameLines(QString("export, %1: the emulator's memory against the database").arg(mode),
                         panelRows(*env.emu), databaseRows(*env.check));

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
