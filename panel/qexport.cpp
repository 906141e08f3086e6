/*
 * Exports the open database to the panel as one chain of requests. on_pbExport_clicked loads and
 * checks the subscribers, keys and settings first, then pauses polling and sends the memory clear.
 * Each reply handler judges its reply and sends the next request with itself as the slot, using
 * pageIndex to count the pages or chunks sent so far. When one kind of data is finished, the
 * handler passes the same accepted reply on to the next handler. Any failure or pending close ends
 * the chain through endWithoutSuccess, and the last key chunk ends it through acceptWithSuccess.
 */
#include "qexport.h"
#include "ui_qexport.h"

#include "panelpages.h"
#include "panelsettings.h"
#include "qzorvikwindow.h"

#include <QCloseEvent>
#include <QMessageBox>
#include <QProgressBar>
#include <QSqlError>
#include <QSqlQuery>

QExport::QExport(QZorvikWindow* parent, QSqlDatabase* db, QSerialPortThread* thread)
    : QDialog(parent), ui(new Ui_QExport), closePending(false), db(db), thread(thread), pageIndex(0)
{
    ui->setupUi(this);
    setMaximumHeight(1);
    // The clear is a single request with no pages to count, so the timer moves the settings bar
    // one step every 500 ms until onHandleReset stops it.
    timer.setInterval(500);
    connect(&timer, &QTimer::timeout, this, &QExport::onTimer);
}

QExport::~QExport()
{
    delete ui;
}

bool QExport::execDialog(QZorvikWindow* parent, QSqlDatabase* db, QSerialPortThread* thread)
{
    return paneldialog::execOnLink(new QExport(parent, db, thread), thread);
}

// The export button is off exactly while an export runs, and closeEvent and reject rely on that.
bool QExport::busy() const
{
    return !ui->pbExport->isEnabled();
}

void QExport::criticalBox(const QString& title, const QString& text)
{
    QMessageBox::critical(this, title, text, QMessageBox::Ok);
}

void QExport::endWithoutSuccess()
{
    timer.stop();
    paneldialog::endWithoutSuccess(this, polling, {ui->pbExport}, closePending);
}

void QExport::on_pbExport_clicked()
{
    if (busy())
        return;
    if (QMessageBox::question(this, windowTitle(),
                              tr("Все данные в панели будут удалены и записаны новые.\r\n"
                                 "Вы действительно хотите экспортировать новые данные в панель?"),
                              QMessageBox::Yes | QMessageBox::No)
        != QMessageBox::Yes)
        return;

    // The button goes off and polling pauses before loading, so a failed load is undone by
    // endWithoutSuccess like any other failure.
    ui->pbExport->setEnabled(false);
    polling.pause();
    pageIndex = 0;
    apartmentPages.clear();
    phonePages.clear();
    keyData.clear();
    settingsRecord.clear();
    for (QProgressBar* bar : {ui->pbSettings, ui->pbApartment, ui->pbPhone, ui->pbCard})
        bar->setValue(0);

    // All of it before the clear: a database the panel cannot take must not
    // cost the panel its memory.
    if (!loadApartmentsAndPhones(apartmentPages, phonePages) || !loadCards(keyData) || !loadSettings(settingsRecord)) {
        endWithoutSuccess();
        return;
    }

    // Twenty steps leave room for the timer's ticks during the clear, and onHandleSettings fills
    // the bar whatever its count.
    ui->pbSettings->setMaximum(20);
    // qMax keeps the maximum at 1 or more. With no pages, the single advance in onHandleApartments
    // fills 1 of 1. With 3 pages, three sends reach 3, and the final advance is ignored.
    ui->pbApartment->setMaximum(qMax(1, apartmentPages.size()));
    ui->pbPhone->setMaximum(qMax(1, phonePages.size()));
    // Zero keys give a maximum of 1, which the closing advance in onHandleCards fills.
    ui->pbCard->setMaximum(keyData.size() / PanelPageBytes + 1);

    paneldialog::sendStoppableRequest(this, &QExport::onHandleReset, closePending, CmdClearMemory);
    timer.start();
}

