// The text import dialog on a real main window and database file: its form,
// the preview and its marks, the refresh indication, the start guards, the
// import through the wait dialog, and the main window's opener.
#include "recordsfixture.h"

#include "delimitedtext.h"
#include "encodings.h"
#include "qimporttodb.h"
#include "qwaitdialog.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTextCodec>
#include <QThread>
#include <QTimer>
#include <sys/stat.h>

using namespace recordsfixture;
using testsupport::BoxCatcher;
using testsupport::DialogCatcher;
using testsupport::waitUntil;

namespace {

// The window title of the import dialog; importRefused and the wait-dialog tests also expect every
// critical and result box to carry it.
const QString Title = "Импорт данных в БД";

// Per-test state: an Env with its main window, database and file area, plus the dialog under test.
// open must succeed before any other member is called, because they all dereference dialog. Each
// test builds its own Fixture, so no dialog, file or database is shared between tests.
struct Fixture {
    Env env;
    std::unique_ptr<QImportToDB> dialog;
    // Counts the files written by file(); the pre-increment names the first one import1.txt, so
    // two loads in one test never overwrite each other.
    int files = 0;

    // prepare goes to Env::open to fill the database first. The dialog is created only when that
    // succeeds, so after a false return dialog stays null; callers therefore wrap the call in
    // QVERIFY.
    bool open(const std::function<QString(QSqlDatabase&)>& prepare = {})
    {
        if (!env.open(prepare))
            return false;
        // The dialog is parented to the main window and handed env.db(); reset drops any dialog
        // built by an earlier open.
        dialog.reset(new QImportToDB(env.window.get(), env.db()));
        return true;
    }
    // Writes bytes to a new numbered file and returns its path; for example, the third call in a
    // test writes import3.txt.
    QString file(const QByteArray& bytes) { return env.files.writeFile(QString("import%1.txt").arg(++files), bytes); }
    // Passes loadFile's result through, so a refused file makes load return false and the test can
    // check it.
    bool load(const QByteArray& bytes) { return dialog->loadFile(file(bytes)); }

    // Looks up a child of the dialog by object name through the fixture's child helper; every
    // accessor below goes through it.
    template <typename T>
    T* get(const char* name) { return child<T>(dialog.get(), name); }
    QTableWidget* table() { return get<QTableWidget>("tableData"); }
    QComboBox* combo(const char* name) { return get<QComboBox>(name); }
    QCheckBox* box(const char* name) { return get<QCheckBox>(name); }
    QPushButton* refresh() { return get<QPushButton>("pbRefresh"); }
    // The blink timer is the dialog's direct QTimer child, found with an empty name;
    // FindDirectChildrenOnly keeps out any timers belonging to nested widgets.
    QTimer* timer() { return dialog->findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly); }
    QString label(const char* name) { return get<QLabel>(name)->text(); }

    // Header texts in column order; after a title line is loaded they read like "Ключ\r\n(d)", the
    // field name followed by the file's title in brackets.
    QStringList headers()
    {
        QStringList texts;
        for (int c = 0; c < table()->columnCount(); ++c)
            texts << table()->horizontalHeaderItem(c)->text();
        return texts;
    }
    // Each row becomes its cells joined by '|', so "1|2||" is a four-column row whose last two
    // cells are empty. Every cell must have an item, because item() is dereferenced without a
    // check.
    QStringList rows()
    {
        QStringList texts;
        for (int r = 0; r < table()->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < table()->columnCount(); ++c)
                cells << table()->item(r, c)->text();
            texts << cells.join('|');
        }
        return texts;
    }
    // One character per cell: R red, G grey, . default.
    QString marks(int row)
    {
        QString m;
        for (int c = 0; c < table()->columnCount(); ++c) {
            // Brushes are compared exactly with red and gray. Any other brush that has a style
            // gives '?', which no expected string contains, so an unknown colour fails the
            // comparison.
            const QBrush b = table()->item(row, c)->background();
            m += b == QBrush(Qt::red) ? 'R' : b == QBrush(Qt::gray) ? 'G' : b.style() == Qt::NoBrush ? '.' : '?';
        }
        return m;
    }
    // Armed means both that the refresh button is shown and that the blink timer runs; either one
    // alone counts as not armed.
    bool refreshArmed() { return !refresh()->isHidden() && timer()->isActive(); }
    // Counts through env.check, a separate connection, so it sees only what the dialog's
    // connection has committed. The table name is concatenated into the SQL, which is why callers
    // pass only the fixed names subscriber and card.
    int count(const QString& table) { return env.check->scalar("SELECT COUNT(*) FROM " + table).toInt(); }
    // A snapshot of the three tables in a fixed order. Comparing two snapshots proves that nothing
    // was added, removed or changed, which is how the refusal, cancel and failure tests show the
    // clearing was undone.
    QStringList everything()
    {
        return env.rows("SELECT * FROM subscriber ORDER BY id") + env.rows("SELECT * FROM card ORDER BY subscriber_id, id")
            + env.rows("SELECT * FROM system");
    }
    // "Импорт" pressed with a form that must refuse: one critical box with
    // text, the focus on the field named focus (or inside it), no task run,
    // the dialog open and the database unchanged.
    void importRefused(const QString& text, const QString& focus)
    {
        // Taken before the press, so the final comparison covers everything the press could have
        // touched.
        const QStringList before = everything();
        DialogCatcher dialogs;
        // Registers a handler for a wait dialog that must never appear; the pending() check below
        // proves it was never used, so no task ran.
        dialogs.onNext<QWaitDialog>([](QWaitDialog*) {});
        BoxCatcher boxes;
        get<QPushButton>("pbImport")->click();
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(boxes.last().icon, QMessageBox::Critical);
        QCOMPARE(boxes.last().title, Title);
        QCOMPARE(boxes.last().text, text);
        QWidget* focused = dialog->focusWidget();
        QVERIFY(focused);
        // The focus may land inside the named widget, for example on the line edit of the editable
        // combo cboxListSubscriber, hence the second test on the parent's name. The focused
        // widget's name is printed when the check fails.
        QVERIFY2(focused->objectName() == focus || focused->parent()->objectName() == focus,
                 qPrintable(focused->objectName()));
        QCOMPARE(dialogs.pending(), 1);
        // A result of 0 shows this press neither accepted nor closed the dialog.
        QCOMPARE(dialog->result(), 0);
        QCOMPARE(everything(), before);
    }
};

// Prepares three subscribers; the later tests show them as the tree numbers 0, 1 and 2, with keys
// 1 to 3.
QString threeSubscribers(QSqlDatabase& db) { return testsupport::fillDatabase(db, 3); }

} // namespace

