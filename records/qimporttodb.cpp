/*
 * Loads a delimited text file within size, line-count and line-length bounds, decodes it with the
 * chosen codec and previews it in a table with invalid cells marked, then imports it on a
 * background task. The member shown holds the layout the preview was built with. Form edits only
 * make a blinking Refresh button appear, and the import rebuilds the preview first when the form
 * no longer matches, so what is imported is what is shown. fileData keeps the raw bytes so a codec
 * change can decode again, while lines and linesCodec change only when a decode succeeds.
 */
#include "qimporttodb.h"
#include "ui_qimporttodb.h"

#include "dbtools.h"
#include "delimitedtext.h"
#include "encodings.h"
#include "qzorvikwindow.h"

#include <QBrush>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QIntValidator>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QSqlError>
#include <QSqlQuery>
#include <QVector>
#include <array>

QImportToDB::QImportToDB(QZorvikWindow* parent, QSqlDatabase* db)
    : QTaskDialog(parent), ui(new Ui_QImportToDB), db(db), timer(this)
{
    ui->setupUi(this);
    // The refresh button keeps its room while hidden: the form does not jump when it shows.
    QSizePolicy refreshPolicy = ui->pbRefresh->sizePolicy();
    refreshPolicy.setRetainSizeWhenHidden(true);
    ui->pbRefresh->setSizePolicy(refreshPolicy);
    ui->cbType->addItems(keyFormatNames());
    fillCodecList(ui->cboxCodecs);
    lines.clear();
    ui->tableData->clear();
    // Subscriber numbers run from 0 to SubscriberSlots - 1.
    auto* validator = new QIntValidator(0, SubscriberSlots - 1, this);
    QLocale plain = QLocale::c(); // no group separators: "1,000" is no number
    plain.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    validator->setLocale(plain);
    ui->cboxListSubscriber->setValidator(validator);
    // Fills the expression field for the format selected at start.
    on_cbType_currentIndexChanged(ui->cbType->currentIndex());
    // With no lines yet this builds only the headers and leaves Import disabled.
    extractData();
    loadSubscriberList();
    connect(&timer, &QTimer::timeout, this, &QImportToDB::onTimeout);
    showRefresh(false);
    setMaximumHeight(1);
}

QImportToDB::~QImportToDB() { delete ui; }

bool QImportToDB::execDialog(QZorvikWindow* parent, QSqlDatabase* db)
{
    auto* dialog = new QImportToDB(parent, db);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    delete dialog;
    return accepted;
}

ImportLayout QImportToDB::layoutFromForm(QStringList* headers) const
{
    // Indexed by column kind; the subscriber kind has no box, and its header comes from the first
    // entry of cboxSubscriber.
    const std::array<const QCheckBox*, ImportColumnCount> boxes{
        nullptr,      ui->cbApartment, ui->cbPhone,   ui->cbCard,    ui->cbField1,
        ui->cbField2, ui->cbField3,    ui->cbField4,  ui->cbField5,  ui->cbField6,
        ui->cbField7, ui->cbField8,    ui->cbField9,  ui->cbField10,
    };
    ImportLayout layout;
    layout.mode = ui->cboxSubscriber->currentIndex();
    uint checked = 0;
    // One bit is set per checked kind: with apartment and card checked, the bits
    // ImportColumnApartment and ImportColumnCard are set. importColumns turns the mode and these
    // bits into the ordered column list.
    for (int kind = ImportColumnApartment; kind < ImportColumnCount; ++kind)
        if (boxes[size_t(kind)]->isChecked())
            checked |= 1u << kind;
    layout.columns = importColumns(layout.mode, checked);
    // Headers are built only when asked for; comparing the form with the preview passes null.
    if (headers) {
        headers->clear();
        for (int kind : layout.columns)
            *headers << (kind == ImportColumnSubscriber ? ui->cboxSubscriber->itemText(0) : boxes[size_t(kind)]->text());
    }
    layout.skipFirst = ui->cbIgnore->isChecked();
    layout.separator = separatorFromText(ui->leSeparator->text());
    layout.key.format = ui->cbType->currentIndex();
    layout.key.expression = ui->leRegExp->text();
    return layout;
}

