// The subscriber dialog on a real database file and the main window's tree.
#include "recordsfixture.h"

#include "qsubscriber.h"

#include <QHeaderView>
#include <QPushButton>

using namespace recordsfixture;
using testsupport::BoxCatcher;

class TestSubscriber : public QObject
{
    Q_OBJECT

private:
    // Types any characters, non-Latin ones included.
    static void typeText(QWidget* widget, const QString& text)
    {
        // Each character goes as a press and release with `Key_unknown` and the character as event
        // text. The line edit's validator therefore judges only the text, whatever key would
        // produce it.
        for (const QChar ch : text) {
            QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        }
    }
    // Fills the form and presses "Сохранить"; true when the dialog accepted.
    static bool save(QSubscriber& dialog, const QString& id, const QString& apartment, const QString& phone)
    {
        // The result is read right after the click, so a save that succeeds must accept the dialog
        // within the click.
        edit(&dialog, "vId")->setText(id);
        edit(&dialog, "vApartment")->setText(apartment);
        edit(&dialog, "vPhone")->setText(phone);
        button(&dialog, "pbOk")->click();
        return dialog.result() == QDialog::Accepted;
    }

private slots:
    void proposedNumber_data()
    {
        // Each pair is passed to `fillDatabase` as (first id, count). For example, {0, 3, 4, 1}
        // creates ids 0–2 and 4, so the lowest free number, 3, is proposed.
        QTest::addColumn<QList<int>>("ranges"); // first, count pairs
        QTest::addColumn<QString>("proposed");
        QTest::addColumn<bool>("limitBox");
        // An empty database proposes 0.
        QTest::newRow("empty") << QList<int>{} << "0" << false;
        QTest::newRow("0 to 4") << QList<int>{0, 5} << "5" << false;
        QTest::newRow("gap at 3") << QList<int>{0, 3, 4, 1} << "3" << false;
        // Ids 0 to 24999 fill the whole range, so the id edit stays empty and one limit box names
        // 25000.
        QTest::newRow("all taken") << QList<int>{0, 25000} << "" << true;
    }
    void proposedNumber()
    {
        QFETCH(QList<int>, ranges);
        QFETCH(QString, proposed);
        QFETCH(bool, limitBox);
        // A bare database file and a standalone tree are used here; no main window takes part.
        testsupport::DbFixture files;
        testsupport::DbConnection connection(files.newDatabase());
        for (int i = 0; i + 1 < ranges.size(); i += 2)
            QCOMPARE(testsupport::fillDatabase(connection.db(), ranges[i + 1], false, ranges[i]), QString());
        QTreeWidget tree;
        tree.setColumnCount(TreeColumnCount);
        BoxCatcher boxes;
        // A null item makes this a new subscriber, so the title is "Новый".
        QSubscriber dialog(nullptr, &connection.db(), &tree, nullptr);
        QCOMPARE(edit(&dialog, "vId")->text(), proposed);
        QCOMPARE(dialog.windowTitle(), QString("Абонент: Новый"));
        QCOMPARE(boxes.count(), limitBox ? 1 : 0);
        if (limitBox) {
            QCOMPARE(boxes.last().icon, QMessageBox::Critical);
            QCOMPARE(boxes.last().title, QString("Абонент: Новый"));
            QCOMPARE(boxes.last().text, QString("Лимит абонентов исчерпан (25000)."));
        }
        QCOMPARE(dialog.maximumHeight(), 1);
    }