// QtTest runs these slots in the order they are declared and runs each name_data row through the
// slot of the same name; every slot builds its own Fixture or Env.
class TestImportToDB : public QObject
{
    Q_OBJECT

private slots:
    void form();
    void keyExpressions_data();
    void keyExpressions();
    void codecBeforeFile();
    void preview_data();
    void preview();
    void codecSwitchRedecodes();
    void validity_data();
    void validity();
    void refreshFlow();
    void refreshArming_data();
    void refreshArming();
    void importRebuildsStalePreview();
    void startGuards_data();
    void startGuards();
    void targetSubscriber_data();
    void targetSubscriber();
    void subscriberList();
    void subscriberListFailure();
    void loadFailure();
    void refusedFiles_data();
    void refusedFiles();
    void lineBounds_data();
    void lineBounds();
    void refusedCodecSwitch_data();
    void refusedCodecSwitch();
    void fileDialog();
    void importThroughWaitDialog();
    void progressOfALongFile();
    void cancelThroughWaitDialog();
    void failedInsertThroughWaitDialog_data();
    void failedInsertThroughWaitDialog();
    void opener();
};

// The dialog's state straight after construction, before any file or option is touched.
void TestImportToDB::form()
{
    Fixture f;
    QVERIFY(f.open());
    QImportToDB& d = *f.dialog;
    QCOMPARE(d.windowTitle(), Title);
    QCOMPARE(d.width(), 915);
    QCOMPARE(d.maximumHeight(), 1);
    QCOMPARE(f.label("label"), QString("Поля файла импорта"));
    QCOMPARE(f.label("label_2"), QString("Разделитель полей"));
    QCOMPARE(f.label("label_3"), QString("Предварительный просмотр"));
    QCOMPARE(f.label("label_4"), QString("Кодировка файла"));
    // Collects a combo's item texts in their order, so whole lists can be compared at once.
    const auto items = [](QComboBox* c) {
        QStringList texts;
        for (int i = 0; i < c->count(); ++i)
            texts << c->itemText(i);
        return texts;
    };
    QCOMPARE(items(f.combo("cboxSubscriber")),
             (QStringList{"Абонент", "Автосоздание абонента", "Привязка к абоненту"}));
    QCOMPARE(f.combo("cboxSubscriber")->currentIndex(), 0);
    QVERIFY(f.combo("cboxListSubscriber")->isEditable());
    QVERIFY(!f.combo("cboxListSubscriber")->isEnabled());
    // The key formats and codecs are compared with the fixture's lists, so a format's index here
    // is the index the other tests pass to cbType.
    QCOMPARE(items(f.combo("cbType")), keyFormatNames());
    QCOMPARE(f.combo("cbType")->currentIndex(), 0);
    QCOMPARE(items(f.combo("cboxSeparator")), (QStringList{"Табуляция", "Точка с запятой", "Запятая", "Произвольный"}));
    QCOMPARE(items(f.combo("cboxCodecs")), codecNames());
    QCOMPARE(f.combo("cboxCodecs")->currentText(), QString("windows-1251"));

    // The three main fields start checked and the ten extra fields start unchecked; the default
    // preview headers below follow from exactly this.
    const QStringList checked{"cbApartment", "cbPhone", "cbCard"};
    const QStringList captions{"Квартира", "Телефон", "Ключ"};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(f.box(qPrintable(checked[i]))->text(), captions[i]);
        QVERIFY(f.box(qPrintable(checked[i]))->isChecked());
    }
    for (int n = 1; n <= 10; ++n) {
        QCheckBox* field = f.box(qPrintable(QString("cbField%1").arg(n)));
        QCOMPARE(field->text(), QString("Доп. поле %1").arg(n));
        QVERIFY(!field->isChecked());
    }
    QCOMPARE(f.box("cbIgnore")->text(), QString("Игнорировать первую строку (заголовки столбцов)"));
    QCOMPARE(f.box("cbClearDB")->text(), QString("Очистить БД перел импортом данных в БД"));
    QVERIFY(!f.box("cbIgnore")->isChecked());
    QVERIFY(!f.box("cbClearDB")->isChecked());

    QLineEdit* separator = edit(&d, "leSeparator");
    // The tab preset shows a backslash followed by t rather than a tab character. The field stays
    // read-only while a preset is chosen; the tests pick the custom entry, index 3, before typing
    // into it.
    QCOMPARE(separator->text(), QString("\\t"));
    QVERIFY(separator->isReadOnly());
    QVERIFY(separator->font().bold());
    QCOMPARE(separator->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
    QVERIFY(!separator->isClearButtonEnabled());

    const QStringList buttons{"pbLoadFile", "pbRefresh", "pbImport", "pbCancel"};
    const QStringList texts{"Открыть файл", "Обновить", "Имрорт", "Закрыть"};
    for (int i = 0; i < 4; ++i) {
        QPushButton* b = f.get<QPushButton>(qPrintable(buttons[i]));
        QCOMPARE(b->text(), texts[i]);
        // None of the four buttons is autoDefault, so a button that takes the focus does not
        // become the dialog's default button.
        QVERIFY(!b->autoDefault());
    }
    // Refresh stays hidden until an option changes after a load, and import stays disabled until a
    // file has been loaded; the preview test checks that both change after a load.
    QVERIFY(f.refresh()->isHidden());
    QVERIFY(!f.get<QPushButton>("pbImport")->isEnabled());
    QCOMPARE(f.get<QAction>("actionRefresh")->text(), QString("Обновить"));

    QCOMPARE(f.table()->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(f.table()->selectionMode(), QAbstractItemView::SingleSelection);
    // Before any file is loaded the headers are just the names of the checked fields, in order.
    QCOMPARE(f.headers(), (QStringList{"Абонент", "Квартира", "Телефон", "Ключ"}));
    QCOMPARE(f.table()->rowCount(), 0);
    QCOMPARE(f.label("lErrorRows"), QString("Строк с ошибками: 0"));
    QCOMPARE(f.label("lErrorCells"), QString("Всего ошибок: 0"));

    // "Закрыть" rejects.
    f.dialog->show();
    f.get<QPushButton>("pbCancel")->click();
    QCOMPARE(f.dialog->result(), int(QDialog::Rejected));
}

// The format column is the cbType index. The TouchMemory expression takes up to 16 hex digits and
// captures the last 1 to 6: in "0100000000ABCDEF" the first ten digits match the prefix and
// "ABCDEF" is captured, while a 17th digit fails the whole match.
void TestImportToDB::keyExpressions_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("expression");
    QTest::newRow("TouchMemory: the last 6 of up to 16") << 0 << "^[0-9a-fA-F]{0,10}([0-9a-fA-F]{1,6})$";
    QTest::newRow("EM-Marin") << 1 << "^(\\d{1,3}),(\\d{1,5})$";
    QTest::newRow("code") << 2 << "^(\\d{1,7})$";
    QTest::newRow("ten digits") << 3 << "^(\\d{1,10})$";
}

void TestImportToDB::keyExpressions()
{
    QFETCH(int, format);
    QFETCH(QString, expression);
    Fixture f;
    QVERIFY(f.open());
    // Moving to another index first makes the final setCurrentIndex an actual change, so the
    // expression is filled in even for format 0, which is already selected when the dialog opens.
    f.combo("cbType")->setCurrentIndex(format == 0 ? 1 : 0);
    f.combo("cbType")->setCurrentIndex(format);
    QCOMPARE(edit(f.dialog.get(), "leRegExp")->text(), expression);
}