bool QExport::outOfRange(qint64 subscriber)
{
    // isPanelSubscriber decides here. The box names the number and the limit PanelSlots - 1, and
    // the caller then stops loading.
    if (isPanelSubscriber(subscriber))
        return false;
    criticalBox(windowTitle(), tr("Номер абонента %1 вне диапазона от 0 до %2: в панели для него нет места.")
                                   .arg(subscriber)
                                   .arg(PanelSlots - 1));
    return true;
}

bool QExport::loadApartmentsAndPhones(QMap<int, QByteArray>& apartments, QMap<int, QByteArray>& phones)
{
    apartments.clear();
    phones.clear();
    QSqlQuery query(QStringLiteral("SELECT id, apartment, phone FROM subscriber ORDER BY id"), *db);
    if (query.lastError().isValid()) {
        criticalBox(windowTitle(), tr("Ошибка загрузка квартир и телефонов из БД.\r\nSqlError: %1")
                                       .arg(query.lastError().text()));
        return false;
    }
    // One out-of-range id aborts the whole load before any request goes out, leaving the panel
    // untouched.
    while (query.next()) {
        if (outOfRange(query.value(0).toLongLong()))
            return false;
        packDigitsIntoPage(apartments, query, QStringLiteral("apartment"), ApartmentPageLayout.perPage,
                           ApartmentPageLayout.slotSize);
        packDigitsIntoPage(phones, query, QStringLiteral("phone"), PhonePageLayout.perPage, PhonePageLayout.slotSize);
    }
    return true;
}

// Places the row's value for this column in slot id (column 0) of the page map, using a layout
// built from perPage and width.
void QExport::packDigitsIntoPage(QMap<int, QByteArray>& pages, QSqlQuery& query, const QString& column,
                                 const int& perPage, const int& width)
{
    // The caller has checked the number; a NULL or empty value leaves the slot empty.
    packSlotIntoPages(pages, PanelPageLayout{perPage, width}, query.value(0).toInt(), query.value(column).toString());
}

bool QExport::loadCards(QByteArray& data)
{
    data.clear();
    QSqlQuery query(QStringLiteral("SELECT id, subscriber_id FROM card ORDER BY id"), *db);
    if (query.lastError().isValid()) {
        criticalBox(windowTitle(), tr("Ошибка загрузка квартир и телефонов из БД.\r\nSqlError: %1")
                                       .arg(query.lastError().text()));
        return false;
    }
    int records = 0;
    while (query.next()) {
        // The first row past PanelSlots fails before its record is added, so at most PanelSlots
        // records are ever built.
        if (++records > PanelSlots) {
            criticalBox(windowTitle(), tr("Переполнение базы ключей"));
            return false;
        }
        if (outOfRange(query.value(1).toLongLong()))
            return false;
        // Records go into one byte string in id order, which onHandleCards later sends chunk by
        // chunk.
        data += keyRecord(query.value(0).toUInt(), query.value(1).toUInt());
    }
    return true;
}

bool QExport::loadSettings(QByteArray& record)
{
    QSqlQuery query(*db);
    if (!paneldialog::selectPanelSettings(this, query))
        return false;
    // Numbers as stored (a text that is no number counts as 0); the record
    // keeps only the bits each field has.
    PanelSettings settings;
    for (const PanelSettingsColumn& column : panelSettingsColumns()) {
        const QVariant value = query.value(QLatin1String(column.name));
        // Each column description carries either a text member or a number member of
        // PanelSettings, and the one that is set picks the conversion.
        if (column.code)
            settings.*column.code = value.toString();
        else
            settings.*column.number = value.toLongLong();
    }
    record = encodeSettingsRecord(settings);
    return true;
}

void QExport::onTimer()
{
    paneldialog::advance(ui->pbSettings);
}

void QExport::onHandleReset(QSerialPortError error, QString errorString, QByteArray data)
{
    // The timer stops on any reply, failure included, so the bar is still before a box can appear.
    timer.stop();
    if (!paneldialog::acceptPanelReply(this, tr("Очистка памяти панели"), error, errorString, data)) {
        endWithoutSuccess();
        return;
    }
    pageIndex = 0;
    paneldialog::advance(ui->pbSettings);
    paneldialog::sendStoppableRequest(this, &QExport::onHandleSettings, closePending, CmdWriteSettings, 0,
                                      settingsRecord);
}

