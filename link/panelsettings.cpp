/*
 * Moves panel settings between three forms: the system table row, the PanelSettings struct and the
 * 36-byte record the panel exchanges. panelSettingsColumns is the one table of column names and
 * member pointers. Equality and both SQL statements iterate it, so a column added there is
 * compared, selected and updated with no further edits. encodeSettingsRecord packs the members
 * into bytes and bit fields at fixed offsets, and decodeSettingsRecord reads them back from the
 * same offsets; neither uses the column list.
 */
#include "panelsettings.h"

#include <QVector>

#include "encodings.h"

namespace {

// Keeps the low width bits of value and moves them up by shift: mode_answer 5 with width 2 and
// shift 4 gives 1 << 4 = 0x10. A negative value is masked the same way, so -1 fills the whole
// field.
uchar bits(qint64 value, int width, int shift)
{
    return uchar((quint64(value) & ((1u << width) - 1)) << shift);
}

// The inverse of bits: field(0x10, 2, 4) is 1.
int field(uchar byte, int width, int shift)
{
    return (byte >> shift) & ((1 << width) - 1);
}

} // namespace

// Each entry sets exactly one member pointer; #c makes the column name the member's own name, so
// struct member and table column must be spelled alike.
#define ZORVIK_NUMBER(c) {#c, &PanelSettings::c, nullptr}
#define ZORVIK_CODE(c) {#c, nullptr, &PanelSettings::c}

const QVector<PanelSettingsColumn>& panelSettingsColumns()
{
    static const QVector<PanelSettingsColumn> columns{
        ZORVIK_NUMBER(talk_time),          ZORVIK_NUMBER(mode_set),          ZORVIK_NUMBER(dtmf_after_set),
        ZORVIK_NUMBER(hide_numbers),       ZORVIK_NUMBER(mode_answer),       ZORVIK_NUMBER(mode_doorphone),
        ZORVIK_NUMBER(mode_reader_contact), ZORVIK_NUMBER(proto_dev),        ZORVIK_NUMBER(unblock_fire),
        ZORVIK_NUMBER(type_fire_contact),  ZORVIK_NUMBER(reset_fire),        ZORVIK_NUMBER(mode_dev),
        ZORVIK_NUMBER(type_control_dev),   ZORVIK_NUMBER(type_lock),         ZORVIK_NUMBER(unblock_lock_imp),
        ZORVIK_NUMBER(timeout_dtmf),       ZORVIK_NUMBER(show_retry_input_dev), ZORVIK_NUMBER(timer_deactivate),
        ZORVIK_NUMBER(timeout_tap),        ZORVIK_NUMBER(open_time_lock),    ZORVIK_CODE(code_open_lock),
        ZORVIK_CODE(code_unblock_lock),    ZORVIK_NUMBER(time_action_dev),   ZORVIK_CODE(code_temp_action_dev),
        ZORVIK_CODE(code_on_off_dev),      ZORVIK_NUMBER(pass_prog),         ZORVIK_NUMBER(mode_key_union),
    };
    return columns;
}

#undef ZORVIK_NUMBER
#undef ZORVIK_CODE

bool PanelSettings::operator==(const PanelSettings& other) const
{
    for (const PanelSettingsColumn& c : panelSettingsColumns()) {
        // Whether the number pointer is set decides which pair of members is compared.
        if (c.number ? this->*c.number != other.*c.number : this->*c.code != other.*c.code)
            return false;
    }
    return true;
}

QString panelSettingsSelectSql()
{
    QStringList names;
    for (const PanelSettingsColumn& c : panelSettingsColumns())
        names << QString::fromLatin1(c.name);
    // Yields SELECT talk_time, mode_set, ... FROM system WHERE id = 1, with the columns in list
    // order.
    return QStringLiteral("SELECT   ") + names.join(QStringLiteral(",   ")) + QStringLiteral(" FROM system WHERE id = 1 ");
}

QString panelSettingsUpdateSql()
{
    QStringList sets;
    // Each column binds a placeholder of its own name, such as talk_time=:talk_time, which the
    // caller must bind.
    for (const PanelSettingsColumn& c : panelSettingsColumns())
        sets << QStringLiteral("%1=:%1").arg(QString::fromLatin1(c.name));
    return QStringLiteral("UPDATE system SET   ") + sets.join(QStringLiteral(",   ")) + QStringLiteral(" WHERE id = 1 ");
}

