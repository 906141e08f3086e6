/*
 * Writes decoded text lines into the subscriber and card tables within one transaction. importText
 * begins the transaction and can first empty the subscriber table. For each non-blank line it
 * reads a record with readImportLine and picks its subscriber number by the layout's mode: from
 * the line, the next free number from FreeNumbers, or the single target. It inserts each
 * subscriber number at most once and then the line's key, and reports progress after every line.
 * Constraint failures drop a row; any other error, the exhausted limit or a cancel rolls
 * everything back.
 */
#include "textimporttask.h"

#include "dbtools.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVector>

namespace {

// Messages are translated in the import dialog's context "QImportToDB".
QString tr(const char* text)
{
    return QCoreApplication::translate("QImportToDB", text);
}

// Values are bound by name for each line; the subscriber and its key get the same ten extra
// fields.
const char* const SubscriberInsert =
    "INSERT INTO subscriber  (id, apartment, phone, field1, field2, field3, field4, field5, field6, field7, "
    "field8, field9, field10) VALUES (:id, :apartment, :phone, :field1, :field2, :field3, :field4, :field5, "
    ":field6, :field7, :field8, :field9, :field10) ";
const char* const KeyInsert =
    "INSERT INTO card  (id, subscriber_id, type, number, field1, field2, field3, field4, field5, field6, field7, "
    "field8, field9, field10) VALUES (:id, :subscriber_id, :type, :number, :field1, :field2, :field3, :field4, "
    ":field5, :field6, :field7, :field8, :field9, :field10) ";

// The placeholder names are built once, not for every bind.
const QString FieldNames[10] = {
    QStringLiteral(":field1"), QStringLiteral(":field2"), QStringLiteral(":field3"), QStringLiteral(":field4"),
    QStringLiteral(":field5"), QStringLiteral(":field6"), QStringLiteral(":field7"), QStringLiteral(":field8"),
    QStringLiteral(":field9"), QStringLiteral(":field10"),
};

// The free subscriber numbers of mode ImportNewSubscriber, from one reading of
// the taken ones: the lowest free number each time, as findFreeSubscriberId
// would give on the table as it stands, without a scan per line.
class FreeNumbers
{
public:
    // Ids outside 0 .. SubscriberSlots - 1 are ignored. importText loads after any clearing, so a
    // cleared table starts again from 0.
    bool load(QSqlDatabase& db, QString* error)
    {
        taken.fill(false, SubscriberSlots);
        QSqlQuery ids(db);
        ids.setForwardOnly(true);
        if (!ids.exec(QStringLiteral("SELECT id FROM subscriber"))) {
            *error = ids.lastError().text();
            return false;
        }
        while (ids.next()) {
            const qlonglong id = ids.value(0).toLongLong();
            if (id >= 0 && id < SubscriberSlots)
                taken[int(id)] = true;
        }
        return true;
    }
    // -1 when every number is taken.
    int next()
    {
        // lowest only moves up: numbers below it are already taken. With 0, 1 and 3 taken, next
        // gives 2; after take(2) it skips 2 and 3 and gives 4. next marks nothing, so a number
        // whose insert fails is offered to the following line.
        while (lowest < SubscriberSlots && taken.at(lowest))
            ++lowest;
        return lowest < SubscriberSlots ? lowest : -1;
    }
    void take(qint64 id)
    {
        // taken is empty unless load ran, so in the other modes this does nothing.
        if (id >= 0 && id < taken.size()) // empty unless loaded
            taken[int(id)] = true;
    }

private:
    QVector<bool> taken;
    int lowest = 0;
};

} // namespace

