// The settings record (36 bytes <-> the 27 columns) and the statements that
// read and write those columns.

#include "dbfixture.h"
#include "encodings.h"
#include "panelemulator.h"
#include "panelsettings.h"
#include "qpacket.h"
#include "testsupport.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>
#include <cstring>
#include <memory>

namespace {

const PanelSettingsColumn* column(const QString& name)
{
    for (const PanelSettingsColumn& c : panelSettingsColumns())
        if (name == QLatin1String(c.name))
            return &c;
    return nullptr;
}

// Settings with the given columns changed (numbers as integers, codes as text).
PanelSettings with(PanelSettings settings, const QVariantMap& values)
{
    // Takes the settings by value and returns the changed copy, so the caller's settings are not
    // touched. Each entry is routed by its descriptor: a non-null number member pointer receives
    // toLongLong(), otherwise the code member receives toString(). There is no range check here,
    // so out-of-range values reach the encoder unchanged, which the masking rows of encode_data
    // depend on.
    for (auto it = values.begin(); it != values.end(); ++it) {
        const PanelSettingsColumn* c = column(it.key());
        // An unknown column name stops the whole run with qFatal instead of quietly encoding a
        // record of zeros.
        if (!c)
            qFatal("no column %s", qPrintable(it.key()));
        if (c->number)
            settings.*c->number = it.value().toLongLong();
        else
            settings.*c->code = it.value().toString();
    }
    return settings;
}

// A record of zeros with the given bytes (offset -> hex) in place.
QByteArray record(const QMap<int, QByteArray>& bytes)
{
    // Starts from PanelSettingsRecordSize zero bytes so every field a row does not name stays 0.
    // Each entry then overwrites b.size() bytes at its offset: {0, "2c01"} puts 0x2c at byte 0 and
    // 0x01 at byte 1, the little-endian form of 300 = 0x012C.
    QByteArray r(PanelSettingsRecordSize, '\0');
    // QMap visits offsets in ascending order, so where two hex runs overlap the one at the higher
    // offset wins.
    for (auto it = bytes.begin(); it != bytes.end(); ++it) {
        const QByteArray b = QByteArray::fromHex(it.value());
        r.replace(it.key(), b.size(), b);
    }
    return r;
}

// Precondition: r holds at least PanelSettingsRecordSize bytes, because memcpy copies that many
// whatever r's size is, and the decoder only ever sees the copy.
PanelSettings decode(const QByteArray& r)
{
    // A heap copy of exactly 36 bytes, so the sanitizer sees any read past the record.
    std::unique_ptr<uchar[]> bytes(new uchar[PanelSettingsRecordSize]);
    std::memcpy(bytes.get(), r.constData(), PanelSettingsRecordSize);
    return decodeSettingsRecord(bytes.get());
}

// Renders each column as name=value in panelSettingsColumns order, numbers via QString::number and
// codes as their text, so a failure message names the column that differs.
QString describe(const PanelSettings& s)
{
    QStringList parts;
    for (const PanelSettingsColumn& c : panelSettingsColumns())
        parts << QStringLiteral("%1=%2").arg(c.name, c.number ? QString::number(s.*c.number) : s.*c.code);
    return parts.join(' ');
}

// The template's row, read with the statement the dialogs use.
bool templateSettings(PanelSettings* settings)
{
    // Each call builds a fresh database through the fixture and reads only the first row the
    // select returns. A failed exec or an empty result returns false before anything is written to
    // *settings. Columns are read by name with query.value(c.name), so their order in the
    // statement does not matter here.
    testsupport::DbFixture files;
    testsupport::DbConnection connection(files.newDatabase());
    QSqlQuery query(connection.db());
    if (!query.exec(panelSettingsSelectSql()) || !query.next())
        return false;
    for (const PanelSettingsColumn& c : panelSettingsColumns()) {
        if (c.number)
            settings->*c.number = query.value(c.name).toLongLong();
        else
            settings->*c.code = query.value(c.name).toString();
    }
    return true;
}

} // namespace

