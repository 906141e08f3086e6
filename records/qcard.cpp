/*
 * Edits one key row of the subscriber tree or adds a new one, writes it to the card table, then
 * changes the tree in place. The member code holds the key's numeric value: it starts as the
 * stored one, follows edits of the key text through parseKey, and is kept across a format switch.
 * On OK the text is checked against its format and an UPDATE or INSERT runs. Only after that
 * succeeds is the row updated, moved or created.
 */
#include "qcard.h"
#include "ui_qcard.h"

#include "dbtools.h"
#include "encodings.h"
#include "mytreewidgetitem.h"
#include "qgetcard.h"
#include "qzorvikwindow.h"
#include "recordfields.h"

#include <QBrush>
#include <QMessageBox>
#include <QRegExp>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardItemModel>
#include <QTreeWidget>
#include <algorithm>

namespace {

// The expression a key text must match when it is saved, per format.
QString savePattern(int format)
{
    // TouchMemory is saved against both groups; the others as parseKey reads them.
    if (format == KeyFormatTouchMemory)
        return QStringLiteral("^([0-9a-fA-F]{10})([0-9a-fA-F]{6})$");
    // The EmMarin expression has to capture its two numbers as groups 1 and 2, because the OK
    // handler range-checks exactly those.
    return defaultKeyPattern(format);
}

constexpr uint EmptySlotCode = 0xFFFFFF; // what the panel's memory holds in a free key slot

} // namespace

QString QCard::formatMask(int format)
{
    // In Qt mask syntax '>' upper-cases and 'H' needs a hex digit, so TouchMemory takes exactly
    // 16. '9' needs a digit while '0' only allows one, so Code takes up to 7 digits.
    switch (format) {
    case KeyFormatTouchMemory:
        return QStringLiteral(">HHHHHHHHHHHHHHHH");
    case KeyFormatEmMarin:
        return QStringLiteral("999,99999");
    case KeyFormatCode:
        return QStringLiteral("0000000");
    case KeyFormatTenDigits:
        return QStringLiteral("9999999999");
    default:
        return QString();
    }
}

QString QCard::formatHint(int format)
{
    switch (format) {
    case KeyFormatTouchMemory:
        return tr("Укажите ключ в формате 'CCTTNNNNNNNNNNNN', 'CC' - контрольная сумма (00-FF), 'TT' - тип ключа "
                  "(00-FF), 'NNNNNNNNNNNN' - номер ключа (000000000000-FFFFFFFFFFFF).");
    case KeyFormatEmMarin:
        return tr("Укажите ключ в формате 'AAA,BBBBB', 'AAA': 000-255, 'BBBBB': 00000-65535.");
    case KeyFormatCode:
        return tr("Укажите ключ в формате 'DDDDDDD', 'DDDDDDD' - номер ключа (0-9999999).");
    case KeyFormatTenDigits:
        return tr("Укажите ключ в формате 'DDDDDDDDDD', 'DDDDDDDDDD' - номер ключа (0000000000-9999999999).");
    default:
        return QString();
    }
}

QCard::QCard(QZorvikWindow* parent, QSqlDatabase* db, int keyFormat, QTreeWidget* tree,
             QTreeWidgetItem* subscriberItem, QTreeWidgetItem* cardItem)
    : QDialog(parent), ui(new Ui_QCard), db(db), tree(tree), subscriberItem(subscriberItem), cardItem(cardItem),
      code(0)
{
    ui->setupUi(this);
    ui->vCard->setFocus();
    if (subscriberItem) {
        ui->vApartment->setText(subscriberItem->text(ColumnApartment));
        ui->vPhone->setText(subscriberItem->text(ColumnPhone));
    }
    takeFieldCaptions(ui, tree);
    fillSubscribers();

    if (cardItem) {
        setWindowTitle(tr("%1: %2").arg(windowTitle(), cardItem->text(ColumnKey)));
        // The row keeps its format in the key column's user data. When the index changes,
        // selecting it sets the mask and hint before the stored text is shown.
        ui->cbType->setCurrentIndex(cardItem->data(ColumnKey, Qt::UserRole).toInt());
        showKey(cardItem->text(ColumnKey));
        const auto fields = fieldEdits(ui);
        for (int i = 0; i < 10; ++i)
            fields[i]->setText(cardItem->text(ColumnField1 + i));
        // Taken after showKey, whose setText has already set code from parseKey of the shown text;
        // the stored code wins.
        code = cardItem->data(ColumnSubscriber, Qt::UserRole).toUInt();
    } else {
        setWindowTitle(tr("%1: Новый").arg(windowTitle()));
        // When the index changes, selecting the format runs on_cbType_currentIndexChanged, which
        // installs the mask and hint and shows the text of code 0.
        ui->cbType->setCurrentIndex(keyFormat);
    }
    setMaximumHeight(1);
}

