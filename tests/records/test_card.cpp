// The key dialog on a real database file and the main window's tree; its
// "..." through the get-key dialog and the emulated desk reader.
#include "recordsfixture.h"

#include "emulatedreaderlayer.h"
#include "encodings.h"
#include "qcard.h"
#include "qgetcard.h"
#include "qpoolusb.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QPushButton>

using namespace recordsfixture;
using testsupport::BoxCatcher;

class TestCard : public QObject
{
    Q_OBJECT

    std::shared_ptr<EmulatedReaderLayer> layer = std::make_shared<EmulatedReaderLayer>();

    static QComboBox* formats(QCard& d) { return child<QComboBox>(&d, "cbType"); }
    // Keeps only the part of inputMask before ';' and drops the blank-character part, so a field
    // with no mask gives an empty string.
    static QString mask(QCard& d) { return edit(&d, "vCard")->inputMask().section(';', 0, 0); }
    static QString hint(QCard& d) { return child<QLabel>(&d, "lPlaceHolderText")->text(); }
    static QList<QLineEdit*> fieldEdits(QCard& d)
    {
        QList<QLineEdit*> fields;
        // vField1 .. vField10 in order; move() lines them up with tree columns 4 .. 13.
        for (int n = 1; n <= 10; ++n)
            fields << edit(&d, qPrintable(QStringLiteral("vField%1").arg(n)));
        return fields;
    }
    // Subscribers 0 .. 4 with key code n + 1 each (format 0).
    static QString fiveSubscribers(QSqlDatabase& db) { return testsupport::fillDatabase(db, 5); }

private slots:
    void initTestCase()
    {
        // The factory has to be installed before createUsbPool so that the pool builds its reader
        // layers from the emulator; one desk device is then listed.
        setReaderLayerFactory([this] { return layer; });
        QVERIFY(createUsbPool(nullptr));
        layer->setDevices({{"EA68", "41234", true}});
    }

    // Every format switch writes the same code in the new notation; a code
    // that the notation cannot hold is shown whole, unmasked, and kept.
    void carryOver_data()
    {
        QTest::addColumn<uint>("code");
        QTest::newRow("1") << 1u;
        QTest::newRow("0x12AB34") << 0x12AB34u;
        QTest::newRow("9999999") << 9999999u;
        QTest::newRow("10000000") << 10000000u;
        QTest::newRow("0xFFFFFF") << 0xFFFFFFu;
    }
    void carryOver()
    {
        QFETCH(uint, code);
        Env env;
        QVERIFY(env.open(fiveSubscribers));
        // A null key item makes this a new key for subscriber 1. Four formats are offered.
        QCard dialog(env.window.get(), env.db(), KeyFormatTouchMemory, env.tree, env.subscriber(1), nullptr);
        QCOMPARE(formats(dialog)->count(), 4);
        QCOMPARE(mask(dialog), QString());           // format 0 at first: no mask, generic hint
        QCOMPARE(hint(dialog), QString("Укажите номер ключа"));
        // The starting text is written in format 0 notation, which is the dialog's format at this
        // point.
        edit(&dialog, "vCard")->setText(formatKey(KeyFormatTouchMemory, code));
        const QStringList masks{">HHHHHHHHHHHHHHHH", "999,99999", "0000000", "9999999999"};
        // The order 1, 2, 3 and back to 0 means each switch converts the previous format's text,
        // and the last switch checks the return to where the test began.
        for (int format : {1, 2, 3, 0}) {
            formats(dialog)->setCurrentIndex(format);
            QString text = formatKey(format, code);
            // Format 0's mask starts with '>', which upper-cases the hex text, so the expected
            // text is upper-cased too.
            if (format == KeyFormatTouchMemory)
                text = text.toUpper();
            // Only format 2's mask, seven digits, can be too short. For example, 10000000 has
            // eight digits, so in format 2 the mask is dropped and the number is shown whole.
            // 9999999 still fits.
            const bool fits = !(format == KeyFormatCode && code > 9999999);
            QCOMPARE(edit(&dialog, "vCard")->text(), text);
            QCOMPARE(mask(dialog), fits ? masks[format] : QString());
            QCOMPARE(hint(dialog), QCard::formatHint(format));
            QVERIFY(!hint(dialog).isEmpty());
        }
        // An offscreen or inactive dialog cannot hold focus, so the check accepts that case.
        QCOMPARE(edit(&dialog, "vCard")->hasFocus() || !dialog.isActiveWindow(), true);
        // A code shown unmasked in format 2 is refused, never saved as another one.
        formats(dialog)->setCurrentIndex(KeyFormatCode);
        BoxCatcher boxes;
        button(&dialog, "pbOk")->click();
        if (code > 9999999) {
            QCOMPARE(edit(&dialog, "vCard")->text(), QString::number(code));
            QCOMPARE(boxes.count(), 1);
            QCOMPARE(boxes.last().text, QString("Некорректно указан код ключа."));
            // The count stays at subscriber 1's one existing key, so nothing was written.
            QCOMPARE(env.rows("SELECT count(*) FROM card WHERE subscriber_id = 1"), QStringList{"1"});
        } else {
            QCOMPARE(boxes.count(), 0);
            QCOMPARE(env.rows("SELECT id, type, number FROM card WHERE subscriber_id = 1 AND type = 2"),
                     QStringList{QStringLiteral("%1|2|%1").arg(code)});
        }
    }

