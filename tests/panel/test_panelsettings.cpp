// Panel settings on real copies of the database template, written to the
// panel emulator over the real link.

#include "panelfixture.h"

#include "paneldialog.h"
#include "panelsettings.h"
#include "qpanelsettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QSqlQuery>
#include <QTabWidget>

using namespace panelfixture;

namespace {

// The box text expected whenever the system table has no row. It is used by the failedLoad and
// failedSave rows.
const QString MissingRow = QString::fromUtf8("Файл БД поврежден. Отсутствует запись о панели.");

// Tries the prefixes in order and returns the first child named prefix plus column, or nullptr.
// The prefix does not fix the widget's type: pass_prog's widget is named sb_pass_prog yet is a
// QLineEdit. For that reason, callers decide by cast.
QWidget* columnWidget(QObject* dialog, const QString& column)
{
    for (const char* prefix : {"cb_", "cbox_", "sb_", "le_"})
        if (auto* w = dialog->findChild<QWidget*>(QLatin1String(prefix) + column))
            return w;
    return nullptr;
}

// What a widget shows, as the column would store it.
QVariant shown(QWidget* w)
{
    // A check box gives 1 or 0, a combo gives its index (-1 when nothing is selected), a spin box
    // gives its value and an edit gives its text. Any other widget gives an invalid QVariant,
    // which equals no expected value.
    if (auto* check = qobject_cast<QCheckBox*>(w))
        return check->isChecked() ? 1 : 0;
    if (auto* combo = qobject_cast<QComboBox*>(w))
        return combo->currentIndex();
    if (auto* spin = qobject_cast<QSpinBox*>(w))
        return spin->value();
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        return edit->text();
    return QVariant();
}

// The caption beside a widget (its label), or its own text (check boxes).
QString captionOf(QWidget* w)
{
    // For widgets other than check boxes, this searches every label of the top-level window for
    // one whose buddy is the widget. It returns an empty string when none is found.
    if (auto* check = qobject_cast<QCheckBox*>(w))
        return check->text();
    for (QLabel* label : w->window()->findChildren<QLabel*>())
        if (label->buddy() == w)
            return label->text();
    return QString();
}

} // namespace

// init and cleanup give each test function, and each of its data rows, a fresh Env with its own
// database copy. open() builds the dialog against that Env.
class TestPanelSettings : public QObject
{
    Q_OBJECT

    std::unique_ptr<Env> env;
    // The dialog is given Env's database and link thread, so cleanup destroys it before Env.
    std::unique_ptr<QPanelSettings> dialog;
    // The template's own default of code_open_lock, the form's default too.
    QString codeDefault;

    void open()
    {
        // There is no parent widget. connectToLink wires the dialog to the Env's link thread.
        // QDialog::open shows the dialog modally but returns at once, so the test can drive the
        // widgets while the dialog is shown.
        dialog.reset(new QPanelSettings(nullptr, env->db(), &env->link.thread));
        paneldialog::connectToLink(dialog.get(), &env->link.thread);
        dialog->open();
    }
    template <typename T> T* widget(const char* name) const { return child<T>(dialog.get(), name); }
    QWidget* widget(const QString& column) const { return columnWidget(dialog.get(), column); }
    // Runs one UPDATE per key on row id 1. The column name is spliced into the SQL and the value
    // is bound. It stops at the first error and returns its text. An empty string means success,
    // including for an empty map, which leaves the template row as it is.
    QString setRow(const QVariantMap& values)
    {
        for (auto it = values.begin(); it != values.end(); ++it) {
            const QString error = env->check->exec(QStringLiteral("UPDATE system SET %1 = ? WHERE id = 1").arg(it.key()),
                                                   {it.value()});
            if (!error.isEmpty())
                return error;
        }
        return QString();
    }
    // The settings columns of the row as stored (with SQLite's own type of each).
    QVariantMap row() const
    {
        QVariantMap values;
        // This reads through the check connection, not the dialog's. It returns an empty map if
        // the query fails or the row is missing, which checkShowsRow rejects.
        QSqlQuery query(env->check->db());
        if (query.exec(panelSettingsSelectSql()) && query.next())
            for (const PanelSettingsColumn& c : panelSettingsColumns())
                values.insert(c.name, query.value(c.name));
        return values;
    }
    // Fills a PanelSettings through member pointers. A column with a number pointer gets the value
    // as qint64; any other column gets it as a string for its code pointer. Tests encode the
    // result to get the record the panel should have received.
    PanelSettings rowSettings() const
    {
        const QVariantMap values = row();
        PanelSettings s;
        for (const PanelSettingsColumn& c : panelSettingsColumns()) {
            if (c.number)
                s.*c.number = values.value(c.name).toLongLong();
            else
                s.*c.code = values.value(c.name).toString();
        }
        return s;
    }
    QString typeOf(const char* column) const
    {
        // SQLite's typeof() gives the storage class of the stored value, such as "text" or
        // "integer", not the column's declared type.
        return env->check->scalar(QStringLiteral("SELECT typeof(%1) FROM system WHERE id = 1").arg(column)).toString();
    }
    // Every widget shows the row: check boxes on above 0, combos at the
    // index, spin boxes at the value within their range, edits the text.
    void checkShowsRow()
    {
        const QVariantMap values = row();
        QVERIFY(!values.isEmpty());
        // A talk time of 0 means no limit: the check box is off and the spin box is disabled. Any
        // positive value turns both on.
        const qint64 talk = values.value("talk_time").toLongLong();
        QCOMPARE(widget<QCheckBox>("cbTalkTime")->isChecked(), talk > 0);
        QCOMPARE(widget<QSpinBox>("sb_talk_time")->isEnabled(), talk > 0);
        for (const PanelSettingsColumn& c : panelSettingsColumns()) {
            QWidget* w = widget(c.name);
            const QVariant value = values.value(c.name);
            // By default the text form is expected, which suits line edits. A check box expects 1
            // for any value above 0, so a stored 5 shows as checked. A spin box expects the
            // clamped value, so a talk_time of 70000 against a maximum of 65535 shows 65535.
            QVariant expected = value.toString();
            if (qobject_cast<QCheckBox*>(w))
                expected = value.toLongLong() > 0 ? 1 : 0;
            else if (qobject_cast<QComboBox*>(w))
                expected = value.toInt();
            else if (auto* spin = qobject_cast<QSpinBox*>(w))
                expected = qBound(spin->minimum(), value.toInt(), spin->maximum());
            QVERIFY2(shown(w) == expected,
                     qPrintable(QStringLiteral("%1: %2 shown, %3 stored").arg(c.name, shown(w).toString(), value.toString())));
        }
    }
    // Waits for the dialog to close and returns its result.
    int waitClosed()
    {
        // Polls for up to 5000 ms. It returns -1 if the dialog is still visible, otherwise the
        // QDialog result code.
        waitUntil([&] { return !dialog->isVisible(); }, 5000);
        return dialog->isVisible() ? -1 : dialog->result();
    }
    QString templateCodeDefault() const
    {
        // dflt_value holds the default as an SQL literal with its quotes. mid drops the first and
        // last characters. With no such column, rows.value(0) is empty, the result is empty, and
        // init fails.
        const QStringList rows = env->check->rows(
            "SELECT dflt_value FROM pragma_table_info('system') WHERE name = 'code_open_lock'");
        QString value = rows.value(0);
        return value.mid(1, value.size() - 2); // without the quotes
    }

private slots:
    void init()
    {
        env.reset(new Env);
        // Each test starts from a fresh copy of the template database.
        QVERIFY(env->openDatabase());
        codeDefault = templateCodeDefault();
        // form() and failedLoad() compare against this value, so it must exist.
        QVERIFY(!codeDefault.isEmpty());
    }
    void cleanup()
    {
        // The dialog goes first because it holds Env's database and link thread.
        dialog.reset();
        env.reset();
    }