QCard::~QCard() { delete ui; }

void QCard::execDialog(QZorvikWindow* parent, QSqlDatabase* db, int keyFormat, QTreeWidget* tree,
                       QTreeWidgetItem* subscriberItem, QTreeWidgetItem* cardItem)
{
    auto* dialog = new QCard(parent, db, keyFormat, tree, subscriberItem, cardItem);
    dialog->exec();
    delete dialog;
}

bool QCard::lessThanByNumber(const QTreeWidgetItem* a, const QTreeWidgetItem* b)
{
    return a->data(ColumnSubscriber, Qt::UserRole).toInt() < b->data(ColumnSubscriber, Qt::UserRole).toInt();
}

void QCard::fillSubscribers()
{
    QList<QTreeWidgetItem*> rows;
    if (tree) {
        const int count = tree->topLevelItemCount();
        rows.reserve(count);
        for (int i = 0; i < count; ++i)
            rows.append(tree->topLevelItem(i));
    }
    std::stable_sort(rows.begin(), rows.end(), lessThanByNumber);

    // One model filled at once: 25,000 single insertions would each notify the view.
    auto* model = new QStandardItemModel(ui->cboxSubscriber);
    QList<QStandardItem*> entries;
    entries.reserve(rows.size());
    int current = -1;
    for (QTreeWidgetItem* row : rows) {
        auto* entry = new QStandardItem(row->text(ColumnSubscriber));
        // Each entry carries a raw pointer to its tree row, which the tree still owns; the OK
        // handler and on_cbSubscriber_toggled read it back.
        entry->setData(QVariant::fromValue(static_cast<void*>(row)), Qt::UserRole);
        // The index this entry is about to get; if subscriberItem is never met, -1 leaves the box
        // without a selection.
        if (row == subscriberItem)
            current = entries.size();
        entries.append(entry);
    }
    if (!entries.isEmpty())
        model->appendColumn(entries);
    // Sized by a few characters, not by measuring every entry on first show.
    ui->cboxSubscriber->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    ui->cboxSubscriber->setMinimumContentsLength(5);
    ui->cboxSubscriber->setModel(model);
    ui->cboxSubscriber->setCurrentIndex(current);
}

void QCard::showKey(const QString& text)
{
    // Case is ignored in the check because the TouchMemory mask upper-cases, so 'ab...' shown as
    // 'AB...' counts as whole. Under '0000000' the text '12345678' shows as '1234567', so the mask
    // is removed and all eight digits are shown. Each setText also runs on_vCard_textChanged.
    ui->vCard->setText(text);
    // The mask may drop characters (8 digits under "0000000"): then show the
    // whole text unmasked, which the save refuses with its own message.
    if (ui->vCard->text().compare(text, Qt::CaseInsensitive) != 0) {
        ui->vCard->setInputMask(QString());
        ui->vCard->setText(text);
    }
}