// Holds the template settings in templ, which initTestCase fills once and templateRow, roundTrip
// and roundTripCodes use as their base. QtTest runs initTestCase before the other slots and skips
// them if it fails, so no codec check runs against unloaded settings.
class TestPanelSettingsCodec : public QObject
{
    Q_OBJECT

    PanelSettings templ;

private slots:
    void initTestCase();
    void statements();
    void columns();
    void encode_data();
    void encode();
    void templateRow();
    void roundTrip_data();
    void roundTrip();
    void roundTripCodes();
};

void TestPanelSettingsCodec::initTestCase()
{
    QVERIFY(templateSettings(&templ));
}

// The comparison is on the exact text, so reformatting the statement builder fails here even if
// the SQL would mean the same. Both statements touch only the row with id = 1.
void TestPanelSettingsCodec::statements()
{
    // Character by character, blanks included.
    QCOMPARE(panelSettingsSelectSql(),
             QStringLiteral(
                 "SELECT   talk_time,   mode_set,   dtmf_after_set,   hide_numbers,   mode_answer,   mode_doorphone,   "
                 "mode_reader_contact,   proto_dev,   unblock_fire,   type_fire_contact,   reset_fire,   mode_dev,   "
                 "type_control_dev,   type_lock,   unblock_lock_imp,   timeout_dtmf,   show_retry_input_dev,   "
                 "timer_deactivate,   timeout_tap,   open_time_lock,   code_open_lock,   code_unblock_lock,   "
                 "time_action_dev,   code_temp_action_dev,   code_on_off_dev,   pass_prog,   mode_key_union FROM "
                 "system WHERE id = 1 "));
    // Each column is bound to a placeholder of the same name, so values are bound by column name.
    QCOMPARE(panelSettingsUpdateSql(),
             QStringLiteral(
                 "UPDATE system SET   talk_time=:talk_time,   mode_set=:mode_set,   dtmf_after_set=:dtmf_after_set,   "
                 "hide_numbers=:hide_numbers,   mode_answer=:mode_answer,   mode_doorphone=:mode_doorphone,   "
                 "mode_reader_contact=:mode_reader_contact,   proto_dev=:proto_dev,   unblock_fire=:unblock_fire,   "
                 "type_fire_contact=:type_fire_contact,   reset_fire=:reset_fire,   mode_dev=:mode_dev,   "
                 "type_control_dev=:type_control_dev,   type_lock=:type_lock,   unblock_lock_imp=:unblock_lock_imp,   "
                 "timeout_dtmf=:timeout_dtmf,   show_retry_input_dev=:show_retry_input_dev,   "
                 "timer_deactivate=:timer_deactivate,   timeout_tap=:timeout_tap,   open_time_lock=:open_time_lock,   "
                 "code_open_lock=:code_open_lock,   code_unblock_lock=:code_unblock_lock,   "
                 "time_action_dev=:time_action_dev,   code_temp_action_dev=:code_temp_action_dev,   "
                 "code_on_off_dev=:code_on_off_dev,   pass_prog=:pass_prog,   mode_key_union=:mode_key_union WHERE "
                 "id = 1 "));
}

// Each descriptor must set exactly one of its two member pointers. Only the four listed names may
// have a code pointer.
void TestPanelSettingsCodec::columns()
{
    // The four codes are text, everything else a number; each column once.
    const QStringList codes{"code_open_lock", "code_unblock_lock", "code_temp_action_dev", "code_on_off_dev"};
    QSet<QString> seen;
    for (const PanelSettingsColumn& c : panelSettingsColumns()) {
        QVERIFY2((c.code != nullptr) == codes.contains(c.name), c.name);
        QVERIFY2((c.number != nullptr) != (c.code != nullptr), c.name);
        seen.insert(c.name);
    }
    // Comparing the set of names against the list length catches a duplicated name, which a list
    // count alone would miss.
    QCOMPARE(seen.size(), 27);
    QCOMPARE(panelSettingsColumns().size(), 27);
}

