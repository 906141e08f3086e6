#pragma once

#include "qtaskdialog.h"
#include "textimporttask.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QTimer>
#include <functional>

class QSqlDatabase;
class QZorvikWindow;
class Ui_QImportToDB;

// Imports subscribers and keys from a delimited text file: the file is shown
// in a preview with its invalid cells marked, then imported in one
// transaction on the thread pool under the wait dialog.
class QImportToDB : public QTaskDialog
{
    Q_OBJECT

public:
    QImportToDB(QZorvikWindow* parent, QSqlDatabase* db);
    ~QImportToDB() override;

    // True when an import ran (whatever its result): the caller reloads.
    static bool execDialog(QZorvikWindow* parent, QSqlDatabase* db);

    // Reads a file and rebuilds the preview; false (and a message) when the
    // file cannot be opened.
    bool loadFile(const QString& fileName);

    // The options of an import started now, taken from the form and the last
    // preview (GUI thread).
    TextImportOptions importOptions() const;
    // The task: runs on the thread pool on a connection of its own.
    QRuntimeError importData(const TextImportOptions& options);
    // Runs on the task's connection right after it opens, in the task's
    // thread; tests limit the file's growth with it (a per-connection pragma).
    void setTaskConnectionSetup(std::function<void(QSqlDatabase&)> setup) { taskConnectionSetup = std::move(setup); }

public slots:
    void extractData();

private slots:
    void onTimeout();
    void on_cboxSeparator_currentIndexChanged(int index);
    void on_cboxSubscriber_currentIndexChanged(int index);
    void on_pbLoadFile_clicked();
    void on_leSeparator_textChanged(const QString& arg1);
    void on_actionRefresh_triggered(bool checked);
    void on_cbType_currentIndexChanged(int index);
    void on_leRegExp_textChanged(const QString& arg1);
    void on_pbRefresh_clicked();
    void on_pbImport_clicked();
    void on_cboxCodecs_currentIndexChanged(const QString& arg1);

private:
    void showRefresh(bool show);
    void loadSubscriberList();
    // The layout the form asks for now; headers (may be null) gets the
    // caption of each column.
    ImportLayout layoutFromForm(QStringList* headers) const;
    // bytes decoded with the codec of that name become lines and the preview;
    // for an unknown codec, or (with a message) too many lines or a line too
    // long, everything stays as it was.
    DecodeResult decode(const QByteArray& bytes, const QString& codecName);
    void refuseFile(const QString& text);

    Ui_QImportToDB* ui;
    QSqlDatabase* db;
    QByteArray fileData;
    QStringList lines;
    ImportLayout shown; // what the preview was built from; shown.columns is the column list
    QTimer timer;
    QString linesCodec; // the codec lines were decoded with
    std::function<void(QSqlDatabase&)> taskConnectionSetup;
};
