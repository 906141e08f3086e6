// Database settings on real files, opened from a real main window: what the
// form shows of the settings row, what a save stores, and the window's tree
// columns and captions after it.
#include "recordsfixture.h"

#include "qsettingsdb.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QPushButton>

using namespace recordsfixture;
using testsupport::BoxCatcher;
using testsupport::DialogCatcher;

namespace {

// The helpers below look up the dialog's widgets by object name; n runs from 1 to 10, giving names
// such as "cbField1" and "leField10".
QCheckBox* fieldBox(QObject* dialog, int n) { return child<QCheckBox>(dialog, qPrintable(QString("cbField%1").arg(n))); }
QLineEdit* nameEdit(QObject* dialog, int n) { return edit(dialog, qPrintable(QString("leField%1").arg(n))); }
QComboBox* formats(QObject* dialog) { return child<QComboBox>(dialog, "cbType"); }

// The stored format comes first and the column mask second, so `section('|', 1, 1)` on a joined
// row picks the mask. The ten names follow in field order, which is the layout the expected row in
// `save()` is built in.
const char* const RowColumns = "card_format_default, columns, field1_name, field2_name, field3_name, field4_name, "
                               "field5_name, field6_name, field7_name, field8_name, field9_name, field10_name";

// The settings table holds one row, so this gives one string with its values joined by '|', for
// example "2|2046|Доп. поле 1|…|Доп. поле 10".
QStringList settingsRow(Env& env) { return env.rows(QString("SELECT %1 FROM system").arg(RowColumns)); }

// Opens the settings from the window's action and runs handler on the dialog.
bool fromWindow(Env& env, const std::function<void(QSettingsDB*)>& handler)
{
    DialogCatcher dialogs;
    // After the handler, a dialog that is still visible is rejected so that the window's call
    // returns. A handler that saved successfully has already closed it.
    dialogs.onNext<QSettingsDB>([&](QSettingsDB* d) {
        handler(d);
        if (d->isVisible())
            d->reject();
    });
    child<QAction>(env.window.get(), "actionSettingsDB")->trigger();
    return dialogs.handled() == 1;
}

// The extra-field tree columns (4 .. 13) that are shown.
QList<int> shownFields(const QTreeWidget* tree)
{
    // Checks only the ten extra-field columns, starting at `ColumnField1`; the four fixed columns
    // before them are never counted.
    QList<int> shown;
    for (int c = ColumnField1; c < ColumnField1 + 10; ++c)
        if (!tree->isColumnHidden(c))
            shown << c;
    return shown;
}

// The texts come back in combo order, which the save test compares against the fixed names
// followed by the shown field captions.
QStringList searchColumns(Env& env)
{
    QStringList names;
    auto* box = child<QComboBox>(env.window.get(), "cboxColumn");
    for (int i = 0; i < box->count(); ++i)
        names << box->itemText(i);
    return names;
}

} // namespace

class TestSettingsDB : public QObject
{
    Q_OBJECT

private slots:
    void form();
    void loadsRow();
    void save_data();
    void save();
    void outOfRangeFormat_data();
    void outOfRangeFormat();
    void loadFailures_data();
    void loadFailures();
    void saveFailures_data();
    void saveFailures();
    void cancelChangesNothing();
};

// Checks the dialog as built: its captions, the ten checkbox and placeholder texts, the four key
// formats, and the pinned maximum height.
void TestSettingsDB::form()
{
    Env env;
    QVERIFY(env.open());
    QSettingsDB dialog(env.window.get(), env.db());
    QCOMPARE(dialog.windowTitle(), QString("Настройка БД"));
    QCOMPARE(child<QLabel>(&dialog, "label")->text(), QString("Дополнительные поля"));
    QVERIFY(child<QLabel>(&dialog, "label")->font().bold());
    QCOMPARE(child<QLabel>(&dialog, "label_4")->text(), QString("Формат ключа по умолчанию"));
    QVERIFY(!child<QLabel>(&dialog, "label_4")->font().bold());
    for (int n = 1; n <= 10; ++n) {
        QCOMPARE(fieldBox(&dialog, n)->text(), QString("Доп. поле %1").arg(n));
        QCOMPARE(nameEdit(&dialog, n)->placeholderText(), QString("Доп. поле %1").arg(n));
    }
    QCOMPARE(formats(&dialog)->count(), 4);
    QCOMPARE(formats(&dialog)->itemText(0), QString("Ключи iButton (Формат TouchMemory)"));
    QCOMPARE(formats(&dialog)->itemText(3), QString("10 Цифр"));
    QCOMPARE(button(&dialog, "pbSave")->text(), QString("Сохранить"));
    QCOMPARE(button(&dialog, "pbCancel")->text(), QString("Отмена"));
    QCOMPARE(dialog.maximumHeight(), 1);
}