// Each row gives the column values to set on a default PanelSettings and the full record the
// encoder must produce. Taken together, the rows fix the byte position and bit width of every
// field.
void TestPanelSettingsCodec::encode_data()
{
    QTest::addColumn<QVariantMap>("values");
    QTest::addColumn<QByteArray>("expected");

    // The worked examples.
    QTest::newRow("talk time 300") << QVariantMap{{"talk_time", 300}} << record({{0, "2c01"}});
    // Byte 4 holds timeout_dtmf in bits 2-6 and show_retry_input_dev in bit 7: 31 << 2 = 0x7C, and
    // ORed with 0x80 this gives 0xFC.
    QTest::newRow("byte 4 = FC") << QVariantMap{{"timeout_dtmf", 31}, {"show_retry_input_dev", 1}}
                                 << record({{4, "fc"}});
    // Byte 5 packs timer_deactivate into the low nibble and timeout_tap into the high nibble: 6 |
    // 3 << 4 = 0x36.
    QTest::newRow("byte 5 = 36") << QVariantMap{{"timer_deactivate", 6}, {"timeout_tap", 3}} << record({{5, "36"}});
    // A code takes one byte per digit, and the digit 0 is sent as 0x0A so it differs from the zero
    // that fills unused places. "102" therefore becomes 01 0A 02 followed by three zeros in bytes
    // 7-12.
    QTest::newRow("code 102") << QVariantMap{{"code_open_lock", "102"}} << record({{7, "010a02000000"}});

    // Every field at its extremes; the other fields stay 0.
    QTest::newRow("talk time unlimited") << QVariantMap{{"talk_time", 0}} << record({});
    QTest::newRow("talk time 65535") << QVariantMap{{"talk_time", 65535}} << record({{0, "ffff"}});
    // Byte 2 packs mode_set into bits 0-1, dtmf_after_set into bit 2 and hide_numbers into bit 3.
    // mode_answer takes bits 4-5 (2 << 4 = 0x20), mode_doorphone bit 6 and mode_reader_contact bit
    // 7.
    QTest::newRow("mode_set 3") << QVariantMap{{"mode_set", 3}} << record({{2, "03"}});
    QTest::newRow("dtmf_after_set") << QVariantMap{{"dtmf_after_set", 1}} << record({{2, "04"}});
    QTest::newRow("hide_numbers") << QVariantMap{{"hide_numbers", 1}} << record({{2, "08"}});
    QTest::newRow("mode_answer 2") << QVariantMap{{"mode_answer", 2}} << record({{2, "20"}});
    QTest::newRow("mode_doorphone") << QVariantMap{{"mode_doorphone", 1}} << record({{2, "40"}});
    QTest::newRow("mode_reader_contact") << QVariantMap{{"mode_reader_contact", 1}} << record({{2, "80"}});
    // Byte 3 holds eight one-bit flags, from proto_dev in bit 0 up to unblock_lock_imp in bit 7.
    QTest::newRow("proto_dev") << QVariantMap{{"proto_dev", 1}} << record({{3, "01"}});
    QTest::newRow("unblock_fire") << QVariantMap{{"unblock_fire", 1}} << record({{3, "02"}});
    QTest::newRow("type_fire_contact") << QVariantMap{{"type_fire_contact", 1}} << record({{3, "04"}});
    QTest::newRow("reset_fire") << QVariantMap{{"reset_fire", 1}} << record({{3, "08"}});
    QTest::newRow("mode_dev") << QVariantMap{{"mode_dev", 1}} << record({{3, "10"}});
    QTest::newRow("type_control_dev") << QVariantMap{{"type_control_dev", 1}} << record({{3, "20"}});
    QTest::newRow("type_lock") << QVariantMap{{"type_lock", 1}} << record({{3, "40"}});
    QTest::newRow("unblock_lock_imp") << QVariantMap{{"unblock_lock_imp", 1}} << record({{3, "80"}});
    QTest::newRow("timeout_dtmf 1") << QVariantMap{{"timeout_dtmf", 1}} << record({{4, "04"}});
    QTest::newRow("timeout_dtmf 31") << QVariantMap{{"timeout_dtmf", 31}} << record({{4, "7c"}});
    QTest::newRow("show_retry_input_dev") << QVariantMap{{"show_retry_input_dev", 1}} << record({{4, "80"}});
    QTest::newRow("timer_deactivate 1") << QVariantMap{{"timer_deactivate", 1}} << record({{5, "01"}});
    QTest::newRow("timer_deactivate 15") << QVariantMap{{"timer_deactivate", 15}} << record({{5, "0f"}});
    QTest::newRow("timeout_tap 1") << QVariantMap{{"timeout_tap", 1}} << record({{5, "10"}});
    QTest::newRow("timeout_tap 15") << QVariantMap{{"timeout_tap", 15}} << record({{5, "f0"}});
    QTest::newRow("open_time_lock 1") << QVariantMap{{"open_time_lock", 1}} << record({{6, "01"}});
    QTest::newRow("open_time_lock 99") << QVariantMap{{"open_time_lock", 99}} << record({{6, "63"}});
    // Byte 19, between the second and third code slots, is time_action_dev as a whole byte.
    QTest::newRow("time_action_dev 1") << QVariantMap{{"time_action_dev", 1}} << record({{19, "01"}});
    QTest::newRow("time_action_dev 255") << QVariantMap{{"time_action_dev", 255}} << record({{19, "ff"}});
    QTest::newRow("code_open_lock 999999") << QVariantMap{{"code_open_lock", "999999"}} << record({{7, "090909090909"}});
    QTest::newRow("code_open_lock 000000") << QVariantMap{{"code_open_lock", "000000"}} << record({{7, "0a0a0a0a0a0a"}});
    // A code shorter than six digits fills its slot from the first byte. code_unblock_lock
    // occupies bytes 13-18.
    QTest::newRow("code_unblock_lock 1") << QVariantMap{{"code_unblock_lock", "1"}} << record({{13, "01"}});
    QTest::newRow("code_unblock_lock 987654") << QVariantMap{{"code_unblock_lock", "987654"}}
                                              << record({{13, "090807060504"}});
    QTest::newRow("code_temp_action_dev 000000") << QVariantMap{{"code_temp_action_dev", "000000"}}
                                                 << record({{20, "0a0a0a0a0a0a"}});
    QTest::newRow("code_on_off_dev 123456") << QVariantMap{{"code_on_off_dev", "123456"}}
                                            << record({{26, "010203040506"}});
    // An empty code leaves its whole slot zero.
    QTest::newRow("empty codes") << QVariantMap{{"code_open_lock", ""}, {"code_unblock_lock", ""}} << record({});
    // The hex runs four bytes with the last one 00, which shows that the full 24-bit pass_prog
    // does not reach byte 35.
    QTest::newRow("pass_prog 16777215") << QVariantMap{{"pass_prog", 16777215}} << record({{32, "ffffff00"}});
    // pass_prog is stored as 24 bits little-endian in bytes 32-34: 9999999 = 0x98967F gives 7F 96
    // 98.
    QTest::newRow("pass_prog 9999999") << QVariantMap{{"pass_prog", 9999999}} << record({{32, "7f9698"}});
    QTest::newRow("pass_prog and key union") << QVariantMap{{"pass_prog", 16777215}, {"mode_key_union", 1}}
                                             << record({{32, "ffffff01"}});
    QTest::newRow("mode_key_union") << QVariantMap{{"mode_key_union", 1}} << record({{35, "01"}});

    // Only the bits a field has: nothing spills into its neighbours.
    QTest::newRow("talk time 65536") << QVariantMap{{"talk_time", 65536}} << record({});
    // 5 = 0b101 keeps only its low two bits, 0b01.
    QTest::newRow("mode_set 5") << QVariantMap{{"mode_set", 5}} << record({{2, "01"}});
    // -1 keeps its low two bits: 0b11 << 4 = 0x30.
    QTest::newRow("mode_answer -1") << QVariantMap{{"mode_answer", -1}} << record({{2, "30"}});
    QTest::newRow("type_lock 2") << QVariantMap{{"type_lock", 2}} << record({});
    // 33 = 0b100001 keeps 0b00001 in five bits, which is placed as 1 << 2 = 0x04.
    QTest::newRow("timeout_dtmf 33") << QVariantMap{{"timeout_dtmf", 33}} << record({{4, "04"}});
    QTest::newRow("timer_deactivate 17") << QVariantMap{{"timer_deactivate", 17}} << record({{5, "01"}});
    QTest::newRow("timeout_tap 16") << QVariantMap{{"timeout_tap", 16}} << record({});
    QTest::newRow("open_time_lock 256") << QVariantMap{{"open_time_lock", 256}} << record({});
    // 2^24 is zero in 24 bits and leaves byte 35 alone.
    QTest::newRow("pass_prog 2^24") << QVariantMap{{"pass_prog", 16777216}} << record({});
    QTest::newRow("mode_key_union 2") << QVariantMap{{"mode_key_union", 2}} << record({});
    // Codes: seven characters keep six; a non-digit is sent as the digit 0.
    QTest::newRow("code of seven") << QVariantMap{{"code_open_lock", "1234567"}} << record({{7, "010203040506"}});
    // The 'a' becomes 0x0A, the same byte a '0' gets, so this record cannot be told apart from the
    // one for "120".
    QTest::newRow("code 12a") << QVariantMap{{"code_open_lock", "12a"}} << record({{7, "01020a"}});
}