    void save_data()
    {
        // Each entry is split on '|' into number, apartment and phone, and is saved through its
        // own dialog.
        QTest::addColumn<QStringList>("saves");   // id|apartment|phone, one dialog each
        QTest::addColumn<QStringList>("boxes");   // expected box texts (prefix), in order
        QTest::addColumn<QStringList>("stored");  // SELECT id, apartment, phone for ids >= 3
        // An empty apartment is stored as NULL. Two subscribers without an apartment therefore
        // pass the duplicate-apartment check that the "duplicate apartment" row triggers.
        QTest::newRow("empty apartment twice") << QStringList{"10||1", "11||2"} << QStringList{}
                                               << QStringList{"10|NULL|1", "11|NULL|2"};
        // An empty phone, by contrast, is stored as an empty string, not NULL.
        QTest::newRow("empty phone") << QStringList{"10|55|"} << QStringList{} << QStringList{"10|55|"};
        // "007" is stored as 7, and `save()` records added numbers through `toInt()` for the same
        // reason.
        QTest::newRow("leading zeros") << QStringList{"007|7|1"} << QStringList{} << QStringList{"7|7|1"};
        // The fixture's subscriber 1 already has apartment '1', so the save fails with a box and
        // stores nothing.
        QTest::newRow("duplicate apartment")
            << QStringList{"10|1|"}
            << QStringList{"Абонент с таким номером квартиры '1' уже зарегистрирован.\r\nSqlError: "} << QStringList{};
        QTest::newRow("duplicate number")
            << QStringList{"2|77|"} << QStringList{"Абонент с таким номером '2' уже зарегистрирован.\r\nSqlError: "}
            << QStringList{};
        QTest::newRow("empty number") << QStringList{"|5|"} << QStringList{"Необходимо указать номер абонента."}
                                      << QStringList{};
        QTest::newRow("number out of range")
            << QStringList{"25000||"} << QStringList{"Номер абонента должен находиться в пределах 0-24999."}
            << QStringList{};
        // Apartment '99' fires the abort trigger installed below. The failure is reported as a
        // bare SqlError box, without the duplicate wording.
        QTest::newRow("other constraint") << QStringList{"10|99|"} << QStringList{"SqlError: forced failure"}
                                          << QStringList{};
    }
    void save()
    {
        QFETCH(QStringList, saves);
        QFETCH(QStringList, boxes);
        QFETCH(QStringList, stored);
        Env env;
        QVERIFY(env.open([](QSqlDatabase& db) {
            // Three subscribers, ids 0 to 2, exist before the saves, and inserts with apartment
            // '99' abort.
            QString e = testsupport::fillDatabase(db, 3, false);
            return e.isEmpty() ? testsupport::addAbortTrigger(db, "no_99", "BEFORE INSERT ON subscriber", "NEW.apartment = '99'") : e;
        }));
        const QStringList treeBefore = treeSnapshot(env.tree);
        BoxCatcher caught;
        QStringList added;
        for (const QString& entry : saves) {
            const QStringList f = entry.split('|');
            QSubscriber dialog(env.window.get(), env.db(), env.tree, nullptr);
            if (save(dialog, f[0], f[1], f[2]))
                added << QString::number(f[0].toInt());
            else
                QVERIFY(dialog.isVisible() || !dialog.result()); // stays open
        }
        QCOMPARE(caught.count(), boxes.size());
        for (int i = 0; i < boxes.size(); ++i) {
            QVERIFY2(caught.boxes()[i].text.startsWith(boxes[i]), qPrintable(caught.boxes()[i].text));
            QCOMPARE(caught.boxes()[i].title, QString("Абонент: Новый"));
            QCOMPARE(caught.boxes()[i].icon, QMessageBox::Critical);
        }
        QCOMPARE(env.rows("SELECT id, apartment, phone FROM subscriber WHERE id >= 3 ORDER BY id"), stored);
        // The three fixture subscribers must survive every case.
        QCOMPARE(env.rows("SELECT count(*) FROM subscriber WHERE id < 3"), QStringList{"3"});
        if (added.isEmpty()) {
            QCOMPARE(treeSnapshot(env.tree), treeBefore);
        } else {
            // Each accepted save adds one top-level row of the tree's own item type, and the last
            // one added becomes current.
            QCOMPARE(env.tree->topLevelItemCount(), 3 + added.size());
            for (const QString& number : added) {
                QTreeWidgetItem* row = env.subscriber(number.toInt());
                QVERIFY(row);
                QCOMPARE(row->text(0), number);
                QVERIFY(dynamic_cast<MyTreeWidgetItem*>(row));
            }
            QCOMPARE(env.tree->currentItem(), env.subscriber(added.last().toInt()));
        }
    }

