// Preloaded into the real program by test_app_startup: reports on stdout every
// message box and the main window as they appear, answers the boxes, and closes
// the window once it is shown, so the program ends through its ordinary path.
#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <cstdio>

namespace {

void report(const QString& line)
{
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

class Probe : public QObject
{
public:
    explicit Probe(QObject* parent) : QObject(parent) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show || !watched->isWidgetType())
            return false;
        if (auto* box = qobject_cast<QMessageBox*>(watched)) {
            QString text = box->text();
            report(QString("box %1|%2|%3").arg(int(box->icon())).arg(box->windowTitle(), text.replace('\n', "\\n")));
            QPointer<QMessageBox> guard(box);
            QTimer::singleShot(50, box, [guard] { if (guard) guard->done(QMessageBox::Ok); });
        } else if (auto* window = qobject_cast<QMainWindow*>(watched)) {
            if (window->objectName() == QLatin1String("QZorvikWindow") && !windowSeen) {
                windowSeen = true;
                report(QString("window %1|%2|%3|%4")
                           .arg(window->windowTitle(), QCoreApplication::applicationVersion(),
                                QCoreApplication::organizationName(), QCoreApplication::organizationDomain()));
                QPointer<QMainWindow> guard(window);
                QTimer::singleShot(300, window, [guard] { if (guard) guard->close(); });
            }
        }
        return false;
    }
    bool windowSeen = false;
};

void installProbe()
{
    qApp->installEventFilter(new Probe(qApp));
    report("started");
}

struct Registration {
    Registration() { qAddPreRoutine(installProbe); }
} registration;

} // namespace
