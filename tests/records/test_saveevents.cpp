// Saving the events list: the bytes of the task on a real list's copy, the
// copy taken before the task, and the dialog in a real main window.
#include "delimitedfixture.h"
#include "recordsfixture.h"

#include "exporttasks.h"
#include "qsaveevents.h"
#include "qwaitdialog.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

using namespace recordsfixture;
using delimitedfixture::encoded;
using delimitedfixture::lines;
using delimitedfixture::readFile;
using testsupport::BoxCatcher;
using testsupport::chooseFile;
using testsupport::DialogCatcher;
using testsupport::FileSizeLimit;
using testsupport::filesIn;

namespace {

// The same three captions are set on every test list by eventsList, and snapshot must copy them
// unchanged.
const QStringList Header{"Дата и время", "Ключ", "Событие"};
// The second row has an empty key, which yields two separators back to back. The third row's event
// text holds a ";" that is written as is, with no quoting.
const QList<QStringList> ThreeRows{{"2024.01.02 10:00:00.000", "0000000000000001", "Проход по ключу"},
                                   {"2024.01.02 10:00:01.500", "", "Управление с компьютера"},
                                   {"2024.01.02 10:00:02.250", "42", "Ключ; не найден"}};

// A list shaped like the window's: three columns, top-level rows.
void fill(QTreeWidget* list, const QList<QStringList>& rows)
{
    // Only top-level items are added here; childRowsNotWritten attaches a child row separately.
    for (const QStringList& texts : rows)
        list->addTopLevelItem(new QTreeWidgetItem(texts));
}

QTreeWidget* eventsList(QTreeWidget& list)
{
    list.setColumnCount(3);
    list.setHeaderLabels(Header);
    return &list;
}

// The bytes test defaults to UTF-8 so its expected bytes can come straight from toUtf8.
EventsSaveOptions options(const QString& separator, bool header, const QString& codec = "UTF-8")
{
    EventsSaveOptions o;
    o.separator = separator;
    o.header = header;
    o.codec = codec;
    return o;
}

// The count includes the header line when one is written, so three rows with a header give "Всего
// строк: 4."
QString success(int lines)
{
    return QString("Сохранение событий выполнено успешно.\r\nВсего строк: %1.").arg(lines);
}

QTreeWidget* windowEvents(Env& env) { return child<QTreeWidget>(env.window.get(), "treeEvents"); }

} // namespace

// Q_DECLARE_METATYPE is what lets EventsSaveOptions be used as a QTest data column and read back
// with QFETCH.
Q_DECLARE_METATYPE(EventsSaveOptions)

class TestSaveEvents : public QObject
{
    Q_OBJECT

private slots:
    void bytes_data();
    void bytes();
    void childRowsNotWritten();
    void failures_data();
    void failures();

    void form();
    void emptySeparator();
    void fileDialog();
    void saveClosesDialog();
    void listCopiedBeforeTask();
    void cancelKeepsDialogOpen();
    void writeFailureKeepsDialogOpen();
    void refusesDatabaseFile_data();
    void refusesDatabaseFile();
    void opener();
};

