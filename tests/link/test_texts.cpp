/*
 * Checks the texts QEventsDecription::text builds from five-byte event records and
 * QProtocolErrors::text builds from status bytes, together with the tables of the eventsDecription
 * and protocolErrors globals. An event record is three key bytes, then an attribute byte, then a
 * code byte; rows build it from hex or through record(), and each row compares the whole text.
 * Unknown event codes and statuses fall back to a message with the value in lowercase hex. A
 * recording translator then checks the translation context used for texts built at lookup time.
 */
#include "eventtexts.h"

#include <QTranslator>
#include <QtTest>

// No singleton is created here: the tables must come from the library's own
// static initialisers, as in the program.

namespace {
QByteArray bytes(const char* hex) { return QByteArray::fromHex(hex); }
// The pointer stays valid only while the QByteArray lives; every caller here keeps the array in a
// named variable.
const uchar* raw(const QByteArray& a) { return reinterpret_cast<const uchar*>(a.constData()); }
// Lays the bytes out in wire order, key b0, b1, b2, then attributes and code. b1 and b2 default to
// 0, so record(1, 0, 4) is key 01 00 00 with code 4.
QByteArray record(uchar b0, uchar attributes, uchar code, uchar b1 = 0, uchar b2 = 0)
{
    const char r[5] = {char(b0), char(b1), char(b2), char(attributes), char(code)};
    return QByteArray(r, 5);
}

// Records the context of every translation asked for while installed.
class RecordingTranslator : public QTranslator
{
public:
    mutable QStringList seen;
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        // Returning a null string counts as no translation, so lookups still yield their source
        // text. seen is mutable because translate is const.
        seen << QString::fromUtf8(context) + QLatin1Char('|') + QString::fromUtf8(source);
        return QString();
    }
    bool isEmpty() const override { return false; }
};
}

class TestTexts : public QObject
{
    Q_OBJECT
private slots:
    void singletons();
    void eventText_data();
    void eventText();
    void nullRecord();
    void statusText_data();
    void statusText();
    void translationContexts();
};

void TestTexts::singletons()
{
    // Both globals must already exist and have no parent without this test creating them.
    QVERIFY(protocolErrors);
    QVERIFY(eventsDecription);
    QVERIFY(!protocolErrors->parent());
    QVERIFY(!eventsDecription->parent());
    QCOMPARE(eventsDecription->eventTexts.size(), 13);
    QCOMPARE(eventsDecription->keylessTexts.keys(), QList<uchar>({0}));
    // The status keys must be exactly these; every other status takes the unknown-error path
    // tested in statusText_data.
    QCOMPARE(protocolErrors->texts.keys(), QList<uchar>({0, 1, 2, 7, 8, 9, 255}));
}