// Before a file is loaded a codec change decodes nothing and enables nothing.
void TestImportToDB::codecBeforeFile()
{
    Fixture f;
    QVERIFY(f.open());
    f.combo("cboxCodecs")->setCurrentText("UTF-8");
    QCOMPARE(f.combo("cboxCodecs")->currentText(), QString("UTF-8"));
    QVERIFY(!f.get<QPushButton>("pbImport")->isEnabled());
    QCOMPARE(f.table()->rowCount(), 0);
    QVERIFY(f.refresh()->isHidden());
}

// An empty separator keeps the tab preset; any other text selects the custom entry and is typed
// into the separator field. The rows use the '|' form of Fixture::rows.
void TestImportToDB::preview_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("separator"); // custom text; empty: the tab preset
    QTest::addColumn<bool>("ignore");
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<QStringList>("rows");

    const QStringList defaults{"Абонент", "Квартира", "Телефон", "Ключ"};
    // An empty file still gives one row of four empty cells, and a final line feed adds an empty
    // last row.
    QTest::newRow("empty file: one empty row") << QByteArray() << "" << false << defaults << QStringList{"|||"};
    QTest::newRow("tabs, trailing LF: an empty last row")
        << QByteArray("1\t2\t3\t4\n") << "" << false << defaults << QStringList{"1|2|3|4", "|||"};
    // Lines are split only at LF, so the CR stays on the last field of each line: "1;2\r\n"
    // becomes "1|2\r||". The empty row after the final CRLF is kept as well.
    QTest::newRow("CRLF: the last field keeps the CR")
        << QByteArray("1;2\r\n3;4;5;6\r\n") << ";" << false << defaults << QStringList{"1|2\r||", "3|4|5|6\r", "|||"};
    QTest::newRow("surplus fields ignored") << QByteArray("1;2;3;4;5;6") << ";" << false << defaults
                                            << QStringList{"1|2|3|4"};
    QTest::newRow("a long tail of surplus fields ignored")
        << "1;2;3;4" + QByteArray(";x").repeated(20000) << ";" << false << defaults << QStringList{"1|2|3|4"};
    // With the title line ignored, its first four fields go into the headers after "\r\n"; any
    // title fields beyond the used columns are dropped, just as surplus data fields are.
    QTest::newRow("surplus title fields ignored")
        << QByteArray("a;b;c;d;e;f\n1") << ";" << true
        << QStringList{"Абонент\r\n(a)", "Квартира\r\n(b)", "Телефон\r\n(c)", "Ключ\r\n(d)"} << QStringList{"1|||"};
    // The title is encoded as windows-1251 because that is the codec selected when the dialog
    // opens; headers that have no title field keep their plain name.
    QTest::newRow("title line in the headers")
        << QTextCodec::codecForName("windows-1251")->fromUnicode("Номер;Квартира\n1;2") << ";" << true
        << QStringList{"Абонент\r\n(Номер)", "Квартира\r\n(Квартира)", "Телефон", "Ключ"} << QStringList{"1|2||"};
    // In the custom text a backslash-t stands for a tab, so "\t;" is one two-character separator:
    // "1\t;2;3\t;4" splits into 1, "2;3" and 4.
    QTest::newRow("custom multi-character separator")
        << QByteArray("1\t;2;3\t;4") << "\\t;" << false << defaults << QStringList{"1|2;3|4|"};
    // Quotes get no special treatment: the ';' inside them still splits the field, and the quote
    // characters stay in both cells.
    QTest::newRow("literal quotes") << QByteArray("\"1;2\"") << ";" << false << defaults << QStringList{"\"1|2\"||"};
}

void TestImportToDB::preview()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, separator);
    QFETCH(bool, ignore);
    QFETCH(QStringList, headers);
    QFETCH(QStringList, rows);
    Fixture f;
    QVERIFY(f.open());
    if (!separator.isEmpty()) {
        f.combo("cboxSeparator")->setCurrentIndex(3);
        edit(f.dialog.get(), "leSeparator")->setText(separator);
    }
    f.box("cbIgnore")->setChecked(ignore);
    QVERIFY(f.load(bytes));
    QCOMPARE(f.headers(), headers);
    QCOMPARE(f.rows(), rows);
    QVERIFY(f.get<QPushButton>("pbImport")->isEnabled());
    QVERIFY(f.refresh()->isHidden());
    // Each preview row is as tall as the separator line edit.
    QCOMPARE(f.table()->verticalHeader()->defaultSectionSize(), edit(f.dialog.get(), "leSeparator")->height());
}

// A UTF-8 file first read as windows-1251 is decoded anew at once when the
// codec is switched, without a refresh.
void TestImportToDB::codecSwitchRedecodes()
{
    Fixture f;
    QVERIFY(f.open());
    f.combo("cboxSeparator")->setCurrentIndex(1);
    QVERIFY(f.load(QString("1;Квартира").toUtf8()));
    // What the preview shows first: the UTF-8 bytes of the word read as windows-1251 text.
    const QString asCp1251 = QTextCodec::codecForName("windows-1251")->toUnicode(QString("Квартира").toUtf8());
    QCOMPARE(f.rows(), QStringList{"1|" + asCp1251 + "||"});
    f.combo("cboxCodecs")->setCurrentText("UTF-8");
    QCOMPARE(f.rows(), QStringList{"1|Квартира||"});
    QVERIFY(f.refresh()->isHidden());
}

// The line holds subscriber;apartment;phone;key. In marks, R is an invalid cell, G a grey cell and
// . a plain one. The counts show that a row is still imported when its subscriber cell is valid,
// and its key only when the key is valid: "1;-5" adds subscriber 1 and no key, while "25000;12"
// adds nothing.
void TestImportToDB::validity_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("line"); // subscriber;apartment;phone;key
    QTest::addColumn<QString>("marks");
    QTest::addColumn<int>("errors");
    QTest::addColumn<int>("subscribers"); // what the import then adds
    QTest::addColumn<int>("keys");

    const int code = KeyFormatCode, tm = KeyFormatTouchMemory;
    QTest::newRow("all valid") << code << "24999;12;891;123" << "...." << 0 << 1 << 1;
    QTest::newRow("25000;12: red and grey") << code << "25000;12" << "RGGG" << 1 << 0 << 0;
    // Subscriber numbers run from 0 to 24999 in the file; a sign or blanks around a valid number
    // are accepted here, unlike for the target subscriber of mode 2.
    QTest::newRow("subscriber -1") << code << "-1" << "RGGG" << 1 << 0 << 0;
    QTest::newRow("subscriber +12") << code << "+12" << "...." << 0 << 1 << 0;
    QTest::newRow("subscriber padded") << code << " 12 " << "...." << 0 << 1 << 0;
    QTest::newRow("apartment -5") << code << "1;-5" << "GRGG" << 1 << 1 << 0;
    QTest::newRow("phone +12") << code << "1;;+12" << "GGRG" << 1 << 1 << 0;
    QTest::newRow("phone with a blank inside") << code << "1;;891 1" << "GGRG" << 1 << 1 << 0;
    // An invalid key still lets the subscriber be imported, so this row adds one subscriber and no
    // key.
    QTest::newRow("code key 0") << code << "1;;;0" << "GGGR" << 1 << 1 << 0;
    // The CR and the blanks around a code key are accepted, so these keys are imported.
    QTest::newRow("code key with CR") << code << "1;;;123\r" << "...." << 0 << 1 << 1;
    QTest::newRow("code key with blanks") << code << "1;;; 123 " << "...." << 0 << 1 << 1;
    QTest::newRow("TouchMemory FFFFFF") << tm << "1;;;FFFFFF" << "GGGR" << 1 << 1 << 0;
    QTest::newRow("TouchMemory 16 digits") << tm << "1;;;0100000000ABCDEF" << "...." << 0 << 1 << 1;
    QTest::newRow("TouchMemory 17 digits") << tm << "1;;;01000000000ABCDEF" << "GGGR" << 1 << 1 << 0;
    QTest::newRow("three errors in one row") << code << "x;-5;;0" << "RRGR" << 3 << 0 << 0;
    QTest::newRow("fields beyond the used ones ignored") << code << "1;;;123;x;;0;" << "...." << 0 << 1 << 1;
    // The key column is the fourth field and here it is empty, so no key is added; the 123 in the
    // fifth field is ignored like any surplus field.
    QTest::newRow("a key beyond the used fields is none") << code << "1;;;;123" << "...." << 0 << 1 << 0;
}

