#include "qpanelsettings.h"
#include "ui_qpanelsettings.h"

#include "paneldialog.h"
#include "qserialportthread.h"
#include "qzorvikwindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDebug>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegExpValidator>
#include <QSpinBox>
#include <QSqlError>
#include <QSqlQuery>

namespace {

const char* const TalkTime = "talk_time";

// The widget prefixes: check box, combo box, spin box, line edit.
const char* const Prefixes[] = {"cb_", "cbox_", "sb_", "le_"};

} // namespace

QPanelSettings::QPanelSettings(QZorvikWindow* parent, QSqlDatabase* db, QSerialPortThread* thread)
    : QDialog(parent), ui(new Ui_QPanelSettings), closePending(false), db(db), thread(thread), writing(false)
{
    ui->setupUi(this);
    ui->tabWidget->setCurrentIndex(0);
    // The factory lock code, from the same definition as the template's column default.
    ui->le_code_open_lock->setText(QStringLiteral(ZORVIK_CODE_OPEN_LOCK_DEFAULT));

    for (const PanelSettingsColumn& column : panelSettingsColumns()) {
        QWidget* widget = nullptr;
        for (const char* prefix : Prefixes) {
            widget = findChild<QWidget*>(QLatin1String(prefix) + QLatin1String(column.name));
            if (widget)
                break;
        }
        Q_ASSERT_X(widget, "QPanelSettings", column.name);
        columnWidgets.append(widget);
    }

    // Codes are up to six digits and the password up to seven (below 2^24);
    // nothing else, so the panel gets exactly what the row shows.
    const QRegExp code(QStringLiteral("^[0-9]{0,6}$"));
    for (QLineEdit* edit : {ui->le_code_open_lock, ui->le_code_unblock_lock, ui->le_code_temp_action_dev,
                            ui->le_code_on_off_dev}) {
        edit->setMaxLength(6);
        edit->setValidator(new QRegExpValidator(code, this));
    }
    ui->sb_pass_prog->setMaxLength(7);
    ui->sb_pass_prog->setValidator(new QRegExpValidator(QRegExp(QStringLiteral("^[0-9]{0,7}$")), this));

    // A spin box the operator touches holds the operator's value from then on.
    for (QWidget* widget : qAsConst(columnWidgets)) {
        auto* spin = qobject_cast<QSpinBox*>(widget);
        if (!spin)
            continue;
        connect(spin, QOverload<int>::of(&QSpinBox::valueChanged), this, [this, spin] { unfitSpinBoxes.remove(spin); });
        // Typing the very value the box shows changes nothing but is a choice too.
        if (auto* edit = spin->findChild<QLineEdit*>())
            connect(edit, &QLineEdit::textEdited, this, [this, spin] { unfitSpinBoxes.remove(spin); });
    }

    ui->pbSaveWrite->setEnabled(thread && thread->isRunning());
    // Form defaults must never overwrite real settings.
    if (!loadFromDatabase()) {
        ui->pbSave->setEnabled(false);
        ui->pbSaveWrite->setEnabled(false);
    }
    setMaximumHeight(1);
}

QPanelSettings::~QPanelSettings()
{
    delete ui;
}

bool QPanelSettings::execDialog(QZorvikWindow* parent, QSqlDatabase* db, QSerialPortThread* thread)
{
    return paneldialog::execOnLink(new QPanelSettings(parent, db, thread), thread);
}

void QPanelSettings::criticalBox(const QString& text)
{
    QMessageBox::critical(this, windowTitle(), text, QMessageBox::Ok);
}

bool QPanelSettings::loadFromDatabase()
{
    QSqlQuery query(*db);
    if (!paneldialog::selectPanelSettings(this, query)) {
        if (query.lastError().isValid())
            qDebug() << query.lastError();
        return false;
    }
    loadWidget(query, QLatin1String(TalkTime), ui->cbTalkTime);
    const QVector<PanelSettingsColumn>& columns = panelSettingsColumns();
    for (int i = 0; i < columns.size(); ++i)
        loadWidget(query, QLatin1String(columns[i].name), columnWidgets[i]);
    return true;
}

void QPanelSettings::loadWidget(QSqlQuery& query, const QString& column, QWidget* widget)
{
    const QVariant value = query.value(column);
    if (auto* check = qobject_cast<QCheckBox*>(widget)) {
        check->setChecked(value.toLongLong() > 0);
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        // A value outside the items leaves no selection; saving then asks for one.
        const int index = value.toInt();
        combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        // A stored text longer than the field is shown whole, so that saving
        // cannot cut it unseen; its validator then asks for a fix.
        const QString text = value.toString();
        if (text.size() > edit->maxLength())
            edit->setMaxLength(text.size());
        edit->setText(text);
    } else if (auto* spin = qobject_cast<QSpinBox*>(widget)) {
        // The box clamps a value outside its range; saving then asks for the
        // field, so that the clamped value is not stored unseen. Talk time 0
        // is no limit, shown by the check box.
        const qlonglong number = value.toLongLong();
        spin->setValue(int(qBound<qlonglong>(spin->minimum(), number, spin->maximum())));
        const bool noLimit = column == QLatin1String(TalkTime) && number == 0;
        if (!noLimit && (number < spin->minimum() || number > spin->maximum()))
            unfitSpinBoxes.insert(spin);
        else
            unfitSpinBoxes.remove(spin);
    }
}

