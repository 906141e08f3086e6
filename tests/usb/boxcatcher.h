/*
 * Records the modal message boxes raised while an event loop runs, so a test can count and inspect
 * them without having to close them by hand. A 10 ms timer calls poll, which looks at the
 * application's active modal widget and records each new box once. It then closes the box with its
 * first button, or rejects it if it has none. The timer only fires while an event loop runs,
 * including the one a modal box's exec starts, so tests let the loop run before reading boxes().
 */
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

namespace usbtest {

// Polls for a modal message box, records its icon, title and text and
// presses its first button.
class BoxCatcher : public QObject
{
public:
    struct Box {
        QMessageBox::Icon icon;
        QString title;
        QString text;
    };

    BoxCatcher()
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, this, [this] { poll(); });
        timer.start();
    }

    const QList<Box>& boxes() const { return seen; }

private:
    void poll()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // last stops a box that is still active on the next tick from being recorded twice; the
        // QPointer goes null if that box is deleted.
        if (!box || box == last)
            return;
        last = box;
        seen.append({box->icon(), box->windowTitle(), box->text()});
        const auto buttons = box->buttons();
        if (!buttons.isEmpty())
            buttons.first()->click();
        else
            box->reject();
    }

    QTimer timer;
    QPointer<QMessageBox> last;
    QList<Box> seen;
};

} // namespace usbtest