// The preview's marks, both counts, and what the import of the same line
// adds: one test serves both.
void TestImportToDB::validity()
{
    QFETCH(int, format);
    QFETCH(QString, line);
    QFETCH(QString, marks);
    QFETCH(int, errors);
    QFETCH(int, subscribers);
    QFETCH(int, keys);
    Fixture f;
    QVERIFY(f.open());
    f.combo("cbType")->setCurrentIndex(format);
    f.combo("cboxSeparator")->setCurrentIndex(1);
    QVERIFY(f.load(line.toUtf8()));
    QCOMPARE(f.marks(0), marks);
    QCOMPARE(f.label("lErrorRows"), QString("Строк с ошибками: %1").arg(errors ? 1 : 0));
    QCOMPARE(f.label("lErrorCells"), QString("Всего ошибок: %1").arg(errors));
    // importData is called directly with the dialog's current options, without the button or the
    // wait dialog. Its code is 0 even when the preview showed errors, because invalid cells are
    // skipped rather than treated as a failure.
    const QRuntimeError result = f.dialog->importData(f.dialog->importOptions());
    QCOMPARE(result.code, 0);
    QCOMPARE(f.count("subscriber"), subscribers);
    QCOMPARE(f.count("card"), keys);
}

void TestImportToDB::refreshFlow()
{
    Fixture f;
    QVERIFY(f.open());
    // Nothing loaded: nothing to refresh.
    f.box("cbPhone")->setChecked(false);
    QVERIFY(f.refresh()->isHidden());
    QVERIFY(!f.timer()->isActive());
    f.box("cbPhone")->setChecked(true);

    f.combo("cboxSeparator")->setCurrentIndex(1);
    QVERIFY(f.load("1;2;3;4\n5;6;7;8"));
    const QStringList before = f.rows();
    f.box("cbPhone")->setChecked(false);
    // An option change alone does not rebuild the preview; it only arms the refresh.
    QCOMPARE(f.rows(), before); // the preview stays as it was
    QCOMPARE(f.table()->columnCount(), 4);
    QVERIFY(f.refreshArmed());
    QCOMPARE(f.timer()->interval(), 300);
    // The blink flips the button between flat and raised on each tick. Waiting for one flip and
    // then a flip back proves the timer really drives the button, with two seconds allowed for
    // each.
    const bool flat = f.refresh()->isFlat();
    QVERIFY(waitUntil([&] { return f.refresh()->isFlat() != flat; }, 2000));
    QVERIFY(waitUntil([&] { return f.refresh()->isFlat() == flat; }, 2000));

    // With the phone field unchecked, the file's fields fill the checked columns in order, so the
    // third field, 3, now lands under Ключ.
    f.refresh()->click();
    QCOMPARE(f.headers(), (QStringList{"Абонент", "Квартира", "Ключ"}));
    QCOMPARE(f.rows(), (QStringList{"1|2|3", "5|6|7"}));
    QVERIFY(f.refresh()->isHidden());
    QVERIFY(!f.timer()->isActive());
    // After a refresh the button must not be left in the blink's flat state.
    QVERIFY(!f.refresh()->isFlat());
}

// Options that change how the file is split or shown arm the refresh. Clearing before the import
// and the target subscriber do not affect the preview, so they leave it unarmed.
void TestImportToDB::refreshArming_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("arms");
    for (const char* c : {"separator preset", "custom separator text", "key expression", "key format",
                          "subscriber mode", "extra field", "title line"})
        QTest::newRow(c) << QString(c) << true;
    QTest::newRow("clearing first") << "clearing first" << false;
    QTest::newRow("target subscriber") << "target subscriber" << false;
}

void TestImportToDB::refreshArming()
{
    QFETCH(QString, change);
    QFETCH(bool, arms);
    Fixture f;
    QVERIFY(f.open());
    QVERIFY(f.load("1\t2"));
    QVERIFY(!f.refreshArmed());
    if (change == "separator preset")
        f.combo("cboxSeparator")->setCurrentIndex(2);
    else if (change == "custom separator text") {
        // Choosing the custom entry is itself a change that arms the refresh, so refresh is
        // clicked to disarm it, and only the typing that follows is measured.
        f.combo("cboxSeparator")->setCurrentIndex(3);
        f.refresh()->click();
        QTest::keyClicks(edit(f.dialog.get(), "leSeparator"), ";");
    } else if (change == "key expression")
        QTest::keyClicks(edit(f.dialog.get(), "leRegExp"), "x");
    else if (change == "key format")
        f.combo("cbType")->setCurrentIndex(3);
    else if (change == "subscriber mode")
        f.combo("cboxSubscriber")->setCurrentIndex(1);
    else if (change == "extra field")
        f.box("cbField7")->setChecked(true);
    else if (change == "title line")
        f.box("cbIgnore")->setChecked(true);
    else if (change == "clearing first")
        f.box("cbClearDB")->setChecked(true);
    else if (change == "target subscriber")
        f.combo("cboxListSubscriber")->setEditText("5");
    QCOMPARE(f.refreshArmed(), arms);
}

// Options changed without a refresh: the import rebuilds the preview and
// imports what it then shows, never with the old column list.
void TestImportToDB::importRebuildsStalePreview()
{
    Fixture f;
    QVERIFY(f.open());
    f.combo("cbType")->setCurrentIndex(KeyFormatCode);
    f.combo("cboxSeparator")->setCurrentIndex(1);
    QVERIFY(f.load("10;20;30"));
    // Mode 1 drops the subscriber column, so "10;20;30" becomes apartment 10, phone 20 and key 30,
    // and the subscriber is created automatically, getting number 0 in the empty database.
    f.combo("cboxSubscriber")->setCurrentIndex(1); // no subscriber column any more
    QVERIFY(f.refreshArmed());
    BoxCatcher boxes;
    f.get<QPushButton>("pbImport")->click();
    QCOMPARE(boxes.last().text, QString("Импорт данных выполнен успешно.\r\nДобавлено абонентов: 1.\r\nДобавлено ключей: 1."));
    QCOMPARE(f.env.rows("SELECT id, apartment, phone FROM subscriber"), QStringList{"0|10|20"});
    // A code key is stored padded to seven digits: 30 becomes "0000030".
    QCOMPARE(f.env.rows("SELECT subscriber_id, id, number FROM card"), QStringList{"0|30|0000030"});
    QCOMPARE(f.headers(), (QStringList{"Квартира", "Телефон", "Ключ"}));
    QVERIFY(f.refresh()->isHidden());
}

