/*
 * A small dialog with Start and Close buttons that sends one version request over the panel link
 * while event polling is paused. Start disables itself, pauses polling and sends CmdGetVersion
 * through paneldialog::sendPanelRequest, with onHandleEvent as the reply handler. That handler
 * resumes polling, enables Start again and hands the reply to paneldialog::acceptPanelReply. The
 * disabled Start button is the only busy state: reject and closeEvent pass it to the paneldialog
 * helpers, and closeEvent also passes closePending, which the reply handler checks so it can close
 * the dialog once the request ends.
 */
#pragma once

// A minimal panel dialog that pauses event polling for its one request (a
// version query), built on the frame exactly as the firmware and export or
// import dialogs are: it gives the frame scenarios a pausing row.

#include "paneldialog.h"

#include <QCloseEvent>
#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>

class PausingProbe : public QDialog
{
    Q_OBJECT

public:
    PausingProbe()
    {
        setWindowTitle(QStringLiteral("Probe"));
        auto* layout = new QHBoxLayout(this);
        tbStart = new QPushButton(QStringLiteral("Start"), this);
        tbStart->setObjectName(QStringLiteral("tbStart"));
        tbClose = new QPushButton(QStringLiteral("Close"), this);
        tbClose->setObjectName(QStringLiteral("tbClose"));
        layout->addWidget(tbStart);
        layout->addWidget(tbClose);
        connect(tbStart, &QPushButton::clicked, this, &PausingProbe::start);
        connect(tbClose, &QPushButton::clicked, this, &PausingProbe::closeClicked);
    }

signals:
    void sendPacket(QPacket* packet);
    void cancel();
    void startEvents(bool value);

public slots:
    void reject() override
    {
        if (!paneldialog::rejectAsCloseButton(busy(), tbClose))
            QDialog::reject();
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        if (!paneldialog::deferClose(busy(), closePending, event))
            QDialog::closeEvent(event);
    }

private slots:
    void start()
    {
        // A second click while the request runs is ignored.
        if (busy())
            return;
        tbStart->setEnabled(false);
        polling.pause();
        paneldialog::sendPanelRequest(this, &PausingProbe::onHandleEvent, CmdGetVersion);
    }
    void onHandleEvent(QSerialPortError error, QString errorString, QByteArray data)
    {
        // Polling resumes and Start is enabled before the reply is judged. This way the dialog is
        // no longer busy when acceptPanelReply runs and when a deferred close is carried out.
        polling.resume();
        tbStart->setEnabled(true);
        paneldialog::acceptPanelReply(this, windowTitle(), error, errorString, data, 2);
        // A close that was put off while the request ran is carried out now.
        if (closePending)
            close();
    }
    void closeClicked()
    {
        // A request in progress is cancelled before the close. The close then goes through
        // closeEvent, which decides with deferClose whether to wait.
        if (busy())
            emit cancel();
        close();
    }

private:
    // Busy exactly while Start is disabled: from start() until the reply arrives.
    bool busy() const { return !tbStart->isEnabled(); }

    QPushButton* tbStart;
    QPushButton* tbClose;
    bool closePending = false;
    paneldialog::PollingPause polling{this};
};