void TestSettingsDB::loadsRow()
{
    Env env;
    QVERIFY(env.open([](QSqlDatabase& db) {
        // Field n is bit 1<<n of `columns`. Here 66569 = 65536 + 1024 + 8 + 1 sets bits 16, 10, 3
        // and 0, but only fields 3 and 10 come out checked, because bits 0 and 16 lie outside
        // fields 1 to 10.
        return execAll(db, {"UPDATE system SET columns = 65536 + 1024 + 8 + 1, card_format_default = 1, "
                            "field3_name = 'Подъезд', field4_name = NULL, field5_name = ''"});
    }));
    QSettingsDB dialog(env.window.get(), env.db());
    QList<int> checked;
    for (int n = 1; n <= 10; ++n)
        if (fieldBox(&dialog, n)->isChecked())
            checked << n;
    QCOMPARE(checked, (QList<int>{3, 10})); // bits 1 to 10 only
    QCOMPARE(formats(&dialog)->currentIndex(), 1);
    // Field 1 keeps the template's stored name, while both NULL and '' leave the edit empty, so
    // only the placeholder shows.
    QCOMPARE(nameEdit(&dialog, 1)->text(), QString("Доп. поле 1"));
    QCOMPARE(nameEdit(&dialog, 3)->text(), QString("Подъезд"));
    QCOMPARE(nameEdit(&dialog, 4)->text(), QString());
    QCOMPARE(nameEdit(&dialog, 5)->text(), QString());
    // After a successful load Save is enabled; `loadFailures` checks the opposite case.
    QVERIFY(button(&dialog, "pbSave")->isEnabled());
}

