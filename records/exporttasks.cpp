/*
 * Runs the two delimited-text file tasks. exportDatabase reads view_tree through its own
 * TaskConnection and writes one line per row, and saveEventsFile writes rows the caller has
 * already prepared. Both write through a DelimitedFileWriter, and each return before commit leaves
 * it uncommitted, so its destructor drops the temporary file. Cancellation is checked after each
 * slow query and before each row, and a cancel returns canceledTaskResult(). Failures give code -1
 * with a message, and success gives code 0 with counts.
 */
#include "exporttasks.h"

#include "dbtools.h"
#include "delimitedtext.h"
#include "encodings.h"

#include <QCoreApplication>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

namespace {

// Free functions have no class context, so this one translates under "ExportTasks".
QString tr(const char* text)
{
    return QCoreApplication::translate("ExportTasks", text);
}

QRuntimeError createError(const QString& fileName, const DelimitedFileWriter& out)
{
    return {-1, tr("Ошибка создания файла: %1.\r\nОшибка: %2.").arg(fileName, out.errorString())};
}

QRuntimeError writeError(const QString& fileName, const DelimitedFileWriter& out)
{
    return {-1, tr("Ошибка записи файла: %1.\r\nОшибка: %2.").arg(fileName, out.errorString())};
}

} // namespace