// Each setup makes the press refuse, and the refusal must name the field to fix and put the focus
// there.
void TestImportToDB::startGuards_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("focus");
    const QString noTarget = "Необходимо указать абонента для привязки.";
    QTest::newRow("one subscriber, none given") << "empty" << noTarget << "cboxListSubscriber";
    // A number above the panel's range must be refused at the start of the import, even though the
    // validator lets it stay in the field.
    QTest::newRow("one subscriber typed as 30000") << "typed 30000" << noTarget << "cboxListSubscriber";
    QTest::newRow("one subscriber set to -1") << "set -1" << noTarget << "cboxListSubscriber";
    QTest::newRow("custom separator emptied") << "no separator" << "Необходимо указать разделитель."
                                              << "cboxSeparator";
}

void TestImportToDB::startGuards()
{
    QFETCH(QString, setup);
    QFETCH(QString, text);
    QFETCH(QString, focus);
    Fixture f;
    QVERIFY(f.open(threeSubscribers));
    QVERIFY(f.load("1\t2\t3\t4"));
    QComboBox* list = f.combo("cboxListSubscriber");
    if (setup == "no separator") {
        f.combo("cboxSeparator")->setCurrentIndex(3);
        edit(f.dialog.get(), "leSeparator")->clear();
    } else {
        // Index 2 is the bind-to-one-subscriber mode; it enables the subscriber list.
        f.combo("cboxSubscriber")->setCurrentIndex(2);
        if (setup == "typed 30000") {
            QTest::keyClicks(list, "30000");
            QCOMPARE(list->currentText(), QString("30000")); // the validator takes it as unfinished input
        } else if (setup == "set -1") {
            list->setEditText("-1");
        }
    }
    f.importRefused(text, focus);
    // A failed QCOMPARE inside importRefused returns only from that function, so the test stops
    // here by hand.
    if (QTest::currentTestFailed())
        return;

    // A number the panel can hold starts it.
    if (setup != "no separator") {
        // In mode 2 the subscriber column is dropped, so the third field of "1\t2\t3\t4", the
        // number 3, is the key, and it is bound to 24999. The query skips the prepared subscribers
        // 0 to 2.
        list->setEditText("24999");
        DialogCatcher dialogs;
        dialogs.onNext<QWaitDialog>([](QWaitDialog*) {});
        BoxCatcher boxes;
        f.get<QPushButton>("pbImport")->click();
        QCOMPARE(boxes.last().icon, QMessageBox::Information);
        QCOMPARE(f.env.rows("SELECT subscriber_id, id FROM card WHERE subscriber_id > 2"), QStringList{"24999|3"});
    }
}

// The one subscriber of mode 2 is a plain number in ASCII digits, whatever
// the field holds when the import starts; typing passes the validator first.
void TestImportToDB::targetSubscriber_data()
{
    // setEditText puts the text into the field past the validator, so only the check made when the
    // import starts decides. Typing goes through the validator first: the comma of "1,000" is
    // dropped, leaving 1000.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("typed");
    QTest::addColumn<int>("target"); // -1: refused

    QTest::newRow("0") << "0" << false << 0;
    QTest::newRow("24999") << "24999" << false << 24999;
    QTest::newRow("leading zeros: 007 is 7") << "007" << false << 7;
    QTest::newRow("25000") << "25000" << false << -1;
    QTest::newRow("group separator 1,000") << "1,000" << false << -1;
    QTest::newRow("blank inside 1 000") << "1 000" << false << -1;
    QTest::newRow("sign +5") << "+5" << false << -1;
    QTest::newRow("sign -0") << "-0" << false << -1;
    QTest::newRow("empty") << "" << false << -1;
    QTest::newRow("blank before 5") << " 5" << false << -1;
    // A non-ASCII digit is refused, even though it is a decimal digit.
    QTest::newRow("Arabic-Indic digit 5") << QString::fromUtf8("\u0665") << false << -1;
    QTest::newRow("typed 1,000: the comma is not taken") << "1,000" << true << 1000;
}

void TestImportToDB::targetSubscriber()
{
    QFETCH(QString, text);
    QFETCH(bool, typed);
    QFETCH(int, target);
    Fixture f;
    QVERIFY(f.open(threeSubscribers)); // keys 1 .. 3
    // With the subscriber column dropped in mode 2, the fields are apartment, phone and key, so
    // the key is 3.
    QVERIFY(f.load("\t\t3"));          // the key 3 for the one subscriber
    f.combo("cboxSubscriber")->setCurrentIndex(ImportToSubscriber);
    QComboBox* list = f.combo("cboxListSubscriber");
    if (typed)
        QTest::keyClicks(list, text);
    else
        list->setEditText(text);
    // importRefused returns void, so its call can be returned directly.
    if (target < 0)
        return f.importRefused("Необходимо указать абонента для привязки.", "cboxListSubscriber");
    DialogCatcher dialogs;
    dialogs.onNext<QWaitDialog>([](QWaitDialog*) {});
    BoxCatcher boxes;
    f.get<QPushButton>("pbImport")->click();
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().icon, QMessageBox::Information);
    QCOMPARE(dialogs.handled(), 1);
    // The query leaves out subscriber 2, and it expects exactly one card with key 3 carrying the
    // target's number.
    QCOMPARE(f.env.rows("SELECT subscriber_id FROM card WHERE id = 3 AND subscriber_id <> 2"),
             QStringList{QString::number(target)});
}

void TestImportToDB::subscriberList()
{
    Fixture f;
    QVERIFY(f.open([](QSqlDatabase& db) {
        // Inserted out of order so the list below must come out sorted by number: 2, 7, 10, not by
        // text.
        return execAll(db, {"INSERT INTO subscriber (id) VALUES (10), (2), (7)"});
    }));
    QComboBox* list = f.combo("cboxListSubscriber");
    QCOMPARE(list->count(), 3);
    QCOMPARE(list->itemText(0), QString("2"));
    QCOMPARE(list->itemText(1), QString("7"));
    QCOMPARE(list->itemText(2), QString("10"));
    // No subscriber is preselected, so mode 2 needs an explicit choice.
    QCOMPARE(list->currentIndex(), -1);
    QCOMPARE(list->currentText(), QString());
    f.combo("cboxSubscriber")->setCurrentIndex(2);
    QVERIFY(list->isEnabled());
    f.combo("cboxSubscriber")->setCurrentIndex(0);
    QVERIFY(!list->isEnabled());
}