void TestSettingsDB::save_data()
{
    QTest::addColumn<bool>("setBoxes");   // check exactly `checked`, else leave the boxes as loaded
    QTest::addColumn<QList<int>>("checked");
    QTest::addColumn<int>("format");      // index to choose, -1 to leave it
    QTest::addColumn<int>("renamed");     // field to rename, 0 for none
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("columns"); // stored
    QTest::addColumn<QList<int>>("shown"); // tree columns shown afterwards

    // These are the tree column numbers of the ten extra fields, 4 to 13.
    const QList<int> all{4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    // The template stores 65535, yet an untouched save writes 2046 (bits 1 to 10, 2^11 − 2). The
    // mask is rebuilt from the ten boxes alone, so bits 0 and 11 to 15 are dropped.
    QTest::newRow("unchanged") << false << QList<int>{} << -1 << 0 << QString() << "2046" << all;
    // Fields 1 and 10 give 2 + 1024 = 1026, and only tree columns 4 and 13 stay visible.
    QTest::newRow("fields 1 and 10") << true << QList<int>{1, 10} << -1 << 0 << QString() << "1026" << QList<int>{4, 13};
    QTest::newRow("none") << true << QList<int>{} << -1 << 0 << QString() << "0" << QList<int>{};
    QTest::newRow("10 digits") << false << QList<int>{} << 3 << 0 << QString() << "2046" << all;
    // Clearing field 3's name stores an empty string rather than NULL in the row. The header then
    // falls back to "Доп. поле 3".
    QTest::newRow("name cleared") << false << QList<int>{} << -1 << 3 << QString() << "2046" << all;
    // A single checked field 2 gives mask 4, shows only tree column 5 and carries the new caption.
    QTest::newRow("renamed") << true << QList<int>{2} << 0 << 2 << "Подъезд" << "4" << QList<int>{5};
    // A 300-character name is stored and shown in the header unchanged.
    QTest::newRow("300 characters") << false << QList<int>{} << -1 << 7 << QString(300, QChar(0x416)) << "2046" << all;
}

void TestSettingsDB::save()
{
    QFETCH(bool, setBoxes);
    QFETCH(QList<int>, checked);
    QFETCH(int, format);
    QFETCH(int, renamed);
    QFETCH(QString, name);
    QFETCH(QString, columns);
    QFETCH(QList<int>, shown);
    Env env;
    QVERIFY(env.open());
    // These are the template's values before any save: mask 65535 and all ten columns shown.
    QCOMPARE(settingsRow(env).value(0).section('|', 1, 1), QString("65535")); // the template's
    QCOMPARE(shownFields(env.tree).size(), 10);
    bool allChecked = false;
    bool accepted = false;
    QVERIFY(fromWindow(env, [&](QSettingsDB* d) {
        allChecked = true;
        // Each box is read before it is set, so `allChecked` reflects the loaded state, not the
        // test's changes.
        for (int n = 1; n <= 10; ++n) {
            allChecked = allChecked && fieldBox(d, n)->isChecked();
            if (setBoxes)
                fieldBox(d, n)->setChecked(checked.contains(n));
        }
        if (format >= 0)
            formats(d)->setCurrentIndex(format);
        if (renamed)
            nameEdit(d, renamed)->setText(name);
        button(d, "pbSave")->click();
        // This is captured inside the handler because `fromWindow` rejects any dialog still
        // visible afterwards. Acceptance must therefore both set the result and hide the dialog.
        accepted = d->result() == QDialog::Accepted && !d->isVisible();
    }));
    QVERIFY(allChecked); // the template shows every field
    QVERIFY(accepted);

    // When no format is chosen, the template's default, 2, must survive the save; the names are
    // the template's except the renamed one.
    QStringList expected{format >= 0 ? QString::number(format) : "2", columns};
    for (int n = 1; n <= 10; ++n)
        expected << (n == renamed ? name : QString("Доп. поле %1").arg(n));
    QCOMPARE(settingsRow(env), QStringList{expected.join('|')});

    // The window has read the row again: columns, captions, search list, key format.
    QCOMPARE(shownFields(env.tree), shown);
    // A cleared name shows the default caption in the header, while a non-empty one replaces it.
    for (int n = 1; n <= 10; ++n)
        QCOMPARE(env.tree->headerItem()->text(ColumnField1 + n - 1),
                 n == renamed && !name.isEmpty() ? name : QString("Доп. поле %1").arg(n));
    // The search list is the four fixed columns followed by the captions of the shown field
    // columns, in column order; hidden fields are left out.
    QStringList search{"Абонент", "Ключ", "Квартира", "Телефон"};
    for (int c : shown)
        search << env.tree->headerItem()->text(c);
    QCOMPARE(searchColumns(env), search);
    // The window's key format follows the saved one, so a later key dialog uses it.
    QCOMPARE(int(QZorvikWindowProbe::cardFormat(*env.window)), format >= 0 ? format : 2);
}

// A stored format the list does not hold shows no choice; saving asks for one
// and never stores -1.
void TestSettingsDB::outOfRangeFormat_data()
{
    // Each stored value lies outside the combo's indices 0 to 3.
    QTest::addColumn<QString>("stored");
    QTest::newRow("258") << "258";
    QTest::newRow("4") << "4";
    QTest::newRow("-1") << "-1";
}

void TestSettingsDB::outOfRangeFormat()
{
    QFETCH(QString, stored);
    Env env;
    QVERIFY(env.open([&](QSqlDatabase& db) {
        return execAll(db, {"UPDATE system SET card_format_default = " + stored});
    }));
    BoxCatcher boxes;
    int shownIndex = 0;
    bool stayedOpen = false;
    QStringList rowAfterRefusal;
    bool accepted = false;
    QVERIFY(fromWindow(env, [&](QSettingsDB* d) {
        shownIndex = formats(d)->currentIndex();
        button(d, "pbSave")->click();
        // The first save with no format chosen must be refused: the dialog is not accepted and
        // stays visible. The row is read before the second save so that any write from the first
        // would show.
        stayedOpen = d->isVisible() && d->result() != QDialog::Accepted;
        rowAfterRefusal = env.rows("SELECT card_format_default FROM system");
        formats(d)->setCurrentIndex(1);
        button(d, "pbSave")->click();
        accepted = d->result() == QDialog::Accepted;
    }));
    QCOMPARE(shownIndex, -1);
    // There is exactly one box over both saves, so the second save, with format 1 chosen, raises
    // none.
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().icon, QMessageBox::Critical);
    QCOMPARE(boxes.last().title, QString("Настройка БД"));
    QCOMPARE(boxes.last().text, QString("Необходимо выбрать формат ключа по умолчанию."));
    QVERIFY(stayedOpen);
    QCOMPARE(rowAfterRefusal, QStringList{stored});
    QVERIFY(accepted);
    QCOMPARE(env.rows("SELECT card_format_default FROM system"), QStringList{"1"});
    QCOMPARE(int(QZorvikWindowProbe::cardFormat(*env.window)), 1);
}