void TestSaveEvents::bytes_data()
{
    QTest::addColumn<QList<QStringList>>("rows");
    QTest::addColumn<EventsSaveOptions>("opts");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<int>("count");

    const QStringList semicolon{"2024.01.02 10:00:00.000;0000000000000001;Проход по ключу",
                                "2024.01.02 10:00:01.500;;Управление с компьютера",
                                "2024.01.02 10:00:02.250;42;Ключ; не найден"};
    // An empty list without a header yields an empty file and a count of 0. With the header on,
    // only the header line is written and the count is 1.
    QTest::newRow("empty list") << QList<QStringList>{} << options(";", false) << QByteArray() << 0;
    QTest::newRow("empty list, header") << QList<QStringList>{} << options(";", true)
                                        << lines({"Дата и время;Ключ;Событие"}).toUtf8() << 1;
    QTest::newRow("three rows") << ThreeRows << options(";", false) << lines(semicolon).toUtf8() << 3;
    QTest::newRow("three rows, header") << ThreeRows << options(";", true)
                                        << lines(QStringList{"Дата и время;Ключ;Событие"} + semicolon).toUtf8() << 4;
    QStringList tab = semicolon;
    // replaceInStrings also replaces the ";" inside the third event's text, so that row is rebuilt
    // by hand.
    tab.replaceInStrings(";", "\t");
    tab[2] = "2024.01.02 10:00:02.250\t42\tКлюч; не найден"; // the event's own ";" stays
    QTest::newRow("tab") << ThreeRows << options("\t", false) << lines(tab).toUtf8() << 3;
    // A multi-character separator around the empty key gives " |  | ": two separators with nothing
    // between them.
    QTest::newRow("several characters")
        << ThreeRows.mid(1, 1) << options(" | ", false)
        << lines({"2024.01.02 10:00:01.500 |  | Управление с компьютера"}).toUtf8() << 1;
    // For each codec the expected header and first row are encoded through the encoded helper, so
    // the Cyrillic header is checked in a single-byte encoding and in UTF-16LE.
    for (const char* codec : {"windows-1251", "UTF-16LE"})
        QTest::newRow(qPrintable(QString("header in %1").arg(codec)))
            << ThreeRows.mid(0, 1) << options(";", true, codec)
            << encoded(codec, lines({"Дата и время;Ключ;Событие", semicolon[0]})) << 2;
}

void TestSaveEvents::bytes()
{
    QFETCH(QList<QStringList>, rows);
    QFETCH(EventsSaveOptions, opts);
    QFETCH(QByteArray, expected);
    QFETCH(int, count);
    QTreeWidget list;
    fill(eventsList(list), rows);
    QTemporaryDir out;
    const QString target = out.filePath("events.csv");
    // The -1 starting values show whether a progress callback was ever called.
    int maximum = -1;
    int last = -1;
    TaskProgress progress;
    progress.setMaximum = [&](int v) { maximum = v; };
    progress.setValue = [&](int v) { last = v; };
    // The task works on the copy returned by snapshot, not on the widget itself.
    const QRuntimeError result = saveEventsFile(target, QSaveEvents::snapshot(&list), opts, progress);
    QCOMPARE(result.message, success(count));
    QCOMPARE(result.code, 0);
    QCOMPARE(readFile(target), expected);
    QCOMPARE(maximum, rows.size());
    // setMaximum is called even for an empty list, with 0. setValue is never called then, so last
    // stays -1. With three rows the last value reported is 3.
    QCOMPARE(last, rows.isEmpty() ? -1 : rows.size());
}

void TestSaveEvents::childRowsNotWritten()
{
    QTreeWidget list;
    fill(eventsList(list), ThreeRows.mid(0, 2));
    // The child row under the first item must not appear in the copy; only the two top-level rows
    // are kept.
    list.topLevelItem(0)->addChild(new QTreeWidgetItem(QStringList{"child", "", "row"}));
    const EventsSnapshot copy = QSaveEvents::snapshot(&list);
    QCOMPARE(copy.header, Header);
    QCOMPARE(copy.rows, ThreeRows.mid(0, 2));
}

void TestSaveEvents::failures_data()
{
    QTest::addColumn<int>("limit"); // a file-size limit, 0 for none
    QTest::addColumn<bool>("missingFolder");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("reason"); // the operating system's, after the prefix
    QTest::newRow("target folder missing") << 0 << true << "Ошибка создания файла: %1.\r\nОшибка: "
                                           << "No such file or directory.";
    QTest::newRow("file size limit") << 64 << false << "Ошибка записи файла: %1.\r\nОшибка: "
                                     << "File too large.";
}

