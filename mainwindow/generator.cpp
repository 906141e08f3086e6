// Test data at the panel's capacity (hidden action).
#include "qzorvikwindow.h"
#include "ui_qzorvikwindow.h"

#include "dbtools.h"

#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QTime>

namespace {
// One fewer than the slots: ids 0 .. 24,998, which makes 24,999 subscribers, each with one key.
constexpr int GeneratedSubscribers = SubscriberSlots - 1;
}

void QZorvikWindow::on_actionGeneration_triggered()
{
    // The name is taken before clearing, because the task opens the file by name.
    const QString fileName = db.isOpen() ? db.databaseName() : QString();
    {
        // Clearing runs on the window's connection and the inserts on one of
        // their own: a file moved away since it was opened must stop both
        // before anything is cleared.
        TaskConnection probe(fileName);
        if (!probe.isOpen()) {
            QMessageBox::critical(this, ui->actionGeneration->text(),
                                  tr("Ошибка при запуске SQL транзакции.\r\nSqlError: %1.").arg(probe.errorText()),
                                  QMessageBox::Ok);
            return;
        }
    }
    // When clearDB refuses (busy) or fails, the tree is reloaded and nothing is generated.
    if (!clearDB()) {
        refreshData(false);
        return;
    }
    // clearDB reset busy, so it is set again; this keeps closeEvent and clearDB refusing until
    // generation ends.
    busy = true;
    // Controls are disabled because finish() runs a local event loop that would still deliver
    // clicks.
    ui->centralWidget->setEnabled(false);
    ui->menuBar->setEnabled(false);
    auto* label = new QLabel(tr("Генерация БД"));
    auto* bar = new QProgressBar;
    ui->statusBar->addWidget(label);
    ui->statusBar->addWidget(bar);
    // setValue is emitted on the pool thread. The queued connection hands it to the bar in the GUI
    // thread, where finish()'s event loop delivers it.
    connect(this, &QZorvikWindow::setValue, bar, &QProgressBar::setValue, Qt::QueuedConnection);
    bar->setRange(0, GeneratedSubscribers);
    bar->setValue(0);

    // Waits here in an event loop until generateData ends on the pool thread. An empty string
    // means success.
    const QString error = runInBackground<QString>([this, fileName] { return generateData(fileName); });
    if (!error.isEmpty())
        QMessageBox::critical(this, ui->actionGeneration->text(), error, QMessageBox::Ok);

    // Removes the progress widgets and re-enables the window before the reload.
    delete bar;
    delete label;
    ui->centralWidget->setEnabled(true);
    ui->menuBar->setEnabled(true);
    busy = false;
    refreshData(false);
}

QString QZorvikWindow::generateData(const QString& fileName)
{
    // The task opens a connection of its own, because the window's connection belongs to the GUI
    // thread.
    TaskConnection connection(fileName);
    if (!connection.isOpen())
        return tr("Ошибка при запуске SQL транзакции.\r\nSqlError: %1.").arg(connection.errorText());
    QSqlDatabase& taskDb = connection.database();

    QSqlQuery subscriberQuery(taskDb);
    QSqlQuery cardQuery(taskDb);
    subscriberQuery.prepare("INSERT INTO subscriber (id, apartment, phone, field1, field2, field3, field4, field5, field6, field7, field8, field9, field10) VALUES (:id, :apartment, :phone, :field1, :field2, :field3, :field4, :field5, :field6, :field7, :field8, :field9, :field10)");
    cardQuery.prepare("INSERT INTO card (id, subscriber_id, type, number, field1, field2, field3, field4, field5, field6, field7, field8, field9, field10) VALUES (:id, :subscriber_id, 0, :number, :field1, :field2, :field3, :field4, :field5, :field6, :field7, :field8, :field9, :field10)");
    QStringList fieldNames;
    for (int f = 1; f <= 10; ++f)
        fieldNames << QString(":field%1").arg(f);

    // Seeded by the time of day: runs in the same second give the same texts.
    QRandomGenerator random(quint32(QTime::currentTime().msecsSinceStartOfDay() / 1000));
    const QString randomText = tr("Случайное число: %1");

    // All rows go into one transaction, so the file ends up with every row or, after the rollback
    // below, none.
    QSqlQuery transaction(taskDb);
    if (!transaction.exec("BEGIN TRANSACTION"))
        return tr("Ошибка при запуске SQL транзакции.\r\nSqlError: %1.").arg(transaction.lastError().text());

    QString result;
    for (int i = 0; i < GeneratedSubscribers; ++i) {
        subscriberQuery.bindValue(":id", i);
        subscriberQuery.bindValue(":apartment", QString::number(i));
        // Example: i = 42 gives "891600000042".
        subscriberQuery.bindValue(":phone", QString("8916%1").arg(i, 8, 10, QChar('0')));
        for (const QString& name : fieldNames)
            subscriberQuery.bindValue(name, randomText.arg(random.generate() >> 1));
        if (!subscriberQuery.exec()) {
            result = tr("Ошибка при добавлении абонента '%1'.\r\nSqlError: %2.")
                         .arg(QString::number(i), subscriberQuery.lastError().text());
            break;
        }
        // Key ids start at 1: subscriber i gets key i + 1.
        cardQuery.bindValue(":id", i + 1);
        cardQuery.bindValue(":subscriber_id", i);
        // Example: key 42 is hex 2A, padded to "00002A", which gives "000000000000002A" (16
        // characters).
        cardQuery.bindValue(":number", "0000000000" + QString("%1").arg(i + 1, 6, 16, QChar('0')).toUpper());
        for (const QString& name : fieldNames)
            cardQuery.bindValue(name, randomText.arg(random.generate() >> 1));
        if (!cardQuery.exec()) {
            result = tr("Ошибка при добавлении ключа '%1' для обонента '%2'.\r\nSqlError: %3.")
                         .arg(QString::number(i + 1), QString::number(i), cardQuery.lastError().text());
            break;
        }
        // Progress is reported every 100 rows: i = 0 emits 1 and i = 24,900 emits 24,901, the last
        // value sent.
        if (i % 100 == 0)
            emit setValue(i + 1);
    }
    // Both statements are reset before the transaction ends.
    subscriberQuery.finish();
    cardQuery.finish();
    // The commit runs only when every insert succeeded.
    if (result.isEmpty() && !transaction.exec("END TRANSACTION"))
        result = tr("Ошибка при завершении SQL транзакции.\r\nSqlError: %1.").arg(transaction.lastError().text());
    // Any failure, including a failed commit, rolls back.
    if (!result.isEmpty())
        QSqlQuery(taskDb).exec("ROLLBACK TRANSACTION"); // never leave the file inside a transaction
    return result;
}