void QImportToDB::extractData()
{
    ui->pbImport->setEnabled(!lines.isEmpty());
    QTableWidget* table = ui->tableData;
    // Updates stay off while every cell is rebuilt and come back on at the end.
    table->setUpdatesEnabled(false);
    table->clear();
    table->setRowCount(0);

    QStringList headers;
    shown = layoutFromForm(&headers);
    const int columnCount = headers.size();
    const int first = shown.skipFirst ? 1 : 0;
    table->setColumnCount(columnCount);
    table->setHorizontalHeaderLabels(headers);
    // Every row as high as the separator field.
    table->verticalHeader()->setDefaultSectionSize(ui->leSeparator->height());
    // qMax keeps the count at 0 when the header line is skipped and there are no lines.
    table->setRowCount(qMax(0, lines.size() - first));

    const QBrush red(Qt::red);
    const QBrush gray(Qt::gray);
    QVector<bool> invalid(columnCount);
    int errorRows = 0;
    int errorCells = 0;
    for (int i = 0; i < lines.size(); ++i) {
        // Only the shown columns are cut out; the rest of the line is one part.
        const QStringList fields = splitFields(lines.at(i), shown.separator, columnCount);
        if (i < first) {
            // The header line's fields are shown under the column names: label 'A' and field 'b'
            // give 'A', a line break, then '(b)'.
            for (int n = 0; n < columnCount && n < fields.size(); ++n)
                headers[n] += QStringLiteral("\r\n(") + fields.at(n) + QLatin1Char(')');
            table->setHorizontalHeaderLabels(headers);
            continue;
        }
        bool marked = false;
        for (int n = 0; n < columnCount; ++n) {
            // A line with fewer fields gives empty text to the remaining columns.
            const QString text = n < fields.size() ? fields.at(n) : QString();
            // Only the Invalid state counts as an error; the column's kind and the key settings
            // decide it.
            invalid[n] = readImportField(shown.columns.at(n), text, shown.key).state == ImportField::Invalid;
            if (invalid[n]) {
                ++errorCells;
                marked = true;
            }
        }
        if (marked)
            ++errorRows;
        const int row = i - first;
        for (int n = 0; n < columnCount; ++n) {
            auto* item = new QTableWidgetItem(n < fields.size() ? fields.at(n) : QString());
            // Bad cells are drawn red, and the other cells of a bad row grey.
            if (invalid[n])
                item->setBackground(red);
            else if (marked)
                item->setBackground(gray);
            table->setItem(row, n, item);
        }
    }
    ui->lErrorRows->setText(tr("Строк с ошибками: %1").arg(errorRows));
    ui->lErrorCells->setText(tr("Всего ошибок: %1").arg(errorCells));
    table->setUpdatesEnabled(true);
}

void QImportToDB::onTimeout()
{
    // Toggling flatness on each tick makes the Refresh button blink.
    ui->pbRefresh->setFlat(!ui->pbRefresh->isFlat());
}

void QImportToDB::showRefresh(bool show)
{
    // Shown only when there are lines to rebuild; hiding it also stops the blink and leaves the
    // button raised.
    if (show && !lines.isEmpty()) {
        ui->pbRefresh->setVisible(true);
        timer.start(300);
    } else {
        ui->pbRefresh->setVisible(false);
        timer.stop();
        ui->pbRefresh->setFlat(false);
    }
}

void QImportToDB::on_cboxSeparator_currentIndexChanged(int index)
{
    applySeparatorPreset(ui->leSeparator, index);
    // The action only shows the Refresh button; the preview is rebuilt when that button is
    // pressed.
    if (!lines.isEmpty())
        ui->actionRefresh->trigger();
}

void QImportToDB::on_cboxSubscriber_currentIndexChanged(int index)
{
    // Enabled only in the ImportToSubscriber mode, the only mode whose target it sets.
    ui->cboxListSubscriber->setEnabled(index == ImportToSubscriber);
    ui->actionRefresh->trigger();
}

