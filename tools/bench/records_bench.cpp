// The record dialogs against a loaded tree of an operator's database
// (subscriber numbers with gaps, keys in all four formats, Cyrillic fields):
// opening and showing the key dialog (its subscriber list holds every
// subscriber), and saving a subscriber and a key with the tree update in
// place, typed as an operator types them: new subscribers on the free numbers
// the dialog proposes, keys near the top of the 24 bits in every format,
// Cyrillic fields at their longest. The database and the tree are checked
// afterwards against codes, numbers and texts written out by hand. Every
// message box is recorded and answered, so that a save that fails ends the run
// with its verdict.
//   records_bench [subscribers] [rounds]
#include "benchsupport.h"
#include "dbfixture.h"
#include "emulatedreaderlayer.h"
#include "mytreewidgetitem.h"
#include "qcard.h"
#include "qgetcard.h"
#include "qpoolusb.h"
#include "qsubscriber.h"
#include "qzorvikwindow.h"
#include "testsupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <ctime>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// The bound of a step (a save takes less than a second, a dialog's start as
// much, the tree's load about a second, the reader wait 2 s and its stop):
// far from a loaded machine's times.
constexpr int StepSeconds = 60;

// A desk-reader read that gets no key: GUI-thread CPU while it waits, and the
// time from "Стоп" until the read task has ended.
void readerWait(benchsupport::Checks& checks)
{
    auto layer = std::make_shared<EmulatedReaderLayer>();
    layer->setDevices({{"EA68", "41234", true}});
    setReaderLayerFactory([layer] { return layer; });
    createUsbPool(nullptr);
    QGetCard dialog(nullptr, nullptr, 0);
    dialog.findChild<QAbstractButton*>("rbReader")->click();
    QAbstractButton* start = dialog.findChild<QAbstractButton*>("pbStart");
    double cpuStart = 0, cpu = 0;
    QElapsedTimer wall, stop;
    QTimer::singleShot(0, [&] { cpuStart = threadCpuMs(); wall.start(); });
    QTimer::singleShot(2000, [&] {
        cpu = threadCpuMs() - cpuStart;
        std::printf("reader wait: GUI thread CPU %.1f ms in %.0f ms (%.1f %%)\n", cpu, double(wall.elapsed()),
                    100.0 * cpu / double(wall.elapsed()));
        stop.start();
        start->click();
    });
    // Returns when the read has ended.
    if (!benchsupport::bounded(checks, "reader wait", StepSeconds, [&] { start->click(); }))
        return;
    std::printf("reader wait: Stop to end of the read task %.1f ms\n", stop.nsecsElapsed() / 1e6);
    const int requests = layer->requests().size();
    checks.verify(requests > 0, "reader wait: the reader was asked for a key while the read ran");
    QElapsedTimer after;
    after.start();
    while (after.elapsed() < 100)
        QCoreApplication::processEvents();
    checks.equal("reader wait: requests after the read task ended", layer->requests().size() - requests, 0);
    checks.sameText("reader wait: key shown", dialog.findChild<QLineEdit*>("lineEdit")->text(), QString());
}

struct Figures {
    std::vector<double> ms;
    int unsaved = 0; // dialogs a save left open
    void add(const QElapsedTimer& t) { ms.push_back(t.nsecsElapsed() / 1e6); }
    void add(const QElapsedTimer& t, const QDialog* dialog)
    {
        add(t);
        unsaved += dialog->result() != QDialog::Accepted;
    }
    void print(const char* name)
    {
        std::sort(ms.begin(), ms.end());
        std::printf("%-44s median %7.1f ms   max %7.1f ms   (%zu runs)\n", name, ms[ms.size() / 2], ms.back(), ms.size());
    }
};

// Round i's new key as the operator types it (formats in turn, codes down
// from the top of each format's range), with its code and its stored text
// written out by hand from the key formats. Codes the subscriber holds already
// are passed over.
struct NewKey {
    int format;
    QString typed;
    uint code;
};

