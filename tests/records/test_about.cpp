// The about box from the main window's menu bar: its name line, version and
// link, and the three ways it closes.
#include "recordsfixture.h"

#include "appidentity.h"
#include "qabout.h"

#include <QMenuBar>
#include <QPushButton>

using namespace recordsfixture;
using testsupport::DialogCatcher;

namespace {

// Scans only the menu bar's top-level actions, in order, and returns the first whose text matches.
// It returns null when none does, so closes() relies on menuEntry() having shown that the entry
// exists.
QAction* aboutEntry(QZorvikWindow* window)
{
    for (QAction* entry : window->menuBar()->actions())
        if (entry->text() == QString("О программе"))
            return entry;
    return nullptr;
}

// Looks the label up by object name through child<> and returns its current text.
QString text(QObject* parent, const char* name) { return child<QLabel>(parent, name)->text(); }

} // namespace

class TestAbout : public QObject
{
    Q_OBJECT

private slots:
    // A fixed version set before any test runs, so menuEntry() can compare the version label
    // against a literal and form() against applicationVersion().
    void initTestCase() { QCoreApplication::setApplicationVersion("1.6.2.7"); }
    void menuEntry();
    void form();
    void closes_data();
    void closes();
};

// The entry comes last on the menu bar, a plain entry with no menu, usable
// without a database.
void TestAbout::menuEntry()
{
    // No database is opened here, so the enabled check below holds for a window with no file
    // loaded.
    QZorvikWindow window;
    QStringList titles;
    // Submenus are listed by their menu title and plain actions by their own text, so the list
    // shows the about entry as a plain action in last place.
    for (QAction* entry : window.menuBar()->actions())
        titles << (entry->menu() ? entry->menu()->title() : entry->text());
    QCOMPARE(titles, (QStringList{"Файл", "Панель", "О программе"}));
    QAction* about = aboutEntry(&window);
    QVERIFY(about && !about->menu() && about->isEnabled());

    DialogCatcher dialogs;
    QWidget* parent = nullptr;
    QString info;
    QString version;
    // The handler runs while the about box is modal, inside trigger(). It copies out what it needs
    // and clicks OK to end the modal loop; without that click, trigger() would not return.
    dialogs.onNext<QAbout>([&](QAbout* d) {
        parent = d->parentWidget();
        info = text(d, "lInfo");
        version = text(d, "lVersion");
        child<QPushButton>(d, "pushButton")->click();
    });
    about->trigger();
    QCOMPARE(dialogs.handled(), 1);
    QCOMPARE(parent, static_cast<QWidget*>(&window));
    QCOMPARE(info, QString("Валмор: Управление панелью ZORVIK"));
    QCOMPARE(version, QString("1.6.2.7"));
}

void TestAbout::form()
{
    // Built directly with no parent and a custom name, which shows that the name line comes from
    // the constructor argument.
    QAbout dialog(nullptr, "Имя программы");
    QCOMPARE(dialog.windowTitle(), QString("О программе"));
    QCOMPARE(text(&dialog, "lInfo"), QString("Имя программы"));
    QVERIFY(child<QLabel>(&dialog, "lInfo")->wordWrap());
    QCOMPARE(text(&dialog, "label_2"), QString("Версия:"));
    QCOMPARE(text(&dialog, "lVersion"), QCoreApplication::applicationVersion());
    QCOMPARE(text(&dialog, "label_3"), QString("Сайт:"));
    // The link's target and text come from the build's organization setting.
    const QString domain = organizationIdentity();
    QCOMPARE(domain, QString(ZORVIK_ORGANIZATION));
    QLabel* link = child<QLabel>(&dialog, "lLink");
    QCOMPARE(link->text(), QString("<a href=\"https://%1/\">%1</a>").arg(domain));
    QCOMPARE(link->textFormat(), Qt::RichText);
    QVERIFY(link->openExternalLinks());
    QVERIFY(link->font().underline());
    QCOMPARE(int(link->textInteractionFlags()),
             int(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard | Qt::TextSelectableByMouse));
    auto* ok = child<QPushButton>(&dialog, "pushButton");
    QCOMPARE(ok->text(), QString("OK"));
    QVERIFY(ok->isDefault());
    // Same fixed-height rule that closesOnButton checks for tool forms.
    QCOMPARE(dialog.maximumHeight(), 1);
}

void TestAbout::closes_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("OK") << "ok";
    QTest::newRow("Enter") << "enter";
    QTest::newRow("close button") << "close";
}

void TestAbout::closes()
{
    QFETCH(QString, how);
    QZorvikWindow window;
    DialogCatcher dialogs;
    bool closed = false;
    dialogs.onNext<QAbout>([&](QAbout* d) {
        if (how == "ok")
            child<QPushButton>(d, "pushButton")->click();
        else if (how == "enter")
            QTest::keyClick(d, Qt::Key_Return);
        else
            d->close();
        // Visibility is read before any fallback. A close path that fails therefore shows up in
        // QVERIFY(closed) instead of hanging the modal loop.
        closed = !d->isVisible();
        if (!closed)
            d->done(QDialog::Accepted); // end the test's modal loop all the same
    });
    aboutEntry(&window)->trigger();
    QCOMPARE(dialogs.handled(), 1);
    QVERIFY(closed);
}

ZORVIK_TEST_MAIN(TestAbout)
#include "test_about.moc"