void TestPanelSettingsCodec::encode()
{
    QFETCH(QVariantMap, values);
    QFETCH(QByteArray, expected);
    // Comparing space-separated hex makes a failure show which byte differs. Because with() starts
    // from a default PanelSettings, every row also requires each default field to encode as zero.
    QCOMPARE(encodeSettingsRecord(with(PanelSettings(), values)).toHex(' '), expected.toHex(' '));
}

void TestPanelSettingsCodec::templateRow()
{
    // d1 d2 ... are the template's own lock code, one digit per byte.
    uchar code[6];
    // encodeDigits builds the six lock-code bytes from the template's own code, so the literal
    // below need not spell them out.
    encodeDigits(templ.code_open_lock, code, 6);
    // A non-empty code makes the check cover real digit bytes rather than six zeros.
    QVERIFY(!templ.code_open_lock.isEmpty());
    // The expected record lays out the template in order: seven bytes of packed fields, the lock
    // code, six zero bytes for code_unblock_lock, 01 for time_action_dev, twelve zero bytes for
    // the last two codes, and then pass_prog and mode_key_union. Changing the template row in the
    // database means changing this literal too.
    QByteArray expected = QByteArray::fromHex("1e000880283601") + QByteArray(reinterpret_cast<char*>(code), 6)
        + QByteArray(6, '\0') + QByteArray::fromHex("01") + QByteArray(12, '\0') + QByteArray::fromHex("7bce0a00");
    const QByteArray encoded = encodeSettingsRecord(templ);
    QCOMPARE(encoded.toHex(' '), expected.toHex(' '));
    // Decoding must give back every template column, compared as describe() text.
    QCOMPARE(describe(decode(encoded)), describe(templ));

    // On the wire: the settings request header, the record, its CRC.
    std::unique_ptr<QPacket> packet(newPanelRequest(CmdWriteSettings, 0, encoded));
    // Of the header bytes, 0x24 is 36, the record length.
    QCOMPARE(packet->toByteArray().left(6).toHex(' '), QByteArray("00 24 00 00 24 3c"));
    // The whole packet, CRC included, must equal the one makeRequest builds from the expected
    // bytes.
    QCOMPARE(packet->toByteArray(), makeRequest(CmdWriteSettings, 0, expected));
}