    void save_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("box");    // empty: saved
        QTest::addColumn<QString>("stored"); // id|type|number of the new key
        const QString incorrect = "Некорректно указан код ключа.";
        const QString range = "Некорректно указан код ключа.\n Диапазон: (000-255) - (00000-65535).";
        const QString zero = "Код ключа не может быть нулевым (0).";
        // The stored ids follow from the texts. 0x12AB is 4779. "018,43828" gives 18 × 65536 +
        // 43828 = 1223476. "0016777217" ends up as id 1, which is 16777217 taken modulo 2^24.
        QTest::newRow("16 hex digits") << 0 << "00000000000012ab" << "" << "4779|0|00000000000012ab";
        QTest::newRow("15 hex digits") << 0 << "000000000012AB3" << incorrect << "";
        // Rows named empty-slot come to 0xFFFFFF by the same arithmetic (255,65535; 0033554431
        // modulo 2^24; hex ending FFFFFF). This row's low six hex digits are zero, hence the zero
        // message.
        QTest::newRow("hex zero code") << 0 << "FFFFFFFFFF000000" << zero << "";
        QTest::newRow("hex empty-slot code") << 0 << "0000000000FFFFFF" << incorrect << "";
        QTest::newRow("em-marin") << 1 << "018,43828" << "" << "1223476|1|018,43828";
        QTest::newRow("em-marin empty-slot code") << 1 << "255,65535" << incorrect << "";
        QTest::newRow("em-marin A too big") << 1 << "256,00000" << range << "";
        QTest::newRow("em-marin B too big") << 1 << "000,65536" << range << "";
        QTest::newRow("em-marin short") << 1 << "12,345" << incorrect << "";
        QTest::newRow("code") << 2 << "1223476" << "" << "1223476|2|1223476";
        QTest::newRow("code zero") << 2 << "0" << zero << "";
        QTest::newRow("ten digits reduced") << 3 << "0016777217" << "" << "1|3|0016777217";
        QTest::newRow("ten digits empty-slot code") << 3 << "0033554431" << incorrect << "";
        // Index 7 lies outside the four formats in the combo box, and the text is refused.
        QTest::newRow("no format") << 7 << "123" << incorrect << "";
    }
    void save()
    {
        QFETCH(int, format);
        QFETCH(QString, text);
        QFETCH(QString, box);
        QFETCH(QString, stored);
        Env env;
        QVERIFY(env.open(fiveSubscribers));
        QTreeWidgetItem* owner = env.subscriber(1);
        const QStringList before = treeSnapshot(env.tree);
        // The format passed in is used as is, even 7. The title marks the key as new.
        QCard dialog(env.window.get(), env.db(), format, env.tree, owner, nullptr);
        QCOMPARE(dialog.windowTitle(), QString("Ключ: Новый"));
        QCOMPARE(dialog.maximumHeight(), 1);
        edit(&dialog, "vCard")->setText(text);
        BoxCatcher boxes;
        button(&dialog, "pbOk")->click();
        // Subscriber 1 already holds key id 2 (subscriber n holds code n + 1), so leaving out id 2
        // leaves only a newly added row.
        const QString added = "SELECT id, type, number FROM card WHERE subscriber_id = 1 AND id <> 2";
        if (box.isEmpty()) {
            QCOMPARE(boxes.count(), 0);
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QCOMPARE(env.rows(added), QStringList{stored});
            // The new key row is appended after the existing key as child 1 and becomes the tree's
            // current item.
            QCOMPARE(owner->childCount(), 2);
            QTreeWidgetItem* row = owner->child(1);
            QVERIFY(dynamic_cast<MyTreeWidgetItem*>(row));
            QCOMPARE(row->text(1), text);
            QCOMPARE(row->data(0, Qt::UserRole).toString(), stored.section('|', 0, 0));
            QCOMPARE(row->data(1, Qt::UserRole), QVariant(format));
            // Columns 2 and 3 repeat the subscriber's apartment and phone, greyed out.
            QCOMPARE(row->text(2), owner->text(2));
            QCOMPARE(row->text(3), owner->text(3));
            QCOMPARE(row->foreground(2), QBrush(Qt::lightGray));
            QCOMPARE(row->foreground(3), QBrush(Qt::lightGray));
            QCOMPARE(env.tree->currentItem(), row);
        } else {
            QCOMPARE(boxes.count(), 1);
            QCOMPARE(boxes.last().text, box);
            QCOMPARE(boxes.last().title, QString("Ключ: Новый"));
            QCOMPARE(boxes.last().icon, QMessageBox::Critical);
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
            QCOMPARE(env.rows(added), QStringList());
            // On refusal the dialog stays rejected and the tree is exactly as before.
            QCOMPARE(treeSnapshot(env.tree), before);
        }
    }

    // One code once per subscriber; the same code under another is fine.
    void duplicateCode_data()
    {
        QTest::addColumn<int>("subscriber");
        QTest::addColumn<bool>("saved");
        QTest::newRow("same subscriber") << 1 << false;
        QTest::newRow("other subscriber") << 0 << true;
    }
    void duplicateCode()
    {
        QFETCH(int, subscriber);
        QFETCH(bool, saved);
        Env env;
        QVERIFY(env.open(fiveSubscribers)); // subscriber 1 holds code 2
        // Code "2" in format 2, typed under subscriber 1, who already holds it, or under
        // subscriber 0, who does not.
        QCard dialog(env.window.get(), env.db(), KeyFormatCode, env.tree, env.subscriber(subscriber), nullptr);
        edit(&dialog, "vCard")->setText("2");
        BoxCatcher boxes;
        button(&dialog, "pbOk")->click();
        QCOMPARE(dialog.result() == QDialog::Accepted, saved);
        if (!saved) {
            QCOMPARE(boxes.count(), 1);
            // Only the prefix is compared; the rest of the message carries the SQL error's own
            // text.
            QVERIFY2(boxes.last().text.startsWith("У абонента '1' ключ с таким номером '2' уже зарегистрирована.\r\nSqlError: "),
                     qPrintable(boxes.last().text));
        }
        // Two rows with id 2 after a save under subscriber 0 show that a card id may repeat across
        // subscribers.
        QCOMPARE(env.rows("SELECT count(*) FROM card WHERE id = 2"), QStringList{saved ? "2" : "1"});
    }

    // The edited key's row is rewritten in place, every column as saved, the
    // last extra field included. Ticking "Абонент" and choosing another moves
    // the key there; unticking before saving keeps it where it was.
    void move_data()
    {
        QTest::addColumn<int>("chosen");    // the subscriber picked in the list; -1: the box left alone
        QTest::addColumn<bool>("untick");
        QTest::addColumn<int>("format");    // -1: the format and text kept, only field 1 changed
        QTest::addColumn<QString>("typed"); // with a format: the new text, and every extra field new
        QTest::addColumn<uint>("code");     // the key's code after saving
        // The first two rows keep code 2. The last row's "018,43828" comes to 1223476, which is
        // 0x12AB34.
        QTest::newRow("moved") << 3 << false << -1 << QString() << 2u;
        QTest::newRow("unticked before saving") << 3 << true << -1 << QString() << 2u;
        QTest::newRow("new number and every field, in place")
            << -1 << false << int(KeyFormatEmMarin) << "018,43828" << 0x12AB34u;
    }
    void move()
    {
        QFETCH(int, chosen);
        QFETCH(bool, untick);
        QFETCH(int, format);
        QFETCH(QString, typed);
        QFETCH(uint, code);
        Env env;
        QVERIFY(env.open(fiveSubscribers));
        QTreeWidgetItem* from = env.subscriber(1);
        QTreeWidgetItem* to = env.subscriber(3);
        // Subscriber 1's single key, id 2.
        QTreeWidgetItem* key = from->child(0);
        // All ten extra fields shown and loaded, so a stale last column shows.
        QCOMPARE(env.tree->columnCount(), 14);
        QVERIFY(!env.tree->isColumnHidden(13));
        QCOMPARE(key->text(13), QString("k2f10"));
        QCard dialog(env.window.get(), env.db(), KeyFormatCode, env.tree, from, key);
        // For an existing key the title shows its code as sixteen hex digits, here 2.
        QCOMPARE(dialog.windowTitle(), QString("Ключ: 0000000000000002"));
        QCOMPARE(edit(&dialog, "vApartment")->text(), QString("1"));
        auto* list = child<QComboBox>(&dialog, "cboxSubscriber");
        // The subscriber list stays disabled until the "Абонент" box is ticked.
        QVERIFY(!list->isEnabled());
        QCOMPARE(list->currentText(), QString("1"));
        if (chosen >= 0) {
            auto* tick = child<QCheckBox>(&dialog, "cbSubscriber");
            tick->setChecked(true);
            QVERIFY(list->isEnabled());
            list->setCurrentIndex(list->findText(QString::number(chosen)));
            if (untick)
                tick->setChecked(false);
        }
        if (format < 0) {
            edit(&dialog, "vField1")->setText("moved");
        } else {
            formats(dialog)->setCurrentIndex(format);
            edit(&dialog, "vCard")->setText(typed);
            const QList<QLineEdit*> fields = fieldEdits(dialog);
            for (int n = 0; n < fields.size(); ++n)
                fields[n]->setText(QStringLiteral("правка %1").arg(n + 1));
        }
        button(&dialog, "pbOk")->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // The key should end up under the chosen subscriber only if the box is still ticked at
        // save time.
        QTreeWidgetItem* owner = chosen >= 0 && !untick ? env.subscriber(chosen) : from;
        const int number = owner->data(0, Qt::UserRole).toInt();
        if (format < 0)
            QCOMPARE(env.rows("SELECT subscriber_id, field1 FROM card WHERE id = 2"),
                     QStringList{QStringLiteral("%1|moved").arg(number)});
        QCOMPARE(key->parent(), owner);
        // Subscriber 1 starts with one key and subscriber 3 with its own, so a move leaves 0 and
        // 2.
        QCOMPARE(from->childCount(), owner == from ? 1 : 0);
        QCOMPARE(to->childCount(), owner == to ? 2 : 1);
        QCOMPARE(key->foreground(2), QBrush(Qt::lightGray));
        if (owner != from)
            QCOMPARE(env.tree->currentItem(), key);

        // Every column of the row against the file's row and the dialog.
        const QString row = QStringLiteral(
            "SELECT c.id, c.type, '', c.number, s.apartment, s.phone, c.field1, c.field2, c.field3, c.field4, "
            "c.field5, c.field6, c.field7, c.field8, c.field9, c.field10 FROM card c "
            "JOIN subscriber s ON s.id = c.subscriber_id WHERE c.id = %1 AND c.subscriber_id = %2");
        // The filter on both the final code and the owner means that one matching row proves the
        // id and the move together.
        const QStringList stored = env.rows(row.arg(code).arg(number));
        QCOMPARE(stored.size(), 1);
        const QStringList saved = stored.first().split('|');
        QCOMPARE(saved.size(), 16);
        // Columns 2 and 3 repeat the subscriber the key ends up under.
        QStringList held{QString(), edit(&dialog, "vCard")->text(), owner->text(2), owner->text(3)};
        for (QLineEdit* field : fieldEdits(dialog))
            held << field->text();
        QCOMPARE(key->columnCount(), 14);
        for (int column = 0; column < 14; ++column) {
            const QString shown = key->text(column);
            // saved[column + 2] lines up with tree columns, since saved[0] and saved[1] are the id
            // and type.
            QVERIFY2(shown == saved[column + 2] && shown == held[column],
                     qPrintable(QStringLiteral("column %1 shows \"%2\"; saved \"%3\", the dialog held \"%4\"")
                                    .arg(column)
                                    .arg(shown, saved[column + 2], held[column])));
        }
        // UserRole on column 0 carries the code and on column 1 the format, both matching the
        // saved row.
        QCOMPARE(key->data(0, Qt::UserRole).toUInt(), code);
        QCOMPARE(key->data(0, Qt::UserRole).toString(), saved[0]);
        QCOMPARE(key->data(1, Qt::UserRole), QVariant(formats(dialog)->currentIndex()));
        QCOMPARE(key->data(1, Qt::UserRole).toString(), saved[1]);
        if (format >= 0) {
            QCOMPARE(saved[3], typed);
            QCOMPARE(saved[1], QString::number(format));
            QCOMPARE(saved.last(), QString("правка 10"));
        }
    }

    void subscriberListNumeric()
    {
        Env env;
        QVERIFY(env.open([](QSqlDatabase& db) {
            return execAll(db, {"INSERT INTO subscriber (id, apartment, phone) VALUES (10, '1', '')",
                                "INSERT INTO subscriber (id, apartment, phone) VALUES (2, '3', '')",
                                "INSERT INTO subscriber (id, apartment, phone) VALUES (100, '2', '')",
                                "INSERT INTO subscriber (id, apartment, phone) VALUES (1, '4', '')"});
        }));
        // The tree is sorted in descending order by column 2 first, to show that the list order
        // does not follow the tree.
        env.tree->sortByColumn(2, Qt::DescendingOrder);
        QCard dialog(env.window.get(), env.db(), KeyFormatCode, env.tree, env.subscriber(10), nullptr);
        auto* list = child<QComboBox>(&dialog, "cboxSubscriber");
        QStringList shown;
        for (int i = 0; i < list->count(); ++i)
            shown << list->itemText(i);
        // Subscribers are listed in numeric order of their numbers, not text order, which would
        // put "10" before "2", and not by insertion. The dialog's own subscriber is preselected.
        QCOMPARE(shown, QStringList({"1", "2", "10", "100"}));
        QCOMPARE(list->currentText(), QString("10"));
    }

    // A format-2 key of eight digits (as the panel import writes them) is shown
    // whole; saving it unchanged is refused, and format 3 stores it consistently.
    void eightDigitCodeKey()
    {
        Env env;
        QVERIFY(env.open([](QSqlDatabase& db) {
            // fillDatabase with false leaves no key rows, so the insert here adds the only key.
            const QString e = testsupport::fillDatabase(db, 2, false);
            return e.isEmpty() ? execAll(db, {"INSERT INTO card (id, type, number, subscriber_id) VALUES (12345678, 2, '12345678', 1)"}) : e;
        }));
        QTreeWidgetItem* key = env.subscriber(1)->child(0);
        QCard dialog(env.window.get(), env.db(), KeyFormatCode, env.tree, env.subscriber(1), key);
        QCOMPARE(formats(dialog)->currentIndex(), int(KeyFormatCode));
        // Eight digits are too long for format 2's seven-digit mask, so the text is shown unmasked
        // and in full.
        QCOMPARE(edit(&dialog, "vCard")->text(), QString("12345678"));
        BoxCatcher boxes;
        button(&dialog, "pbOk")->click();
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(boxes.last().text, QString("Некорректно указан код ключа."));
        // The refused save leaves the row untouched.
        QCOMPARE(env.rows("SELECT id, type, number FROM card"), QStringList{"12345678|2|12345678"});
        formats(dialog)->setCurrentIndex(KeyFormatTenDigits);
        // Switching to format 3 pads the same code to ten digits. The save keeps id 12345678 and
        // changes the type to 3.
        QCOMPARE(edit(&dialog, "vCard")->text(), QString("0012345678"));
        button(&dialog, "pbOk")->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(env.rows("SELECT id, type, number FROM card"), QStringList{"12345678|3|0012345678"});
        QCOMPARE(key->text(1), QString("0012345678"));
        QCOMPARE(key->data(0, Qt::UserRole).toUInt(), 12345678u);
        QCOMPARE(key->data(1, Qt::UserRole), QVariant(3));
    }

    // A stored text need not convert back to its code (keys from the panel or
    // from an import with the operator's own expression): editing anything but
    // the key text keeps the code; a changed text brings its own code.
    void storedCodeKept_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<uint>("code");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<uint>("typedCode");
        QTest::newRow("seven digits of an eight-digit code")
            << int(KeyFormatCode) << 12345678u << "2345678" << "7654321" << 7654321u;
        QTest::newRow("hex text whose low digits differ")
            << int(KeyFormatTouchMemory) << 0xABCDEFu << "ABCDEF1234567890" << "0000000000123456" << 0x123456u;
    }
    void storedCodeKept()
    {
        QFETCH(int, format);
        QFETCH(uint, code);
        QFETCH(QString, stored);
        QFETCH(QString, typed);
        QFETCH(uint, typedCode);
        Env env;
        QVERIFY(env.open([&](QSqlDatabase& db) {
            const QString e = testsupport::fillDatabase(db, 2, false);
            return e.isEmpty() ? execAll(db, {QString("INSERT INTO card (id, type, number, subscriber_id) "
                                                      "VALUES (%1, %2, '%3', 1)").arg(code).arg(format).arg(stored)})
                               : e;
        }));
        {
            QTreeWidgetItem* key = env.subscriber(1)->child(0);
            // The format argument does not override an existing key's stored type. The first block
            // saves the key with its own type, whatever format the dialog was given.
            QCard dialog(env.window.get(), env.db(), KeyFormatCode, env.tree, env.subscriber(1), key);
            // Compared case-insensitively because format 0's mask can upper-case the text.
            QCOMPARE(edit(&dialog, "vCard")->text().toUpper(), stored.toUpper());
            edit(&dialog, "vField1")->setText("note");
            button(&dialog, "pbOk")->click();
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            // Only field1 changed, so the id and type stay as stored even though the text alone
            // would convert to a different code.
            QCOMPARE(env.rows("SELECT id, type, field1 FROM card"),
                     QStringList{QString("%1|%2|note").arg(code).arg(format)});
            QCOMPARE(key->data(0, Qt::UserRole).toUInt(), code);
        }
        {
            QTreeWidgetItem* key = env.subscriber(1)->child(0);
            QCard dialog(env.window.get(), env.db(), KeyFormatCode, env.tree, env.subscriber(1), key);
            edit(&dialog, "vCard")->setText(typed);
            button(&dialog, "pbOk")->click();
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            // A typed text brings its own code, and the row takes that id while keeping field1
            // "note" from the first save.
            QCOMPARE(env.rows("SELECT id, field1 FROM card"), QStringList{QString("%1|note").arg(typedCode)});
            QCOMPARE(key->data(0, Qt::UserRole).toUInt(), typedCode);
        }
    }

    // "..." takes the text from the get-key dialog (here a desk reader) and the
    // key field parses it.
    void keyFromReader_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<uint>("code");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("saved");
        QTest::newRow("em-marin") << 1 << 0x12AB34u << "018,43828" << true;
        // Format 0 has no mask when the dialog opens, so the reader's lower-case hex text stays as
        // it is.
        QTest::newRow("hex, no mask yet") << 0 << 0x12AB34u << "000000000012ab34" << true;
        // 10000000 is beyond format 2's seven digits, so the save is refused and no row is
        // written.
        QTest::newRow("code beyond seven digits") << 2 << 10000000u << "10000000" << false;
    }
    void keyFromReader()
    {
        QFETCH(int, format);
        QFETCH(uint, code);
        QFETCH(QString, shown);
        QFETCH(bool, saved);
        // The script is reset before the key is set, so earlier rows leave nothing behind.
        layer->withScript([code](ReaderScript& s) { s = ReaderScript(); s.setKey(code); });
        Env env;
        QVERIFY(env.open([](QSqlDatabase& db) { return testsupport::fillDatabase(db, 2, false); }));
        QCard dialog(env.window.get(), env.db(), format, env.tree, env.subscriber(1), nullptr);
        testsupport::DialogCatcher dialogs;
        // Selects the reader, starts a read, which blocks until it ends, then accepts, which hands
        // the text to the key field.
        dialogs.onNext<QGetCard>([](QGetCard* d) {
            button(d, "rbReader")->click();
            button(d, "pbStart")->click(); // returns when the read has ended
            button(d, "pbAccept")->click();
        });
        button(&dialog, "toolButton")->click();
        QCOMPARE(dialogs.handled(), 1);
        QCOMPARE(edit(&dialog, "vCard")->text(), shown);
        BoxCatcher boxes;
        button(&dialog, "pbOk")->click();
        QCOMPARE(dialog.result() == QDialog::Accepted, saved);
        QCOMPARE(env.rows("SELECT id, number FROM card"),
                 saved ? QStringList{QStringLiteral("%1|%2").arg(code).arg(shown)} : QStringList());
        if (!saved)
            QCOMPARE(boxes.last().text, QString("Некорректно указан код ключа."));
    }

    // The window's actions: add to the selected row's subscriber, edit a key row.
    void openedFromWindow()
    {
        Env env;
        QVERIFY(env.open(fiveSubscribers));
        testsupport::DialogCatcher dialogs;
        QString title, apartment;
        auto record = [&](QCard* d) {
            title = d->windowTitle();
            apartment = edit(d, "vApartment")->text();
            // Rejecting ends each modal loop, so each trigger() returns and nothing is saved.
            d->reject();
        };
        // The current row is a key under subscriber 3. Adding uses that row's subscriber
        // (apartment "3"), and editing opens that key (code 4, shown in the title).
        env.tree->setCurrentItem(env.subscriber(3)->child(0));
        dialogs.onNext<QCard>(record);
        child<QAction>(env.window.get(), "actionAddCard")->trigger();
        QCOMPARE(title, QString("Ключ: Новый"));
        QCOMPARE(apartment, QString("3"));
        dialogs.onNext<QCard>(record);
        child<QAction>(env.window.get(), "actionEdit")->trigger();
        QCOMPARE(title, QString("Ключ: 0000000000000004"));
        QCOMPARE(dialogs.handled(), 2);
    }
};

ZORVIK_TEST_MAIN(TestCard)
#include "test_card.moc"