void TestSaveEvents::failures()
{
    QFETCH(int, limit);
    QFETCH(bool, missingFolder);
    QFETCH(QString, prefix);
    QFETCH(QString, reason);
    QTreeWidget list;
    fill(eventsList(list), ThreeRows);
    QTemporaryDir out;
    // A file name inside a subfolder that does not exist makes the create step fail.
    const QString target = out.filePath(missingFolder ? "missing/events.csv" : "events.csv");
    QRuntimeError result;
    {
        // The size limit is held by a unique_ptr and is left null when limit is 0. It lasts only
        // to the end of this block, so it covers just the save. This call passes no progress
        // argument.
        std::unique_ptr<FileSizeLimit> fileSize(limit ? new FileSizeLimit(limit) : nullptr);
        result = saveEventsFile(target, QSaveEvents::snapshot(&list), options(";", true));
    }
    QCOMPARE(result.code, -1);
    // The prefix's %1 is filled with the target path, and the operating system's reason follows
    // "Ошибка: ".
    QCOMPARE(result.message, prefix.arg(target) + reason);
    // After either failure the folder is empty, so a partly written file from the size-limit case
    // is not left behind.
    QVERIFY(filesIn(out.path()).isEmpty());
}

void TestSaveEvents::form()
{
    QTreeWidget list;
    QSaveEvents dialog(nullptr, eventsList(list));
    QCOMPARE(dialog.windowTitle(), QString("Сохранение событий в файл"));
    QCOMPARE(child<QLabel>(&dialog, "label_2")->text(), QString("Разделитель полей"));
    QCOMPARE(child<QComboBox>(&dialog, "cboxSeparator")->currentText(), QString("Табуляция"));
    // The tab separator is shown escaped as the two characters backslash and t, in a read-only
    // edit.
    QCOMPARE(edit(&dialog, "leSeparator")->text(), QString("\\t"));
    QVERIFY(edit(&dialog, "leSeparator")->isReadOnly());
    QCOMPARE(child<QCheckBox>(&dialog, "cbHeader")->text(), QString("Добавить название столбцов"));
    QCOMPARE(child<QLabel>(&dialog, "label_4")->text(), QString("Кодировка файла"));
    QCOMPARE(child<QComboBox>(&dialog, "cboxCodecs")->currentText(), QString("windows-1251"));
    auto* save = child<QPushButton>(&dialog, "pbSave");
    QCOMPARE(save->text(), QString("Сохранить"));
    QVERIFY(!save->autoDefault());
    auto* close = child<QPushButton>(&dialog, "pbCancel");
    QCOMPARE(close->text(), QString("Закрыть"));
    QVERIFY(!close->autoDefault());
    QCOMPARE(dialog.maximumHeight(), 1);
    // After the combo is moved to index 3, formOptions turns the edit's text "\\t-" into a real
    // tab followed by a dash.
    child<QComboBox>(&dialog, "cboxSeparator")->setCurrentIndex(3);
    edit(&dialog, "leSeparator")->setText("\\t-");
    child<QCheckBox>(&dialog, "cbHeader")->setChecked(true);
    child<QComboBox>(&dialog, "cboxCodecs")->setCurrentText("KOI8-R");
    const EventsSaveOptions o = dialog.formOptions();
    QCOMPARE(o.separator, QString("\t-"));
    QVERIFY(o.header);
    QCOMPARE(o.codec, QString("KOI8-R"));
    dialog.show();
    // Clicking pbCancel hides the dialog.
    close->click();
    QVERIFY(!dialog.isVisible());
}

void TestSaveEvents::emptySeparator()
{
    QTreeWidget list;
    QSaveEvents dialog(nullptr, eventsList(list));
    delimitedfixture::refusesEmptySeparator(&dialog, "pbSave", "Сохранение событий в файл");
}

void TestSaveEvents::fileDialog()
{
    QTreeWidget list;
    QSaveEvents dialog(nullptr, eventsList(list));
    dialog.show();
    delimitedfixture::offersStampedName(&dialog, "pbSave", "Укажите файл для событий", "events");
    // Cancelling the file dialog writes nothing, and the save dialog stays visible.
    QVERIFY(dialog.isVisible()); // a cancelled file dialog saves nothing and keeps the dialog
}

