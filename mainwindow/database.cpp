// Database file: create from the template, open with its format check, close;
// the settings row of the open file.
#include "qzorvikwindow.h"
#include "ui_qzorvikwindow.h"

#include "mytreewidgetitem.h"
#include "savetargetguard.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QSqlError>
#include <QSqlQuery>

namespace {

void criticalBox(const QString& text)
{
    QMessageBox box(QMessageBox::Critical, QString(), text, QMessageBox::Ok);
    box.exec();
}

} // namespace

// Both ask for the file first: a cancelled dialog leaves the open database as
// it was. Only a chosen file closes the connection (the open file itself may
// be the target of a new database, which then overwrites it).
void QZorvikWindow::triggeredNewDB(bool)
{
    const QString fileName = QFileDialog::getSaveFileName(this, tr("Укажите файл для новой БД"),
                                                          QDir::homePath() + QDir::separator() + "new.zorvik",
                                                          "DB (*.zorvik)");
    if (fileName.isEmpty())
        return;
    db.close();
    QFile source(":/db/template.zorvik");
    if (!source.open(QIODevice::ReadOnly)) {
        criticalBox(source.errorString());
        noFileOpen();
        return;
    }
    // A journal left by an earlier file of that name would be rolled back
    // into the fresh copy as a hot journal.
    QFile::remove(fileName + "-journal");
    QFile target(fileName);
    if (!target.open(QIODevice::ReadWrite | QIODevice::Truncate)) {
        criticalBox(target.errorString());
        noFileOpen();
        return;
    }
    const QByteArray bytes = source.readAll();
    const bool written = target.write(bytes) == bytes.size() && target.flush();
    const QString writeError = target.errorString();
    target.close();
    source.close();
    if (!written) {
        criticalBox(writeError);
        noFileOpen();
        return;
    }
    openDB(fileName);
}

void QZorvikWindow::triggeredOpenDB(bool)
{
    const QString fileName = QFileDialog::getOpenFileName(this, tr("Выберите файл БД"), QString(), "DB (*.zorvik)");
    if (fileName.isEmpty())
        return;
    db.close();
    openDB(fileName);
}

bool QZorvikWindow::openDB(QString fileName)
{
    if (!QFile::exists(fileName)) {
        QMessageBox::critical(this, windowTitle(), tr("Файл '%1' не существет.").arg(fileName), QMessageBox::Ok);
        if (!db.isOpen())
            noFileOpen();
        return false;
    }
    db.setDatabaseName(fileName);
    if (!db.open()) {
        QMessageBox::critical(this, windowTitle(), db.lastError().text(), QMessageBox::Ok);
        noFileOpen();
        return false;
    }
    // Taken while the name still leads to the file: the saves must not write
    // over it under the name it may be moved to.
    rememberOpenDatabase(fileName);
    db.exec("PRAGMA foreign_keys = ON;");
    if (!checkDB()) {
        closeFile(false); // a file we refused is not rewritten
        emit onUseDB_Enabled(false);
        return false;
    }
    addRecentFile(fileName);
    emit onUseDB_Enabled(true);
    refreshData(false);
    return true;
}

bool QZorvikWindow::checkDB()
{
    {
        QSqlQuery query = db.exec("select id, version from system where id=1");
        if (query.lastError().isValid()) {
            criticalBox(tr("Неверный формат БД или файл поврежден.\nОшибка: %1.").arg(query.lastError().text()));
            return false;
        }
        if (!query.next()) {
            criticalBox(tr("В базе отсутствуют настройки панели."));
            return false;
        }
        // Only the integer 1: a truncating conversion would take 4294967297 or 1.5 for it.
        const QVariant version = query.value(1);
        const bool integer = version.type() == QVariant::LongLong || version.type() == QVariant::Int
            || version.type() == QVariant::ULongLong || version.type() == QVariant::UInt;
        if (!integer || version.toLongLong() != 1) {
            criticalBox(tr("Формат БД '%1' не поддерживается, только формат '1'.").arg(version.toString()));
            return false;
        }
    } // the statement ends here: an unfinished read would keep the file locked
    loadSettingsDB();
    setWindowTitle(QString("%1 (%2)").arg(tr("Валмор: Управление панелью ZORVIK"), db.databaseName()));
    return true;
}

void QZorvikWindow::closeDB()
{
    closeFile(true);
}

void QZorvikWindow::closeFile(bool vacuum)
{
    setWindowTitle(tr("Валмор: Управление панелью ZORVIK"));
    if (db.isOpen()) {
        if (vacuum)
            db.exec("VACUUM");
        db.close();
    }
    forgetOpenDatabase();
    // Reset even with the connection already closed (a cancelled dialog
    // closes it first): search results must never outlive their rows.
    cardFormat = 2;
    ui->treeFind->clear();
    ui->treeView->clear();
    ui->cboxColumn->clear();
    QHeaderView* header = ui->treeView->header();
    header->restoreGeometry(headerGeometry);
    header->restoreState(headerState);
    QTreeWidgetItem* headerItem = ui->treeView->headerItem();
    for (int i = 0; i < headerLabels.size() && i < headerItem->columnCount(); ++i)
        headerItem->setText(i, headerLabels.at(i));
    ui->treeView->doItemsLayout();
}

void QZorvikWindow::noFileOpen()
{
    closeFile(false);
    emit onUseDB_Enabled(false);
}

void QZorvikWindow::triggeredCloseDB(bool)
{
    ui->treeFind->clear();
    ui->treeView->clear();
    closeDB();
    emit onUseDB_Enabled(false);
}

bool QZorvikWindow::loadSettingsDB()
{
    ui->treeFind->clear();
    ui->cboxColumn->clear();
    QSqlQuery query = db.exec(" SELECT    card_format_default, columns, subscriber_name,    apartment_name, phone_name, card_name,     field1_name, field2_name, field3_name, field4_name, field5_name, field6_name, field7_name, field8_name, field9_name, field10_name  FROM system WHERE id = 1 ");
    if (query.lastError().isValid()) {
        QMessageBox::critical(this, ui->actionSettingsDB->text(),
                              tr("Ошибка загрузки данных.\r\nSqlError: %1").arg(query.lastError().text()),
                              QMessageBox::Ok);
        return false;
    }
    if (!query.next())
        return false;
    cardFormat = quint8(query.value(0).toUInt());
    QTreeWidgetItem* headerItem = ui->treeView->headerItem();
    for (int n = 1; n <= 10; ++n) {
        QString name = query.value(5 + n).toString();
        if (name.isEmpty())
            name = tr("Доп. поле %1").arg(n);
        headerItem->setText(ColumnField1 + n - 1, name);
    }
    const quint32 mask = query.value(1).toUInt();
    for (int c = ColumnSubscriber; c <= ColumnPhone; ++c)
        ui->cboxColumn->addItem(headerItem->text(c), c);
    for (int c = ColumnField1; c < headerItem->columnCount(); ++c) {
        if (mask & (1u << (c - 3))) {
            ui->treeView->showColumn(c);
            ui->cboxColumn->addItem(headerItem->text(c), c);
        } else {
            ui->treeView->hideColumn(c);
        }
    }
    return true;
}
