/*
 * Builds the main window around one SQLite connection and the serial-port thread, and wires the
 * form's actions, menus, tab order and the connection bar. Enabling goes through three signals:
 * onConnectEnabled and onConnectDisabled switch the port and panel controls, and onUseDB_Enabled
 * the database actions, which start disabled. A close is refused while the serial thread runs or
 * busy is set. A close asked during a connection stops the thread, and finished() asks again.
 * Window state is restored at construction and saved on destruction, and the first show fits the
 * window to the screen.
 */
#include "qzorvikwindow.h"
#include "ui_qzorvikwindow.h"

#include "myflowlayout.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QStyle>
#include <QTabBar>
#include <QTreeWidgetItem>

QZorvikWindow::QZorvikWindow(QWidget* parent)
    : QMainWindow(parent),
      ui(new Ui::QZorvikWindow),
      busy(false),
      serialThread(nullptr),
      db(QSqlDatabase::addDatabase("QSQLITE")),
      addMenu(nullptr),
      treeMenu(nullptr),
      findMenu(nullptr),
      eventsMenu(nullptr),
      alignMenu(nullptr),
      recentMenu(nullptr),
      cardFormat(2),
      closePending(false),
      shownOnce(false)
{
    serialThread.setParent(this);

    // Queued, so finished() runs in the GUI thread even though the signal comes from the ending
    // thread.
    connect(&serialThread, &QThread::finished, this, &QZorvikWindow::finished, Qt::QueuedConnection);
    // Direct: onEvent and onError run in the emitting thread, without waiting for the window's
    // event loop.
    connect(&serialThread, &QSerialPortThread::event, this, &QZorvikWindow::onEvent, Qt::DirectConnection);
    registerSerialPortErrorType();
    connect(&serialThread, &QSerialPortThread::errorEvent, this, &QZorvikWindow::onError, Qt::DirectConnection);

    ui->setupUi(this);
    // The bar wraps on a narrow screen instead of running past the window's edge.
    auto* bar = new MyFlowLayout(ui->connectionBar);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(6);
    // The order of adding is the order in the rows.
    for (QWidget* group : {ui->portGroup, ui->lockGroup, ui->deviceGroup})
        bar->addWidget(group);
    // The tab widget passes focus to its tab bar, and Qt chains what follows a
    // proxied widget after its last child; chain the tab bar itself instead.
    if (auto* tabBar = ui->tabWidget->findChild<QTabBar*>()) {
        QWidget* chain[] = {tabBar, ui->pbRefresh, ui->tbAdd, ui->tbEdit, ui->tbDel, ui->tbShowFind, ui->treeView,
                            ui->cbOrderEvents, ui->pbClearEvents, ui->pbSaveEvents, ui->treeEvents};
        // Each widget is chained to the one before it, starting from the tab bar.
        for (size_t i = 1; i < sizeof chain / sizeof chain[0]; ++i)
            QWidget::setTabOrder(chain[i - 1], chain[i]);
    }
    setWindowTitle(tr("Валмор: Управление панелью ZORVIK"));

    // These two actions stay out of sight but still follow onUseDB_Enabled below.
    ui->actionClearDB->setVisible(false);
    ui->actionGeneration->setVisible(false);

    // The labels are kept as the form gives them.
    QTreeWidgetItem* headerItem = ui->treeView->headerItem();
    for (int column = 0; column < headerItem->columnCount(); ++column)
        headerLabels.append(headerItem->text(column));

    ui->tabWidget->setCurrentIndex(0);

    menuBar()->addAction(tr("О программе"), this, &QZorvikWindow::about);

    // The date column starts wide enough for its timestamps in the platform's font
    // (a saved header state still wins).
    const int stampWidth = ui->treeEvents->fontMetrics().horizontalAdvance(QStringLiteral("0000.00.00 00:00:00.000"))
        + 3 * ui->treeEvents->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 12;
    // The column keeps at least the default width. The +12 and the three focus margins pad the
    // measured timestamp.
    ui->treeEvents->header()->resizeSection(0, qMax(ui->treeEvents->header()->defaultSectionSize(), stampWidth));

    recentMenu = new QMenu(this);
    ui->actionRecentFiles->setMenu(recentMenu);

    alignMenu = new QMenu(this);
    alignMenu->addAction(ui->actionFit);
    alignMenu->addAction(ui->actionAllColumns);
    ui->actionAlign->setMenu(alignMenu);

    addMenu = new QMenu(this);
    addMenu->addAction(ui->actionAddSubscriber);
    addMenu->addAction(ui->actionAddCard);
    ui->actionAdd->setMenu(addMenu);
    // The button triggers actionAdd and also carries the add menu.
    ui->tbAdd->setMenu(addMenu);
    ui->tbAdd->setDefaultAction(ui->actionAdd);
    ui->tbEdit->setDefaultAction(ui->actionEdit);
    ui->tbDel->setDefaultAction(ui->actionDel);

    treeMenu = new QMenu(this);
    treeMenu->addAction(ui->actionExpandAll);
    treeMenu->addAction(ui->actionCollapseAll);
    treeMenu->addSeparator();
    treeMenu->addAction(ui->actionRefreshDB);
    treeMenu->addSeparator();
    treeMenu->addAction(ui->actionAdd);
    treeMenu->addAction(ui->actionEdit);
    treeMenu->addSeparator();
    treeMenu->addAction(ui->actionDel);
    treeMenu->addSeparator();
    // actionAlign appears in all three context menus.
    treeMenu->addAction(ui->actionAlign);
    ui->treeView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->treeView, &QWidget::customContextMenuRequested, this, &QZorvikWindow::showContextMenuTree);

    findMenu = new QMenu(this);
    findMenu->addAction(ui->actionGotoOpenRec);
    findMenu->addSeparator();
    findMenu->addAction(ui->actionAlign);
    ui->treeFind->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->treeFind, &QWidget::customContextMenuRequested, this, &QZorvikWindow::showContextMenuFind);

    eventsMenu = new QMenu(this);
    eventsMenu->addAction(ui->actionAlign);
    eventsMenu->addSeparator();
    eventsMenu->addAction(ui->actionClearEvents);
    eventsMenu->addAction(ui->actionSaveEvents);
    eventsMenu->addSeparator();
    eventsMenu->addAction(ui->actionOrderEvents);
    ui->treeEvents->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->treeEvents, &QWidget::customContextMenuRequested, this, &QZorvikWindow::showContextMenuEvents);
    ui->pbClearEvents->setDefaultAction(ui->actionClearEvents);
    ui->pbSaveEvents->setDefaultAction(ui->actionSaveEvents);

    ui->treeView->setSortingEnabled(true);
    ui->treeView->header()->setSectionsClickable(true);
    ui->treeView->header()->setSortIndicatorShown(true);
    // Column 0 ascending, which MyTreeWidgetItem compares as a number.
    ui->treeView->header()->setSortIndicator(0, Qt::AscendingOrder);
    // The header as the form builds it, sort order included: closing a file
    // puts it back.
    headerGeometry = ui->treeView->header()->saveGeometry();
    headerState = ui->treeView->header()->saveState();
    connect(ui->actionRefreshDB, &QAction::triggered, this, &QZorvikWindow::refreshData);
    ui->pbRefresh->setDefaultAction(ui->actionRefreshDB);
    ui->treeFind->setSortingEnabled(true);
    ui->treeFind->header()->setSectionsClickable(true);
    ui->treeFind->header()->setSortIndicatorShown(true);

    connect(ui->actionShowFind, &QAction::triggered, this, &QZorvikWindow::showFind);
    ui->tbShowFind->setDefaultAction(ui->actionShowFind);
    // Runs showFind once with false, so the search pane starts in its unchecked state before the
    // window is shown.
    emit ui->actionShowFind->triggered(false);
    // A splitter whose child is hidden before the window is first shown does not
    // tell the layout above it, whose stale minimum would then make the window
    // open taller than its saved geometry.
    ui->splitter->updateGeometry();

    ui->tbGotoOpenRec->setDefaultAction(ui->actionGotoOpenRec);
    ui->tbSearch->setDefaultAction(ui->actionSearch);
    ui->tbRefreshListPort->setDefaultAction(ui->actionRefreshListPort);

    connect(ui->pbConnectPort, &QAbstractButton::toggled, this, &QZorvikWindow::setChecked_ConnectPort);

    // With true, the port choice is enabled and the lock and device controls are disabled; with
    // false, the reverse.
    connect(this, &QZorvikWindow::onConnectEnabled, ui->actionRefreshListPort, &QAction::setEnabled);
    connect(this, &QZorvikWindow::onConnectEnabled, ui->cbListPort, &QWidget::setEnabled);
    for (QWidget* widget : {static_cast<QWidget*>(ui->lLock), static_cast<QWidget*>(ui->lLock_2),
                            static_cast<QWidget*>(ui->labelStatus), static_cast<QWidget*>(ui->tbLockOpen),
                            static_cast<QWidget*>(ui->tbLockUnblock), static_cast<QWidget*>(ui->lDevice),
                            static_cast<QWidget*>(ui->lDevice_2), static_cast<QWidget*>(ui->tbDeviceOpen),
                            static_cast<QWidget*>(ui->tbDeviceUnblock)})
        connect(this, &QZorvikWindow::onConnectEnabled, widget, &QWidget::setDisabled);

    // With true, panel information and firmware are disabled.
    for (QAction* action : {ui->actionPanelInfo, ui->actionFirmwareDownload, ui->actionFirmwareUpload})
        connect(this, &QZorvikWindow::onConnectDisabled, action, &QAction::setDisabled);
    connect(this, &QZorvikWindow::onConnectDisabled, ui->menuFirmware, &QWidget::setDisabled);

    connect(ui->actionPanelInfo, &QAction::triggered, this, &QZorvikWindow::triggeredPanelInfo);
    connect(ui->actionFirmwareDownload, &QAction::triggered, this, &QZorvikWindow::firmwareDownload);
    connect(ui->actionFirmwareUpload, &QAction::triggered, this, &QZorvikWindow::firmwareUpload);
    connect(ui->actionNewDB, &QAction::triggered, this, &QZorvikWindow::triggeredNewDB);
    connect(ui->actionOpenDB, &QAction::triggered, this, &QZorvikWindow::triggeredOpenDB);
    connect(ui->actionCloseDB, &QAction::triggered, this, &QZorvikWindow::triggeredCloseDB);
    connect(ui->actionExit, &QAction::triggered, this, &QZorvikWindow::triggeredExit);

    // All database actions follow one signal, so opening or closing a file switches them together.
    for (QAction* action : {ui->actionCloseDB, ui->actionInfoDB, ui->actionRefreshDB, ui->actionAdd,
                            ui->actionAddCard, ui->actionAddSubscriber, ui->actionEdit, ui->actionDel,
                            ui->actionSearch, ui->actionGotoOpenRec, ui->actionPanelSettings,
                            ui->actionGeneration, ui->actionClearDB, ui->actionImportDB, ui->actionExportDB,
                            ui->actionSettingsDB, ui->actionImport, ui->actionExport})
        connect(this, &QZorvikWindow::onUseDB_Enabled, action, &QAction::setEnabled);
    connect(this, &QZorvikWindow::onUseDB_Enabled, ui->menuImportExport, &QWidget::setEnabled);
    connect(this, &QZorvikWindow::onUseDB_Enabled, ui->actionExpandAll, &QAction::setEnabled);
    connect(this, &QZorvikWindow::onUseDB_Enabled, ui->actionCollapseAll, &QAction::setEnabled);

    // Fills the port list once at start.
    ui->actionRefreshListPort->trigger();
    // Puts the controls into the disconnected state.
    setChecked_ConnectPort(false);
    rebuildRecentMenu();
    restoreWindowState();
    // The window starts with no database, so every database action is off.
    emit onUseDB_Enabled(false);
}

