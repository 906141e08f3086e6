// Bodies of the database slots until their own files land; removed then.
#include "qzorvikwindow.h"

#include <QTreeWidgetItem>

// Every body here does nothing; those with a result give false or an empty value, so callers see
// each open, check or load as failed and each tree or generated text as empty.
bool QZorvikWindow::clearDB() { return false; }
bool QZorvikWindow::openDB(QString) { return false; }
void QZorvikWindow::closeDB() {}
void QZorvikWindow::triggeredNewDB(bool) {}
void QZorvikWindow::triggeredOpenDB(bool) {}
void QZorvikWindow::triggeredCloseDB(bool) {}
void QZorvikWindow::refreshData(bool) {}
void QZorvikWindow::showFind(bool) {}
void QZorvikWindow::on_treeView_itemSelectionChanged() {}
void QZorvikWindow::on_actionDel_triggered() {}
void QZorvikWindow::on_actionSearch_triggered() {}
void QZorvikWindow::on_cboxColumn_currentIndexChanged(int) {}
void QZorvikWindow::on_treeFind_itemDoubleClicked(QTreeWidgetItem*, int) {}
void QZorvikWindow::on_treeFind_itemSelectionChanged() {}
void QZorvikWindow::on_actionGotoOpenRec_triggered() {}
void QZorvikWindow::on_leCondition_returnPressed() {}
void QZorvikWindow::on_actionFit_triggered() {}
void QZorvikWindow::on_actionAllColumns_triggered() {}
void QZorvikWindow::on_actionGeneration_triggered() {}
void QZorvikWindow::on_actionClearDB_triggered() {}
bool QZorvikWindow::checkDB() { return false; }
bool QZorvikWindow::loadSettingsDB() { return false; }
QList<QTreeWidgetItem*> QZorvikWindow::loadTree(QSqlQuery&) { return {}; }
QString QZorvikWindow::generateData(QSqlQuery&, QSqlQuery&) { return {}; }