void TestPanelSettingsCodec::roundTrip_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("last");
    QTest::addColumn<qint64>("step");

    // Every value each field can carry (byte fields: the whole byte).
    const QList<std::tuple<const char*, qint64, qint64>> ranges{
        {"talk_time", 0, 65535},          {"mode_set", 0, 3},           {"dtmf_after_set", 0, 1},
        {"hide_numbers", 0, 1},           {"mode_answer", 0, 3},        {"mode_doorphone", 0, 1},
        {"mode_reader_contact", 0, 1},    {"proto_dev", 0, 1},          {"unblock_fire", 0, 1},
        {"type_fire_contact", 0, 1},      {"reset_fire", 0, 1},         {"mode_dev", 0, 1},
        {"type_control_dev", 0, 1},       {"type_lock", 0, 1},          {"unblock_lock_imp", 0, 1},
        {"timeout_dtmf", 0, 31},          {"show_retry_input_dev", 0, 1}, {"timer_deactivate", 0, 15},
        {"timeout_tap", 0, 15},           {"open_time_lock", 0, 255},   {"time_action_dev", 0, 255},
        {"mode_key_union", 0, 1},
    };
    // Each of these fields is checked at every value with a step of 1.
    for (const auto& [name, first, last] : ranges)
        QTest::newRow(name) << QString(name) << first << last << qint64(1);
    // 2^24 values are too many for a test: a prime stride, plus every low value and the top ones.
    QTest::newRow("pass_prog stride") << QString("pass_prog") << qint64(0) << qint64(0xFFFFFF) << qint64(4099);
    QTest::newRow("pass_prog low") << QString("pass_prog") << qint64(0) << qint64(1023) << qint64(1);
    QTest::newRow("pass_prog high") << QString("pass_prog") << qint64(0xFFFFFF - 1023) << qint64(0xFFFFFF) << qint64(1);
}