void QExport::onHandleSettings(QSerialPortError error, QString errorString, QByteArray data)
{
    if (!paneldialog::acceptPanelReply(this, ui->lSettings->text(), error, errorString, data)) {
        endWithoutSuccess();
        return;
    }
    pageIndex = 0;
    ui->pbSettings->setValue(ui->pbSettings->maximum());
    // This is a direct call with the same accepted reply. With pageIndex at 0, it sends the first
    // apartment page, or it goes straight on to phones when there are none.
    onHandleApartments(error, errorString, data);
}

void QExport::onHandleApartments(QSerialPortError error, QString errorString, QByteArray data)
{
    if (!paneldialog::acceptPanelReply(this, ui->lApartment->text(), error, errorString, data)) {
        endWithoutSuccess();
        return;
    }
    // Once every page has been sent, the last reply has just been accepted. The final advance
    // fills the bar, and phones start from this reply with pageIndex back at 0.
    if (pageIndex >= apartmentPages.size()) {
        paneldialog::advance(ui->pbApartment);
        pageIndex = 0;
        onHandlePhones(error, errorString, data);
        return;
    }
    // QMap keeps its keys sorted, so pages go out in ascending order of page number.
    const auto page = std::next(apartmentPages.constBegin(), pageIndex);
    paneldialog::sendStoppableRequest(this, &QExport::onHandleApartments, closePending, CmdWriteApartments, 0,
                                      pageWriteData(ApartmentPageLayout, page.key(), page.value()));
    ++pageIndex;
    // Once the next request is on its way: a repaint of the bar does not hold up the link.
    paneldialog::advance(ui->pbApartment);
}

void QExport::onHandlePhones(QSerialPortError error, QString errorString, QByteArray data)
{
    if (!paneldialog::acceptPanelReply(this, ui->lPhone->text(), error, errorString, data)) {
        endWithoutSuccess();
        return;
    }
    // This works like the apartment branch: all phone pages are done, so keys start from the same
    // reply.
    if (pageIndex >= phonePages.size()) {
        paneldialog::advance(ui->pbPhone);
        pageIndex = 0;
        onHandleCards(error, errorString, data);
        return;
    }
    const auto page = std::next(phonePages.constBegin(), pageIndex);
    paneldialog::sendStoppableRequest(this, &QExport::onHandlePhones, closePending, CmdWritePhones, 0,
                                      pageWriteData(PhonePageLayout, page.key(), page.value()));
    ++pageIndex;
    // Once the next request is on its way: a repaint of the bar does not hold up the link.
    paneldialog::advance(ui->pbPhone);
}

void QExport::onHandleCards(QSerialPortError error, QString errorString, QByteArray data)
{
    // A panel refusal still moves the card bar one step before acceptPanelReply shows its box and
    // ends the export.
    const bool refused = error == LinkNoError && data.size() > PanelFrame::status
                         && uchar(data.at(PanelFrame::status)) != StatusOk;
    if (refused)
        paneldialog::advance(ui->pbCard);
    if (!paneldialog::acceptPanelReply(this, ui->lCard->text(), error, errorString, data)) {
        endWithoutSuccess();
        return;
    }
    // pageIndex counts the key chunks sent so far, and keyChunkWriteData takes the chunk with that
    // number.
    if (pageIndex < keyChunkCount(keyData)) {
        paneldialog::sendStoppableRequest(this, &QExport::onHandleCards, closePending, CmdWriteCards, 0,
                                          keyChunkWriteData(keyData, pageIndex));
        ++pageIndex;
        paneldialog::advance(ui->pbCard);
        return;
    }
    paneldialog::advance(ui->pbCard);
    // This resumes polling and accepts the dialog, so execDialog returns true. The export button
    // stays off.
    paneldialog::acceptWithSuccess(this, polling, tr("Экспорт данных в панель выполнен успешно."));
}

void QExport::on_pbClose_clicked()
{
    // cancel() stops the current transaction. close() then reaches closeEvent, which only sets
    // closePending while busy, and the next reply then arrives cancelled and ends the chain.
    if (busy())
        emit cancel();
    close();
}

void QExport::closeEvent(QCloseEvent* event)
{
    if (!paneldialog::deferClose(busy(), closePending, event))
        QDialog::closeEvent(event);
}

void QExport::reject()
{
    if (!paneldialog::rejectAsCloseButton(busy(), ui->pbClose))
        QDialog::reject();
}