QByteArray encodeSettingsRecord(const PanelSettings& s)
{
    // Zero-initialised, so bits that no field covers (bits 0-1 of byte 4, bits 1-7 of byte 35) go
    // out as 0.
    uchar r[PanelSettingsRecordSize] = {};
    // Low byte first; values above 65535 lose their high bits, so 70000 is sent as 4464.
    r[0] = uchar(s.talk_time & 0xFF);
    r[1] = uchar((s.talk_time >> 8) & 0xFF);
    r[2] = bits(s.mode_set, 2, 0) | bits(s.dtmf_after_set, 1, 2) | bits(s.hide_numbers, 1, 3)
        | bits(s.mode_answer, 2, 4) | bits(s.mode_doorphone, 1, 6) | bits(s.mode_reader_contact, 1, 7);
    r[3] = bits(s.proto_dev, 1, 0) | bits(s.unblock_fire, 1, 1) | bits(s.type_fire_contact, 1, 2)
        | bits(s.reset_fire, 1, 3) | bits(s.mode_dev, 1, 4) | bits(s.type_control_dev, 1, 5) | bits(s.type_lock, 1, 6)
        | bits(s.unblock_lock_imp, 1, 7);
    r[4] = bits(s.timeout_dtmf, 5, 2) | bits(s.show_retry_input_dev, 1, 7);
    r[5] = bits(s.timer_deactivate, 4, 0) | bits(s.timeout_tap, 4, 4);
    r[6] = uchar(s.open_time_lock & 0xFF);
    // The four 6-byte digit codes sit at 7-12, 13-18, 20-25 and 26-31, around the single byte at
    // 19.
    encodeDigits(s.code_open_lock, r + 7, 6);
    encodeDigits(s.code_unblock_lock, r + 13, 6);
    r[19] = uchar(s.time_action_dev & 0xFF);
    encodeDigits(s.code_temp_action_dev, r + 20, 6);
    encodeDigits(s.code_on_off_dev, r + 26, 6);
    // pass_prog as a u24, low byte first, in bytes 32-34.
    r[32] = uchar(s.pass_prog & 0xFF);
    r[33] = uchar((s.pass_prog >> 8) & 0xFF);
    r[34] = uchar((s.pass_prog >> 16) & 0xFF);
    r[35] = bits(s.mode_key_union, 1, 0);
    return QByteArray(reinterpret_cast<const char*>(r), PanelSettingsRecordSize);
}

PanelSettings decodeSettingsRecord(const uchar* r)
{
    PanelSettings s;
    // Each bit field is read from the byte and bits it was written to, so a number that fit its
    // field survives encoding and decoding.
    s.talk_time = r[0] | r[1] << 8;
    s.mode_set = field(r[2], 2, 0);
    s.dtmf_after_set = field(r[2], 1, 2);
    s.hide_numbers = field(r[2], 1, 3);
    s.mode_answer = field(r[2], 2, 4);
    s.mode_doorphone = field(r[2], 1, 6);
    s.mode_reader_contact = field(r[2], 1, 7);
    s.proto_dev = field(r[3], 1, 0);
    s.unblock_fire = field(r[3], 1, 1);
    s.type_fire_contact = field(r[3], 1, 2);
    s.reset_fire = field(r[3], 1, 3);
    s.mode_dev = field(r[3], 1, 4);
    s.type_control_dev = field(r[3], 1, 5);
    s.type_lock = field(r[3], 1, 6);
    s.unblock_lock_imp = field(r[3], 1, 7);
    // Bits 2-6 of byte 4, so timeout_dtmf ranges from 0 to 31.
    s.timeout_dtmf = field(r[4], 5, 2);
    s.show_retry_input_dev = field(r[4], 1, 7);
    s.timer_deactivate = field(r[5], 4, 0);
    s.timeout_tap = field(r[5], 4, 4);
    s.open_time_lock = r[6];
    s.code_open_lock = decodeDigits(r + 7, 6);
    s.code_unblock_lock = decodeDigits(r + 13, 6);
    s.time_action_dev = r[19];
    s.code_temp_action_dev = decodeDigits(r + 20, 6);
    s.code_on_off_dev = decodeDigits(r + 26, 6);
    s.pass_prog = decodeUInt24(r + 32);
    s.mode_key_union = field(r[35], 1, 0);
    return s;
}