void QImportToDB::on_pbLoadFile_clicked()
{
    const QString fileName = QFileDialog::getOpenFileName(this, tr("Выберите файл с данными"), QString(),
                                                          tr("Данные (*.csv *.txt);;Все файлы (*.*)"));
    if (!fileName.isEmpty())
        loadFile(fileName);
}

bool QImportToDB::loadFile(const QString& fileName)
{
    // Checked before reading: a FIFO or a device would block the dialog or
    // never end, and a huge file would exhaust the memory.
    const QFileInfo info(fileName);
    // A missing file passes here and is refused by the open below with its own error text.
    if (info.exists() && !info.isFile()) {
        refuseFile(tr("Файл '%1' не является обычным файлом.").arg(QDir::toNativeSeparators(fileName)));
        return false;
    }
    const QString tooLarge = tr("Файл слишком велик для импорта: %1 байт.\r\nДопустимый размер файла: не более %2 байт.");
    if (info.size() > ImportMaxFileBytes) {
        refuseFile(tooLarge.arg(info.size()).arg(ImportMaxFileBytes));
        return false;
    }
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        refuseFile(file.errorString());
        return false;
    }
    // In pieces up to one byte past the bound, so that a file that has grown
    // since is refused as well.
    QByteArray bytes;
    bytes.reserve(int(info.size()));
    while (bytes.size() <= ImportMaxFileBytes) {
        // Each read takes at most 4,194,304 bytes, and the total never goes more than one byte
        // past the bound. With exactly ImportMaxFileBytes read, one more byte is asked for; if it
        // comes, the size passes the bound, the loop ends and the file is refused.
        const QByteArray piece = file.read(qMin(qint64(1) << 22, ImportMaxFileBytes + 1 - bytes.size()));
        if (piece.isEmpty())
            break;
        bytes += piece;
    }
    if (file.error() != QFileDevice::NoError) {
        refuseFile(file.errorString());
        return false;
    }
    if (bytes.size() > ImportMaxFileBytes) {
        // Reports the larger of the file's current size and the bytes read.
        refuseFile(tooLarge.arg(qMax(file.size(), qint64(bytes.size()))).arg(ImportMaxFileBytes));
        return false;
    }
    file.close();
    const DecodeResult decoded = decode(bytes, ui->cboxCodecs->currentText());
    if (decoded == DecodeResult::TooManyLines || decoded == DecodeResult::LineTooLong)
        return false; // the last file stays
    // Kept for decoding again when the codec changes.
    fileData = std::move(bytes);
    return true;
}

void QImportToDB::refuseFile(const QString& text)
{
    QMessageBox::critical(this, tr("Ошибка открытия файла"), text, QMessageBox::Ok);
}

DecodeResult QImportToDB::decode(const QByteArray& bytes, const QString& codecName)
{
    QStringList decoded;
    DecodeReport report;
    // Bounds the line count and each line's length; report tells which bound failed and where.
    const DecodeResult result =
        decodeLines(bytes, codecName, ImportMaxFileLines, ImportMaxLineLength, &decoded, &report);
    if (result == DecodeResult::TooManyLines)
        refuseFile(tr("В файле слишком много строк для импорта: %1.\r\nДопустимо не более %2 строк.")
                       .arg(report.lineCount)
                       .arg(ImportMaxFileLines));
    else if (result == DecodeResult::LineTooLong)
        refuseFile(tr("Строка %1 файла слишком длинная для импорта: %2 символов.\r\nДопустимо не более %3 символов "
                      "в строке.")
                       .arg(report.longLine)
                       .arg(report.longLength)
                       .arg(ImportMaxLineLength));
    // Only a successful decode replaces lines, so a refused one keeps the previous preview.
    if (result != DecodeResult::Decoded)
        return result;
    lines.swap(decoded);
    decoded.clear(); // the old preview's lines go before the new table is built
    linesCodec = codecName;
    // The preview is rebuilt right away, so the Refresh prompt goes.
    showRefresh(false);
    extractData();
    return result;
}

