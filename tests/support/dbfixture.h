#pragma once

// Database fixtures: copies of the built-in template in a temporary folder,
// connections opened as the main window opens its file, large databases in one
// statement per table, and triggers that make chosen statements fail (CI runs
// as root, so file permissions cannot).

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <QVariantList>

namespace testsupport {

// The bytes of ":/db/template.zorvik".
QByteArray templateBytes();

// A temporary folder for database files, removed with the fixture.
class DbFixture
{
public:
    DbFixture();
    bool isValid() const { return dir.isValid(); }
    QString path(const QString& name = QStringLiteral("test.zorvik")) const;
    // A byte copy of the template (as a new database is made); its path, or
    // an empty string on failure.
    QString newDatabase(const QString& name = QStringLiteral("test.zorvik"));
    // Any file content, e.g. a text file named .zorvik.
    QString writeFile(const QString& name, const QByteArray& bytes);

private:
    QTemporaryDir dir;
};

// A named connection of its own to a file: QSQLITE, then
// "PRAGMA foreign_keys = ON;" unless foreignKeys is false. Closed and removed
// on destruction. Use it in the thread that made it. connectOptions go to the
// driver, e.g. "QSQLITE_BUSY_TIMEOUT=100" to give up on a lock sooner.
class DbConnection
{
public:
    explicit DbConnection(const QString& fileName, bool foreignKeys = true, const QString& connectOptions = QString());
    ~DbConnection();
    DbConnection(const DbConnection&) = delete;
    DbConnection& operator=(const DbConnection&) = delete;