    // Typed input: five digits at most, ASCII digits only.
    void typedInput()
    {
        QTreeWidget tree;
        tree.setColumnCount(TreeColumnCount);
        testsupport::DbFixture files;
        testsupport::DbConnection connection(files.newDatabase());
        QSubscriber dialog(nullptr, &connection.db(), &tree, nullptr);
        QLineEdit* id = edit(&dialog, "vId");
        id->clear();
        // The integer validator lets 25000 through as unfinished input; the save refuses it.
        QTest::keyClicks(id, "250001");
        QCOMPARE(id->text(), QString("25000"));
        QVERIFY(!id->hasAcceptableInput());
        {
            BoxCatcher boxes;
            button(&dialog, "pbOk")->click();
            QCOMPARE(boxes.count(), 1);
            QCOMPARE(boxes.last().text, QString("Номер абонента должен находиться в пределах 0-24999."));
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
        }
        id->clear();
        // The space and dash are dropped.
        QTest::keyClicks(id, "1 2-3");
        QCOMPARE(id->text(), QString("123"));
        QLineEdit* apartment = edit(&dialog, "vApartment");
        // Only ASCII digits pass: the Latin letter, the two non-ASCII digits and the space are all
        // refused.
        typeText(apartment, QString::fromUtf8("1a\u0663\u09672 3"));
        QCOMPARE(apartment->text(), QString("123"));
        QLineEdit* phone = edit(&dialog, "vPhone");
        // The full-width digit and the dash are dropped, and the 14 remaining digits are cut to
        // 12, giving "891612345678".
        typeText(phone, QString::fromUtf8("89\uFF1116-1234567890"));
        QCOMPARE(phone->text(), QString("891612345678"));
        QCOMPARE(edit(&dialog, "vId")->placeholderText(), QString("Укажите номер абонента (0 - 24999)"));
        QCOMPARE(apartment->placeholderText(), QString("Укажите номер квартиры (не обязательно)"));
        QCOMPARE(phone->placeholderText(), QString("Укажите номер телефона (не обязательно)"));
    }