void TestImportToDB::subscriberListFailure()
{
    Env env;
    QVERIFY(env.open());
    // Both statements run on the check connection before the dialog exists, so the subscriber
    // query made while the dialog is being constructed fails. The empty string shows both
    // statements succeeded.
    QCOMPARE(execAll(env.check->db(), {"DROP VIEW view_tree", "ALTER TABLE subscriber RENAME TO gone"}), QString());
    BoxCatcher boxes;
    QImportToDB dialog(env.window.get(), env.db());
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().icon, QMessageBox::Critical);
    QCOMPARE(boxes.last().title, QString("Получение списка абонентов"));
    QVERIFY(boxes.last().text.contains("subscriber"));
    QCOMPARE(child<QComboBox>(&dialog, "cboxListSubscriber")->count(), 0);
}

void TestImportToDB::loadFailure()
{
    Fixture f;
    QVERIFY(f.open());
    QVERIFY(f.load("1\t2"));
    BoxCatcher boxes;
    // A path inside a folder that does not exist cannot be opened; the preview of the earlier file
    // must survive the failure.
    QVERIFY(!f.dialog->loadFile(f.env.files.path("missing/folder/file.csv")));
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().icon, QMessageBox::Critical);
    QCOMPARE(boxes.last().title, QString("Ошибка открытия файла"));
    QVERIFY(!boxes.last().text.isEmpty());
    QCOMPARE(f.rows(), QStringList{"1|2||"}); // the last file stays
}

namespace {

// The expected text for a file with count lines when more than ImportMaxFileLines are allowed.
QString tooManyLines(int count)
{
    return QString("В файле слишком много строк для импорта: %1.\r\nДопустимо не более %2 строк.")
        .arg(count)
        .arg(ImportMaxFileLines);
}

// The expected text naming the 1-based line and its length in decoded characters.
QString lineTooLong(int line, int length)
{
    return QString("Строка %1 файла слишком длинная для импорта: %2 символов.\r\nДопустимо не более %3 символов в строке.")
        .arg(line)
        .arg(length)
        .arg(ImportMaxLineLength);
}

// path refused by the dialog: one box with text, the preview and the bytes
// of the file loaded before (or nothing) kept.
void checkRefused(Fixture& f, const QString& path, const QString& text, bool loadedBefore)
{
    // Snapshot of the preview before the refused load, so the comparison below can show it was
    // left untouched.
    const QStringList rows = f.rows();
    BoxCatcher boxes;
    QVERIFY(!f.dialog->loadFile(path));
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().icon, QMessageBox::Critical);
    QCOMPARE(boxes.last().title, QString("Ошибка открытия файла"));
    QCOMPARE(boxes.last().text, text);
    QCOMPARE(f.rows(), rows);
    // Import stays enabled only when an earlier file is still loaded; a refusal never enables it.
    QCOMPARE(f.get<QPushButton>("pbImport")->isEnabled(), loadedBefore);
    QVERIFY(f.refresh()->isHidden());
    if (loadedBefore) {
        // The bytes of the last file stay too: another codec decodes them.
        f.combo("cboxCodecs")->setCurrentText("UTF-16LE");
        QCOMPARE(f.rows(), QStringList{QString(QChar(0x0931)) + QChar(0x0932) + "|||"});
    }
}

} // namespace

// Files the preview cannot hold or read to an end are refused before they
// are read: the box names the size and the bound, or what the file is.
void TestImportToDB::refusedFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text"); // %1 the file's path

    // The size one byte above the bound, and the bound itself, both given in bytes.
    const QString tooLarge = QString("Файл слишком велик для импорта: %1 байт.\r\nДопустимый размер файла: не более %2 байт.")
                                 .arg(ImportMaxFileBytes + 1)
                                 .arg(ImportMaxFileBytes);
    const QString notRegular = "Файл '%1' не является обычным файлом.";
    QTest::newRow("one byte above the size bound") << "large" << tooLarge;
    QTest::newRow("a FIFO") << "fifo" << notRegular;
    QTest::newRow("a device") << "device" << notRegular;
    QTest::newRow("a link to a device") << "device link" << notRegular;
    QTest::newRow("a folder") << "folder" << notRegular;
}

void TestImportToDB::refusedFiles()
{
    QFETCH(QString, kind);
    QFETCH(QString, text);
    Fixture f;
    QVERIFY(f.open());
    QVERIFY(f.load("1\t2\t"));
    QString path = f.env.files.path("refused");
    if (kind == "large") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // resize makes a sparse file one byte above the bound without writing its contents.
        QVERIFY(file.resize(ImportMaxFileBytes + 1)); // sparse
    } else if (kind == "fifo") {
        // Reading a FIFO would wait for a writer, so the test can only finish if the file type is
        // checked before the file is read.
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == "device") {
        path = "/dev/zero";
    } else if (kind == "device link") {
        // The link is followed: it is refused as not being a regular file, just as /dev/zero
        // itself is.
        QVERIFY(QFile::link("/dev/zero", path));
    } else {
        QVERIFY(QDir().mkpath(path));
    }
    // Only the not-a-regular-file text names the path, so only that text gets it substituted.
    checkRefused(f, path, text.contains("%1") ? text.arg(path) : text, true);
}

// The line count and the line length, decoded: lines are counted, not line
// feeds, and a line above the length bound is named with its length. A
// refused file leaves the preview as it was; an accepted one is shown (a
// final line feed still shows its empty last row).
void TestImportToDB::lineBounds_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("loadedBefore");
    QTest::addColumn<QString>("text"); // empty: accepted
    QTest::addColumn<int>("rows");     // of the preview, when accepted

    // N line feeds make N lines but N + 1 preview rows, because the empty row after the final line
    // feed is not counted as a line. With ImportMaxFileLines feeds the file is just accepted; one
    // more feed refuses it.
    const int lines = ImportMaxFileLines, length = ImportMaxLineLength;
    QTest::newRow("100,000 lines, each ended by a line feed") << QByteArray(lines, '\n') << true << "" << lines + 1;
    // N - 1 line feeds followed by "1" are still N lines, and there is no empty last row.
    QTest::newRow("100,000 lines, the last without a line feed")
        << QByteArray(lines - 1, '\n') + "1" << true << "" << lines;
    QTest::newRow("100,001 lines") << QByteArray(lines + 1, '\n') << true << tooManyLines(lines + 1) << 0;
    QTest::newRow("100,001 lines, nothing loaded yet") << QByteArray(lines + 1, '\n') << false
                                                       << tooManyLines(lines + 1) << 0;
    QTest::newRow("a line at the length bound") << "1;2\n" + QByteArray(length, 'x') << true << "" << 2;
    // The long second line is refused and named by number and length, even though a short line
    // follows it.
    QTest::newRow("a line one character above it")
        << "1;2\n" + QByteArray(length + 1, 'x') + "\n3;4" << true << lineTooLong(2, length + 1) << 0;
    // Separators count as characters of the line, like any other character.
    QTest::newRow("a line of separators above it, nothing loaded yet")
        << QByteArray(length + 1, '\t') << false << lineTooLong(1, length + 1) << 0;
}

