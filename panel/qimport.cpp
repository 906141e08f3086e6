/*
 * Imports the panel into the database in two phases. First a chain of reply handlers reads the
 * settings record and, in a full import, page after page of apartments, phones and keys, gathering
 * them in subscribers. pageIndex counts the requests sent for the current kind of page, so each
 * handler finds the reply to page pageIndex - 1 in its arguments. Then the static writeDatabase
 * stores everything in one transaction, reaching back into the dialog only through WriteHooks. The
 * disabled import button marks a run, and each run ends through endWithoutSuccess or
 * acceptWithSuccess.
 */
#include "qimport.h"
#include "ui_qimport.h"

#include "dbtools.h"
#include "encodings.h"
#include "panelreply.h"
#include "panelsettings.h"
#include "qzorvikwindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMessageBox>
#include <QProgressBar>
#include <QSqlError>
#include <QSqlQuery>

namespace {

// A key that its subscriber already has: the key's own constraint. Only then
// did the statement alone fail and the transaction go on; any other failure,
// a trigger's abort included, ends it.
bool isDuplicateKey(const QSqlError& error)
{
    return isConstraintOn(error, "card.id");
}

} // namespace

QImport::QImport(QZorvikWindow* parent, QSqlDatabase* db, QSerialPortThread* thread)
    : QDialog(parent), ui(new Ui_QImport), closePending(false), db(db), thread(thread), pageIndex(0), keyFormat(-1),
      cleared(false)
{
    ui->setupUi(this);
    // Without a parent nothing receives clearDB; the leftover-rows check in writeDatabase then
    // refuses to insert.
    if (parent)
        connect(this, &QImport::clearDB, parent, &QZorvikWindow::clearDB);
    setMaximumHeight(1);
}

QImport::~QImport()
{
    delete ui;
}

bool QImport::execDialog(QZorvikWindow* parent, QSqlDatabase* db, QSerialPortThread* thread, bool* cleared)
{
    auto* dialog = new QImport(parent, db, thread);
    paneldialog::connectToLink(dialog, thread);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    // cleared is read before the delete, because the dialog owns it.
    if (cleared)
        *cleared = dialog->cleared;
    delete dialog;
    return accepted;
}

bool QImport::busy() const
{
    return !ui->pbImport->isEnabled();
}

void QImport::on_pbImport_clicked()
{
    // Guards against a second start while a run is in progress.
    if (busy())
        return;
    // currentIndex() is -1 when no key format is selected.
    keyFormat = ui->cbType->currentIndex();
    if (keyFormat < 0) {
        QMessageBox::critical(this, windowTitle(), tr("Необходимо выбрать формат ключей."), QMessageBox::Ok);
        ui->cbType->setFocus();
        return;
    }
    if (QMessageBox::question(this, windowTitle(),
                              tr("Все данные в БД будут удалены и записаны новые из панели.\r\n"
                                 "Вы действительно хотите импортировать новые данные из панели в БД?"),
                              QMessageBox::Yes | QMessageBox::No)
        != QMessageBox::Yes)
        return;

    // A close asked for during an earlier run must not stop this one.
    closePending = false;
    // Disabling pbImport is what makes busy() true for the rest of the run.
    for (QWidget* w : {static_cast<QWidget*>(ui->pbImport), static_cast<QWidget*>(ui->cbType),
                       static_cast<QWidget*>(ui->rbFullImport), static_cast<QWidget*>(ui->rbSettingsImport)})
        w->setEnabled(false);
    polling.pause();
    pageIndex = 0;
    // Data from an earlier failed run is dropped, so it cannot merge with this one.
    subscribers.clear();
    settingsBlock.clear();
    for (QProgressBar* bar : {ui->pbSettings, ui->pbApartment, ui->pbPhone, ui->pbCard})
        bar->setValue(0);
    // pbDB keeps a maximum of 1 until writeDatabase sets the real step count.
    ui->pbDB->setMaximum(1);
    ui->pbDB->setValue(0);

    paneldialog::sendStoppableRequest(this, &QImport::onHandleSettings, closePending, CmdReadSettings);
    paneldialog::advance(ui->pbSettings);
}