std::vector<NewKey> newKeys(int rounds, const QSet<uint>& held)
{
    std::vector<NewKey> keys;
    for (uint step = 0; int(keys.size()) < rounds; ++step) {
        const int format = int(step % 4);
        const uint code = (format == 2 ? 9999999u : 0xFFFFFEu) - 0x0101u * step;
        if (held.contains(code))
            continue;
        QString typed;
        switch (format) {
        case 0: // a check byte, type 01, the serial number's upper digits, then the code
            typed = QString("5B01A0B0C0%1").arg(code, 6, 16, QChar('0')).toUpper();
            break;
        case 1:
            typed = QString("%1,%2").arg(code >> 16, 3, 10, QChar('0')).arg(code & 0xFFFF, 5, 10, QChar('0'));
            break;
        case 2:
            typed = QString::number(code);
            break;
        default:
            typed = QString("%1").arg(code, 10, 10, QChar('0'));
        }
        keys.push_back({format, typed, code});
    }
    return keys;
}

// A Cyrillic text one character longer than the 255 a field takes.
QString overlong(int i)
{
    QString text = QStringLiteral("Правка №%1: ЖИЛЕЦ сменился, новый ключ выдан ЁЛКИНОЙ е.ю. (kv. 12), ").arg(i);
    while (text.size() <= 255)
        text += QStringLiteral("прим. %1, ").arg(text.size());
    return text.left(256);
}

// A subscriber's key rows as the tree shows them: the number of the row they
// sit under, the key, the apartment and the phone; sorted.
QStringList keyRows(const QTreeWidgetItem* owner)
{
    QStringList rows;
    for (int i = 0; i < owner->childCount(); ++i) {
        const QTreeWidgetItem* key = owner->child(i);
        rows << QStringList{owner->text(ColumnSubscriber), key->text(ColumnKey), key->text(ColumnApartment),
                            key->text(ColumnPhone)}
                    .join('|');
    }
    rows.sort();
    return rows;
}

} // namespace

