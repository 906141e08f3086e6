/*
 * Builds the translated texts for panel events and protocol status bytes and turns raw records
 * into readable lines. Two global tables are created once by the static initialisers at the end,
 * protocol errors first, and the static text() functions read those globals, returning empty text
 * while they are still null. An event's text comes from its code byte; control events are spelled
 * out from their target and mode bits, and any attribute bits are appended in parentheses.
 */
#include "eventtexts.h"

#include <QStringList>

// Constant-initialised, so they read null until the initialisers below have run.
QEventsDecription* eventsDecription = nullptr;
QProtocolErrors* protocolErrors = nullptr;

QEventsDecription::QEventsDecription()
    : QObject(nullptr)
{
    // Keyed by the event code byte; a code missing here is shown by text() as unknown, with its
    // value in hex.
    eventTexts.insert(0, tr("Проход по ключу"));
    eventTexts.insert(1, tr("Проход с клавиатуры"));
    eventTexts.insert(2, tr("Проход с телефона"));
    eventTexts.insert(3, tr("Добавление ключа и проход во время сбора"));
    eventTexts.insert(5, tr("Отказ в доступе по ключу"));
    eventTexts.insert(6, tr("Отказ в доступе с клавиатуры"));
    eventTexts.insert(7, tr("Отказ в доступе с телефона"));
    eventTexts.insert(8, tr("Отказ в доступе добавлении ключа во время сбора по переполнению"));
    eventTexts.insert(13, tr("Включение питания"));
    eventTexts.insert(19, tr("Разблокировка по пожарному датчику"));
    eventTexts.insert(20, tr("Сброс разблокировки по пожарному датчику"));
    eventTexts.insert(EventControlFromComputer, tr("Управление с компьютера"));
    eventTexts.insert(EventControlFromPhone, tr("Управление с телефона"));

    // Read only for a record whose three key bytes and code are all zero, which keeps it apart
    // from eventTexts' entry for code 0.
    keylessTexts.insert(0, tr("Проход по кнопке"));
}

QString QEventsDecription::text(const uchar* event)
{
    if (!event || !eventsDecription)
        return QString();

    const uchar code = event[EventRecord::code];
    if (event[0] == 0 && event[1] == 0 && event[2] == 0 && code == 0)
        return eventsDecription->keylessTexts.value(0);

    const auto found = eventsDecription->eventTexts.constFind(code);
    QString result;
    if (found == eventsDecription->eventTexts.constEnd()) {
        // E.g. code 0x2a, absent from the table, gives the unknown-event text ending in 0x2a.
        result = tr("Неизвестное событие: 0x%1").arg(uint(code), 0, 16);
    } else if (code != EventControlFromComputer && code != EventControlFromPhone) {
        result = found.value();
    } else {
        // Bit 7 picks the target, and bits 0 to 2 each add one mode name; 0x81, for instance,
        // names the device and its first mode.
        const uchar control = event[EventRecord::key];
        const bool device = (control >> 7) == TargetDevice;
        // QT_TR_NOOP only marks these strings for translation; tr() below translates them when the
        // text is built.
        static const char* const lockModes[3] = {
            QT_TR_NOOP("ожидание"), QT_TR_NOOP("открывание"), QT_TR_NOOP("разблокировка")};
        static const char* const deviceModes[3] = {
            QT_TR_NOOP("выключено"), QT_TR_NOOP("импульс"), QT_TR_NOOP("включено")};
        QStringList modes;
        for (int bit = 0; bit < 3; ++bit) {
            if (control & (1 << bit))
                modes << tr(device ? deviceModes[bit] : lockModes[bit]);
        }
        result = tr("%1; устройство: %2; установленный режим: %3")
                     .arg(found.value(), device ? tr("доп. устройство") : tr("замок"),
                          modes.join(QLatin1Char(',')));
    }

    // Control events get no parenthesis, because attributes() returns empty for them.
    const QString words = eventsDecription->attributes(event);
    if (!words.isEmpty())
        result = QStringLiteral("%1 (%2)").arg(result, words);
    return result;
}

QString QEventsDecription::attributes(const uchar* event) const
{
    if (!event)
        return QString();
    const uchar code = event[EventRecord::code];
    if (code == EventControlFromComputer || code == EventControlFromPhone)
        return QString();
    // Only the two bits named in EventAttribute are reported; any other bit is ignored.
    const uchar bits = event[EventRecord::attributes];
    QStringList words;
    if (bits & EventExtraReader)
        words << tr("доп. считыватель");
    if (bits & EventKeyEmulation)
        words << tr("эмуляции ключа");
    return words.join(QLatin1Char(','));
}

QProtocolErrors::QProtocolErrors()
    : QObject(nullptr)
{
    texts.insert(0, tr("Команда обработана успешно"));
    texts.insert(1, tr("Ошибка контрольной суммы CRC8 команды"));
    texts.insert(2, tr("Ошибка контрольной суммы CRC8 данных"));
    texts.insert(7, tr("Переполнение базы ключей"));
    texts.insert(8, tr("Данные вне диапазона"));
    texts.insert(9, tr("Неизвестная команда управления направлением"));
    texts.insert(255, tr("Неизвестная команда"));
}

QString QProtocolErrors::text(const uchar& status)
{
    if (!protocolErrors)
        return QString();
    // Unknown statuses still get a text; e.g. 200 gives the unknown-error text ending in 0xc8.
    const auto found = protocolErrors->texts.constFind(status);
    if (found != protocolErrors->texts.constEnd())
        return found.value();
    return tr("Неизвестная ошибка: 0x%1").arg(uint(status), 0, 16);
}

QEventsDecription* createEventsDecription()
{
    return new QEventsDecription();
}

QProtocolErrors* createProtocolErrors()
{
    return new QProtocolErrors();
}

// The two static initialisers live here, beside text(), so that every binary asking
// for a text links them too. Within this file they run in order: status texts first.
namespace {
struct ProtocolErrorsInitializer {
    ProtocolErrorsInitializer() { protocolErrors = createProtocolErrors(); }
} protocolErrorsInitializer;

struct EventsDecriptionInitializer {
    EventsDecriptionInitializer() { eventsDecription = createEventsDecription(); }
} eventsDecriptionInitializer;
}