void QCard::on_cbType_currentIndexChanged(int index)
{
    // The code is carried over to the new notation even when that notation
    // cannot hold it, so that a later switch shows it again.
    const uint carried = code;
    ui->lPlaceHolderText->setText(formatHint(index));
    ui->vCard->setInputMask(formatMask(index));
    showKey(formatKey(index, carried));
    // Restored because the setText in showKey has just run on_vCard_textChanged, which replaced
    // code with parseKey of the new text.
    code = carried;
    ui->vCard->setFocus();
}

void QCard::on_vCard_textChanged(QString arg1)
{
    // Runs on every change of the key text, typed or set by code, so code follows the shown text
    // under the current format.
    code = parseKey(ui->cbType->currentIndex(), arg1, QString());
}

void QCard::on_pbOk_clicked()
{
    const int format = ui->cbType->currentIndex();
    const QString text = ui->vCard->text();
    auto refuse = [this](QWidget* focus, const QString& message) {
        QMessageBox::critical(this, windowTitle(), message, QMessageBox::Ok);
        focus->setFocus();
    };

    // A stored format outside the list leaves no format to check the text
    // against: refused like a bad text, with the format list to choose from.
    if (format < KeyFormatTouchMemory || format > KeyFormatTenDigits) {
        refuse(ui->cbType, tr("Некорректно указан код ключа."));
        return;
    }
    QRegExp rx(savePattern(format), Qt::CaseSensitive, QRegExp::RegExp);
    if (rx.indexIn(text, 0) < 0) {
        refuse(ui->vCard, tr("Некорректно указан код ключа."));
        return;
    }
    // For example, '256,00001' matches the pattern but group 1 is 256, above 255, so it is
    // refused; '255,65535' is the largest pair accepted.
    if (format == KeyFormatEmMarin && (rx.cap(1).toUInt() > 255 || rx.cap(2).toUInt() > 65535)) {
        refuse(ui->vCard, tr("Некорректно указан код ключа.\n Диапазон: (000-255) - (00000-65535)."));
        return;
    }
    // The code is the stored one until the operator changes the text: a
    // stored text need not convert back to its code (keys from the panel, or
    // imported with an expression of the operator's own).
    if (code == 0) {
        refuse(ui->vCard, tr("Код ключа не может быть нулевым (0)."));
        return;
    }
    // The value a free slot holds cannot be a key's code, so it is refused like a bad text.
    if (code == EmptySlotCode) {
        refuse(ui->vCard, tr("Некорректно указан код ключа."));
        return;
    }

    // This is the entry's stored row pointer. With no current entry the data is empty and the
    // pointer null, so the subscriber the dialog opened with is used.
    auto* target = static_cast<QTreeWidgetItem*>(ui->cboxSubscriber->currentData(Qt::UserRole).value<void*>());
    if (!target)
        target = subscriberItem;
    // With neither, nothing is saved and the dialog stays open without a message.
    if (!target)
        return;
    const int subscriber = target->data(ColumnSubscriber, Qt::UserRole).toInt();

    // With no db pointer QSqlQuery is given an invalid database, for which it uses the
    // application's default connection.
    QSqlQuery query(db ? *db : QSqlDatabase());
    if (cardItem) {
        // The row is found by its old code and old subscriber, so one statement may change the
        // code, format, text and owner together.
        query.prepare(QStringLiteral(
            " UPDATE card SET    id = :id, type = :type, number = :number, subscriber_id = :subscriber_id,    "
            "field1 = :field1, field2 = :field2, field3 = :field3, field4 = :field4, field5 = :field5, "
            "field6 = :field6, field7 = :field7, field8 = :field8, field9 = :field9, field10 = :field10  "
            "WHERE id = :old_id AND subscriber_id = :old_subscriber_id "));
        query.bindValue(QStringLiteral(":old_id"), cardItem->data(ColumnSubscriber, Qt::UserRole).toInt());
        query.bindValue(QStringLiteral(":old_subscriber_id"),
                        subscriberItem ? subscriberItem->data(ColumnSubscriber, Qt::UserRole).toInt() : -1);
    } else {
        query.prepare(QStringLiteral(
            " INSERT INTO card   (id, type, number, subscriber_id, field1, field2, field3, field4, field5, field6, "
            "field7, field8, field9, field10)  VALUES   (:id, :type, :number, :subscriber_id, :field1, :field2, "
            ":field3, :field4, :field5, :field6, :field7, :field8, :field9, :field10) "));
    }
    const auto fields = fieldEdits(ui);
    query.bindValue(QStringLiteral(":id"), code);
    query.bindValue(QStringLiteral(":type"), format);
    query.bindValue(QStringLiteral(":number"), text);
    query.bindValue(QStringLiteral(":subscriber_id"), subscriber);
    for (int i = 0; i < 10; ++i)
        query.bindValue(QStringLiteral(":field%1").arg(i + 1), fields[i]->text());

    if (!query.exec()) {
        const QSqlError error = query.lastError();
        QString message;
        // A constraint error naming both card.subscriber_id and card.id is reported as the key
        // number already registered for that subscriber, followed by the driver's text. Any other
        // error shows the driver's text alone.
        if (isConstraintOn(error, "card.subscriber_id")
            && error.text().contains(QLatin1String("card.id")))
            message = tr("У абонента '%1' ключ с таким номером '%2' уже зарегистрирована").arg(subscriber).arg(text);
        const QString shown = message.isEmpty() ? tr("SqlError: %1.").arg(error.text())
                                                : tr("%1.\r\nSqlError: %2.").arg(message, error.text());
        QMessageBox::critical(this, windowTitle(), shown, QMessageBox::Ok);
        return;
    }

    // The list is written by position, so its order follows the tree's columns: an empty first
    // column, the key text, the subscriber's apartment and phone, then the ten fields.
    QStringList texts{QString(), text, target->text(ColumnApartment), target->text(ColumnPhone)};
    for (int i = 0; i < 10; ++i)
        texts << fields[i]->text();

    if (cardItem) {
        for (int column = 0; column < texts.size(); ++column)
            cardItem->setText(column, texts.at(column));
        cardItem->setData(ColumnSubscriber, Qt::UserRole, code);
        cardItem->setData(ColumnKey, Qt::UserRole, format);
        // The row object itself is moved, not copied. It is taken from its old parent, added under
        // the chosen subscriber and made current.
        if (target != subscriberItem) {
            if (QTreeWidgetItem* from = cardItem->parent())
                from->takeChild(from->indexOfChild(cardItem));
            target->addChild(cardItem);
            if (tree)
                tree->setCurrentItem(cardItem);
        }
    } else {
        // The loader's row class, so that the tree keeps one ordering.
        auto* row = new MyTreeWidgetItem(target, texts);
        row->setData(ColumnSubscriber, Qt::UserRole, code);
        row->setData(ColumnKey, Qt::UserRole, format);
        const QBrush grey(Qt::lightGray);
        row->setForeground(ColumnApartment, grey);
        row->setForeground(ColumnPhone, grey);
        if (tree)
            tree->setCurrentItem(row);
    }
    // Reached only after both the database and the tree are updated; every refusal above returns
    // with the dialog still open.
    accept();
}

void QCard::on_pbCancel_clicked() { reject(); }

void QCard::on_cbSubscriber_toggled(bool checked)
{
    // Only unchecking acts: it puts the list back on the subscriber the dialog opened with, or
    // leaves it as it is when that row is not listed.
    if (checked)
        return;
    const int count = ui->cboxSubscriber->count();
    for (int i = 0; i < count; ++i)
        if (ui->cboxSubscriber->itemData(i, Qt::UserRole).value<void*>() == subscriberItem) {
            ui->cboxSubscriber->setCurrentIndex(i);
            return;
        }
}

void QCard::on_toolButton_clicked()
{
    auto* window = qobject_cast<QZorvikWindow*>(parentWidget());
    const QString text = QGetCard::getCardText(this, window, ui->cbType->currentIndex());
    // An empty text means the reading was not accepted, so the current key stays. A read key goes
    // through showKey and so sets code.
    if (!text.isEmpty())
        showKey(text);
}