void TestImportToDB::lineBounds()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, loadedBefore);
    QFETCH(QString, text);
    QFETCH(int, rows);
    Fixture f;
    QVERIFY(f.open());
    if (loadedBefore)
        QVERIFY(f.load("1\t2\t"));
    // Written before the branch, so both the refused and the accepted cases load the same file.
    const QString path = f.file(bytes);
    if (!text.isEmpty()) {
        checkRefused(f, path, text, loadedBefore);
        return;
    }
    // One column: a table of 100,000 rows is built quickly.
    for (const char* box : {"cbApartment", "cbPhone", "cbCard"})
        f.box(box)->setChecked(false);
    BoxCatcher boxes;
    QVERIFY(f.dialog->loadFile(path));
    QCOMPARE(boxes.count(), 0);
    QCOMPARE(f.table()->rowCount(), rows);
    QCOMPARE(f.table()->columnCount(), 1);
    QVERIFY(f.get<QPushButton>("pbImport")->isEnabled());
}

// A file within the bounds in one codec and beyond them in another: the
// switch is refused, and the codec list and the preview stay as they were.
void TestImportToDB::refusedCodecSwitch_data()
{
    // The same bytes pass the bounds as UTF-16LE, where each pair of bytes becomes one character,
    // and break them as windows-1251, where each byte is one character.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown"); // the one cell of the preview in UTF-16LE

    // U+0A0A: no line feed in UTF-16, two of them byte by byte.
    const int lines = ImportMaxFileLines + 2;
    // ImportMaxFileLines + 2 line feeds: as UTF-16LE they pair up into (ImportMaxFileLines + 2) /
    // 2 characters of U+0A0A on one line; as windows-1251 they are ImportMaxFileLines + 2 lines.
    QTest::newRow("too many lines byte by byte")
        << QByteArray(lines, '\n') << tooManyLines(lines) << QString(lines / 2, QChar(0x0A0A));
    // Two bytes a character in UTF-16, one byte by byte.
    const int length = ImportMaxLineLength + 2;
    // As UTF-16LE each "xx" pair becomes U+7878, half as many characters; as windows-1251 the line
    // is two characters over the bound.
    QTest::newRow("a line too long byte by byte")
        << QByteArray(length, 'x') << lineTooLong(1, length) << QString(length / 2, QChar(0x7878));
}

void TestImportToDB::refusedCodecSwitch()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QFETCH(QString, shown);
    Fixture f;
    QVERIFY(f.open());
    // UTF-16LE is selected before the load, so the file is first decoded within the bounds.
    f.combo("cboxCodecs")->setCurrentText("UTF-16LE");
    QVERIFY(f.load(bytes));
    QCOMPARE(f.table()->rowCount(), 1);
    BoxCatcher boxes;
    f.combo("cboxCodecs")->setCurrentText("windows-1251");
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().icon, QMessageBox::Critical);
    QCOMPARE(boxes.last().text, text);
    // The refused switch puts the previous codec back, so the list matches the preview that is
    // shown.
    QCOMPARE(f.combo("cboxCodecs")->currentText(), QString("UTF-16LE"));
    QCOMPARE(f.table()->rowCount(), 1);
    QCOMPARE(f.table()->item(0, 0)->text(), shown);
}

void TestImportToDB::fileDialog()
{
    Fixture f;
    QVERIFY(f.open());
    const QString path = f.file("1\t2");
    DialogCatcher dialogs;
    QString caption;
    QStringList filters;
    // This first handler records the caption and the filters and cancels, so nothing is loaded.
    dialogs.onNext<QFileDialog>([&](QFileDialog* d) {
        caption = d->windowTitle();
        filters = d->nameFilters();
        d->reject();
    });
    // The handlers serve one dialog each in turn, so this one, which picks path, answers the
    // second click.
    testsupport::chooseFile(dialogs, path);
    f.get<QPushButton>("pbLoadFile")->click();
    QCOMPARE(dialogs.handled(), 1);
    QCOMPARE(caption, QString("Выберите файл с данными"));
    QCOMPARE(filters, (QStringList{"Данные (*.csv *.txt)", "Все файлы (*.*)"}));
    QCOMPARE(f.table()->rowCount(), 0);
    f.get<QPushButton>("pbLoadFile")->click();
    QCOMPARE(dialogs.handled(), 2);
    QCOMPARE(f.rows(), QStringList{"1|2||"});
}

// The whole run as the operator starts it: the wait dialog with its text and
// progress, the task on a pool thread with a connection of its own (whose
// clearing takes the old keys through the cascade), the result box, and the
// dialog closing accepted.
void TestImportToDB::importThroughWaitDialog()
{
    // The title line is skipped and the three prepared subscribers are cleared, so the counts
    // below hold only the ten imported lines. "100;0;;1000" becomes subscriber 100, apartment 0
    // and key 1000; the CR that the CRLF join leaves on each key is accepted for code keys.
    Fixture f;
    QVERIFY(f.open(threeSubscribers));
    f.combo("cbType")->setCurrentIndex(KeyFormatCode);
    f.combo("cboxSeparator")->setCurrentIndex(1);
    f.box("cbIgnore")->setChecked(true);
    f.box("cbClearDB")->setChecked(true);
    QStringList file{"Абонент;Квартира;Телефон;Ключ"};
    for (int i = 0; i < 10; ++i)
        file << QString("%1;%2;;%3").arg(100 + i).arg(i).arg(1000 + i);
    QVERIFY(f.load(file.join("\r\n").toUtf8()));

    // Spies on the progress signals the dialog emits while the task runs on its pool thread.
    QSignalSpy maximum(f.dialog.get(), &QTaskDialog::setMaximum);
    QSignalSpy value(f.dialog.get(), &QTaskDialog::setValue);
    DialogCatcher dialogs;
    QString waitText;
    dialogs.onNext<QWaitDialog>([&](QWaitDialog* wait) { waitText = child<QLabel>(wait, "lProgress")->text(); });
    BoxCatcher boxes;
    f.get<QPushButton>("pbImport")->click();
    QCOMPARE(dialogs.handled(), 1);
    QCOMPARE(waitText, QString("Процесс импорта данных в БД"));
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().icon, QMessageBox::Information);
    QCOMPARE(boxes.last().title, Title);
    QCOMPARE(boxes.last().text,
             QString("Импорт данных выполнен успешно.\r\nДобавлено абонентов: 10.\r\nДобавлено ключей: 10."));
    QCOMPARE(f.dialog->result(), int(QDialog::Accepted));
    QCOMPARE(maximum.count(), 1);
    // The maximum is the ten data lines; the title line is not counted.
    QCOMPARE(maximum.first().first().toInt(), 10);
    QCOMPARE(value.count(), 10);
    QCOMPARE(value.last().first().toInt(), 10);
    QCOMPARE(f.env.rows("SELECT MIN(id), MAX(id), COUNT(*) FROM subscriber"), QStringList{"100|109|10"});
    // Only keys 1000 to 1009 remain, so the prepared keys went with their cleared subscribers.
    QCOMPARE(f.env.rows("SELECT MIN(id), MAX(id), COUNT(*) FROM card"), QStringList{"1000|1009|10"});
}