    void form_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("caption");
        // For combos, the item texts. For spin boxes, the minimum and maximum as strings. For line
        // edits, one entry: the maxLength.
        QTest::addColumn<QStringList>("items"); // combo items, or the spin range / maximum length
        QTest::addColumn<QVariant>("formDefault");

        const QString main = "tabSettings", dev = "tabDev", fire = "tabFireSensor", lock = "tabLock";
        const QStringList open{QString::fromUtf8("Нормально разомкнутый"), QString::fromUtf8("Нормально замкнутый")};
        auto row = [](const char* column, const QString& tab, const char* caption, const QStringList& items,
                      const QVariant& value) {
            // Each row's tag is its column name.
            QTest::newRow(column) << QString(column) << tab << QString::fromUtf8(caption) << items << value;
        };
        // The caption is empty because the talk time's caption is the text of the cbTalkTime check
        // box, which form() checks separately.
        row("talk_time", main, "", {"1", "65535"}, 30);
        row("mode_set", main, "Режим набора ",
            {QString::fromUtf8("DTMF 80 мс"), QString::fromUtf8("DTMF 160 мс"), QString::fromUtf8("Импульсный 10Гц"),
             QString::fromUtf8("Импульсный 20Гц")},
            0);
        row("mode_answer", main, "Режим ответа ",
            {QString::fromUtf8("Автоответ"), QString::fromUtf8("Звонок"), QString::fromUtf8("Запрет входящего вызова")}, 0);
        row("mode_doorphone", main, "Режим работы домофона ",
            {QString::fromUtf8("Телефонный"), QString::fromUtf8("Квартирный")}, 0);
        row("mode_reader_contact", main, "Режим работы контактов считывателя",
            {QString::fromUtf8("Вход дополнительного считывателя"),
             QString::fromUtf8("Выход на внешний контроллер СКУД")},
            0);
        row("proto_dev", main, "Тип протокола дополнительного считывателя", {"TouchMemory", "Wiegand26"}, 0);
        row("show_retry_input_dev", main, "Не показывать попытки входа на дополнительном считывателе", {}, 0);
        row("dtmf_after_set", main, "DTMF после набора", {}, 0);
        row("hide_numbers", main, "Скрывать набираемые цифры в квартирном режиме", {}, 1);
        row("timeout_dtmf", main, "Таймаут DTMF, сек.", {"1", "31"}, 10);
        row("timer_deactivate", main, "Таймер детектирования сигнала вызова, сек.", {"1", "15"}, 6);
        row("timeout_tap", main, "Таймаут набора клавиатуры, сек.", {"1", "15"}, 3);
        // pass_prog's widget is a line edit limited to 7 characters, with an empty form default.
        row("pass_prog", main, "Пароль режима программирования ", {"7"}, "");
        row("mode_key_union", main, "Режим сбора ключей", {}, 0);
        row("mode_dev", dev, "Режим работы дополнительного устройства",
            {QString::fromUtf8("Синхронизация с разговором"), QString::fromUtf8("Внешнее управление")}, 0);
        row("type_control_dev", dev, "Тип управления дополнительным устройством", open, 0);
        row("time_action_dev", dev, "Время срабатывания дополнительного устройства, сек.", {"1", "255"}, 1);
        row("code_temp_action_dev", dev, "Код временного срабатывания дополнительного устройства", {"6"}, "");
        row("code_on_off_dev", dev, "Код включения/выключения дополнительного устройства", {"6"}, "");
        row("unblock_fire", fire, "Разблокировка по пожарному датчику", {}, 0);
        row("type_fire_contact", fire, "Тип пожарного датчика", open, 0);
        row("reset_fire", fire, "Снятие пожарной тревоги",
            {QString::fromUtf8("По выключению датчика"), QString::fromUtf8("Командой снятия разблокировки")}, 0);
        row("type_lock", lock, "Тип замка",
            {QString::fromUtf8("Электромеханический"), QString::fromUtf8("Электромагнитный")}, 0);
        row("unblock_lock_imp", lock, "Импульсная разблокировка электромеханического замка", {}, 1);
        row("open_time_lock", lock, "Время открывания замка, сек.", {"1", "99"}, 1);
        // An invalid QVariant here is replaced by codeDefault in form().
        row("code_open_lock", lock, "Код открывания замка", {"6"}, QVariant()); // the template's default
        row("code_unblock_lock", lock, "Код разблокировки замка", {"6"}, "");
    }
    // Names, captions, tabs, items and ranges; the form's defaults show when
    // no row could be loaded.
    void form()
    {
        QFETCH(QString, column);
        QFETCH(QString, tab);
        QFETCH(QString, caption);
        QFETCH(QStringList, items);
        QFETCH(QVariant, formDefault);
        // With no row, the load fails and shows one box, so the widgets keep the form's own
        // defaults.
        QVERIFY(env->check->exec("DELETE FROM system").isEmpty());
        open();
        QVERIFY(env->boxes.waitFor(1));

        QWidget* w = widget(column);
        QVERIFY(w);
        // Each widget sits directly on its tab page, whose object name is checked.
        QCOMPARE(w->parentWidget()->objectName(), tab);
        if (column == "talk_time") {
            QCOMPARE(widget<QCheckBox>("cbTalkTime")->text(), QString::fromUtf8("Ограничить время разговора, сек."));
            QVERIFY(widget<QCheckBox>("cbTalkTime")->isChecked());
        } else {
            QCOMPARE(captionOf(w), caption);
        }
        if (auto* combo = qobject_cast<QComboBox*>(w)) {
            QStringList texts;
            for (int i = 0; i < combo->count(); ++i)
                texts << combo->itemText(i);
            QCOMPARE(texts, items);
        } else if (auto* spin = qobject_cast<QSpinBox*>(w)) {
            // The spin range is compared as the two strings in items, such as "1" and "99" for
            // open_time_lock.
            QCOMPARE(QStringList({QString::number(spin->minimum()), QString::number(spin->maximum())}), items);
        } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            QCOMPARE(QString::number(edit->maxLength()), items.value(0));
        }
        if (!formDefault.isValid())
            formDefault = codeDefault;
        QCOMPARE(shown(w), formDefault);
    }

    void frame()
    {
        open();
        QCOMPARE(dialog->windowTitle(), QString::fromUtf8("Настройки панели"));
        QVERIFY(dialog->isModal());
        auto* tabs = widget<QTabWidget>("tabWidget");
        // The first tab, tabSettings, is current on opening.
        QCOMPARE(tabs->currentIndex(), 0);
        QStringList titles;
        for (int i = 0; i < tabs->count(); ++i)
            titles << tabs->widget(i)->objectName() + ':' + tabs->tabText(i);
        QCOMPARE(titles, QStringList({QString::fromUtf8("tabSettings:Основные настройки"),
                                      QString::fromUtf8("tabDev:Дополнительное устройство"),
                                      QString::fromUtf8("tabFireSensor:Пожарный датчик"),
                                      QString::fromUtf8("tabLock:Замок")}));
        QCOMPARE(button(dialog.get(), "pbSave")->text(), QString::fromUtf8("Сохранить в БД"));
        QCOMPARE(button(dialog.get(), "pbSaveWrite")->text(), QString::fromUtf8("Сохранить в БД/Панель"));
        QCOMPARE(button(dialog.get(), "pbCancel")->text(), QString::fromUtf8("Отменить"));
    }

    void loadsTheRow_data()
    {
        QTest::addColumn<QVariantMap>("values");
        // An empty map leaves the template row untouched. "tops" sets every column to its largest
        // value, "bottoms" sets the smallest values and empty codes, and the last row stores
        // values outside the spin ranges to check clamping.
        QTest::newRow("template") << QVariantMap();
        QTest::newRow("no talk time limit") << QVariantMap{{"talk_time", 0}};
        QTest::newRow("tops") << QVariantMap{
            {"talk_time", 65535}, {"mode_set", 3}, {"dtmf_after_set", 1}, {"hide_numbers", 1}, {"mode_answer", 2},
            {"mode_doorphone", 1}, {"mode_reader_contact", 1}, {"proto_dev", 1}, {"unblock_fire", 1},
            {"type_fire_contact", 1}, {"reset_fire", 1}, {"mode_dev", 1}, {"type_control_dev", 1}, {"type_lock", 1},
            {"unblock_lock_imp", 1}, {"timeout_dtmf", 31}, {"show_retry_input_dev", 1}, {"timer_deactivate", 15},
            {"timeout_tap", 15}, {"open_time_lock", 99}, {"code_open_lock", "999999"}, {"code_unblock_lock", "000000"},
            {"time_action_dev", 255}, {"code_temp_action_dev", "123456"}, {"code_on_off_dev", "654321"},
            {"pass_prog", 9999999}, {"mode_key_union", 1}};
        QTest::newRow("bottoms") << QVariantMap{
            {"talk_time", 1}, {"hide_numbers", 0}, {"unblock_lock_imp", 0}, {"timeout_dtmf", 1},
            {"timer_deactivate", 1}, {"timeout_tap", 1}, {"open_time_lock", 1}, {"code_open_lock", ""},
            {"time_action_dev", 1}, {"pass_prog", ""}};
        // Spin boxes keep to their ranges.
        QTest::newRow("beyond the spin boxes") << QVariantMap{{"talk_time", 70000}, {"timeout_dtmf", 0},
                                                              {"open_time_lock", 300}};
    }
    void loadsTheRow()
    {
        QFETCH(QVariantMap, values);
        // Every value must be stored before the dialog opens, or the check is meaningless.
        QCOMPARE(setRow(values), QString());
        open();
        // A successful load shows no box.
        QCOMPARE(env->boxes.count(), 0);
        checkShowsRow();
        // The impulse unblocking is for the electromechanical lock only.
        QCOMPARE(widget<QCheckBox>("cb_unblock_lock_imp")->isEnabled(), row().value("type_lock").toInt() == 0);
        QVERIFY(button(dialog.get(), "pbSave")->isEnabled());
    }

    // "Сохранить в БД" stores every widget and accepts; a second connection
    // reads the row back.
    void saveStoresTheWidgets()
    {
        open();
        // Unchecking the limit must store talk_time 0, not the spin box's value.
        widget<QCheckBox>("cbTalkTime")->setChecked(false);
        widget<QComboBox>("cbox_mode_set")->setCurrentIndex(2);
        widget<QComboBox>("cbox_type_lock")->setCurrentIndex(1);
        // Switching type_lock to 1 greys out the impulse check box, yet its checked state from the
        // template is still saved (see the unblock_lock_imp check).
        QVERIFY(!widget<QCheckBox>("cb_unblock_lock_imp")->isEnabled());
        widget<QCheckBox>("cb_dtmf_after_set")->setChecked(true);
        widget<QSpinBox>("sb_time_action_dev")->setValue(200);
        widget<QLineEdit>("le_code_open_lock")->setText("4050");
        widget<QLineEdit>("le_code_on_off_dev")->setText("7");
        // The password widget is a QLineEdit despite its sb_ name; clearing it stores an empty
        // text.
        widget<QLineEdit>("sb_pass_prog")->clear();
        button(dialog.get(), "pbSave")->click();
        QCOMPARE(waitClosed(), int(QDialog::Accepted));
        QCOMPARE(env->boxes.count(), 0);

        const QVariantMap values = row();
        QCOMPARE(values.value("talk_time").toInt(), 0);
        QCOMPARE(values.value("mode_set").toInt(), 2);
        QCOMPARE(values.value("type_lock").toInt(), 1);
        QCOMPARE(values.value("unblock_lock_imp").toInt(), 1); // greyed out, still saved
        QCOMPARE(values.value("dtmf_after_set").toInt(), 1);
        QCOMPARE(values.value("time_action_dev").toInt(), 200);
        QCOMPARE(values.value("code_open_lock").toString(), QString("4050"));
        QCOMPARE(values.value("code_on_off_dev").toString(), QString("7"));
        QCOMPARE(values.value("code_unblock_lock").toString(), QString(""));
        QCOMPARE(typeOf("code_unblock_lock"), QString("text"));
        // The password goes in as text: empty stays text, digits become a number.
        QCOMPARE(typeOf("pass_prog"), QString("text"));
        QCOMPARE(values.value("pass_prog").toString(), QString(""));
        // The untouched timeout_dtmf keeps the template's 10.
        QCOMPARE(values.value("timeout_dtmf").toInt(), 10);

        // The new dialog replaces the closed one through reset. Reopening checks that what was
        // saved shows back unchanged.
        open();
        checkShowsRow();
        widget<QLineEdit>("sb_pass_prog")->setText("1234567");
        button(dialog.get(), "pbSave")->click();
        QCOMPARE(waitClosed(), int(QDialog::Accepted));
        QCOMPARE(typeOf("pass_prog"), QString("integer"));
        QCOMPARE(row().value("pass_prog").toInt(), 1234567);
    }

    // No limit is stored as 0 and stays 0.
    void unlimitedTalkTimeStaysZero()
    {
        // The stored 0 shows as the spin box's minimum of 1 with the limit off. Saving must keep
        // 0, not write the 1.
        QCOMPARE(setRow({{"talk_time", 0}}), QString());
        open();
        QCOMPARE(widget<QSpinBox>("sb_talk_time")->value(), 1);
        button(dialog.get(), "pbSave")->click();
        QCOMPARE(waitClosed(), int(QDialog::Accepted));
        QCOMPARE(row().value("talk_time").toInt(), 0);
    }

    // "Сохранить в БД/Панель" saves, then sends exactly the record of the row.
    void writeSendsTheRecord()
    {
        // The link must be up, or pbSaveWrite stays disabled.
        QVERIFY(env->startLink());
        QCOMPARE(setRow({{"talk_time", 300}, {"mode_answer", 2}, {"timeout_dtmf", 31}, {"show_retry_input_dev", 1}}),
                 QString());
        open();
        QVERIFY(button(dialog.get(), "pbSaveWrite")->isEnabled());
        widget<QComboBox>("cbox_type_lock")->setCurrentIndex(1);
        widget<QLineEdit>("le_code_open_lock")->setText("102");
        widget<QLineEdit>("le_code_temp_action_dev")->setText("999999");
        widget<QLineEdit>("sb_pass_prog")->setText("9999999");
        widget<QCheckBox>("cb_mode_key_union")->setChecked(true);
        button(dialog.get(), "pbSaveWrite")->click();
        // Both buttons are disabled as soon as the write starts, checked before waiting.
        QVERIFY(!button(dialog.get(), "pbSave")->isEnabled());
        QVERIFY(!button(dialog.get(), "pbSaveWrite")->isEnabled());
        QCOMPARE(waitClosed(), int(QDialog::Accepted));
        QCOMPARE(env->boxes.count(), 0);

        // The expected record is encoded from the row as saved, so the comparison covers both the
        // save and the send. The byte spot checks that follow pin fixed offsets of that encoding.
        const QByteArray record = encodeSettingsRecord(rowSettings());
        QCOMPARE(rowSettings().code_open_lock, QString("102"));
        QCOMPARE(record.mid(0, 2).toHex(), QByteArray("2c01"));
        QCOMPARE(record.mid(7, 6).toHex(), QByteArray("010a02000000"));
        QCOMPARE(record.mid(32, 4).toHex(), QByteArray("7f969801"));
        QCOMPARE(env->emu().settings().toHex(' '), record.toHex(' '));
        // There must be exactly one write request, framed by makeRequest around that record.
        const QList<PanelEmulator::Request> writes = env->emu().requests(CmdWriteSettings);
        QCOMPARE(writes.size(), 1);
        QCOMPARE(writes.first().bytes, makeRequest(CmdWriteSettings, 0, record));
    }

    // A refused write leaves the dialog open and ready, the row already saved.
    void refusedWrite()
    {
        QVERIFY(env->startLink());
        // The emulator answers the settings write with status 8. The dialog reports this as the
        // box text checked below.
        env->emu().addFault(CmdWriteSettings, 0, PanelEmulator::status(8));
        open();
        // 42 lies within open_time_lock's 1..99, so the save itself succeeds before the write is
        // refused.
        widget<QSpinBox>("sb_open_time_lock")->setValue(42);
        button(dialog.get(), "pbSaveWrite")->click();
        QVERIFY(env->boxes.waitFor(1, 5000));
        QCOMPARE(env->boxes.last().text, QString::fromUtf8("Данные вне диапазона"));
        QCOMPARE(env->boxes.last().title, QString::fromUtf8("Настройки панели"));
        QVERIFY(dialog->isVisible());
        QVERIFY(button(dialog.get(), "pbSave")->isEnabled());
        QVERIFY(button(dialog.get(), "pbSaveWrite")->isEnabled());
        // The database save happened before the refusal and is not undone.
        QCOMPARE(row().value("open_time_lock").toInt(), 42);
    }

    // "Отменить" during a slow write closes at once; what was saved stays.
    void cancelDuringWriteKeepsTheRow()
    {
        QVERIFY(env->startLink());
        // The emulator answers the settings write only after a 500 ms delay.
        env->emu().addFault(CmdWriteSettings, 1, PanelEmulator::delay(500));
        open();
        widget<QSpinBox>("sb_timeout_tap")->setValue(9);
        button(dialog.get(), "pbSaveWrite")->click();
        // This waits until the emulator has the command, so Cancel lands while the write is in
        // flight.
        QVERIFY(env->emu().waitForCommand(CmdWriteSettings, 1, 3000));
        button(dialog.get(), "pbCancel")->click();
        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        // The dialog is destroyed while the reply is still pending. Waiting 700 ms, longer than
        // the 500 ms delay, lets the late reply arrive; it must not raise a box.
        dialog.reset();
        QTest::qWait(700);
        QCOMPARE(env->boxes.count(), 0);
        QCOMPARE(row().value("timeout_tap").toInt(), 9);
    }

    // Without a link only the database is written; closing is immediate.
    void withoutLink_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Отменить") << "cancel";
        QTest::newRow("window frame") << "frame";
        QTest::newRow("Escape") << "escape";
    }
    void withoutLink()
    {
        QFETCH(QString, how);
        open();
        // With no link started, only pbSave is enabled.
        QVERIFY(!button(dialog.get(), "pbSaveWrite")->isEnabled());
        QVERIFY(button(dialog.get(), "pbSave")->isEnabled());
        if (how == "cancel")
            button(dialog.get(), "pbCancel")->click();
        else if (how == "frame")
            QVERIFY(dialog->close());
        else
            QTest::keyClick(dialog.get(), Qt::Key_Escape);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        QCOMPARE(env->boxes.count(), 0);
    }

    // A load that fails leaves the form's defaults and no way to save them.
    void failedLoad_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("text");
        QTest::newRow("no row") << "DELETE FROM system" << MissingRow;
        // SQLite's own error text reaches the box.
        QTest::newRow("no table") << "ALTER TABLE system RENAME TO old_system" << "no such table: system";
    }
    void failedLoad()
    {
        QFETCH(QString, damage);
        QFETCH(QString, text);
        // The link is up, so a disabled pbSaveWrite can only be due to the failed load.
        QVERIFY(env->startLink());
        QCOMPARE(env->check->exec(damage), QString());
        open();
        QCOMPARE(env->boxes.count(), 1);
        QVERIFY2(env->boxes.last().text.contains(text), qPrintable(env->boxes.last().text));
        QCOMPARE(env->boxes.last().title, QString::fromUtf8("Настройки панели"));
        QVERIFY(!button(dialog.get(), "pbSave")->isEnabled());
        QVERIFY(!button(dialog.get(), "pbSaveWrite")->isEnabled());
        // The code field shows the form's default, which is the template's default.
        QCOMPARE(widget<QLineEdit>("le_code_open_lock")->text(), codeDefault);
        // Not busy for all that: the window frame closes it at once.
        QVERIFY(dialog->close());
        QVERIFY(!dialog->isVisible());
        QTest::qWait(100);
        // Nothing is written to the panel after closing.
        QCOMPARE(env->emu().requests(CmdWriteSettings).size(), 0);
    }

    // A save that changes no row, or fails, sends nothing to the panel.
    void failedSave_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("write");
        QTest::newRow("row gone, save") << "DELETE FROM system" << MissingRow << false;
        QTest::newRow("row gone, save and write") << "DELETE FROM system" << MissingRow << true;
        QTest::newRow("update fails") << "trigger" << "forced failure" << true;
    }
    void failedSave()
    {
        QFETCH(QString, damage);
        QFETCH(QString, text);
        QFETCH(bool, write);
        QVERIFY(env->startLink());
        open();
        QCOMPARE(env->boxes.count(), 0);
        // The abort trigger makes every UPDATE of system fail with "forced failure".
        if (damage == "trigger")
            QCOMPARE(testsupport::addAbortTrigger(env->check->db(), "no_update", "BEFORE UPDATE ON system"), QString());
        else
            QCOMPARE(env->check->exec(damage), QString());

        // The damage is done after a successful load, so only the save fails.
        button(dialog.get(), write ? "pbSaveWrite" : "pbSave")->click();
        QCOMPARE(env->boxes.count(), 1);
        QVERIFY2(env->boxes.last().text.contains(text), qPrintable(env->boxes.last().text));
        QVERIFY(dialog->isVisible());
        // pbSaveWrite stays enabled after the failure, so the operator can retry.
        QVERIFY(button(dialog.get(), "pbSaveWrite")->isEnabled());
        QTest::qWait(300);
        QCOMPARE(env->emu().requests(CmdWriteSettings).size(), 0);
    }

    // Codes take six ASCII digits, the password seven, nothing else; also
    // when the row could not be loaded.
    void validators_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<bool>("loaded");
        const QStringList codes{"le_code_open_lock", "le_code_unblock_lock", "le_code_temp_action_dev",
                                "le_code_on_off_dev"};
        for (const QString& code : codes) {
            // Typing past six digits keeps the first six, and letters are dropped while the digits
            // stay.
            QTest::addRow("%s, eight digits", qPrintable(code)) << code << "12345678" << "123456" << true;
            QTest::addRow("%s, letters", qPrintable(code)) << code << "1a2b3c" << "123" << true;
        }
        QTest::newRow("minus and blank") << "le_code_open_lock" << "-1 2-" << "12" << true;
        // Non-ASCII digit characters are rejected; only the ASCII 4 is kept.
        QTest::newRow("other digits") << "le_code_open_lock" << QString::fromUtf8("٣4٥") << "4" << true;
        // The validators are in place even when the load failed.
        QTest::newRow("code, no row loaded") << "le_code_unblock_lock" << "9x87654321" << "987654" << false;
        QTest::newRow("password, eight digits") << "sb_pass_prog" << "12345678" << "1234567" << true;
        QTest::newRow("password, letters") << "sb_pass_prog" << "7a0b8" << "708" << true;
        QTest::newRow("password, no row loaded") << "sb_pass_prog" << "-99999999" << "9999999" << false;
    }
    void validators()
    {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        QFETCH(bool, loaded);
        // Deleting the row makes the load fail, for the rows marked false.
        if (!loaded)
            QCOMPARE(env->check->exec("DELETE FROM system"), QString());
        open();
        auto* edit = child<QLineEdit>(dialog.get(), qPrintable(field));
        // Makes the field's tab current so the edit is visible when it takes focus.
        widget<QTabWidget>("tabWidget")->setCurrentWidget(edit->parentWidget());
        edit->clear();
        edit->setFocus();
        // Key by key, with the text a keyboard would give (QTest's own
        // keyClicks knows ASCII only).
        for (const QChar c : typed)
            QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
        QCOMPARE(edit->text(), kept);
        // What is kept is also what the validator accepts.
        QVERIFY(edit->hasAcceptableInput());
    }

    // A stored value the form cannot show as it is is not saved back by
    // accident: saving asks for the field first, and nothing goes anywhere.
    void unfitStoredValue_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QVariant>("fixed");
        const QString unselected = QString::fromUtf8("Не выбрано значение поля \"%1\".");
        const QString wrong = QString::fromUtf8("Неверное значение поля \"%1\".");
        // Each stored value has no fitting widget state. mode_answer has items 0..2, so 3 selects
        // nothing; reset_fire has 0..1, so 2 selects nothing; -1 selects nothing. "12a" contains a
        // letter, the code has seven characters, and 16777215 has eight digits for a
        // seven-character password.
        QTest::newRow("mode_answer 3") << "mode_answer" << QVariant(3)
                                       << unselected.arg(QString::fromUtf8("Режим ответа")) << "tabSettings"
                                       << QVariant(2);
        QTest::newRow("reset_fire 2") << "reset_fire" << QVariant(2)
                                      << unselected.arg(QString::fromUtf8("Снятие пожарной тревоги")) << "tabFireSensor"
                                      << QVariant(1);
        QTest::newRow("type_lock -1") << "type_lock" << QVariant(-1) << unselected.arg(QString::fromUtf8("Тип замка"))
                                      << "tabLock" << QVariant(0);
        QTest::newRow("code 12a") << "code_open_lock" << QVariant("12a")
                                  << wrong.arg(QString::fromUtf8("Код открывания замка")) << "tabLock"
                                  << QVariant("120");
        QTest::newRow("code of seven") << "code_temp_action_dev" << QVariant("1234567")
                                       << wrong.arg(QString::fromUtf8("Код временного срабатывания дополнительного устройства"))
                                       << "tabDev" << QVariant("123456");
        QTest::newRow("password of eight digits") << "pass_prog" << QVariant(16777215)
                                                  << wrong.arg(QString::fromUtf8("Пароль режима программирования"))
                                                  << "tabSettings" << QVariant("1677721");
    }
    void unfitStoredValue()
    {
        QFETCH(QString, column);
        QFETCH(QVariant, stored);
        QFETCH(QString, text);
        QFETCH(QString, tab);
        QFETCH(QVariant, fixed);
        QVERIFY(env->startLink());
        QCOMPARE(setRow({{column, stored}}), QString());
        open();
        QCOMPARE(env->boxes.count(), 0);
        QWidget* w = widget(column);
        // A combo shows no selection for the unfit value.
        if (auto* combo = qobject_cast<QComboBox*>(w))
            QCOMPARE(combo->currentIndex(), -1);
        else
            QCOMPARE(qobject_cast<QLineEdit*>(w)->text(), stored.toString()); // shown whole, not cut
        // Moves to another tab: index 0 when the field is on tabLock, otherwise index 3, which is
        // tabLock. The check after each save then proves the dialog switched to the field's tab.
        widget<QTabWidget>("tabWidget")->setCurrentIndex(tab == "tabLock" ? 0 : 3); // away from the field

        // Both buttons refuse in the same way. The boxes are cleared each round, so each click
        // must raise exactly one box.
        for (const char* save : {"pbSave", "pbSaveWrite"}) {
            env->boxes.clear();
            button(dialog.get(), save)->click();
            QCOMPARE(env->boxes.count(), 1);
            QCOMPARE(env->boxes.last().text, text);
            QVERIFY(dialog->isVisible());
            QCOMPARE(widget<QTabWidget>("tabWidget")->currentWidget()->objectName(), tab);
        }
        // The row keeps the unfit value, and no write reaches the emulator.
        QCOMPARE(row().value(column).toString(), stored.toString());
        QTest::qWait(300);
        QCOMPARE(env->emu().requests(CmdWriteSettings).size(), 0);

        // Once the operator chooses, it saves.
        if (auto* combo = qobject_cast<QComboBox*>(w))
            combo->setCurrentIndex(fixed.toInt());
        else
            qobject_cast<QLineEdit*>(w)->setText(fixed.toString());
        // Once fixed, save-and-write succeeds and the emulator holds the encoding of the saved
        // row.
        button(dialog.get(), "pbSaveWrite")->click();
        QCOMPARE(waitClosed(), int(QDialog::Accepted));
        QCOMPARE(row().value(column).toString(), fixed.toString());
        QCOMPARE(env->emu().settings(), encodeSettingsRecord(rowSettings()));
    }

    // A stored number outside a spin box's range is shown clamped, and saving
    // refuses the field until the operator sets it (typing the very value the
    // box shows counts); nothing is stored or sent before. Values at the
    // range's ends save as they are, and talk time 0 is no limit.
    void spinBoxOutOfRange_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<qlonglong>("stored");
        QTest::addColumn<QString>("caption"); // empty: the value is accepted as it is
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("fix");     // what the operator types, or the talk time check box clicked
        QTest::addColumn<qlonglong>("saved");
        // Rows with a caption are refused first. fix is then typed into the spin box, or for talk
        // time may click the check box.
        QTest::newRow("open_time_lock 120") << "open_time_lock" << 120LL
                                            << QString::fromUtf8("Время открывания замка, сек.") << "tabLock" << "99"
                                            << 99LL;
        QTest::newRow("timeout_dtmf 0") << "timeout_dtmf" << 0LL << QString::fromUtf8("Таймаут DTMF, сек.")
                                        << "tabSettings" << "1" << 1LL;
        QTest::newRow("timer_deactivate 0") << "timer_deactivate" << 0LL
                                            << QString::fromUtf8("Таймер детектирования сигнала вызова, сек.")
                                            << "tabSettings" << "7" << 7LL;
        QTest::newRow("timeout_tap -1") << "timeout_tap" << -1LL << QString::fromUtf8("Таймаут набора клавиатуры, сек.")
                                        << "tabSettings" << "15" << 15LL;
        QTest::newRow("time_action_dev 256") << "time_action_dev" << 256LL
                                             << QString::fromUtf8("Время срабатывания дополнительного устройства, сек.")
                                             << "tabDev" << "200" << 200LL;
        QTest::newRow("time_action_dev 2^32") << "time_action_dev" << 4294967296LL
                                              << QString::fromUtf8("Время срабатывания дополнительного устройства, сек.")
                                              << "tabDev" << "255" << 255LL;
        QTest::newRow("talk_time 70000") << "talk_time" << 70000LL
                                         << QString::fromUtf8("Ограничить время разговора, сек.") << "tabSettings"
                                         << "65535" << 65535LL;
        // Clicking the check box turns the limit off, so 0 is saved instead of the clamped 65535.
        QTest::newRow("talk_time 70000, limit off") << "talk_time" << 70000LL
                                                    << QString::fromUtf8("Ограничить время разговора, сек.")
                                                    << "tabSettings" << "limit off" << 0LL;
        QTest::newRow("talk_time 0, no limit") << "talk_time" << 0LL << QString() << "tabSettings" << "" << 0LL;
        // Clicking the check box turns the limit on, and the spin box's shown minimum of 1 is
        // saved.
        QTest::newRow("talk_time 0, limit on") << "talk_time" << 0LL << QString() << "tabSettings" << "limit on"
                                               << 1LL;
        QTest::newRow("talk_time 65535") << "talk_time" << 65535LL << QString() << "tabSettings" << "" << 65535LL;
        QTest::newRow("open_time_lock 99") << "open_time_lock" << 99LL << QString() << "tabLock" << "" << 99LL;
        QTest::newRow("open_time_lock 1") << "open_time_lock" << 1LL << QString() << "tabLock" << "" << 1LL;
        QTest::newRow("timeout_dtmf 31") << "timeout_dtmf" << 31LL << QString() << "tabSettings" << "" << 31LL;
        QTest::newRow("time_action_dev 255") << "time_action_dev" << 255LL << QString() << "tabDev" << "" << 255LL;
    }
    void spinBoxOutOfRange()
    {
        QFETCH(QString, column);
        QFETCH(qlonglong, stored);
        QFETCH(QString, caption);
        QFETCH(QString, tab);
        QFETCH(QString, fix);
        QFETCH(qlonglong, saved);
        QVERIFY(env->startLink());
        QCOMPARE(setRow({{column, stored}}), QString());
        open();
        QCOMPARE(env->boxes.count(), 0);
        auto* spin = qobject_cast<QSpinBox*>(widget(column));
        QVERIFY(spin);
        // The spin box shows the clamped value: for example, a stored 120 against a maximum of 99
        // shows 99.
        QCOMPARE(qlonglong(spin->value()), qBound<qlonglong>(spin->minimum(), stored, spin->maximum()));
        auto* tabs = widget<QTabWidget>("tabWidget");
        tabs->setCurrentIndex(tab == "tabLock" ? 0 : 3); // away from the field

        if (!caption.isEmpty()) {
            for (const char* save : {"pbSave", "pbSaveWrite"}) {
                env->boxes.clear();
                button(dialog.get(), save)->click();
                QCOMPARE(env->boxes.count(), 1);
                QCOMPARE(env->boxes.last().icon, QMessageBox::Critical);
                QCOMPARE(env->boxes.last().text, QString::fromUtf8("Неверное значение поля \"%1\".").arg(caption));
                QVERIFY(dialog->isVisible());
                QCOMPARE(tabs->currentWidget()->objectName(), tab);
                // Besides switching tabs, the refusal gives the spin box keyboard focus.
                QCOMPARE(dialog->focusWidget(), static_cast<QWidget*>(spin));
            }
            // The out-of-range value stays stored, and no write is sent.
            QCOMPARE(row().value(column).toLongLong(), stored);
            QTest::qWait(300);
            QCOMPARE(env->emu().requests(CmdWriteSettings).size(), 0);
            env->boxes.clear();
        }
        if (fix.startsWith("limit")) {
            widget<QCheckBox>("cbTalkTime")->click();
        } else if (!fix.isEmpty()) {
            // Selecting all first makes the typed text replace the shown one. Typing "99" over a
            // stored 120 that already shows 99 still counts as the operator's choice.
            spin->selectAll();
            QTest::keyClicks(spin, fix);
            QCOMPARE(spin->text(), fix);
        }
        button(dialog.get(), "pbSaveWrite")->click();
        QCOMPARE(waitClosed(), int(QDialog::Accepted));
        QCOMPARE(env->boxes.count(), 0);
        // The stored value is what the operator set, such as 99 for the stored 120, or 0 when the
        // limit was turned off.
        QCOMPARE(row().value(column).toLongLong(), saved);
        QCOMPARE(env->emu().settings(), encodeSettingsRecord(rowSettings()));
    }
};

ZORVIK_TEST_MAIN(TestPanelSettings)
#include "test_panelsettings.moc"