QZorvikWindow::~QZorvikWindow()
{
    // Saved while ui still exists, before it is deleted.
    saveWindowState();
    delete ui;
}

void QZorvikWindow::closeEvent(QCloseEvent* event)
{
    const bool running = serialThread.isRunning();
    // While only busy is set, the close is simply refused and must be asked again later.
    if (running || busy) {
        event->ignore();
        if (running) {
            closePending = true;
            // Unchecking runs the ordinary disconnect, so the button reads "Подключить" again.
            ui->pbConnectPort->setChecked(false);
            // When the thread ends, finished() calls close() again, which then passes unless busy
            // is set.
            serialThread.stop();
        }
        return;
    }
    event->accept();
}

void QZorvikWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // The platform window, and with it the frame where the platform knows it, exists
    // from here on; a later show keeps what the operator made of the geometry.
    if (!event->spontaneous() && !shownOnce) {
        shownOnce = true;
        fitToScreen();
    }
}

void QZorvikWindow::finished()
{
    // The thread has ended: port selection comes back on and the panel-only controls go off.
    emit onConnectEnabled(true);
    emit onConnectDisabled(true);
    if (closePending) {
        // One close per request: a close refused now must not turn a later disconnect into an exit.
        closePending = false;
        // close() goes through closeEvent again and is still refused while busy.
        close();
    }
}

void QZorvikWindow::triggeredExit(bool)
{
    // The database is closed before the close is asked, whether closeEvent then accepts the close
    // or not.
    closeDB();
    close();
}

// The trees report viewport coordinates.
void QZorvikWindow::showContextMenuTree(QPoint pos)
{
    // Maps the viewport position to screen coordinates for the popup.
    treeMenu->popup(ui->treeView->viewport()->mapToGlobal(pos));
}

void QZorvikWindow::showContextMenuFind(QPoint pos)
{
    findMenu->popup(ui->treeFind->viewport()->mapToGlobal(pos));
}

void QZorvikWindow::showContextMenuEvents(QPoint pos)
{
    eventsMenu->popup(ui->treeEvents->viewport()->mapToGlobal(pos));
}