void QImportToDB::on_cboxCodecs_currentIndexChanged(const QString& arg1)
{
    // Before a file is loaded there is nothing to decode: an empty text would
    // become one empty line and enable the import.
    if (lines.isEmpty())
        return;
    const DecodeResult result = decode(fileData, arg1);
    if (result == DecodeResult::TooManyLines || result == DecodeResult::LineTooLong) {
        // Refused: the list shows again what the preview was decoded with.
        const QSignalBlocker quiet(ui->cboxCodecs);
        // Blocked so that restoring the text does not run this slot and decode again.
        ui->cboxCodecs->setCurrentText(linesCodec);
    }
}

void QImportToDB::on_leSeparator_textChanged(const QString&)
{
    showRefresh(true);
}

void QImportToDB::on_actionRefresh_triggered(bool)
{
    showRefresh(true);
}

void QImportToDB::on_cbType_currentIndexChanged(int index)
{
    // Replaces any edited expression with the import pattern of the chosen format.
    ui->leRegExp->setText(importKeyPattern(index));
    showRefresh(true);
}

void QImportToDB::on_leRegExp_textChanged(const QString&)
{
    showRefresh(true);
}

void QImportToDB::on_pbRefresh_clicked()
{
    showRefresh(false);
    extractData();
}

void QImportToDB::loadSubscriberList()
{
    ui->cboxListSubscriber->clear();
    QSqlQuery query(*db);
    query.setForwardOnly(true);
    // On failure the list stays empty and only a message is shown.
    if (!query.exec(QStringLiteral("SELECT id FROM subscriber ORDER BY id"))) {
        QMessageBox::critical(this, tr("Получение списка абонентов"), query.lastError().text(), QMessageBox::Ok);
        return;
    }
    QStringList ids;
    while (query.next())
        ids << query.value(QStringLiteral("id")).toString();
    ui->cboxListSubscriber->addItems(ids);
    // No subscriber is preselected, so one must be chosen or typed.
    ui->cboxListSubscriber->setCurrentIndex(-1);
}

TextImportOptions QImportToDB::importOptions() const
{
    TextImportOptions options;
    // The task opens its own connection by file name; a closed or missing db gives an empty name.
    options.databaseFile = db && db->isOpen() ? db->databaseName() : QString();
    // The lines and layout are copied into the options, so the task depends on no member the form
    // may change.
    options.lines = lines;
    options.layout = shown;
    options.clearFirst = ui->cbClearDB->isChecked();
    // A target is set only in the ImportToSubscriber mode.
    if (shown.mode == ImportToSubscriber)
        options.target = importTargetSubscriber(ui->cboxListSubscriber->currentText());
    return options;
}

void QImportToDB::on_pbImport_clicked()
{
    // Only a plain number the panel can hold: the validator lets 25000 ..
    // 99999 through as unfinished input, and a text set without typing
    // passes no validator at all.
    if (ui->cboxSubscriber->currentIndex() == ImportToSubscriber
        && importTargetSubscriber(ui->cboxListSubscriber->currentText()) < 0) {
        QMessageBox::critical(this, windowTitle(), tr("Необходимо указать абонента для привязки."), QMessageBox::Ok);
        ui->cboxListSubscriber->setFocus();
        return;
    }
    if (!separatorGiven(this, ui->leSeparator, ui->cboxSeparator))
        return;
    // Import what the preview shows: options changed since it was built
    // rebuild it first.
    if (layoutFromForm(nullptr) != shown) {
        showRefresh(false);
        extractData();
    }
    // Built after any rebuild, so its layout is the one the preview shows.
    const TextImportOptions options = importOptions();
    const TaskOutcome outcome =
        runTask(tr("Процесс импорта данных в БД"), [this, options] { return importData(options); });
    // The dialog closes only when the task's wait ended Accepted; otherwise it stays open for
    // another try.
    if (outcome.waitResult == QDialog::Accepted)
        accept();
}

QRuntimeError QImportToDB::importData(const TextImportOptions& options)
{
    // A connection of the task's own, opened from the file name.
    TaskConnection connection(options.databaseFile);
    if (!connection.isOpen())
        return {-1, tr("Ошибка при запуске SQL транзакции.\r\nSqlError: %1.").arg(connection.errorText())};
    // When a setup hook is set, it is applied to the new connection before the import.
    if (taskConnectionSetup)
        taskConnectionSetup(connection.database());
    return importText(connection.database(), options, taskProgress());
}