    // A new number moves the keys (cascade) and the row keeps them.
    void renumber_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<bool>("moved");
        QTest::newRow("free number") << "7" << true;
        QTest::newRow("taken number") << "2" << false;
    }
    void renumber()
    {
        QFETCH(QString, number);
        QFETCH(bool, moved);
        Env env;
        // Five subscribers with their keys, plus a second key (card 100) for subscriber 3, give
        // row 3 two children.
        QVERIFY(env.open([](QSqlDatabase& db) {
            const QString e = testsupport::fillDatabase(db, 5);
            return e.isEmpty() ? execAll(db, {"INSERT INTO card (id, type, number, subscriber_id) VALUES (100, 2, '100', 3)"}) : e;
        }));
        QTreeWidgetItem* row = env.subscriber(3);
        QVERIFY(row);
        QCOMPARE(row->childCount(), 2);
        const QStringList before = treeSnapshot(env.tree);
        const QStringList keysBefore = {rowTexts(row->child(0)).join('|'), rowTexts(row->child(1)).join('|')};
        BoxCatcher boxes;
        QSubscriber dialog(env.window.get(), env.db(), env.tree, row);
        QCOMPARE(dialog.windowTitle(), QString("Абонент: 3"));
        QCOMPARE(edit(&dialog, "vApartment")->text(), QString("3"));
        QCOMPARE(edit(&dialog, "vField10")->text(), QString("s3f10"));
        // The phone is passed back from tree column 3 unchanged, so only the number differs.
        QCOMPARE(save(dialog, number, "3", row->text(3)), moved);
        if (moved) {
            QCOMPARE(boxes.count(), 0);
            // Both of subscriber 3's cards now point to 7 and subscriber 3 is gone. The number is
            // therefore changed in place and the keys follow it.
            QCOMPARE(env.rows("SELECT subscriber_id FROM card WHERE id IN (4, 100) ORDER BY id"), QStringList({"7", "7"}));
            QCOMPARE(env.rows("SELECT count(*) FROM subscriber WHERE id = 3"), QStringList{"0"});
            QCOMPARE(row->text(0), QString("7"));
            // The row's `UserRole` data is updated along with its text, and its key rows keep
            // their texts.
            QCOMPARE(row->data(0, Qt::UserRole), QVariant(7));
            QCOMPARE(row->childCount(), 2);
            QCOMPARE(QStringList({rowTexts(row->child(0)).join('|'), rowTexts(row->child(1)).join('|')}), keysBefore);
        } else {
            // Number 2 is taken, so a box appears, both cards still point to 3, and the tree is
            // untouched.
            QCOMPARE(boxes.count(), 1);
            QVERIFY(boxes.last().text.startsWith("Абонент с таким номером '2' уже зарегистрирован.\r\nSqlError: "));
            QCOMPARE(boxes.last().title, QString("Абонент: 3"));
            QCOMPARE(env.rows("SELECT subscriber_id FROM card WHERE id IN (4, 100) ORDER BY id"), QStringList({"3", "3"}));
            QCOMPARE(treeSnapshot(env.tree), before);
        }
    }

    // Key rows repeat their subscriber's apartment and phone; nothing else changes.
    void apartmentAndPhoneReachKeys()
    {
        Env env;
        QVERIFY(env.open([](QSqlDatabase& db) {
            const QString e = testsupport::fillDatabase(db, 5);
            return e.isEmpty() ? execAll(db, {"INSERT INTO card (id, type, number, subscriber_id, field1) VALUES (100, 2, '100', 3, 'x')"}) : e;
        }));
        QTreeWidgetItem* row = env.subscriber(3);
        QStringList expected;
        // Expected key rows have column 2 replaced with the new apartment and column 3 with the
        // new phone; every other column stays as shown.
        for (int k = 0; k < row->childCount(); ++k) {
            QStringList texts = rowTexts(row->child(k));
            texts[2] = "333";
            texts[3] = "555";
            expected << texts.join('|');
        }
        // The key's colour in column 2 must survive the update.
        const QBrush colour = row->child(0)->foreground(2);
        QSubscriber dialog(env.window.get(), env.db(), env.tree, row);
        edit(&dialog, "vField2")->setText("changed");
        QVERIFY(save(dialog, "3", "333", "555"));
        QStringList shown;
        for (int k = 0; k < row->childCount(); ++k)
            shown << rowTexts(row->child(k)).join('|');
        QCOMPARE(shown, expected);
        QCOMPARE(row->child(0)->foreground(2), colour);
        // Column 5 holds field 2, so the subscriber row shows the edited field while its keys do
        // not.
        QCOMPARE(row->text(5), QString("changed"));
        QCOMPARE(env.rows("SELECT apartment, phone, field2 FROM subscriber WHERE id = 3"), QStringList{"333|555|changed"});
    }

    void captionsFromHeader()
    {
        QTreeWidget tree;
        tree.setColumnCount(TreeColumnCount);
        // The dialog's field labels are taken from the tree's header captions, not from the
        // database.
        for (int i = 0; i < 10; ++i)
            tree.headerItem()->setText(ColumnField1 + i, QStringLiteral("Поле %1").arg(i + 1));
        testsupport::DbFixture files;
        testsupport::DbConnection connection(files.newDatabase());
        QSubscriber dialog(nullptr, &connection.db(), &tree, nullptr);
        QCOMPARE(child<QLabel>(&dialog, "lField1")->text(), QString("Поле 1"));
        QCOMPARE(child<QLabel>(&dialog, "lField10")->text(), QString("Поле 10"));
    }

    // Added rows sort like loaded ones: as numbers, after any re-sort.
    void numericOrderAfterAdding()
    {
        Env env;
        QVERIFY(env.open([](QSqlDatabase& db) {
            // Numbers 2, 10, 100 and 1000 are chosen so that text order ("10", "100", "1000", "2",
            // …) would differ from numeric order.
            return execAll(db, {"INSERT INTO subscriber (id, phone) VALUES (2, '')", "INSERT INTO subscriber (id, phone) VALUES (10, '')",
                                "INSERT INTO subscriber (id, phone) VALUES (100, '')", "INSERT INTO subscriber (id, phone) VALUES (1000, '')"});
        }));
        for (const QString number : {"50", "9", "300"}) {
            QSubscriber dialog(env.window.get(), env.db(), env.tree, nullptr);
            QVERIFY(save(dialog, number, "", ""));
        }
        // The tree is sorted by another column, then the indicator on column 0 is toggled down and
        // back up. Added rows must then sort numerically among the loaded ones, not as text.
        env.tree->sortByColumn(2, Qt::AscendingOrder);
        env.tree->header()->setSortIndicator(0, Qt::DescendingOrder);
        env.tree->header()->setSortIndicator(0, Qt::AscendingOrder);
        QCOMPARE(env.topNumbers(), QStringList({"2", "9", "10", "50", "100", "300", "1000"}));
    }

    // The window's actions open the dialog for a new or the selected subscriber.
    void openedFromWindow()
    {
        Env env;
        QVERIFY(env.open([](QSqlDatabase& db) { return testsupport::fillDatabase(db, 3); }));
        testsupport::DialogCatcher dialogs;
        QString title;
        // Each handler records the title and rejects, so the window's call returns before the next
        // step.
        dialogs.onNext<QSubscriber>([&](QSubscriber* d) { title = d->windowTitle(); d->reject(); });
        child<QAction>(env.window.get(), "actionAddSubscriber")->trigger();
        QCOMPARE(title, QString("Абонент: Новый"));
        // The double-clicked row is also made current before the signal is emitted.
        env.tree->setCurrentItem(env.subscriber(2));
        dialogs.onNext<QSubscriber>([&](QSubscriber* d) { title = d->windowTitle(); d->reject(); });
        emit env.tree->itemDoubleClicked(env.subscriber(2), 3);
        QCOMPARE(title, QString("Абонент: 2"));
        QCOMPARE(dialogs.handled(), 2);
    }
};

ZORVIK_TEST_MAIN(TestSubscriber)
#include "test_subscriber.moc"