void TestTexts::eventText_data()
{
    QTest::addColumn<QByteArray>("event");
    QTest::addColumn<QString>("text");

    // The documented examples.
    QTest::newRow("key, extra reader") << bytes("3412000200") << "Проход по ключу (доп. считыватель)";
    // A zero key with code 0 gives the keyless text, and its attribute bits add no note.
    QTest::newRow("button with attributes") << bytes("0000000600") << "Проход по кнопке";
    // For codes 0x26 (38, computer) and 0x27 (39, phone), byte 0 is read differently: bit 7 picks
    // the device over the lock and bits 0-2 pick mode words. 0x82 is therefore the device with bit
    // 1.
    QTest::newRow("computer, device pulse") << bytes("8200000026")
        << "Управление с компьютера; устройство: доп. устройство; установленный режим: импульс";
    QTest::newRow("phone, lock unblocked") << bytes("0400000027")
        << "Управление с телефона; устройство: замок; установленный режим: разблокировка";
    // Attribute 0x06 sets both noted bits; the two notes share one bracket, joined by a comma with
    // no space.
    QTest::newRow("unknown with both attributes") << bytes("010000062A")
        << "Неизвестное событие: 0x2a (доп. считыватель,эмуляции ключа)";

    // Keyless records: only all-zero key bytes with code 0.
    QTest::newRow("all zero") << bytes("0000000000") << "Проход по кнопке";
    QTest::newRow("keyless, all attribute bits") << bytes("000000FF00") << "Проход по кнопке";
    QTest::newRow("key 1") << bytes("0100000000") << "Проход по ключу";
    QTest::newRow("key in byte 1") << bytes("0001000000") << "Проход по ключу";
    QTest::newRow("key in byte 2") << bytes("0000010000") << "Проход по ключу";
    QTest::newRow("no key, code 1") << bytes("0000000001") << "Проход с клавиатуры";

    // Every code of the table.
    const QList<QPair<int, QString>> codes = {
        {0, "Проход по ключу"},
        {1, "Проход с клавиатуры"},
        {2, "Проход с телефона"},
        {3, "Добавление ключа и проход во время сбора"},
        {5, "Отказ в доступе по ключу"},
        {6, "Отказ в доступе с клавиатуры"},
        {7, "Отказ в доступе с телефона"},
        {8, "Отказ в доступе добавлении ключа во время сбора по переполнению"},
        {13, "Включение питания"},
        {19, "Разблокировка по пожарному датчику"},
        {20, "Сброс разблокировки по пожарному датчику"},
    };
    for (const auto& c : codes)
        QTest::addRow("code %d", c.first) << record(0x12, 0, uchar(c.first), 0x34, 0x56) << c.second;

    // Unknown codes.
    QTest::newRow("code 4") << record(1, 0, 4) << "Неизвестное событие: 0x4";
    QTest::newRow("code 4 without key") << record(0, 0, 4) << "Неизвестное событие: 0x4";
    QTest::newRow("code 0x2A") << record(1, 0, 0x2A) << "Неизвестное событие: 0x2a";
    QTest::newRow("code 0xFF") << record(1, 0, 0xFF) << "Неизвестное событие: 0xff";
    QTest::newRow("code 0xFF, emulation") << record(1, 0x04, 0xFF) << "Неизвестное событие: 0xff (эмуляции ключа)";

    // Attribute bits.
    QTest::newRow("attr 0x01") << record(1, 0x01, 0) << "Проход по ключу";
    QTest::newRow("attr 0x08") << record(1, 0x08, 0) << "Проход по ключу";
    QTest::newRow("attr 0x80") << record(1, 0x80, 0) << "Проход по ключу";
    // Only bits 0x02 and 0x04 add notes, and 0xF9 has neither.
    QTest::newRow("attr 0xF9") << record(1, 0xF9, 0) << "Проход по ключу";
    QTest::newRow("attr 0x04") << record(1, 0x04, 5) << "Отказ в доступе по ключу (эмуляции ключа)";
    QTest::newRow("attr 0x06") << record(1, 0x06, 2) << "Проход с телефона (доп. считыватель,эмуляции ключа)";
    QTest::newRow("attr 0xFF") << record(1, 0xFF, 2) << "Проход с телефона (доп. считыватель,эмуляции ключа)";

    // Control events: every mode combination for both targets.
    const char* lockWords[3] = {"ожидание", "открывание", "разблокировка"};
    const char* deviceWords[3] = {"выключено", "импульс", "включено"};
    for (int code : {38, 39}) {
        const QString base = code == 38 ? "Управление с компьютера" : "Управление с телефона";
        for (int target = 0; target < 2; ++target) {
            for (int mode = 0; mode < 8; ++mode) {
                QStringList words;
                for (int bit = 0; bit < 3; ++bit) {
                    if (mode & (1 << bit))
                        words << QString::fromUtf8(target ? deviceWords[bit] : lockWords[bit]);
                }
                const QString text = QString("%1; устройство: %2; установленный режим: %3")
                                         .arg(base, target ? "доп. устройство" : "замок", words.join(','));
                // Byte 0 is target << 7 | mode, so target 1 with mode 3 is 0x83 and lists the
                // first two device words.
                QTest::addRow("code %d target %d mode %d", code, target, mode)
                    << record(uchar(target << 7 | mode), 0, uchar(code)) << text;
            }
        }
    }
    QTest::newRow("control: lock, no mode") << bytes("0000000026")
        << "Управление с компьютера; устройство: замок; установленный режим: ";
    QTest::newRow("control: attributes ignored") << bytes("82000006" "26")
        << "Управление с компьютера; устройство: доп. устройство; установленный режим: импульс";
    // 0xFB sets bit 7 and bits 0-1; bits 3-6 are ignored, so only the first two device words
    // appear.
    QTest::newRow("control: bits 3-6 and key bytes ignored") << bytes("FBFFFFFF27")
        << "Управление с телефона; устройство: доп. устройство; установленный режим: выключено,импульс";
    QTest::newRow("control: lock, bits 3-6 only") << bytes("7800000027")
        << "Управление с телефона; устройство: замок; установленный режим: ";
}