void QImport::onHandleSettings(QSerialPortError error, QString errorString, QByteArray data)
{
    // Exactly the record: anything else is not a settings record.
    if (!paneldialog::acceptPanelReply(this, ui->lSettings->text(), error, errorString, data,
                                       PanelSettingsRecordSize, ReplyLength::Exactly)) {
        endWithoutSuccess();
        return;
    }
    settingsBlock = data.mid(PanelFrame::data, PanelSettingsRecordSize + 1);
    ui->pbSettings->setValue(ui->pbSettings->maximum());
    if (ui->rbFullImport->isChecked()) {
        pageIndex = 0;
        // Called directly with pageIndex 0, the handler sees no reply of its own, so the settings
        // reply is never parsed as a page; it only sends the request for apartment page 0.
        onHandleApartments(error, errorString, data);
    } else {
        writeToDatabase();
    }
}

void QImport::onHandleApartments(QSerialPortError error, QString errorString, QByteArray data)
{
    const bool replied = pageIndex > 0; // the call carries the reply to page pageIndex - 1
    if (replied) {
        const int page = pageIndex - 1;
        // Only a reply of exactly the page's slots is read.
        if (!paneldialog::acceptPanelReply(this, ui->lApartment->text(), error, errorString, data,
                                           ApartmentPageLayout.pageBytes(page), ReplyLength::Exactly)) {
            endWithoutSuccess();
            return;
        }
        readApartmentPage(subscribers, page, panelReplyData(data));
    }
    // With 3 pages, the calls with pageIndex 0, 1 and 2 send pages 0 to 2; the call with pageIndex
    // 3 reads the reply to page 2 and moves on to phones.
    if (pageIndex >= ApartmentPageLayout.pageCount()) {
        if (replied)
            paneldialog::advance(ui->pbApartment);
        pageIndex = 0;
        // pageIndex is reset first, so the phone handler treats this call as its start and does
        // not read this apartment reply as a phone page.
        onHandlePhones(error, errorString, data);
        return;
    }
    paneldialog::sendStoppableRequest(this, &QImport::onHandleApartments, closePending, CmdReadApartments, 0,
                                      slotsReadData(ApartmentPageLayout.firstSlot(pageIndex),
                                                    ApartmentPageLayout.slotCount(pageIndex)));
    ++pageIndex;
    // Once the next request is on its way: a repaint of the bar does not hold up the link.
    if (replied)
        paneldialog::advance(ui->pbApartment);
}

void QImport::onHandlePhones(QSerialPortError error, QString errorString, QByteArray data)
{
    const bool replied = pageIndex > 0; // the call carries the reply to page pageIndex - 1
    if (replied) {
        const int page = pageIndex - 1;
        if (!paneldialog::acceptPanelReply(this, ui->lPhone->text(), error, errorString, data,
                                           PhonePageLayout.pageBytes(page), ReplyLength::Exactly)) {
            endWithoutSuccess();
            return;
        }
        readPhonePage(subscribers, page, panelReplyData(data));
    }
    if (pageIndex >= PhonePageLayout.pageCount()) {
        if (replied)
            paneldialog::advance(ui->pbPhone);
        pageIndex = 0;
        // As with phones, the reset pageIndex makes the card handler send page 0 and not parse
        // this phone reply.
        onHandleCards(error, errorString, data);
        return;
    }
    paneldialog::sendStoppableRequest(this, &QImport::onHandlePhones, closePending, CmdReadPhones, 0,
                                      slotsReadData(PhonePageLayout.firstSlot(pageIndex),
                                                    PhonePageLayout.slotCount(pageIndex)));
    ++pageIndex;
    // Once the next request is on its way: a repaint of the bar does not hold up the link.
    if (replied)
        paneldialog::advance(ui->pbPhone);
}

void QImport::onHandleCards(QSerialPortError error, QString errorString, QByteArray data)
{
    const bool replied = pageIndex > 0;
    if (replied) {
        const int page = pageIndex - 1;
        if (!paneldialog::acceptPanelReply(this, ui->lCard->text(), error, errorString, data,
                                           KeyPageLayout.pageBytes(page), ReplyLength::Exactly)) {
            endWithoutSuccess();
            return;
        }
        readKeyPage(subscribers, panelReplyData(data));
    }
    if (ui->rbFullImport->isChecked() && pageIndex < KeyPageLayout.pageCount()) {
        paneldialog::sendStoppableRequest(this, &QImport::onHandleCards, closePending, CmdReadCards, 0,
                                          slotsReadData(KeyPageLayout.firstSlot(pageIndex),
                                                        KeyPageLayout.slotCount(pageIndex)));
        ++pageIndex;
        if (replied)
            paneldialog::advance(ui->pbCard);
        return;
    }
    if (replied)
        paneldialog::advance(ui->pbCard);
    // Reached once the last key page has been read or no more key pages are to be requested.
    writeToDatabase();
}

