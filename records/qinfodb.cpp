/*
 * Fills the database facts dialog once, in the constructor. The path and byte size come from the
 * connection's database name read as a file path, and the four counts come from one query whose
 * columns are read by position.
 */
#include "qinfodb.h"
#include "ui_qinfodb.h"

#include "qzorvikwindow.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>

QInfoDB::QInfoDB(QZorvikWindow* parent, QSqlDatabase* db) : QDialog(parent), ui(new Ui_QInfoDB), db(db)
{
    ui->setupUi(this);
    // QFileInfo reports size 0 for a path that does not exist.
    const QFileInfo file(db->databaseName());
    ui->lFileName->setText(file.absoluteFilePath());
    ui->lSize->setText(QStringLiteral("%1 байт").arg(file.size()));

    QSqlQuery query(*db);
    // Apartments and phones are counted only where the value is neither NULL nor empty. When the
    // query fails or returns no row, the count labels keep the texts the form gave them.
    if (query.exec("SELECT   (SELECT COUNT(id) FROM subscriber) AS subscriber_count,   (SELECT COUNT(id) FROM subscriber "
                   "WHERE apartment IS NOT NULL AND apartment <> '') AS apartment_count,   (SELECT COUNT(id) FROM "
                   "subscriber WHERE phone IS NOT NULL AND phone <> '') AS phone_count,   (SELECT COUNT(id) FROM card) "
                   "AS card_count")
        && query.next()) {
        // By position: the form lists keys before apartments.
        ui->lSubscriber->setText(query.value(0).toString());
        ui->lApartment->setText(query.value(1).toString());
        ui->lPhone->setText(query.value(2).toString());
        ui->lCard->setText(query.value(3).toString());
    }
    setMaximumHeight(1);
}

QInfoDB::~QInfoDB() { delete ui; }

bool QInfoDB::execDialog(QZorvikWindow* parent, QSqlDatabase* db)
{
    auto* dialog = new QInfoDB(parent, db);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    delete dialog;
    return accepted;
}