void TestSaveEvents::saveClosesDialog()
{
    Env env;
    QVERIFY(env.open());
    fill(windowEvents(env), ThreeRows);
    QSaveEvents dialog(env.window.get(), windowEvents(env));
    dialog.show();
    child<QCheckBox>(&dialog, "cbHeader")->setChecked(true);
    // Index 1 gives the ";" separator seen in the expected file. The codec stays at its
    // windows-1251 default.
    child<QComboBox>(&dialog, "cboxSeparator")->setCurrentIndex(1);
    QTemporaryDir out;
    DialogCatcher dialogs;
    BoxCatcher boxes;
    // The file dialog's answer is queued before the click that opens it.
    chooseFile(dialogs, out.filePath("events.csv"));
    child<QPushButton>(&dialog, "pbSave")->click();
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().icon, QMessageBox::Information);
    QCOMPARE(boxes.last().title, QString("Сохранение событий в файл"));
    // Three rows plus the header give a count of 4.
    QCOMPARE(boxes.last().text, success(4));
    QCOMPARE(readFile(out.filePath("events.csv")),
             encoded("windows-1251", lines({"Дата и время;Ключ;Событие",
                                            "2024.01.02 10:00:00.000;0000000000000001;Проход по ключу",
                                            "2024.01.02 10:00:01.500;;Управление с компьютера",
                                            "2024.01.02 10:00:02.250;42;Ключ; не найден"})));
    QVERIFY(!dialog.isVisible());
    // A successful save accepts the dialog rather than only hiding it.
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

// Rows the window adds while the save runs are not written: the list is
// copied before the task starts, in the list's order of that moment.
void TestSaveEvents::listCopiedBeforeTask()
{
    Env env;
    QVERIFY(env.open());
    QTreeWidget* events = windowEvents(env);
    fill(events, ThreeRows.mid(0, 2));
    QSaveEvents dialog(env.window.get(), events);
    dialog.show();
    child<QComboBox>(&dialog, "cboxSeparator")->setCurrentIndex(1);
    QTemporaryDir out;
    DialogCatcher dialogs;
    BoxCatcher boxes;
    chooseFile(dialogs, out.filePath("events.csv"));
    // The wait dialog appears only after the list has been copied. The rows inserted here, one at
    // the top and one at the end, must not reach the file.
    dialogs.onNext<QWaitDialog>([&](QWaitDialog*) {
        events->insertTopLevelItem(0, new QTreeWidgetItem(QStringList{"new", "", "first"}));
        events->addTopLevelItem(new QTreeWidgetItem(QStringList{"new", "", "last"}));
    });
    child<QPushButton>(&dialog, "pbSave")->click();
    // Two dialogs are handled: the file choice and the wait dialog.
    QCOMPARE(dialogs.handled(), 2);
    QCOMPARE(boxes.last().text, success(2));
    QCOMPARE(readFile(out.filePath("events.csv")),
             encoded("windows-1251", lines({"2024.01.02 10:00:00.000;0000000000000001;Проход по ключу",
                                            "2024.01.02 10:00:01.500;;Управление с компьютера"})));
    // The widget now holds four rows, while the file still has only the two it held when the save
    // began.
    QCOMPARE(events->topLevelItemCount(), 4);
}

// Cancel in the wait dialog: the task is held after its first row until the
// cancel is confirmed. No file, the dialog stays open and saves again.
void TestSaveEvents::cancelKeepsDialogOpen()
{
    Env env;
    QVERIFY(env.open());
    fill(windowEvents(env), ThreeRows);
    QSaveEvents dialog(env.window.get(), windowEvents(env));
    dialog.show();
    // The task is held after its first row until hold.cancel is called from the wait dialog.
    delimitedfixture::TaskHold hold(&dialog, 1);
    QTemporaryDir out;
    DialogCatcher dialogs;
    // The catcher answers Yes, which confirms the cancel question so the task stops.
    BoxCatcher boxes(QMessageBox::Yes);
    chooseFile(dialogs, out.filePath("canceled.csv"));
    dialogs.onNext<QWaitDialog>([&](QWaitDialog* wait) { hold.cancel(wait); });
    child<QPushButton>(&dialog, "pbSave")->click();
    QCOMPARE(dialogs.handled(), 2);
    QCOMPARE(boxes.last().icon, QMessageBox::Critical);
    QCOMPARE(boxes.last().text, QString("Операция прервана пользователем."));
    QVERIFY(filesIn(out.path()).isEmpty());
    QVERIFY(dialog.isVisible());

    chooseFile(dialogs, out.filePath("again.csv"));
    child<QPushButton>(&dialog, "pbSave")->click();
    QCOMPARE(boxes.last().text, success(3));
    // Only again.csv is present, which shows the cancelled save left no canceled.csv behind.
    QCOMPARE(filesIn(out.path()), QStringList{"again.csv"});
    QVERIFY(!dialog.isVisible());
}

