/*
 * Edits the settings row with id 1 of the system table. The constructor loads it into the
 * key-format combo, ten name edits and ten show boxes, and Save writes them all back in one
 * UPDATE. The show flags are packed into the columns integer with field n in bit n, so bit 0 is
 * never set or read here. Two helpers list the field controls in the same order, letting load and
 * save walk them by one index.
 */
#include "qsettingsdb.h"
#include "ui_qsettingsdb.h"

#include "qzorvikwindow.h"

#include <QMessageBox>
#include <QSqlError>
#include <QSqlQuery>
#include <array>

namespace {

// Index 0 is field 1, matching nameEdits and the order of the field name columns in the SELECT and
// UPDATE.
template <typename Ui>
std::array<QCheckBox*, 10> fieldBoxes(Ui* ui)
{
    return {ui->cbField1, ui->cbField2, ui->cbField3, ui->cbField4, ui->cbField5,
            ui->cbField6, ui->cbField7, ui->cbField8, ui->cbField9, ui->cbField10};
}

template <typename Ui>
std::array<QLineEdit*, 10> nameEdits(Ui* ui)
{
    return {ui->leField1, ui->leField2, ui->leField3, ui->leField4, ui->leField5,
            ui->leField6, ui->leField7, ui->leField8, ui->leField9, ui->leField10};
}

} // namespace

QSettingsDB::QSettingsDB(QZorvikWindow* parent, QSqlDatabase* db) : QDialog(parent), ui(new Ui_QSettingsDB), db(db)
{
    ui->setupUi(this);
    // Saving the form as it stands after a failed load would wipe the names.
    ui->pbSave->setEnabled(loadSettings());
    setMaximumHeight(1);
}

QSettingsDB::~QSettingsDB() { delete ui; }

bool QSettingsDB::execDialog(QZorvikWindow* parent, QSqlDatabase* db)
{
    auto* dialog = new QSettingsDB(parent, db);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    delete dialog;
    return accepted;
}

// Returns false with a message on a query error, and false without one when there is no row with
// id 1; in that case the form keeps its designer values.
bool QSettingsDB::loadSettings()
{
    QSqlQuery query = db->exec(" SELECT    card_format_default, columns,    field1_name, field2_name, field3_name, "
                               "field4_name, field5_name, field6_name, field7_name, field8_name, field9_name, "
                               "field10_name  FROM system WHERE id = 1 ");
    if (query.lastError().isValid()) {
        QMessageBox::critical(this, windowTitle(),
                              tr("Ошибка загрузки данных.\r\nSqlError: %1").arg(query.lastError().text()),
                              QMessageBox::Ok);
        return false;
    }
    if (!query.next())
        return false;
    const uint columns = query.value(1).toUInt();
    // A stored format the combo box does not list shows no choice (index -1),
    // and saving then asks for one.
    const uint format = query.value(0).toUInt();
    ui->cbType->setCurrentIndex(format < uint(ui->cbType->count()) ? int(format) : -1);
    const auto boxes = fieldBoxes(ui);
    const auto names = nameEdits(ui);
    // Name n sits at query position n + 1, after the format and columns values. Its box is checked
    // when bit n is set: columns 6 (bits 1 and 2) checks fields 1 and 2.
    for (int n = 1; n <= 10; ++n) {
        names[n - 1]->setText(query.value(1 + n).toString());
        boxes[n - 1]->setChecked(columns & (1u << n));
    }
    return true;
}

void QSettingsDB::on_pbSave_clicked()
{
    if (ui->cbType->currentIndex() < 0) {
        QMessageBox::critical(this, windowTitle(), tr("Необходимо выбрать формат ключа по умолчанию."),
                              QMessageBox::Ok);
        ui->cbType->setFocus();
        return;
    }
    QSqlQuery query(*db);
    // A failed prepare leaves the row untouched and the dialog open.
    if (!query.prepare(" UPDATE system SET    card_format_default=:card_format_default, columns=:columns,    "
                       "field1_name=:field1_name, field2_name=:field2_name, field3_name=:field3_name, "
                       "field4_name=:field4_name, field5_name=:field5_name,    field6_name=:field6_name, "
                       "field7_name=:field7_name, field8_name=:field8_name, field9_name=:field9_name, "
                       "field10_name=:field10_name  WHERE id = 1 ")) {
        QMessageBox::critical(this, windowTitle(),
                              tr("Ошибка подготовки данных.\r\nSqlError: %1").arg(query.lastError().text()),
                              QMessageBox::Ok);
        return;
    }
    const auto boxes = fieldBoxes(ui);
    const auto names = nameEdits(ui);
    uint columns = 0;
    // The mask is rebuilt from the boxes alone, so any bit outside 1 to 10 that the row held is
    // cleared. For example, fields 1 and 3 checked give 2 | 8 = 10.
    for (int n = 1; n <= 10; ++n) {
        query.bindValue(QStringLiteral(":field%1_name").arg(n), names[n - 1]->text());
        if (boxes[n - 1]->isChecked())
            columns |= 1u << n;
    }
    query.bindValue(QStringLiteral(":columns"), columns);
    // The combo index is stored as the format number, the same mapping loadSettings reads back.
    query.bindValue(QStringLiteral(":card_format_default"), ui->cbType->currentIndex());
    // On failure the dialog stays open with its edits; on success accept makes execDialog return
    // true.
    if (!query.exec()) {
        QMessageBox::critical(this, windowTitle(),
                              tr("Ошибка сохранения данных.\r\nSqlError: %1").arg(query.lastError().text()),
                              QMessageBox::Ok);
        return;
    }
    accept();
}