void QImport::writeToDatabase()
{
    WriteHooks hooks;
    hooks.clear = [this] {
        // cleared is set before the signal, so execDialog reports the clearing even when the
        // import later fails.
        cleared = true;
        emit clearDB();
    };
    // Letting events run keeps the window responsive and lets Close set closePending during the
    // write.
    hooks.processEvents = [] { QCoreApplication::processEvents(); };
    hooks.closeRequested = [this] { return closePending; };
    const bool full = ui->rbFullImport->isChecked();
    // A null subscribers map selects the settings-only write.
    if (!writeDatabase(this, db, settingsBlock, full ? &subscribers : nullptr, keyFormat, ui->pbDB, hooks)) {
        endWithoutSuccess();
        return;
    }
    paneldialog::acceptWithSuccess(this, polling, tr("Импорт данных из панели в БД выполнен успешно."));
}

bool QImport::writeDatabase(QWidget* parent, QSqlDatabase* db, const QByteArray& settingsBlock,
                            const QMap<int, PanelSubscriber>* subscribers, int keyFormat, QProgressBar* progress,
                            const WriteHooks& hooks)
{
    const QString title = parent->windowTitle();
    auto critical = [parent](const QString& boxTitle, const QString& text) {
        QMessageBox::critical(parent, boxTitle, text, QMessageBox::Ok);
    };
    auto show = [progress](int value) {
        if (progress)
            progress->setValue(value);
    };

    QSqlQuery subscriberQuery(*db);
    subscriberQuery.prepare(QStringLiteral("INSERT INTO subscriber (id, apartment, phone) VALUES (:id, :apartment, :phone)"));
    QSqlQuery cardQuery(*db);
    cardQuery.prepare(
        QStringLiteral("INSERT INTO card (id, subscriber_id, type, number) VALUES (:id, :subscriber_id, :type, :number)"));

    // One step for the settings, then one per subscriber and one per key; two subscribers with 3
    // and 0 keys give 1 + 4 + 1 = 6.
    int maximum = 1;
    if (subscribers)
        for (const PanelSubscriber& s : *subscribers)
            maximum += 1 + s.keys.size();
    if (progress)
        progress->setMaximum(maximum);

    {
        const QSqlQuery begin = db->exec(QStringLiteral("BEGIN TRANSACTION"));
        // A failed BEGIN returns before anything is written, so there is nothing to roll back.
        if (begin.lastError().isValid()) {
            critical(title, tr("Ошибка при старте транзакции.SqlError: %1.").arg(begin.lastError().text()));
            return false;
        }
    }
    // Every failure from here on leaves the database exactly as it was.
    auto rollback = [db] { db->exec(QStringLiteral("ROLLBACK TRANSACTION")); };

    if (!saveSettingsToDatabase(parent, db, settingsBlock)) {
        rollback();
        return false;
    }

    if (!subscribers) {
        // A settings-only write jumps straight to the end of the bar.
        show(maximum);
    } else {
        show(1);
        hooks.processEvents();
        // The clearing is requested only after the settings row has been saved inside this
        // transaction.
        hooks.clear();
        // The window may refuse (busy) or fail to clear; inserting into a
        // database that still holds rows would merge the two.
        QSqlQuery left(*db);
        // The sum of both counts must be exactly 0; a failed query or a missing row also counts as
        // not cleared.
        if (!left.exec(QStringLiteral("SELECT (SELECT COUNT(*) FROM subscriber) + (SELECT COUNT(*) FROM card)"))
            || !left.next() || left.value(0).toLongLong() != 0) {
            left.finish();
            rollback();
            critical(title, tr("Не удалось очистить БД перед импортом. Данные в БД не изменены."));
            return false;
        }
        left.finish();

        // count starts at 1 because the settings step is already shown.
        int count = 1;
        for (const PanelSubscriber& s : *subscribers) {
            // Leaving the loop on a close request leads to the rollback below, never to a commit.
            if (hooks.closeRequested())
                break;
            subscriberQuery.bindValue(QStringLiteral(":id"), s.id);
            // An empty apartment is stored as NULL, an empty phone as empty text.
            subscriberQuery.bindValue(QStringLiteral(":apartment"),
                                      s.apartment.isEmpty() ? QVariant(QVariant::String) : QVariant(s.apartment));
            subscriberQuery.bindValue(QStringLiteral(":phone"), s.phone.isEmpty() ? QStringLiteral("") : s.phone);
            if (!subscriberQuery.exec()) {
                // The error text is taken first, both statements are finished, and the rollback
                // runs before the box, so the transaction is already undone while the box shows.
                const QString text = subscriberQuery.lastError().text();
                subscriberQuery.finish();
                cardQuery.finish();
                rollback();
                critical(tr("Добавление абонента '%1'.").arg(s.id), text);
                return false;
            }
            ++count;
            bool duplicateShown = false;
            for (uint code : s.keys) {
                if (hooks.closeRequested())
                    break;
                // The key code itself is the card id; only number depends on keyFormat.
                const QString number = formatKey(keyFormat, code);
                cardQuery.bindValue(QStringLiteral(":id"), code);
                cardQuery.bindValue(QStringLiteral(":subscriber_id"), s.id);
                cardQuery.bindValue(QStringLiteral(":type"), keyFormat);
                cardQuery.bindValue(QStringLiteral(":number"), number);
                if (cardQuery.exec()) {
                    ++count;
                    continue;
                }
                const QSqlError error = cardQuery.lastError();
                const QString boxTitle = tr("Добавление ключа '%1' для обонента '%2'.").arg(number).arg(s.id);
                // Any error other than the duplicate key ends the whole write with a rollback.
                if (!isDuplicateKey(error)) {
                    subscriberQuery.finish();
                    cardQuery.finish();
                    rollback();
                    critical(boxTitle, error.text());
                    return false;
                }
                // The same code twice for one subscriber: only this key is
                // lost, and one box per subscriber tells of it, however often
                // the panel repeats the code.
                if (!duplicateShown)
                    critical(boxTitle, error.text());
                duplicateShown = true;
            }
            // The bar moves once per subscriber, after all of its keys.
            show(count);
            hooks.processEvents();
        }
    }
    subscriberQuery.finish();
    cardQuery.finish();

    // Even a loop that ran to the end is rolled back if a close was asked for meanwhile.
    if (hooks.closeRequested()) {
        rollback();
        return false;
    }
    const QSqlQuery end = db->exec(QStringLiteral("END TRANSACTION"));
    if (end.lastError().isValid()) {
        const QString text = end.lastError().text();
        // Left open, the transaction would hold the changes until the file is
        // closed and then lose them unseen.
        rollback();
        critical(title, tr("Ошибка при завершении транзакции.SqlError: %1.").arg(text));
        return false;
    }
    return true;
}