void TestSaveEvents::writeFailureKeepsDialogOpen()
{
    Env env;
    QVERIFY(env.open());
    fill(windowEvents(env), ThreeRows);
    QSaveEvents dialog(env.window.get(), windowEvents(env));
    dialog.show();
    // A 64-byte size limit makes the write fail partway, and the helper checks the dialog's
    // reaction to that.
    delimitedfixture::showsWriteFailure(&dialog, "pbSave", "events.csv", 64);
}

// The window's open database as the target, by its own path, a link or the
// name it was moved to while open: refused, the file untouched, the window's
// connection working; the dialog then saves to another file.
void TestSaveEvents::refusesDatabaseFile_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("own path") << "own path";
    QTest::newRow("symlink") << "symlink";
    QTest::newRow("moved while open") << "moved";
}

void TestSaveEvents::refusesDatabaseFile()
{
    QFETCH(QString, way);
    Env env;
    QVERIFY(env.open());
    fill(windowEvents(env), ThreeRows);
    QString target = env.path;
    // The database file is reached three ways: by its own path, through a symlink named link.csv,
    // or renamed to moved.zorvik while the window keeps it open.
    if (way == "symlink") {
        target = env.files.path("link.csv");
        QVERIFY(QFile::link(env.path, target));
    } else if (way == "moved") {
        target = env.files.path("moved.zorvik");
        QVERIFY(QFile::rename(env.path, target));
    }
    QSaveEvents dialog(env.window.get(), windowEvents(env));
    dialog.show();
    // The last argument is the file that must stay untouched. After a move, that file is at the
    // new name.
    delimitedfixture::refusesDatabaseTarget(&dialog, "pbSave", "Сохранение событий в файл", target,
                                            way == "moved" ? target : env.path);
    if (way == "moved") // SQLite writes to a moved file no more
        QVERIFY(QFile::rename(target, env.path));
    // The window's connection must still answer queries once the refused save is over.
    QVERIFY(env.databaseStillWorks(500));

    QTemporaryDir out;
    DialogCatcher dialogs;
    BoxCatcher boxes;
    chooseFile(dialogs, out.filePath("events.csv"));
    child<QPushButton>(&dialog, "pbSave")->click();
    QCOMPARE(boxes.last().text, success(3));
    QVERIFY(!dialog.isVisible());
}

void TestSaveEvents::opener()
{
    Env env;
    QVERIFY(env.open());
    fill(windowEvents(env), ThreeRows);
    QTemporaryDir out;
    DialogCatcher dialogs;
    BoxCatcher boxes;
    QWidget* parent = nullptr;
    // Clicking pbSave inside this handler opens the file dialog, which the chooseFile queued below
    // answers. That makes two handled dialogs.
    dialogs.onNext<QSaveEvents>([&](QSaveEvents* d) {
        parent = d->parentWidget();
        child<QPushButton>(d, "pbSave")->click();
    });
    chooseFile(dialogs, out.filePath("events.csv"));
    // The events button carries the action; it needs no database.
    env.window->closeDB();
    child<QToolButton>(env.window.get(), "pbSaveEvents")->click();
    QCOMPARE(dialogs.handled(), 2);
    QCOMPARE(parent, static_cast<QWidget*>(env.window.get()));
    QCOMPARE(boxes.last().text, success(3));
    // Three CRLF line ends means three rows and no header, since the header box is left unchecked.
    QCOMPARE(readFile(out.filePath("events.csv")).count("\r\n"), 3);
}

ZORVIK_TEST_MAIN(TestSaveEvents)
#include "test_saveevents.moc"
