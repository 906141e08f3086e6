#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

// The panel's settings as the system row keeps them, one member per column.
// Numbers are wide enough to hold what a hand-edited row may store; the
// record encoder keeps only the bits each field has.
struct PanelSettings {
    qint64 talk_time = 0;
    qint64 mode_set = 0;
    qint64 dtmf_after_set = 0;
    qint64 hide_numbers = 0;
    qint64 mode_answer = 0;
    qint64 mode_doorphone = 0;
    qint64 mode_reader_contact = 0;
    qint64 proto_dev = 0;
    qint64 unblock_fire = 0;
    qint64 type_fire_contact = 0;
    qint64 reset_fire = 0;
    qint64 mode_dev = 0;
    qint64 type_control_dev = 0;
    qint64 type_lock = 0;
    qint64 unblock_lock_imp = 0;
    qint64 timeout_dtmf = 0;
    qint64 show_retry_input_dev = 0;
    qint64 timer_deactivate = 0;
    qint64 timeout_tap = 0;
    qint64 open_time_lock = 0;
    QString code_open_lock;
    QString code_unblock_lock;
    qint64 time_action_dev = 0;
    QString code_temp_action_dev;
    QString code_on_off_dev;
    qint64 pass_prog = 0;
    qint64 mode_key_union = 0;

    bool operator==(const PanelSettings& other) const;
    bool operator!=(const PanelSettings& other) const { return !(*this == other); }
};

// One column of the settings: its name and the member that holds it (a
// number or a code text).
struct PanelSettingsColumn {
    const char* name;
    qint64 PanelSettings::*number;
    QString PanelSettings::*code;
};

// The 27 columns in record order, which is also the order of the statements.
const QVector<PanelSettingsColumn>& panelSettingsColumns();

// The statements that read and write the settings columns of the system row.
QString panelSettingsSelectSql();
QString panelSettingsUpdateSql();

// The 36-byte record the panel's settings travel in (CmdWriteSettings data,
// CmdReadSettings reply).
constexpr int PanelSettingsRecordSize = 36;
QByteArray encodeSettingsRecord(const PanelSettings& settings);
// Reads the first 36 bytes of record; the caller makes sure they are there.
PanelSettings decodeSettingsRecord(const uchar* record);