bool QImport::saveSettingsToDatabase(QWidget* parent, QSqlDatabase* db, const QByteArray& settingsBlock)
{
    const QString title = tr("Сохранение настроек панели в БД");
    auto critical = [parent, &title](const QString& text) {
        QMessageBox::critical(parent, title, text, QMessageBox::Ok);
    };
    // A block shorter than one record, for example an empty one, fails with the wrong-length box
    // before anything is decoded.
    if (settingsBlock.size() < PanelSettingsRecordSize) {
        critical(wrongReplyLengthText(settingsBlock.size(), PanelSettingsRecordSize));
        return false;
    }
    const PanelSettings settings = decodeSettingsRecord(reinterpret_cast<const uchar*>(settingsBlock.constData()));
    // Without the row the settings went nowhere: that is no success.
    return paneldialog::updatePanelSettings(parent, title, db, [&settings](QSqlQuery& query) {
        // Each column binds the placeholder made of ':' and its name, so the column list and the
        // statement must use the same names.
        for (const PanelSettingsColumn& column : panelSettingsColumns()) {
            const QString placeholder = QLatin1Char(':') + QLatin1String(column.name);
            // An empty code is an empty text: the code columns take no NULL.
            if (column.code)
                query.bindValue(placeholder,
                                (settings.*column.code).isEmpty() ? QStringLiteral("") : settings.*column.code);
            else
                query.bindValue(placeholder, settings.*column.number);
        }
    });
}

void QImport::endWithoutSuccess()
{
    // The listed widgets are the ones disabled at the start of a run, so they are enabled again
    // here.
    paneldialog::endWithoutSuccess(this, polling, {ui->pbImport, ui->cbType, ui->rbFullImport, ui->rbSettingsImport},
                                   closePending);
}

void QImport::on_pbClose_clicked()
{
    if (busy()) {
        // While busy, Close only requests the end: closePending is set and the running request is
        // cancelled, and the close itself is left to the end of the run.
        closePending = true;
        emit cancel();
        return;
    }
    close();
}

void QImport::closeEvent(QCloseEvent* event)
{
    if (!paneldialog::deferClose(busy(), closePending, event))
        QDialog::closeEvent(event);
}

void QImport::reject()
{
    if (!paneldialog::rejectAsCloseButton(busy(), ui->pbClose))
        QDialog::reject();
}