void QPanelSettings::bindWidget(QSqlQuery& query, const QString& column, QWidget* widget)
{
    const QString placeholder = QLatin1Char(':') + column;
    if (auto* check = qobject_cast<QCheckBox*>(widget)) {
        query.bindValue(placeholder, check->isChecked() ? 1 : 0);
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        query.bindValue(placeholder, combo->currentIndex());
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        query.bindValue(placeholder, edit->text());
    } else if (auto* spin = qobject_cast<QSpinBox*>(widget)) {
        query.bindValue(placeholder, spin->value());
    }
}

bool QPanelSettings::widgetsSaveable()
{
    for (QWidget* widget : qAsConst(columnWidgets)) {
        QString text;
        auto* combo = qobject_cast<QComboBox*>(widget);
        auto* edit = qobject_cast<QLineEdit*>(widget);
        auto* spin = qobject_cast<QSpinBox*>(widget);
        if (combo && combo->currentIndex() < 0)
            text = tr("Не выбрано значение поля \"%1\".");
        else if (edit && !edit->hasAcceptableInput())
            text = tr("Неверное значение поля \"%1\".");
        // Talk time off stores 0 whatever the spin box holds.
        else if (spin && unfitSpinBoxes.contains(spin) && (spin != ui->sb_talk_time || ui->cbTalkTime->isChecked()))
            text = tr("Неверное значение поля \"%1\".");
        else
            continue;
        QString caption;
        for (const QLabel* label : findChildren<QLabel*>())
            if (label->buddy() == widget)
                caption = label->text().trimmed();
        if (widget == ui->sb_talk_time)
            caption = ui->cbTalkTime->text().trimmed(); // its caption is the check box's
        criticalBox(text.arg(caption));
        ui->tabWidget->setCurrentWidget(widget->parentWidget());
        widget->setFocus();
        return false;
    }
    return true;
}

bool QPanelSettings::saveToDatabase()
{
    if (!widgetsSaveable())
        return false;
    // Without the row nothing was saved, and nothing may go to the panel.
    return paneldialog::updatePanelSettings(this, windowTitle(), db, [this](QSqlQuery& query) {
        query.bindValue(QStringLiteral(":talk_time"), ui->cbTalkTime->isChecked() ? ui->sb_talk_time->value() : 0);
        const QVector<PanelSettingsColumn>& columns = panelSettingsColumns();
        for (int i = 0; i < columns.size(); ++i)
            if (qstrcmp(columns[i].name, TalkTime) != 0)
                bindWidget(query, QLatin1String(columns[i].name), columnWidgets[i]);
    });
}

int QPanelSettings::widgetValue(const QWidget* widget)
{
    if (auto* check = qobject_cast<const QCheckBox*>(widget))
        return check->isChecked() ? 1 : 0;
    if (auto* combo = qobject_cast<const QComboBox*>(widget))
        return combo->currentIndex();
    if (auto* spin = qobject_cast<const QSpinBox*>(widget))
        return spin->value();
    return 0;
}

quint32 QPanelSettings::encodePassword(const QLineEdit* edit)
{
    const QString text = edit->text();
    if (text.isEmpty())
        return 0;
    return text.toUInt(nullptr, 10) & 0xFFFFFF;
}

PanelSettings QPanelSettings::settingsFromWidgets() const
{
    PanelSettings settings;
    const QVector<PanelSettingsColumn>& columns = panelSettingsColumns();
    for (int i = 0; i < columns.size(); ++i) {
        const PanelSettingsColumn& column = columns[i];
        if (column.code)
            settings.*column.code = qobject_cast<const QLineEdit*>(columnWidgets[i])->text();
        else
            settings.*column.number = widgetValue(columnWidgets[i]);
    }
    if (!ui->cbTalkTime->isChecked())
        settings.talk_time = 0;
    settings.pass_prog = encodePassword(ui->sb_pass_prog);
    return settings;
}

void QPanelSettings::on_pbSave_clicked()
{
    if (saveToDatabase())
        accept();
}

void QPanelSettings::on_pbSaveWrite_clicked()
{
    if (!saveToDatabase())
        return;
    paneldialog::sendPanelRequest(this, &QPanelSettings::onHandleEvent, CmdWriteSettings, 0,
                                  encodeSettingsRecord(settingsFromWidgets()));
    writing = true;
    ui->pbSave->setEnabled(false);
    ui->pbSaveWrite->setEnabled(false);
}

void QPanelSettings::onHandleEvent(QSerialPortError error, QString errorString, QByteArray data)
{
    writing = false;
    ui->pbSave->setEnabled(true);
    ui->pbSaveWrite->setEnabled(true);
    if (paneldialog::acceptPanelReply(this, windowTitle(), error, errorString, data))
        accept(); // also when a close is pending: the settings did reach the panel
    else if (closePending)
        reject();
}

void QPanelSettings::on_pbCancel_clicked()
{
    reject();
}

void QPanelSettings::reject()
{
    if (writing)
        emit cancel();
    QDialog::reject();
}

bool QPanelSettings::writePending() const
{
    return writing && thread && thread->isRunning();
}

void QPanelSettings::closeEvent(QCloseEvent* event)
{
    if (!paneldialog::deferClose(writePending(), closePending, event))
        QDialog::closeEvent(event);
}

void QPanelSettings::on_cbox_type_lock_currentIndexChanged(int index)
{
    ui->cb_unblock_lock_imp->setEnabled(index == 0);
}
