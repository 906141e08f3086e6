/*
 * Edits one subscriber row or creates one. The constructor sets digit-only validators, takes the
 * extra-field captions from the tree, and fills the form from the tree row or with the first free
 * number. On OK the number is range-checked, then an UPDATE keyed by the old number or an INSERT
 * runs, and constraint failures on number or apartment get their own messages. On success the tree
 * row and its key children, or a new top-level row, are updated before the dialog accepts.
 */
#include "qsubscriber.h"
#include "ui_qsubscriber.h"

#include "dbtools.h"
#include "mytreewidgetitem.h"
#include "qzorvikwindow.h"
#include "recordfields.h"

#include <QIntValidator>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpressionValidator>
#include <QSqlError>
#include <QSqlQuery>
#include <QTreeWidget>

QSubscriber::QSubscriber(QZorvikWindow* parent, QSqlDatabase* db, QTreeWidget* tree, QTreeWidgetItem* item)
    : QDialog(parent), ui(new Ui_QSubscriber), db(db), tree(tree), item(item)
{
    ui->setupUi(this);
    // The 0 to 24999 range matches the 25000 limit below. QLineEdit keeps text the validator rates
    // intermediate, so on_pbOk_clicked checks the range again.
    auto* idValidator = new QIntValidator(0, 24999, this);
    idValidator->setLocale(QLocale::c()); // no group separators: the number goes to SQL as it is
    ui->vId->setValidator(idValidator);
    // [0-9], not \d: other scripts' digits would reach the panel as 0.
    ui->vApartment->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("^[0-9]{1,8}$")), this));
    ui->vPhone->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("^[0-9]{1,12}$")), this));

    const auto fields = fieldEdits(ui);
    takeFieldCaptions(ui, tree);

    if (item) {
        // The number comes from the row's user data, not its displayed text.
        const int number = item->data(ColumnSubscriber, Qt::UserRole).toInt();
        setWindowTitle(tr("%1: %2").arg(windowTitle()).arg(number));
        ui->vId->setText(QString::number(number));
        ui->vApartment->setText(item->text(ColumnApartment));
        ui->vPhone->setText(item->text(ColumnPhone));
        // The ten extra fields occupy consecutive columns from ColumnField1.
        for (int i = 0; i < 10; ++i)
            fields[i]->setText(item->text(ColumnField1 + i));
    } else {
        setWindowTitle(tr("%1: Новый").arg(windowTitle()));
        const int free = findFreeSubscriberId(db);
        // A negative result means no number is free. The number edit stays empty, so OK refuses
        // with the "number required" message.
        if (free < 0)
            QMessageBox::critical(this, windowTitle(), tr("Лимит абонентов исчерпан (25000)."), QMessageBox::Ok);
        else
            ui->vId->setText(QString::number(free));
    }
    setMaximumHeight(1);
}

QSubscriber::~QSubscriber() { delete ui; }

bool QSubscriber::execDialog(QZorvikWindow* parent, QSqlDatabase* db, QTreeWidget* tree, QTreeWidgetItem* item)
{
    auto* dialog = new QSubscriber(parent, db, tree, item);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    delete dialog;
    return accepted;
}

void QSubscriber::on_pbCancel_clicked() { reject(); }