QRuntimeError exportDatabase(const QString& databaseFile, const QString& fileName, const DbExportOptions& options,
                             const TaskProgress& progress)
{
    // The target is created before the database is opened, so an unwritable path fails before any
    // query runs.
    DelimitedFileWriter out(fileName, options.codec, options.separator);
    if (!out.open())
        return createError(fileName, out);

    TaskConnection connection(databaseFile);
    if (!connection.isOpen())
        return {-1, tr("Ошибка получения количества записей в БД.\r\nSqlError: %1.").arg(connection.errorText())};
    // The view is read twice, for its count and for its rows, and sorted on
    // each pass: with room for a full panel's file (about 7 MB) in the page
    // cache (SQLite's default is 2 MiB), the second pass reads no page from
    // disk again and the sorts spill less to temporary files.
    QSqlQuery(connection.database()).exec("PRAGMA cache_size = -8192");
    // The queries end before the connection does.
    QRuntimeError result;
    {
        QSqlQuery count(connection.database());
        const bool counted = count.exec("SELECT COUNT(*) FROM view_tree");
        // Checked before the exec result, so a cancel during a slow count wins over a query error.
        if (progress.canceled())
            return canceledTaskResult();
        if (!counted)
            return {-1, tr("Ошибка получения количества записей в БД.\r\nSqlError: %1.").arg(count.lastError().text())};
        if (progress.setMaximum)
            progress.setMaximum(count.next() ? count.value(0).toInt() : 0);

        QSqlQuery rows(connection.database());
        // Forward-only lets the driver drop rows already read.
        rows.setForwardOnly(true);
        const bool selected = rows.exec("SELECT * FROM view_tree");
        if (progress.canceled())
            return canceledTaskResult();
        if (!selected)
            return {-1, tr("Ошибка получения записей из БД.\r\nSqlError: %1.").arg(rows.lastError().text())};

        const QSqlRecord record = rows.record();
        const int masterId = record.indexOf("master_id");
        const int slaveId = record.indexOf("slave_id");
        const int apartmentAt = record.indexOf("apartment");
        const int phoneAt = record.indexOf("phone");
        const int numberAt = record.indexOf("number");
        std::array<int, 10> fieldAt;
        for (int n = 0; n < 10; ++n)
            fieldAt[n] = record.indexOf(QStringLiteral("field%1").arg(n + 1));

        if (options.header) {
            QStringList names;
            const char* const captions[] = {"Абонент", "Квартира", "Телефон", "Ключ"};
            // Indexes 0 to 3 pick the fixed captions; field columns are numbered from 1, so c =
            // ExportField1 + 2 gives "Доп. поле 3".
            for (int c = 0; c < ExportColumnCount; ++c)
                if (options.columns[c])
                    names << (c < ExportField1 ? tr(captions[c]) : tr("Доп. поле %1").arg(c - ExportField1 + 1));
            if (!out.writeLine(names))
                return writeError(fileName, out);
        }

        int subscribers = 0;
        int keys = 0;
        int lines = 0;
        // A key line repeats its subscriber's apartment and phone; the view
        // lists the subscriber's row first. A key without its subscriber's row
        // gets none, not those of the subscriber before it.
        QVariant subscriber;
        QString apartment;
        QString phone;
        QStringList fields;
        while (!progress.canceled() && rows.next()) {
            // A row with a slave_id is a key row; every other row is a subscriber row.
            const bool isKey = !rows.isNull(slaveId);
            const QVariant master = rows.value(masterId);
            if (!isKey) {
                subscriber = master;
                apartment = rows.value(apartmentAt).toString();
                phone = rows.value(phoneAt).toString();
                ++subscribers;
            } else {
                // Suppose subscriber 5's row sets its apartment and phone, and keys with master 5
                // repeat them. A following key with master 7 clears both and makes 7 current, so
                // later keys of 7 also stay empty.
                if (master != subscriber) {
                    subscriber = master;
                    apartment.clear();
                    phone.clear();
                }
                ++keys;
            }
            fields.clear();
            if (options.columns[ExportSubscriber])
                fields << master.toString();
            if (options.columns[ExportApartment])
                fields << apartment;
            if (options.columns[ExportPhone])
                fields << phone;
            if (options.columns[ExportKey]) {
                // Subscriber rows leave the key cell empty, so the columns stay aligned.
                if (!isKey)
                    fields << QString();
                else if (options.keyText == 0)
                    fields << rows.value(numberAt).toString();
                else
                    fields << formatKey(options.keyText - 1, rows.value(slaveId).toUInt());
            }
            for (int n = 0; n < 10; ++n)
                if (options.columns[ExportField1 + n])
                    fields << rows.value(fieldAt[n]).toString();
            if (!out.writeLine(fields))
                return writeError(fileName, out);
            // Counts data lines only, so the header never moves the progress value.
            ++lines;
            if (progress.setValue)
                progress.setValue(lines);
        }
        if (progress.canceled())
            return canceledTaskResult();
        // next() is false both at the end and on a read error; only lastError tells them apart.
        if (rows.lastError().isValid())
            return {-1, tr("Ошибка получения записей из БД.\r\nSqlError: %1.").arg(rows.lastError().text())};
        result = {0, tr("Экспорт данных выполнен успешно.\r\nЭкспортировано абонентов: %1.\r\nЭкспортировано ключей: %2.")
                         .arg(subscribers)
                         .arg(keys)};
    }
    // Reached only after the loop finished without a cancel or an error, and after the queries are
    // gone.
    if (!out.commit())
        return writeError(fileName, out);
    return result;
}

QRuntimeError saveEventsFile(const QString& fileName, const EventsSnapshot& events, const EventsSaveOptions& options,
                             const TaskProgress& progress)
{
    DelimitedFileWriter out(fileName, options.codec, options.separator);
    if (!out.open())
        return createError(fileName, out);
    if (progress.setMaximum)
        progress.setMaximum(events.rows.size());
    // The header is not counted in setValue, which stays in step with the maximum of rows.
    if (options.header && !out.writeLine(events.header))
        return writeError(fileName, out);
    int written = 0;
    for (const QStringList& row : events.rows) {
        // Breaking out leads to the cancel return below, so a partial file is never committed.
        if (progress.canceled())
            break;
        if (!out.writeLine(row))
            return writeError(fileName, out);
        ++written;
        if (progress.setValue)
            progress.setValue(written);
    }
    if (progress.canceled())
        return canceledTaskResult();
    if (!out.commit())
        return writeError(fileName, out);
    // The total includes the header: 120 rows with a header gives 121.
    return {0, tr("Сохранение событий выполнено успешно.\r\nВсего строк: %1.").arg(written + (options.header ? 1 : 0))};
}