QRuntimeError importText(QSqlDatabase& db, const TextImportOptions& options, const TaskProgress& progress)
{
    // canceled() also copes with an empty isCanceled.
    const auto isCanceled = [&progress] { return progress.canceled(); };
    const ImportLayout& layout = options.layout;

    const QSqlError begun = db.exec(QStringLiteral("BEGIN TRANSACTION;")).lastError();
    if (begun.isValid())
        return {-1, tr("Ошибка при запуске SQL транзакции.\r\nSqlError: %1.").arg(begun.text())};
    // rollBack returns its argument, so a failure path rolls back and returns in one expression.
    const auto rollBack = [&db](const QRuntimeError& result) {
        db.exec(QStringLiteral("ROLLBACK TRANSACTION"));
        return result;
    };

    if (options.clearFirst) {
        // The keys go with their subscribers through the cascade.
        const QSqlError cleared = db.exec(QStringLiteral("DELETE FROM subscriber")).lastError();
        if (cleared.isValid())
            return rollBack({-1, tr("Ошибка при очистке БД.\r\nSqlError: %1.").arg(cleared.text())});
    }

    FreeNumbers freeNumbers;
    if (layout.mode == ImportNewSubscriber) {
        QString error;
        if (!freeNumbers.load(db, &error))
            return rollBack({-1, tr("SqlError: %1.").arg(error)});
    }
    // An out-of-range target gives every line in ImportToSubscriber mode the number -1, so nothing
    // is inserted for them.
    const bool targetValid = options.target >= 0 && options.target < SubscriberSlots;

    // With 101 lines and a title row the maximum is 100, and setValue(i - first + 1) reaches 100
    // at the last line. qMax keeps an empty list with skipFirst from giving -1.
    const int first = layout.skipFirst ? 1 : 0;
    if (progress.setMaximum)
        progress.setMaximum(qMax(0, options.lines.size() - first));

    // Prepared once; every value is bound anew for each line.
    QSqlQuery subscriberQuery(db);
    QSqlQuery keyQuery(db);
    subscriberQuery.prepare(QString::fromLatin1(SubscriberInsert));
    keyQuery.prepare(QString::fromLatin1(KeyInsert));
    // A null string variant binds SQL NULL; an empty apartment is stored as NULL, while an empty
    // phone is stored as an empty string.
    const QVariant nullText(QVariant::String);
    // Ends the run part way: nothing of it may stay, the clearing included.
    // The rollback fails harmlessly when SQLite has already rolled the
    // transaction back itself (a full disk, an I/O error).
    const auto fail = [&](const QString& message) {
        subscriberQuery.finish();
        keyQuery.finish();
        return rollBack({-1, message});
    };

    // addedIds holds the numbers inserted, or found already present, in this run; later lines with
    // the same number add only their key.
    QSet<qint64> addedIds;
    int subscribersAdded = 0;
    int keysAdded = 0;
    bool canceled = false;

    for (int i = first; i < options.lines.size() && !canceled; ++i) {
        if (isCanceled()) {
            canceled = true;
            break;
        }
        const QString& line = options.lines.at(i);
        if (!isBlankLine(line)) {
            // Only as many fields as the layout reads are cut out of the line.
            ImportRecord record = readImportLine(splitFields(line, layout.separator, layout.columns.size()), layout);
            if (isCanceled()) {
                canceled = true;
            } else {
                if (layout.mode == ImportNewSubscriber) {
                    record.subscriberId = freeNumbers.next();
                    // With every number taken the whole import fails and rolls back rather than
                    // skipping the line.
                    if (record.subscriberId < 0)
                        return fail(tr("Лимит абонентов исчерпан (25000)."));
                } else if (layout.mode == ImportToSubscriber) {
                    record.subscriberId = targetValid ? options.target : -1;
                }
            }
            // A line without a valid subscriber number is skipped entirely, its key included.
            if (!canceled && record.subscriberId >= 0) {
                if (!addedIds.contains(record.subscriberId)) {
                    subscriberQuery.bindValue(QStringLiteral(":id"), qlonglong(record.subscriberId));
                    subscriberQuery.bindValue(QStringLiteral(":apartment"),
                                              record.apartment.isEmpty() ? nullText : QVariant(record.apartment));
                    subscriberQuery.bindValue(QStringLiteral(":phone"),
                                              record.phone.isEmpty() ? QStringLiteral("") : record.phone);
                    for (int f = 0; f < 10; ++f)
                        subscriberQuery.bindValue(FieldNames[f], record.fields[size_t(f)]);
                    // A clash on the apartment stores the subscriber without it, once.
                    for (int attempt = 0; attempt < 2; ++attempt) {
                        if (subscriberQuery.exec()) {
                            addedIds.insert(record.subscriberId);
                            freeNumbers.take(record.subscriberId);
                            ++subscribersAdded;
                            break;
                        }
                        const QSqlError error = subscriberQuery.lastError();
                        qDebug().noquote() << "subscriber" << record.subscriberId << error.text();
                        if (!isConstraintFailure(error))
                            return fail(tr("Ошибка при добавлении абонента '%1'.\r\nSqlError: %2.")
                                            .arg(record.subscriberId)
                                            .arg(error.text()));
                        if (isConstraintOn(error, "subscriber.id"))
                            addedIds.insert(record.subscriberId); // there already: its keys still go to it
                        if (attempt > 0 || !isConstraintOn(error, "subscriber.apartment"))
                            break;
                        subscriberQuery.bindValue(QStringLiteral(":apartment"), nullText);
                    }
                }
                if (isCanceled()) {
                    canceled = true;
                } else if (record.keyCode > 0) {
                    // The key code itself is bound as the card's id.
                    keyQuery.bindValue(QStringLiteral(":id"), qlonglong(record.keyCode));
                    keyQuery.bindValue(QStringLiteral(":subscriber_id"), qlonglong(record.subscriberId));
                    keyQuery.bindValue(QStringLiteral(":type"), layout.key.format);
                    keyQuery.bindValue(QStringLiteral(":number"), record.number);
                    for (int f = 0; f < 10; ++f)
                        keyQuery.bindValue(FieldNames[f], record.fields[size_t(f)]);
                    if (keyQuery.exec()) {
                        ++keysAdded;
                    } else {
                        const QSqlError error = keyQuery.lastError();
                        qDebug().noquote() << "key" << record.keyCode << "of subscriber" << record.subscriberId
                                           << error.text();
                        // A constraint failure only logs and leaves the key out; the line still
                        // counts toward progress.
                        if (!isConstraintFailure(error))
                            return fail(tr("Ошибка при добавлении ключа '%1' абонента '%2'.\r\nSqlError: %3.")
                                            .arg(record.number)
                                            .arg(record.subscriberId)
                                            .arg(error.text()));
                    }
                }
            }
        }
        // Progress advances for every line, blank or skipped, so the value ends at the maximum.
        if (progress.setValue)
            progress.setValue(i - first + 1);
    }
    // The statements are finished before the transaction ends or rolls back, as fail does.
    subscriberQuery.finish();
    keyQuery.finish();

    if (canceled)
        return rollBack(canceledTaskResult());

    // A failed commit is rolled back, so nothing of the run stays.
    const QSqlError ended = db.exec(QStringLiteral("END TRANSACTION")).lastError();
    if (ended.isValid())
        return rollBack({-1, tr("Ошибка при завершении SQL транзакции.\r\nSqlError: %1.").arg(ended.text())});

    return {0, tr("Импорт данных выполнен успешно.\r\nДобавлено абонентов: %1.\r\nДобавлено ключей: %2.")
                   .arg(subscribersAdded)
                   .arg(keysAdded)};
}