int main(int argc, char** argv)
{
    benchsupport::Arguments arguments(argc, argv,
        "usage: records_bench [subscribers] [rounds]\n"
        "Times the record dialogs on a tree of subscribers (default 25000, about one key each; at most 25000),\n"
        "each save rounds times (default 10, at most subscribers - 1), and a desk-reader read that gets no key.\n");
    const int subscribers = arguments.number("subscribers", 25000, 2, 25000);
    const bool roundsGiven = argc > 2;
    const int rounds = arguments.number("rounds", std::min(10, subscribers - 1), 1, subscribers - 1);
    arguments.done();
    // A small tree takes fewer rounds than the default: say so.
    std::printf("%d subscribers, %d rounds%s\n", subscribers, rounds,
                !roundsGiven && rounds < 10 ? " (at most subscribers - 1)" : "");
    benchsupport::Checks checks;

    // Leave the user's settings and the shared runtime folder alone.
    testsupport::initTestEnvironment();
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules("*.debug=false\n*.warning=false");
    testsupport::BoxCatcher boxes;

    // The new subscribers bring the database to the full count; the numbers
    // they must get are the lowest free ones, read before the run.
    testsupport::DbFixture fixture;
    const QString path = fixture.newDatabase("bench.zorvik");
    QStringList freeNumbers;
    {
        testsupport::DbConnection c(path);
        testsupport::OperatorData data;
        data.subscribers = data.keys = subscribers - rounds;
        const QString error = c.isOpen() ? testsupport::fillOperatorDatabase(c.db(), data) : "cannot open " + path;
        if (!error.isEmpty()) {
            std::fprintf(stderr, "fill: %s\n", qPrintable(error));
            return 1;
        }
        freeNumbers = c.rows(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 24999) "
                                            "SELECT i FROM n WHERE i NOT IN (SELECT id FROM subscriber) ORDER BY i LIMIT %1")
                                 .arg(rounds));
    }

    QZorvikWindow window;
    window.show();
    QElapsedTimer t;
    bool opened = false;
    if (!benchsupport::bounded(checks, "the tree's load", StepSeconds, [&] {
            t.start();
            opened = window.openDB(path);
        }))
        return checks.finish();
    if (!opened) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        return 1;
    }
    std::printf("tree of %d subscribers loaded in %.0f ms; free numbers from %s\n", subscribers - rounds,
                t.nsecsElapsed() / 1e6, qPrintable(freeNumbers.value(0)));
    auto* tree = window.findChild<QTreeWidget*>("treeView");
    QSqlDatabase db = QSqlDatabase::database(); // the window's connection
    // The subscriber whose keys are added and edited: the first with a key from the middle on.
    QTreeWidgetItem* owner = nullptr;
    for (int i = tree->topLevelItemCount() / 2; i < tree->topLevelItemCount() && !owner; ++i)
        if (tree->topLevelItem(i)->childCount())
            owner = tree->topLevelItem(i);
    if (!owner) {
        std::fprintf(stderr, "no subscriber with a key in the second half of the tree\n");
        return 1;
    }
    const int ownerId = owner->data(ColumnSubscriber, Qt::UserRole).toInt();
    // What the owner's rows held before, as the file has them.
    QStringList keysBefore;
    QSet<uint> held;
    {
        testsupport::DbConnection file(path);
        keysBefore = file.rows(QStringLiteral("SELECT number FROM card WHERE subscriber_id = %1").arg(ownerId));
        for (const QString& code : file.rows(QStringLiteral("SELECT id FROM card WHERE subscriber_id = %1").arg(ownerId)))
            held.insert(code.toUInt());
    }
    const std::vector<NewKey> keys = newKeys(rounds, held);
    // What the operator types for the new subscribers and the edits, written out by hand.
    const auto apartmentOf = [](int i) { return QString("7%1").arg(i, 7, 10, QChar('0')); }; // 8 digits, unused
    const auto phoneOf = [](int i) { return QString("8900%1").arg(i, 8, 10, QChar('0')); };
    const auto nameOf = [](int i) { return QString("Новосёлов-%1 Ёжиков ПЁТР ivanovich").arg(i); };

    Figures open, addSubscriber, editSubscriber, addKey, editKey;
    for (int i = 0; i < rounds; ++i) {
        auto* s = new QSubscriber(&window, &db, tree, nullptr);
        s->show();
        checks.sameText(QString("new subscriber %1: the number proposed").arg(i + 1),
                        s->findChild<QLineEdit*>("vId")->text(), freeNumbers.value(i));
        QTest::keyClicks(s->findChild<QLineEdit*>("vApartment"), apartmentOf(i));
        QTest::keyClicks(s->findChild<QLineEdit*>("vPhone"), phoneOf(i));
        s->findChild<QLineEdit*>("vField1")->setText(nameOf(i));
        if (!benchsupport::bounded(checks, QString("new subscriber %1: save").arg(i + 1), StepSeconds, [&] {
                t.restart();
                s->findChild<QAbstractButton*>("pbOk")->click();
                addSubscriber.add(t, s);
            }))
            return checks.finish();
        delete s;
    }
    std::printf("subscribers in the tree: %d\n", tree->topLevelItemCount());
    for (int i = 0; i < rounds; ++i) {
        const NewKey& key = keys[size_t(i)];
        QCard* d = nullptr;
        if (!benchsupport::bounded(checks, QString("new key %1: the dialog").arg(i + 1), StepSeconds, [&] {
                t.restart();
                d = new QCard(&window, &db, key.format, tree, owner, nullptr);
                d->show();
                QApplication::processEvents();
                open.add(t);
            }))
            return checks.finish();
        auto* number = d->findChild<QLineEdit*>("vCard");
        number->selectAll();
        QTest::keyClicks(number, key.typed);
        d->findChild<QLineEdit*>("vField1")->setText(QStringLiteral("ключ №%1 (Иванов)").arg(i));
        if (!benchsupport::bounded(checks, QString("new key %1: save").arg(i + 1), StepSeconds, [&] {
                t.restart();
                d->findChild<QAbstractButton*>("pbOk")->click();
                addKey.add(t, d);
            }))
            return checks.finish();
        delete d;

        auto* e = new QCard(&window, &db, key.format, tree, owner, owner->child(0));
        e->show();
        e->findChild<QLineEdit*>("vField10")->setText(overlong(i));
        if (!benchsupport::bounded(checks, QString("key edit %1: save").arg(i + 1), StepSeconds, [&] {
                t.restart();
                e->findChild<QAbstractButton*>("pbOk")->click();
                editKey.add(t, e);
            }))
            return checks.finish();
        delete e;

        auto* s = new QSubscriber(&window, &db, tree, owner);
        s->show();
        auto* phone = s->findChild<QLineEdit*>("vPhone");
        phone->selectAll();
        QTest::keyClicks(phone, phoneOf(500000 + i));
        if (!benchsupport::bounded(checks, QString("subscriber edit %1: save").arg(i + 1), StepSeconds, [&] {
                t.restart();
                s->findChild<QAbstractButton*>("pbOk")->click();
                editSubscriber.add(t, s);
            }))
            return checks.finish();
        delete s;
    }
    open.print("key dialog constructed and shown");
    addSubscriber.print("new subscriber saved (insert, row added)");
    editSubscriber.print("subscriber edited (update, key rows)");
    addKey.print("new key saved (insert, row added)");
    editKey.print("key edited (update)");

    // Each save closed its dialog, and none showed a box.
    checks.equal("new subscribers not saved", addSubscriber.unsaved, 0);
    checks.equal("subscriber edits not saved", editSubscriber.unsaved, 0);
    checks.equal("new keys not saved", addKey.unsaved, 0);
    checks.equal("key edits not saved", editKey.unsaved, 0);
    checks.verify(boxes.count() == 0, "message boxes shown",
                  boxes.count() ? QStringLiteral("%1, the first: %2").arg(boxes.count()).arg(boxes.boxes().first().text)
                                : QString());

    // What the saves left, read with plain SQL, against what was typed.
    testsupport::DbConnection file(path);
    checks.sameText("subscribers in the database", file.scalar("SELECT COUNT(*) FROM subscriber").toString(),
                    QString::number(subscribers));
    checks.equal("subscribers in the tree", tree->topLevelItemCount(), subscribers);
    {
        QStringList typed;
        for (int i = 0; i < rounds; ++i)
            typed << QStringList{freeNumbers.value(i), apartmentOf(i), phoneOf(i), nameOf(i)}.join('|');
        checks.sameLines("new subscribers in the file, as typed", file.rows(QStringLiteral(
            "SELECT id || '|' || IFNULL(apartment, 'NULL') || '|' || phone || '|' || field1 FROM subscriber "
            "WHERE id IN (%1) ORDER BY id").arg(freeNumbers.join(','))), typed);
    }
    const QString phone = phoneOf(500000 + rounds - 1);
    {
        // The new keys: the code, the format and the text as typed, each under the owner.
        QStringList typed;
        for (int i = 0; i < rounds; ++i)
            typed << QStringLiteral("%1|%2|%3|%4|ключ №%5 (Иванов)")
                         .arg(keys[size_t(i)].code).arg(keys[size_t(i)].format).arg(keys[size_t(i)].typed)
                         .arg(ownerId).arg(i);
        typed.sort();
        QStringList stored = file.rows(QStringLiteral(
            "SELECT id || '|' || type || '|' || number || '|' || subscriber_id || '|' || field1 FROM card "
            "WHERE field1 LIKE 'ключ №%'"));
        stored.sort();
        checks.sameLines("new keys in the file: code, format, text, owner", stored, typed);
    }
    checks.equal("key rows of the subscriber in the tree", owner->childCount(),
                 file.scalar(QStringLiteral("SELECT COUNT(*) FROM card WHERE subscriber_id = %1").arg(ownerId)).toInt());
    {
        QSqlQuery q(file.db());
        q.prepare("SELECT group_concat(subscriber_id) FROM card WHERE field10 = ?");
        q.addBindValue(overlong(rounds - 1).left(255));
        checks.sameText("owner of the last edited key, its field cut to 255 characters",
                        q.exec() && q.next() ? q.value(0).toString() : q.lastError().text(), QString::number(ownerId));
    }
    checks.sameText("edited phone in the database",
                    file.scalar(QStringLiteral("SELECT phone FROM subscriber WHERE id = %1").arg(ownerId)).toString(),
                    phone);
    checks.sameText("edited phone in the tree", owner->text(ColumnPhone), phone);
    // The subscriber's key rows after its last edit: as saved (the keys it
    // had, then the new ones, each with its apartment and the new phone), and
    // as the file holds them.
    {
        const QString number = QString::number(ownerId);
        const QString apartment = owner->text(ColumnApartment);
        QStringList saved;
        for (const QString& text : keysBefore)
            saved << QStringList{number, text, apartment, phone}.join('|');
        for (const NewKey& key : keys)
            saved << QStringList{number, key.typed, apartment, phone}.join('|');
        saved.sort();
        checks.sameLines("key rows of the edited subscriber in the tree, as saved", keyRows(owner), saved);
        QStringList stored = file.rows(
            QStringLiteral("SELECT c.subscriber_id, c.number, IFNULL(s.apartment, ''), s.phone "
                           "FROM card c JOIN subscriber s ON s.id = c.subscriber_id WHERE c.subscriber_id = %1")
                .arg(ownerId));
        stored.sort();
        checks.sameLines("key rows of the edited subscriber in the tree, as in the file", keyRows(owner), stored);
    }
    readerWait(checks);
    return checks.finish();
}
