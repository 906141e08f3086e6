#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMainWindow>
#include <QPoint>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include "panelframe.h"
#include "qserialportthread.h"

class QCloseEvent;
class QMenu;
class QShowEvent;
class QTreeWidgetItem;
namespace Ui { class QZorvikWindow; }

// The program's main window: owns the database connection, the link thread
// and the menus, and decides which actions are available.
class QZorvikWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit QZorvikWindow(QWidget* parent = nullptr);
    ~QZorvikWindow() override;

    static QVariant settingsValue(const QString& key, const QVariant& defaultValue = QVariant());
    static void setSettingsValue(const QString& key, const QVariant& value);

    // The link thread, for dialogs that ask whether it runs.
    QSerialPortThread* linkThread() { return &serialThread; }

signals:
    void onConnectEnabled(bool enabled);
    void onConnectDisabled(bool enabled);
    void onUseDB_Enabled(bool enabled);
    void setMaximum(int maximum);
    void setValue(int value);
    void sendCard(uint card);

public slots:
    bool clearDB();
    bool openDB(QString fileName);
    void removeRecentFile(QString fileName);
    void closeDB();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private slots:
    void about();
    void setChecked_ConnectPort(bool checked);
    void triggeredNewDB(bool);
    void triggeredOpenDB(bool);
    void triggeredCloseDB(bool);
    void triggeredExit(bool);
    void triggeredPanelInfo(bool);
    void finished();
    void onEvent(QByteArray data, QDateTime datetime);
    void onError(QSerialPortError error, QString errorString);
    void refreshData(bool checked = false);
    void showFind(bool checked = false);
    void firmwareDownload(bool checked = false);
    void firmwareUpload(bool checked = false);
    void showContextMenuTree(QPoint pos);
    void showContextMenuFind(QPoint pos);
    void showContextMenuEvents(QPoint pos);
    void on_actionAddSubscriber_triggered(bool checked);
    void on_actionEdit_triggered();
    void on_treeView_itemDoubleClicked(QTreeWidgetItem* item, int column);
    void on_treeView_itemSelectionChanged();
    void on_actionDel_triggered();
    void on_actionAddCard_triggered();
    void on_actionSearch_triggered();
    void on_cboxColumn_currentIndexChanged(int index);
    void on_treeFind_itemDoubleClicked(QTreeWidgetItem* item, int column);
    void on_treeFind_itemSelectionChanged();
    void on_actionGotoOpenRec_triggered();
    void on_leCondition_returnPressed();
    void on_actionFit_triggered();
    void on_actionAllColumns_triggered();
    void on_actionClearRecentFiles_triggered();
    void on_actionPanelSettings_triggered();
    void on_actionOrderEvents_triggered(bool checked);
    void on_actionClearEvents_triggered();
    void on_actionSaveEvents_triggered();
    void on_actionExport_triggered();
    void on_actionRefreshListPort_triggered();
    void on_actionImport_triggered();
    void on_actionGeneration_triggered();
    void on_actionClearDB_triggered();
    void on_actionImportDB_triggered();
    void on_actionExportDB_triggered();
    void on_actionInfoDB_triggered();
    void on_tbLockOpen_clicked(bool checked);
    void on_tbLockUnblock_clicked();
    void on_tbDeviceOpen_clicked();
    void on_tbDeviceUnblock_clicked();
    void on_actionSettingsDB_triggered();

private:
    // Settings store and window state.
    void saveWindowState();
    void restoreWindowState();
    // Moves and shrinks the window into the available area of its screen.
    void fitToScreen();
    // Recent files.
    void rebuildRecentMenu();
    void addRecentFile(const QString& fileName);
    void clearRecentFiles();
    // Connection bar.
    void showPanelState(const uchar* state);
    void sendControlCommand(const uchar& target, const uchar& mode);
    // Database file, settings row, tree and generator.
    bool checkDB();
    bool loadSettingsDB();
    // Resets the window to no file; VACUUMs first only when asked.
    void closeFile(bool vacuum);
    // closeFile(false), then disables the database actions.
    void noFileOpen();
    // Background tasks: each opens its own connection to fileName in its own
    // thread (a connection must not cross threads).
    QList<QTreeWidgetItem*> loadTree(const QString& fileName, QString& error);
    QString generateData(const QString& fileName);
    friend struct QZorvikWindowProbe; // test access to the window's state

    Ui::QZorvikWindow* ui;
    bool busy;
    QSerialPortThread serialThread;
    QSqlDatabase db;
    QMenu* addMenu;
    QMenu* treeMenu;
    QMenu* findMenu;
    QMenu* eventsMenu;
    QMenu* alignMenu;
    QMenu* recentMenu;
    quint8 cardFormat;
    bool closePending;
    bool shownOnce;
    QByteArray headerGeometry;
    QByteArray headerState;
    QStringList headerLabels;
};