// A long file moves the bar in at most a thousand steps, up to the last line.
void TestImportToDB::progressOfALongFile()
{
    Fixture f;
    QVERIFY(f.open());
    QByteArray file;
    // 2500 lines, each ended by a line feed, make 2501 preview rows; the empty last row is counted
    // in the maximum but adds no subscriber.
    for (int i = 0; i < 2500; ++i)
        file += QByteArray::number(i) + "\n";
    QVERIFY(f.load(file));
    QSignalSpy maximum(f.dialog.get(), &QTaskDialog::setMaximum);
    QSignalSpy value(f.dialog.get(), &QTaskDialog::setValue);
    QCOMPARE(f.dialog->importData(f.dialog->importOptions()).code, 0);
    QCOMPARE(maximum.count(), 1);
    QCOMPARE(maximum.first().first().toInt(), 2501);
    // The bar moves in at most about a thousand steps, each value larger than the last, and ends
    // at the maximum, 2501.
    QVERIFY2(value.count() > 900 && value.count() <= 1001, qPrintable(QString::number(value.count())));
    int last = 0;
    for (const QList<QVariant>& v : value) {
        QVERIFY(v.first().toInt() > last);
        last = v.first().toInt();
    }
    QCOMPARE(last, 2501);
    QCOMPARE(f.count("subscriber"), 2500);
}

// Cancelled while the task waits for the file (another connection holds it):
// the clearing and every line are rolled back, and the dialog still closes
// accepted.
void TestImportToDB::cancelThroughWaitDialog()
{
    Fixture f;
    QVERIFY(f.open(threeSubscribers));
    f.box("cbClearDB")->setChecked(true);
    QVERIFY(f.load("10\t\t\t\n11\t\t\t\n"));
    const QStringList before = f.everything();
    // The exclusive transaction on the check connection holds the file, so the task's first write
    // waits while the cancel is pressed.
    QCOMPARE(f.env.check->exec("BEGIN EXCLUSIVE"), QString());
    DialogCatcher dialogs;
    // Answers the box asking to confirm the cancel with Yes.
    BoxCatcher boxes(QMessageBox::Yes);
    QString released = "not run";
    dialogs.onNext<QWaitDialog>([&](QWaitDialog* wait) {
        child<QPushButton>(wait, "pbCancel")->click();
        // The commit releases the file so the task can roll back and end. An empty result shows
        // the commit succeeded while the task was still pending.
        released = f.env.check->exec("COMMIT");
    });
    f.get<QPushButton>("pbImport")->click();
    QCOMPARE(released, QString());
    // Two boxes: the confirmation question, then the critical report that the operation was
    // interrupted.
    QCOMPARE(boxes.count(), 2);
    QCOMPARE(boxes.boxes().first().text, QString("Вы действительно хотите прервать выполнение операции?"));
    QCOMPARE(boxes.last().icon, QMessageBox::Critical);
    QCOMPARE(boxes.last().title, Title);
    QCOMPARE(boxes.last().text, QString("Операция прервана пользователем."));
    // The dialog closes accepted even after a cancel, and the snapshot shows the clearing and
    // every line were rolled back.
    QCOMPARE(f.dialog->result(), int(QDialog::Accepted));
    QCOMPARE(f.everything(), before);
}

// The task's own connection runs out of room part way through the file: the
// error box names the SQL error, the dialog closes as after every run, and
// the file holds what it held, the clearing undone.
void TestImportToDB::failedInsertThroughWaitDialog_data()
{
    QTest::addColumn<bool>("clear");
    QTest::newRow("without clearing") << false;
    QTest::newRow("after clearing") << true;
}

void TestImportToDB::failedInsertThroughWaitDialog()
{
    QFETCH(bool, clear);
    Fixture f;
    QVERIFY(f.open(threeSubscribers));
    f.combo("cbType")->setCurrentIndex(KeyFormatCode);
    f.combo("cboxSeparator")->setCurrentIndex(1);
    // The first extra field takes the fifth field, 800 'x' per line, so the 300 lines fill the
    // database pages quickly.
    f.box("cbField1")->setChecked(true);
    f.box("cbClearDB")->setChecked(clear);
    QStringList file;
    for (int i = 0; i < 300; ++i)
        file << QString("%1;%2;;%3;%4").arg(100 + i).arg(i).arg(1000 + i).arg(QString(800, 'x'));
    QVERIFY(f.load(file.join("\n").toUtf8()));
    // Runs on the task's own connection and caps SQLite's max_page_count 20 pages above the
    // current size, so the inserts fail with SQLite's "database or disk is full" part way through
    // the file.
    f.dialog->setTaskConnectionSetup([](QSqlDatabase& db) {
        QSqlQuery pages(db);
        if (pages.exec("PRAGMA page_count") && pages.next())
            QSqlQuery(db).exec(QString("PRAGMA max_page_count = %1").arg(pages.value(0).toInt() + 20));
    });
    const QStringList before = f.everything();
    QSignalSpy value(f.dialog.get(), &QTaskDialog::setValue);
    BoxCatcher boxes;
    f.get<QPushButton>("pbImport")->click();
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().icon, QMessageBox::Critical);
    QCOMPARE(boxes.last().title, Title);
    QVERIFY2(boxes.last().text.startsWith("Ошибка при добавлении ") && boxes.last().text.contains(".\r\nSqlError: ")
                 && boxes.last().text.contains("database or disk is full"),
             qPrintable(boxes.last().text));
    // The last progress value is below the 300 lines, which shows the run stopped part way rather
    // than before its first line.
    QVERIFY(!value.isEmpty() && value.last().first().toInt() < file.size()); // part way
    QCOMPARE(f.dialog->result(), int(QDialog::Accepted));
    // After the error every row and the clearing are rolled back, and the dialog still closes
    // accepted.
    QCOMPARE(f.everything(), before);
}

// "Импорт данных в БД" opens the dialog; the tree is reloaded after an
// import, not after "Закрыть".
void TestImportToDB::opener()
{
    Env env;
    QVERIFY(env.open(threeSubscribers));
    QAction* action = child<QAction>(env.window.get(), "actionImportDB");
    QVERIFY(action->isEnabled());
    QCOMPARE(env.topNumbers(), (QStringList{"0", "1", "2"}));
    // Inserted behind the window's back after the tree was loaded, so the tree shows 50 only if it
    // is reloaded.
    QCOMPARE(env.check->exec("INSERT INTO subscriber (id) VALUES (50)"), QString());

    DialogCatcher dialogs;
    dialogs.onNext<QImportToDB>([](QImportToDB* d) { child<QPushButton>(d, "pbCancel")->click(); });
    action->trigger();
    QCOMPARE(dialogs.handled(), 1);
    // Closed with "Закрыть": the tree is not reloaded and 50 is still missing.
    QCOMPARE(env.topNumbers(), (QStringList{"0", "1", "2"}));

    const QString file = env.files.writeFile("import.txt", "60\t\t\t\n");
    BoxCatcher boxes;
    dialogs.onNext<QImportToDB>([file](QImportToDB* d) {
        d->loadFile(file);
        child<QPushButton>(d, "pbImport")->click();
    });
    action->trigger();
    QCOMPARE(dialogs.handled(), 2);
    QCOMPARE(boxes.last().icon, QMessageBox::Information);
    // After the import the tree is reloaded: it shows both the hidden 50 and the imported 60.
    QCOMPARE(env.topNumbers(), (QStringList{"0", "1", "2", "50", "60"}));
}

ZORVIK_TEST_MAIN(TestImportToDB)
#include "test_importtodb.moc"