void TestTexts::eventText()
{
    QFETCH(QByteArray, event);
    QFETCH(QString, text);
    // The size check runs first so raw() never hands over fewer than five bytes.
    QCOMPARE(event.size(), 5);
    QCOMPARE(QEventsDecription::text(raw(event)), text);
}

void TestTexts::nullRecord()
{
    // A null record yields an empty string.
    QCOMPARE(QEventsDecription::text(nullptr), QString());
}

void TestTexts::statusText_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << "Команда обработана успешно";
    QTest::newRow("1") << 1 << "Ошибка контрольной суммы CRC8 команды";
    QTest::newRow("2") << 2 << "Ошибка контрольной суммы CRC8 данных";
    QTest::newRow("7") << 7 << "Переполнение базы ключей";
    QTest::newRow("8") << 8 << "Данные вне диапазона";
    QTest::newRow("9") << 9 << "Неизвестная команда управления направлением";
    QTest::newRow("255") << 255 << "Неизвестная команда";
    // Unknown statuses are printed in lowercase hex without leading zeros, so 0x0A gives "0xa".
    QTest::newRow("3") << 3 << "Неизвестная ошибка: 0x3";
    QTest::newRow("0x0A") << 0x0A << "Неизвестная ошибка: 0xa";
    QTest::newRow("0xA0") << 0xA0 << "Неизвестная ошибка: 0xa0";
    QTest::newRow("0xFE") << 0xFE << "Неизвестная ошибка: 0xfe";
}

void TestTexts::statusText()
{
    QFETCH(int, status);
    QFETCH(QString, text);
    const uchar s = uchar(status);
    QCOMPARE(QProtocolErrors::text(s), text);
}

void TestTexts::translationContexts()
{
    // The texts built at lookup time must ask the translator in their class's context.
    RecordingTranslator translator;
    QVERIFY(QCoreApplication::installTranslator(&translator));
    const QByteArray unknown = bytes("0100000004");
    const QByteArray control = bytes("8100000026");
    QEventsDecription::text(raw(unknown));
    QEventsDecription::text(raw(control));
    QProtocolErrors::text(uchar(3));
    // The translator is removed before the checks so a failing QVERIFY cannot leave it installed
    // for later slots.
    QCoreApplication::removeTranslator(&translator);

    // The recorded sources are the format strings with %n placeholders, so the lookup happens
    // before the arguments are filled in.
    QVERIFY2(translator.seen.contains("QEventsDecription|Неизвестное событие: 0x%1"), qPrintable(translator.seen.join('\n')));
    QVERIFY(translator.seen.contains("QEventsDecription|%1; устройство: %2; установленный режим: %3"));
    QVERIFY(translator.seen.contains("QProtocolErrors|Неизвестная ошибка: 0x%1"));
}

QTEST_GUILESS_MAIN(TestTexts)
#include "test_texts.moc"