void TestPanelSettingsCodec::roundTrip()
{
    QFETCH(QString, name);
    QFETCH(qint64, first);
    QFETCH(qint64, last);
    QFETCH(qint64, step);

    const PanelSettingsColumn* c = column(name);
    // Requiring c->number means a code column named by mistake fails here instead of being written
    // through a null member pointer.
    QVERIFY(c && c->number);
    // Once next to the template's values and once next to all-ones neighbours.
    const PanelSettings full = decode(record({{0, "ffffffffffffff"}, {7, "090909090909090909090909"}, {19, "ff"},
                                              {20, "090909090909090909090909"}, {32, "ffffff01"}}));
    for (const PanelSettings& base : {templ, full}) {
        PanelSettings settings = base;
        // Only the tested field changes while the loop runs, yet back must equal the whole
        // settings, so this also checks that no other field moved.
        for (qint64 value = first; value <= last; value += step) {
            settings.*c->number = value;
            const PanelSettings back = decode(encodeSettingsRecord(settings));
            if (back != settings)
                QFAIL(qPrintable(QStringLiteral("%1 = %2: %3").arg(name).arg(value).arg(describe(back))));
        }
    }
}

void TestPanelSettingsCodec::roundTripCodes()
{
    // Every length, every digit in every place, for each of the four codes.
    for (const char* name : {"code_open_lock", "code_unblock_lock", "code_temp_action_dev", "code_on_off_dev"}) {
        const PanelSettingsColumn* c = column(name);
        QVERIFY(c && c->code);
        PanelSettings settings = templ;
        for (int length = 0; length <= 6; ++length) {
            // qMax(1, length) makes the empty code run once per digit with nothing replaced, so
            // the zero-length case is still checked.
            for (int place = 0; place < qMax(1, length); ++place) {
                for (char digit = '0'; digit <= '9'; ++digit) {
                    // For example, length 3, place 1 and digit '0' give "103", which checks that a
                    // 0 in the middle survives the 0x0A encoding.
                    QString code = QString("123456").left(length);
                    if (length > 0)
                        code[place] = QLatin1Char(digit);
                    settings.*c->code = code;
                    const PanelSettings back = decode(encodeSettingsRecord(settings));
                    if (back != settings)
                        QFAIL(qPrintable(QStringLiteral("%1 = '%2': %3").arg(name, code, describe(back))));
                }
            }
        }
    }
}

ZORVIK_TEST_GUILESS_MAIN(TestPanelSettingsCodec)
#include "test_panelsettings.moc"