// After a failed load the form holds no settings, so it cannot be saved.
void TestSettingsDB::loadFailures_data()
{
    // A missing table raises an error box. A missing row raises none but still leaves the form
    // unloaded.
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("box");
    QTest::newRow("no settings table") << "DROP TABLE system" << true;
    QTest::newRow("no settings row") << "DELETE FROM system" << false;
}

void TestSettingsDB::loadFailures()
{
    QFETCH(QString, sql);
    QFETCH(bool, box);
    Env env;
    QVERIFY(env.open());
    // `exec` on the second connection returns the error text, empty on success.
    QCOMPARE(env.check->exec(sql), QString());
    BoxCatcher boxes;
    QSettingsDB dialog(env.window.get(), env.db());
    QCOMPARE(boxes.count(), box ? 1 : 0);
    if (box) {
        QCOMPARE(boxes.last().icon, QMessageBox::Critical);
        QCOMPARE(boxes.last().title, QString("Настройка БД"));
        // The box text must carry the database's error text after the fixed prefix, not just the
        // prefix.
        QVERIFY2(boxes.last().text.startsWith("Ошибка загрузки данных.\r\nSqlError: "), qPrintable(boxes.last().text));
        QVERIFY(boxes.last().text.size() > QString("Ошибка загрузки данных.\r\nSqlError: ").size());
    }
    QVERIFY(!button(&dialog, "pbSave")->isEnabled());
    QVERIFY(button(&dialog, "pbCancel")->isEnabled());
    // Index 0 and an unchecked box are the widgets' values as built, not anything read from the
    // database.
    QCOMPARE(formats(&dialog)->currentIndex(), 0); // the form as built
    QVERIFY(!fieldBox(&dialog, 1)->isChecked());
}

void TestSettingsDB::saveFailures_data()
{
    // Without a dropped table, an abort trigger makes the UPDATE fail at run time. Dropping the
    // table after the load instead makes preparing the statement fail, which gives a different
    // message prefix.
    QTest::addColumn<bool>("dropTable"); // after the load; else a trigger refuses the update
    QTest::addColumn<QString>("prefix");
    QTest::newRow("update refused") << false << "Ошибка сохранения данных.\r\nSqlError: ";
    QTest::newRow("update not prepared") << true << "Ошибка подготовки данных.\r\nSqlError: ";
}

void TestSettingsDB::saveFailures()
{
    QFETCH(bool, dropTable);
    QFETCH(QString, prefix);
    Env env;
    QVERIFY(env.open());
    if (!dropTable)
        QCOMPARE(testsupport::addAbortTrigger(env.check->db(), "no_settings", "BEFORE UPDATE ON system"), QString());
    const QStringList before = settingsRow(env);
    QSettingsDB dialog(env.window.get(), env.db());
    dialog.show();
    if (dropTable) // on the dialog's own connection: another one's change shows only when a statement runs
        QVERIFY(QSqlQuery(*env.db()).exec("DROP TABLE system"));
    // The form is made dirty so that the save actually attempts a write.
    fieldBox(&dialog, 2)->setChecked(false);
    nameEdit(&dialog, 1)->setText("changed");
    BoxCatcher boxes;
    button(&dialog, "pbSave")->click();
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().icon, QMessageBox::Critical);
    QCOMPARE(boxes.last().title, QString("Настройка БД"));
    QVERIFY2(boxes.last().text.startsWith(prefix), qPrintable(boxes.last().text));
    QVERIFY(dialog.isVisible());
    QVERIFY(dialog.result() != QDialog::Accepted);
    // With the table still present, the row must equal the one read before the dialog opened.
    if (!dropTable)
        QCOMPARE(settingsRow(env), before);
}

// Changes to every box, a name and the format are discarded by Cancel. The row, all ten columns,
// the first caption and the window's format 2 stay as loaded.
void TestSettingsDB::cancelChangesNothing()
{
    Env env;
    QVERIFY(env.open());
    const QStringList before = settingsRow(env);
    QVERIFY(fromWindow(env, [&](QSettingsDB* d) {
        for (int n = 1; n <= 10; ++n)
            fieldBox(d, n)->setChecked(false);
        nameEdit(d, 1)->setText("changed");
        formats(d)->setCurrentIndex(3);
        button(d, "pbCancel")->click();
    }));
    QCOMPARE(settingsRow(env), before);
    QCOMPARE(shownFields(env.tree).size(), 10);
    QCOMPARE(env.tree->headerItem()->text(ColumnField1), QString("Доп. поле 1"));
    QCOMPARE(int(QZorvikWindowProbe::cardFormat(*env.window)), 2);
}

ZORVIK_TEST_MAIN(TestSettingsDB)
#include "test_settingsdb.moc"