    bool isOpen() const { return connection.isOpen(); }
    QSqlDatabase& db() { return connection; }
    // Runs one statement with positional bindings; the error text, empty on success.
    QString exec(const QString& sql, const QVariantList& values = {});
    // The first column of the first row (invalid when none or on error).
    QVariant scalar(const QString& sql);
    // Every row, its columns joined with '|' (NULL as "NULL").
    QStringList rows(const QString& sql);

private:
    QString name;
    QSqlDatabase connection;
};

// Runs one statement per entry, in order; the first error text, empty when all ran.
QString execAll(QSqlDatabase& db, const QStringList& statements);

// Inserts subscribers first .. first + count - 1 (apartment = id, phone
// "8916" + id padded to 8, field n = "s<id>f<n>") with one statement and, when
// withKeys, one key each (code id + 1, type 0, text "%016X" of the code,
// field n = "k<code>f<n>") with a second. Returns the error text, empty on success.
QString fillDatabase(QSqlDatabase& db, int count, bool withKeys = true, int first = 0);

// An operator's database, as the dialogs, the text import and the panel
// import leave it; made by fillOperatorDatabase, the same for the same values.
//
// Subscribers: `subscribers` numbers out of 0 .. 24999, 0 and 24999 always among
// them (from two on), the others left out at seeded places, so the first free
// number lies below the highest (none is free at 25,000). Apartments are text
// and unique: most a number up to 25013, every 89th 8 digits ("9" and the
// subscriber number in 7), the third subscriber "0", the last "99999999", every
// 101st none (NULL). Phones are digits: most 12 (as the program's generator
// makes them), every 17th 11, every 23rd 7, every 97th 1 to 6 and every 53rd
// empty ('').
//
// Keys: `keys` in all (the panel has 25,000 key slots): every tenth subscriber
// has none, most one, some up to four; a subscriber's codes differ, and every
// 400th key is one that another subscriber holds too (the same code, format and
// text). Codes run over 1 .. 0xFFFFFE (0xFFFFFF is the panel's empty slot, which
// the dialogs refuse), format 2 only up to 9,999,999. Every code of
// OperatorEdgeCodes stands in each of the four formats (format 2 for the codes
// up to 9,999,999), spread over the subscribers, in a database of 47 keys and
// more; the other keys are seeded.
// card.type is the format, card.id the code, card.number the text as the key
// dialog stores it (its input mask upper-cases hexadecimal digits):
//   0 TouchMemory: 16 upper-case hexadecimal digits whose last six are the code;
//     the first ten "0000000000" (the get-key dialog's text), except a quarter
//     of the seeded keys typed from the key itself: a check byte, type "01" and
//     six more digits of the serial number.
//   1 EM-Marin:    "AAA,BBBBB", bits 16-23 and 0-15 of the code in decimal.
//   2 Code:        the code in decimal, no leading zeros.
//   3 Ten digits:  ten decimal digits, zero-filled; an eighth of the seeded keys
//     carry a printed number above 16,777,215 whose low 24 bits are the code.
// Keys of the last two kinds in SQL: type = 0 AND substr(number, 1, 10) <>
// '0000000000', type = 3 AND CAST(number AS INTEGER) > 16777215.
//
// Extra fields, subscribers' and keys': Cyrillic mixed with Latin and digits in
// upper, lower and mixed case (names, entrances, contracts, e-mail addresses,
// notes), "Иван" in every case and inside words, every 61st row one field at
// 255 characters, many fields empty (''). Every text is in windows-1251 (Russian
// letters with Ё and ё, "№", "«", "»" and printable ASCII) and holds no tab,
// ";", '|' or line break, nor blanks at its ends.
//
// One prepared statement per table in one transaction; the error text, empty
// on success.
struct OperatorData {
    int subscribers = 24990; // 0 .. 25000
    int keys = 25000;        // at most four a subscriber
    quint32 seed = 35;
};
QString fillOperatorDatabase(QSqlDatabase& db, const OperatorData& data = OperatorData());

// The key codes that stand in every format of an operator's database: the
// lowest, every byte boundary, the top of format 2, codes whose bytes all
// differ, and the highest code a key may have.
constexpr unsigned OperatorEdgeCodes[] = {0x000001, 0x0000FF, 0x000100, 0x00FFFF, 0x010000, 0x123456, 0x7FFFFF,
                                          0x800000, 0x98967F, 0xABCDEF, 0xFEDCBA, 0xFFFFFE};

// Sets the system row the way an operator leaves it: every panel setting away
// from its default at a value that needs the top bit of its field, the field
// captions and the other texts in Cyrillic:
//   talk_time 43981 (0xABCD), mode_set 3, dtmf_after_set 1, hide_numbers 0,
//   mode_answer 2, mode_doorphone 1, mode_reader_contact 1, proto_dev 1,
//   unblock_fire 1, type_fire_contact 1, reset_fire 1, mode_dev 1,
//   type_control_dev 1, type_lock 1, unblock_lock_imp 0, timeout_dtmf 23,
//   show_retry_input_dev 1, timer_deactivate 13, timeout_tap 11,
//   open_time_lock 99, code_open_lock "905718", code_unblock_lock "246080",
//   time_action_dev 203, code_temp_action_dev "130579",
//   code_on_off_dev "864202", pass_prog 9876543 (0x96B43F), mode_key_union 1,
//   columns 2046 (all ten fields shown), card_format_default 1.
// Their settings record, bytes 0-35:
//   CD AB E7 7F DC BD 63 09 0A 05 07 01 08 02 04 06 0A 08 0A CB
//   01 03 0A 05 07 09 08 06 04 02 0A 02 3F B4 96 01
// Returns the error text, empty on success.
QString setOperatorSettings(QSqlDatabase& db);

// The captions setOperatorSettings gives the ten extra fields, in order.
QStringList operatorFieldNames();

// Adds a trigger that aborts the statement with message when it fires, e.g.
// addAbortTrigger(db, "no_card_100", "BEFORE INSERT ON card", "NEW.id = 100").
// An empty condition fires always. Returns the error text, empty on success.
QString addAbortTrigger(QSqlDatabase& db, const QString& name, const QString& event,
                        const QString& condition = QString(),
                        const QString& message = QStringLiteral("forced failure"));

} // namespace testsupport
