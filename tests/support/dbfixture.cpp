/*
 * Builds SQLite databases for the record tests. DbFixture copies a template database from the Qt
 * resources into named files, and DbConnection opens such a file under a connection name of its
 * own and runs SQL. The free functions then fill, configure or add triggers to an open database.
 * fillDatabase writes a small, predictable set of subscribers and keys with one statement per
 * table. fillOperatorDatabase writes a seeded, varied set inside one transaction, drawing its
 * texts from OperatorTexts. Helpers that return a QString after running SQL give an empty string
 * on success and error text otherwise, so tests compare the result with QString().
 */
#include "dbfixture.h"

#include <QAtomicInt>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <algorithm>
#include <vector>

namespace testsupport {

QByteArray templateBytes()
{
    // Read from the Qt resource system. An unreadable resource gives an empty array, which
    // newDatabase turns into an empty path.
    QFile file(":/db/template.zorvik");
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

DbFixture::DbFixture() = default;

QString DbFixture::path(const QString& name) const
{
    return dir.filePath(name);
}

QString DbFixture::newDatabase(const QString& name)
{
    const QByteArray bytes = templateBytes();
    if (bytes.isEmpty())
        return QString();
    return writeFile(name, bytes);
}

QString DbFixture::writeFile(const QString& name, const QByteArray& bytes)
{
    QFile file(path(name));
    // An open failure or a short write both give an empty path, so a test can tell a missing
    // database from a written one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return QString();
    file.close();
    return file.fileName();
}

namespace {
// A process-wide counter, so each DbConnection gets a distinct Qt connection name; the round-trip
// test keeps two connections open at once.
QAtomicInt connections;
}

DbConnection::DbConnection(const QString& fileName, bool foreignKeys, const QString& connectOptions)
    : name(QStringLiteral("testsupport_%1").arg(connections.fetchAndAddRelaxed(1)))
{
    connection = QSqlDatabase::addDatabase("QSQLITE", name);
    connection.setDatabaseName(fileName);
    connection.setConnectOptions(connectOptions);
    // Foreign-key enforcement is off in SQLite unless set per connection, so it is switched on
    // right after a successful open. A failed open shows up later as errors from the queries.
    if (connection.open() && foreignKeys)
        exec("PRAGMA foreign_keys = ON;");
}

DbConnection::~DbConnection()
{
    connection.close();
    // The handle is dropped before removeDatabase, because Qt warns and keeps the connection while
    // a QSqlDatabase still refers to it.
    connection = QSqlDatabase();
    QSqlDatabase::removeDatabase(name);
}

QString DbConnection::exec(const QString& sql, const QVariantList& values)
{
    QSqlQuery query(connection);
    if (!query.prepare(sql))
        return query.lastError().text().isEmpty() ? QStringLiteral("prepare failed") : query.lastError().text();
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (!query.exec())
        return query.lastError().text().isEmpty() ? QStringLiteral("exec failed") : query.lastError().text();
    return QString();
}

QVariant DbConnection::scalar(const QString& sql)
{
    QSqlQuery query(connection);
    // Returns an invalid QVariant both when the query fails and when it yields no row.
    if (!query.exec(sql) || !query.next())
        return QVariant();
    return query.value(0);
}

QStringList DbConnection::rows(const QString& sql)
{
    QStringList result;
    QSqlQuery query(connection);
    if (!query.exec(sql))
        return {QStringLiteral("ERROR: ") + query.lastError().text()};
    while (query.next()) {
        QStringList columns;
        for (int c = 0; c < query.record().count(); ++c)
            columns << (query.isNull(c) ? QStringLiteral("NULL") : query.value(c).toString());
        result << columns.join('|');
    }
    return result;
}

namespace {

QString run(QSqlDatabase& db, const QString& sql)
{
    QSqlQuery query(db);
    if (!query.exec(sql))
        return query.lastError().text().isEmpty() ? QStringLiteral("exec failed") : query.lastError().text();
    return QString();
}

QString fieldList(const QString& prefix, const QString& idExpr)
{
    QStringList values;
    for (int f = 1; f <= 10; ++f)
        values << QStringLiteral("'%1' || %2 || 'f%3'").arg(prefix, idExpr).arg(f);
    return values.join(", ");
}

const char* const fieldColumns = "field1, field2, field3, field4, field5, field6, field7, field8, field9, field10";

} // namespace

QString execAll(QSqlDatabase& db, const QStringList& statements)
{
    for (const QString& sql : statements) {
        QSqlQuery query(db);
        // Stops at the first failing statement and returns its error; later statements are not
        // run.
        if (!query.exec(sql))
            return query.lastError().text();
    }
    return QString();
}

QString fillDatabase(QSqlDatabase& db, int count, bool withKeys, int first)
{
    if (count <= 0)
        return QString();
    // A recursive CTE yields first, first+1, …, first+count-1. Both inserts use it, so the
    // subscriber and key numbers line up.
    const QString numbers = QStringLiteral("WITH RECURSIVE n(i) AS (SELECT %1 UNION ALL SELECT i + 1 FROM n WHERE i < %2) ")
                                .arg(first)
                                .arg(first + count - 1);
    QString error = run(db, numbers
        + QStringLiteral("INSERT INTO subscriber (id, apartment, phone, %1) SELECT i, i, printf('8916%08d', i), %2 FROM n")
              .arg(fieldColumns, fieldList("s", "i")));
    // Keys are written only after the subscribers succeeded, because each key refers to subscriber
    // i.
    if (error.isEmpty() && withKeys)
        error = run(db, numbers
            + QStringLiteral("INSERT INTO card (id, type, number, subscriber_id, %1) SELECT i + 1, 0, printf('%016X', i + 1), i, %2 FROM n")
                  .arg(fieldColumns, fieldList("k", "(i + 1)")));
    return error;
}

namespace {

// The texts of an operator's extra fields, drawn from a seeded generator.
class OperatorTexts
{
public:
    // The same seed yields the same texts, and so the same database, on every run.
    explicit OperatorTexts(quint32 seed) : random(seed) {}

    // Uniform in 0 .. n-1. Every choice below goes through it, which is what makes a run repeat
    // under one seed.
    int below(int n) { return int(random.bounded(quint32(n))); }
    template <size_t N>
    QString pick(const char* const (&words)[N]) { return QString::fromUtf8(words[below(int(N))]); }
    QString digits(int count, bool leadingZero = true)
    {
        QString text;
        for (int i = 0; i < count; ++i)
            text += QChar('0' + (i == 0 && !leadingZero ? 1 + below(9) : below(10)));
        return text;
    }

    // A person as an operator writes one down: in full, with initials, in
    // capitals or in small letters.
    QString person()
    {
        static const char* const surnames[] = {"Иванов", "Петров", "Смирнов", "Кузнецов", "Соколов", "Лебедев",
                                               "Фёдоров", "Ёлкин", "Щербаков", "Жуков", "Зайцев", "Чернышёв",
                                               "Шапошников", "Юдин", "Яковлев", "Эйдельман", "Хрусталёв", "Цветков",
                                               "Гусев", "Белоусов", "Дьячков", "Обухов", "Уваров", "Мамедов"};
        static const char* const men[] = {"Иван", "Пётр", "Сергей", "Александр", "Юрий", "Эдуард", "Фёдор",
                                          "Кирилл", "Олег", "Тимур", "Ярослав", "Григорий"};
        static const char* const women[] = {"Наталья", "Елена", "Ольга", "Ксения", "Юлия", "Ярослава", "Эльвира",
                                            "Анна", "Зоя", "Жанна", "Вера", "Любовь"};
        static const char* const fathers[] = {"Иванов", "Петров", "Сергеев", "Александров", "Юрьев", "Фёдоров",
                                              "Кириллов", "Олегов", "Тимуров", "Григорьев"};
        // For a woman the surname and patronymic take the feminine endings.
        const bool woman = below(2);
        const QString surname = pick(surnames) + (woman ? "а" : "");
        const QString name = woman ? pick(women) : pick(men);
        const QString father = pick(fathers) + (woman ? "на" : "ич");
        // Cases 0, 1 and 2 each come one time in six; the default form comes half the time.
        switch (below(6)) {
        case 0:
            return (surname + ' ' + name.left(1) + ". " + father.left(1) + '.').toUpper();
        case 1:
            return (surname + ' ' + name).toLower();
        case 2:
            return name + ' ' + father + ' ' + surname;
        default:
            return surname + ' ' + name + ' ' + father;
        }
    }

    QString date()
    {
        // Days run only to 28, so every day-month pair is a real date. Years run from 2009 to
        // 2024, all zero-padded to dd.mm.yyyy.
        return QString("%1.%2.%3").arg(1 + below(28), 2, 10, QChar('0')).arg(1 + below(12), 2, 10, QChar('0'))
            .arg(2009 + below(16));
    }

    QString note()
    {
        static const char* const notes[] = {"Запасной ключ у Ивановых", "ПРОВЕРИТЬ ОПЛАТУ", "собака во дворе",
                                            "Оплачено по 12.2025", "Домофон XL-2 (старый)", "Не звонить после 22:00",
                                            "Trubka Vizit, кв. на 2 этаже", "Ключ потерян, выдан новый",
                                            "Арендатор: ООО «Ромашка»", "Связь через консьержа (Ivan)"};
        return pick(notes);
    }

    // Field n (0 .. 9) of a subscriber.
    QString subscriberField(int n)
    {
        static const char* const cars[] = {"Lada Vesta А123ВС77", "KIA Rio е001кх750", "Газель М777ММ199",
                                           "Renault Logan Т404РУ50"};
        static const char* const others[] = {"Резерв", "резерв", "Кладовая №4", "Парковка B-12", "Велосипед",
                                             "Подвал, секция 3", "Пожилой жилец, помогать с дверью"};
        // Each field has its own chance of being empty. Field 0 holds a person nine times in ten,
        // while field 4 holds a note only one time in three.
        switch (n) {
        case 0:
            // A null QString here stands for an empty field; orEmpty later stores it as ''.
            return below(10) ? person() : QString();
        case 1:
            switch (below(4)) {
            case 0: return QString("подъезд %1, этаж %2").arg(1 + below(12)).arg(1 + below(25));
            case 1: return QString("Подъезд %1").arg(1 + below(12));
            case 2: return QString("п.%1 эт.%2").arg(1 + below(12)).arg(1 + below(25));
            default: return QString();
            }
        case 2:
            switch (below(3)) {
            case 0: return QString("Договор №ДГ-%1/%2").arg(digits(4)).arg(2009 + below(16));
            case 1: return QString("dogovor No %1-AB").arg(digits(3));
            default: return QString();
            }
        case 3:
            switch (below(3)) {
            case 0: return QString("ivanov.%1@mail.ru").arg(digits(3));
            case 1: return QString("тел. 8(495)%1-%2-%3").arg(digits(3)).arg(digits(2)).arg(digits(2));
            default: return QString();
            }
        case 4:
            return below(3) ? QString() : note();
        case 5:
            return below(6) ? QString() : pick(cars);
        case 6:
            return below(4) ? QString() : date();
        default:
            return below(5) ? QString() : pick(others);
        }
    }

    // Field n (0 .. 9) of a key.
    QString keyField(int n)
    {
        static const char* const kinds[] = {"Брелок синий", "Карта Mifare Classic 1K", "Таблетка TM1990A",
                                            "Код для курьеров", "БРЕЛОК КРАСНЫЙ", "метка em-marin",
                                            "Браслет (Иван)", "Карта жильца"};
        switch (n) {
        case 0:
            return below(5) ? pick(kinds) : QString();
        case 1:
            return below(2) ? "выдан " + date() : QString();
        case 2:
            return below(4) ? QString() : person();
        default:
            // Field 3 and above hold a request number one time in twelve. Its five digits never
            // start with zero.
            return below(12) ? QString() : QString("Заявка №%1").arg(digits(5, false));
        }
    }

    // A text of exactly 255 characters (the longest the dialogs and the
    // columns take), no blank at either end.
    QString longest()
    {
        QString text = person() + ": ";
        // Whole pieces are appended until the text reaches 255 characters, and the last piece is
        // then cut at that length.
        while (text.size() < 255)
            text += note() + ", " + date() + ", заявка ЖЭУ №" + digits(3) + ". ";
        text.truncate(255);
        // A cut can end on the blank or comma of a separator, so the last character becomes a full
        // stop and no blank is left at the end.
        if (text.endsWith(' ') || text.endsWith(','))
            text[254] = QChar('.');
        return text;
    }

    QRandomGenerator random;
};

// An apartment left empty is NULL; an empty extra field is '' (a line edit's text is never null).
QVariant orNull(const QString& text)
{
    // A null text is bound as a null string QVariant, so the apartment column gets SQL NULL rather
    // than ''.
    return text.isNull() ? QVariant(QVariant::String) : QVariant(text);
}

QString orEmpty(const QString& text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

} // namespace

QString fillOperatorDatabase(QSqlDatabase& db, const OperatorData& data)
{
    OperatorTexts texts(data.seed);
    // Ids come from 0 .. 24999, so more than 25000 subscribers cannot be made; the count is
    // clamped to that range.
    const int count = qBound(0, data.subscribers, 25000);

    // The numbers: 0 and 24999, the rest left out at seeded places.
    std::vector<int> numbers;
    {
        std::vector<int> middle;
        for (int s = 1; s < 24999; ++s)
            middle.push_back(s);
        // A Fisher–Yates shuffle of 1 .. 24998 driven by the seeded generator. The first count-2
        // entries give the remaining ids, so the ids skip seeded gaps.
        for (size_t i = middle.size() - 1; i > 0; --i)
            std::swap(middle[i], middle[size_t(texts.below(int(i) + 1))]);
        if (count >= 1)
            numbers.push_back(0);
        if (count >= 2)
            numbers.push_back(24999);
        for (int i = 0; i + 2 < count; ++i)
            numbers.push_back(middle[size_t(i)]);
        // Sorted, so subscribers are inserted in id order. numbers.size() equals count, which lets
        // below(count) index keyCounts.
        std::sort(numbers.begin(), numbers.end());
    }

    // Keys per subscriber: every tenth none, most one, the rest over those with fewer than four.
    std::vector<int> keyCounts(numbers.size());
    int keys = 0;
    for (size_t k = 0; k < numbers.size(); ++k)
        keys += keyCounts[k] = k % 10 == 3 ? 0 : 1;
    const int wanted = qBound(0, data.keys, 4 * count);
    // Clearing whole subscribers can drop below the wanted total. The next loop then adds keys
    // back one at a time, never giving one subscriber more than four.
    while (keys > wanted) {
        int& c = keyCounts[size_t(texts.below(count))];
        keys -= c;
        c = 0;
    }
    while (keys < wanted) {
        int& c = keyCounts[size_t(texts.below(count))];
        if (c < 4) {
            ++c;
            ++keys;
        }
    }

    QSqlQuery subscriber(db), card(db);
    // All inserts share one transaction. Any failure rolls back everything, so a partly filled
    // database is never left behind.
    if (!db.transaction())
        return db.lastError().text();
    const auto fail = [&db](const QSqlQuery& q) {
        const QString error = q.lastError().text().isEmpty() ? QStringLiteral("exec failed") : q.lastError().text();
        db.rollback();
        return error;
    };
    if (!subscriber.prepare(QStringLiteral("INSERT INTO subscriber (id, apartment, phone, %1) "
                                           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)").arg(fieldColumns)))
        return fail(subscriber);
    if (!card.prepare(QStringLiteral("INSERT INTO card (id, type, number, subscriber_id, %1) "
                                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)").arg(fieldColumns)))
        return fail(card);

    // The edge keys: each code of OperatorEdgeCodes in each format it fits,
    // at evenly spread places among the keys.
    std::vector<std::pair<uint, int>> edges;
    for (const uint code : OperatorEdgeCodes)
        for (int format = 0; format < 4; ++format)
            if (format != 2 || code <= 9999999)
                edges.emplace_back(code, format);
    // Edge keys land at positions edgeStep, 2·edgeStep and so on. For example, 100 keys and 9
    // edges give a step of 10, so positions 10 … 90 take edges 0 … 8.
    const int edgeStep = qMax(1, keys / int(edges.size() + 1));

    struct Key {
        uint code;
        int type;
        QString number;
        int owner;
    };
    std::vector<Key> made;
    QSet<uint> used;
    int position = 0;
    for (size_t k = 0; k < numbers.size(); ++k) {
        const int id = numbers[k];
        QString apartment;
        // The last subscriber has the widest apartment. Every 101st is NULL, the third is "0", and
        // every 89th is 9 followed by its id in seven digits. The rest get k·7919 mod 25013 + 1,
        // which for k = 3 is 23758.
        if (k + 1 == numbers.size() && k > 0)
            apartment = QStringLiteral("99999999");
        else if (k % 101 == 50)
            apartment = QString();
        else if (k == 2)
            apartment = QStringLiteral("0");
        else if (k % 89 == 1)
            apartment = QString("9%1").arg(id, 7, 10, QChar('0'));
        else
            apartment = QString::number(int(k) * 7919 % 25013 + 1);
        QString phone;
        // The first matching rule wins: k = 7 gets an empty phone even though other rules could
        // apply. The rest get 11- or 12-character numbers starting with 89, 7 digits without a
        // leading zero, or one to six digits.
        if (k % 53 == 7)
            phone = QStringLiteral("");
        else if (k % 17 == 3)
            phone = "89" + texts.digits(9);
        else if (k % 23 == 5)
            phone = texts.digits(7, false);
        else if (k % 97 == 11)
            phone = texts.digits(1 + texts.below(6));
        else
            phone = "89" + texts.digits(10);
        subscriber.addBindValue(id);
        subscriber.addBindValue(orNull(apartment));
        subscriber.addBindValue(phone);
        // Every 61st subscriber has one field at the full 255 characters, at a field index that
        // moves along: k = 122 puts it in field index 2.
        const int longField = k % 61 == 0 ? int(k / 61 % 10) : -1;
        for (int f = 0; f < 10; ++f)
            subscriber.addBindValue(f == longField ? texts.longest() : orEmpty(texts.subscriberField(f)));
        if (!subscriber.exec())
            return fail(subscriber);

        // The codes this subscriber already holds. They keep an edge code or a shared key from
        // being given to the same subscriber twice.
        QSet<uint> own;
        for (int n = 0; n < keyCounts[k]; ++n, ++position) {
            Key key{0, 0, QString(), id};
            const size_t edge = size_t(position / edgeStep);
            // The check position > 0 comes before edge - 1 is used, so the unsigned subtraction is
            // never read at position 0.
            const bool atEdge = position % edgeStep == 0 && position > 0 && edge - 1 < edges.size()
                                && !own.contains(edges[edge - 1].first);
            if (atEdge) {
                key.code = edges[edge - 1].first;
                key.type = edges[edge - 1].second;
            } else if (position % 400 == 199 && !made.empty()) {
                // A key another subscriber holds too.
                const Key& other = made[size_t(texts.below(int(made.size())))];
                if (other.owner != id && !own.contains(other.code))
                    key = Key{other.code, other.type, other.number, id};
            }
            if (!key.code) {
                const int roll = texts.below(20);
                key.type = roll < 5 ? 0 : roll < 12 ? 1 : roll < 15 ? 2 : 3;
                // A fresh code is redrawn until no earlier key uses it. Type 2 codes run from 1 to
                // 9999999, the others from 1 to 0xFFFFFE.
                do
                    key.code = key.type == 2 ? 1 + uint(texts.below(9999999)) : 1 + uint(texts.below(0xFFFFFE));
                while (used.contains(key.code));
            }
            // A shared key keeps the copied number. Edge keys take only the plain form, so their
            // number depends on code and type alone.
            if (key.number.isEmpty()) {
                const bool seeded = !atEdge;
                switch (key.type) {
                case 0:
                    // Both forms are 16 hex characters ending in the code's six hex digits. One
                    // time in four a normal key gets random leading bytes instead of zeros.
                    key.number = seeded && texts.below(4) == 0
                                     ? QString("%1%2%3%4")
                                           .arg(texts.below(256), 2, 16, QChar('0'))
                                           .arg("01")
                                           .arg(texts.below(0x1000000), 6, 16, QChar('0'))
                                           .arg(key.code, 6, 16, QChar('0'))
                                           .toUpper()
                                     : QString("0000000000%1").arg(key.code, 6, 16, QChar('0')).toUpper();
                    break;
                case 1:
                    // The code's high bits and low 16 bits in decimal, padded to 3 and 5 digits:
                    // 0x012345 gives "001,09029".
                    key.number = QString("%1,%2").arg(key.code >> 16, 3, 10, QChar('0')).arg(key.code & 0xFFFF, 5, 10,
                                                                                             QChar('0'));
                    break;
                case 2:
                    key.number = QString::number(key.code);
                    break;
                default: {
                    qulonglong printed = key.code;
                    if (seeded && texts.below(8) == 0)
                        printed += qulonglong(1 + texts.below(int((9999999999ULL - key.code) >> 24))) << 24;
                    key.number = QString("%1").arg(printed, 10, 10, QChar('0'));
                }
                }
            }
            used.insert(key.code);
            own.insert(key.code);
            made.push_back(key);
            card.addBindValue(key.code);
            card.addBindValue(key.type);
            card.addBindValue(key.number);
            card.addBindValue(id);
            // Every 61st key, counted from position 30, gets a 255-character text in one of its
            // fields.
            const int longKeyField = position % 61 == 30 ? position / 61 % 10 : -1;
            for (int f = 0; f < 10; ++f)
                card.addBindValue(f == longKeyField ? texts.longest() : orEmpty(texts.keyField(f)));
            if (!card.exec())
                return fail(card);
        }
    }
    // The statements are finished so that neither is left active when the transaction commits.
    subscriber.finish();
    card.finish();
    if (!db.commit())
        return db.lastError().text();
    return QString();
}

QStringList operatorFieldNames()
{
    // The order matches field1_name … field10_name in setOperatorSettings.
    return {"Ф.И.О. владельца", "Подъезд/этаж", "Договор №", "Контакт (e-mail, тел.)", "Примечание",
            "Автомобиль", "Дата выдачи", "Кладовая/парковка", "Управляющая компания «Уют»", "резерв"};
}

QString setOperatorSettings(QSqlDatabase& db)
{
    QSqlQuery q(db);
    QString sql = "UPDATE system SET comment = ?, talk_time = 43981, mode_set = 3, dtmf_after_set = 1, "
                  "hide_numbers = 0, mode_answer = 2, mode_doorphone = 1, mode_reader_contact = 1, proto_dev = 1, "
                  "unblock_fire = 1, type_fire_contact = 1, reset_fire = 1, mode_dev = 1, type_control_dev = 1, "
                  "type_lock = 1, unblock_lock_imp = 0, timeout_dtmf = 23, show_retry_input_dev = 1, "
                  "timer_deactivate = 13, timeout_tap = 11, open_time_lock = 99, code_open_lock = '905718', "
                  "code_unblock_lock = '246080', time_action_dev = 203, code_temp_action_dev = '130579', "
                  "code_on_off_dev = '864202', pass_prog = 9876543, mode_key_union = 1, columns = 2046, "
                  "card_format_default = 1, subscriber_name = ?, apartment_name = ?, phone_name = ?, card_name = ?";
    // The ten field-name placeholders follow the five above. The binds below must come in that
    // order: the comment, four names, then the ten field names.
    for (int f = 1; f <= 10; ++f)
        sql += QStringLiteral(", field%1_name = ?").arg(f);
    if (!q.prepare(sql + " WHERE id = 1"))
        return q.lastError().text();
    for (const char* text : {"ТСЖ «Рассвет», ул. Ленина, д. 5, корп. 2", "Абонент №", "Квартира (№)",
                             "Телефон абонента", "Ключ/метка"})
        q.addBindValue(QString::fromUtf8(text));
    for (const QString& name : operatorFieldNames())
        q.addBindValue(name);
    if (!q.exec())
        return q.lastError().text();
    // Only the row with id 1 is updated. If it does not exist, no SQL error occurs, so a missing
    // row is reported explicitly.
    return q.numRowsAffected() == 1 ? QString() : QStringLiteral("no system row");
}

QString addAbortTrigger(QSqlDatabase& db, const QString& name, const QString& event, const QString& condition,
                        const QString& message)
{
    QString quoted = message;
    // Single quotes are doubled because the message is placed inside an SQL string literal:
    // "can't" becomes 'can''t'.
    quoted.replace('\'', "''");
    // An empty condition leaves out the WHEN clause, so the trigger fires on every row of the
    // event.
    const QString when = condition.isEmpty() ? QString() : QStringLiteral(" WHEN ") + condition;
    // Name, event and condition are inserted as raw SQL text; the trigger aborts the triggering
    // statement with the message as its error.
    return run(db, QStringLiteral("CREATE TRIGGER %1 %2 FOR EACH ROW%3 BEGIN SELECT RAISE(ABORT, '%4'); END")
                       .arg(name, event, when, quoted));
}

} // namespace testsupport