void QSubscriber::on_pbOk_clicked()
{
    const QString idText = ui->vId->text();
    if (idText.isEmpty()) {
        ui->vId->setFocus();
        QMessageBox::critical(this, windowTitle(), tr("Необходимо указать номер абонента."), QMessageBox::Ok);
        return;
    }
    // The number is read once and then bound and shown as that number ("007" is 7).
    bool ok = false;
    const int id = idText.toInt(&ok, 10);
    if (!ok || id < 0 || id > 24999) {
        ui->vId->setFocus();
        QMessageBox::critical(this, windowTitle(), tr("Номер абонента должен находиться в пределах 0-24999."),
                              QMessageBox::Ok);
        return;
    }

    // A null db gives the query a default-constructed, invalid connection, so exec fails and the
    // error path reports it.
    QSqlQuery query(db ? *db : QSqlDatabase());
    if (item) {
        query.prepare(QStringLiteral(
            " UPDATE subscriber SET    id = :id, apartment = :apartment, phone = :phone,    field1 = :field1,"
            " field2 = :field2, field3 = :field3, field4 = :field4, field5 = :field5, field6 = :field6,"
            " field7 = :field7, field8 = :field8, field9 = :field9, field10 = :field10  WHERE id = :old_id "));
        // The row is found by the number it had when the dialog opened, which lets the number
        // itself be changed.
        query.bindValue(QStringLiteral(":old_id"), item->data(ColumnSubscriber, Qt::UserRole).toInt());
    } else {
        query.prepare(QStringLiteral(
            " INSERT INTO subscriber   (id, apartment, phone, field1, field2, field3, field4, field5, field6,"
            " field7, field8, field9, field10)  VALUES   (:id, :apartment, :phone, :field1, :field2, :field3,"
            " :field4, :field5, :field6, :field7, :field8, :field9, :field10) "));
    }

    const auto fields = fieldEdits(ui);
    const QString apartment = ui->vApartment->text();
    const QString phone = ui->vPhone->text();
    query.bindValue(QStringLiteral(":id"), id);
    // NULL, not '': the unique index on apartment takes any number of NULLs.
    query.bindValue(QStringLiteral(":apartment"), apartment.isEmpty() ? QVariant(QVariant::String) : QVariant(apartment));
    query.bindValue(QStringLiteral(":phone"), phone.isEmpty() ? QString(QLatin1String("")) : phone); // NOT NULL
    for (int i = 0; i < 10; ++i)
        query.bindValue(QStringLiteral(":field%1").arg(i + 1), fields[i]->text());

    if (!query.exec()) {
        const QSqlError error = query.lastError();
        QString message;
        // If the text names both columns, the apartment message wins because it is assigned last.
        // Any other failure shows only the driver text.
        if (isConstraintFailure(error)) {
            if (error.text().contains(QLatin1String("subscriber.id")))
                message = tr("Абонент с таким номером '%1' уже зарегистрирован").arg(idText);
            if (error.text().contains(QLatin1String("subscriber.apartment")))
                message = tr("Абонент с таким номером квартиры '%1' уже зарегистрирован").arg(apartment);
        }
        const QString text = message.isEmpty() ? tr("SqlError: %1.").arg(error.text())
                                               : tr("%1.\r\nSqlError: %2.").arg(message, error.text());
        QMessageBox::critical(this, windowTitle(), text, QMessageBox::Ok);
        return;
    }

    // Column order is number, an empty second column, apartment, phone, then the ten fields.
    QStringList texts{QString::number(id), QString(), apartment, phone};
    for (int i = 0; i < 10; ++i)
        texts << fields[i]->text();

    if (item) {
        for (int column = 0; column < texts.size(); ++column)
            item->setText(column, texts.at(column));
        // Key rows under the subscriber repeat its apartment and phone, so they are refreshed
        // along with it.
        for (int i = 0; i < item->childCount(); ++i) {
            QTreeWidgetItem* key = item->child(i);
            key->setText(ColumnApartment, apartment);
            key->setText(ColumnPhone, phone);
        }
        // The user data changes too, so a later edit binds the new number as old_id.
        item->setData(ColumnSubscriber, Qt::UserRole, id);
    } else {
        // The loader's row class, so that the tree keeps one ordering.
        auto* row = new MyTreeWidgetItem(texts);
        row->setData(ColumnSubscriber, Qt::UserRole, id);
        if (tree) {
            tree->addTopLevelItem(row);
            tree->setCurrentItem(row);
        } else {
            // Without a tree the new row has no owner and is deleted; the inserted database row
            // remains.
            delete row;
        }
    }
    accept();
}
