#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Text form of a key number; the value is the index of the key-format combo boxes
// and what card.type and system.card_format_default store.
enum KeyFormat : int {
    KeyFormatTouchMemory = 0,
    KeyFormatEmMarin = 1,
    KeyFormatCode = 2,
    KeyFormatTenDigits = 3
};

// The combo-box captions of the key formats, in KeyFormat order.
QStringList keyFormatNames();

// Three bytes, least significant first.
uint decodeUInt24(const uchar* bytes);

// Decimal digits two per byte (low nibble first); the digit 0 is stored as 0xA,
// a nibble of 0 means no digit. Non-digits are stored as 0, extra digits dropped.
void packDigits(const QString& digits, uchar* buffer, const int& length);
QString unpackDigits(const uchar* data, const int& length);

// Decimal digits one per byte in the low nibble, 0 stored as 0xA.
void encodeDigits(const QString& digits, uchar* buffer, const int& length);
QString decodeDigits(const uchar* data, const int& length);

QString formatKey(const int& format, const uint& code);

// The code in a key text, or 0 when the text does not fit (0 is also the code 0).
// An empty regExp selects the format's own pattern.
// The pattern parseKey uses for a format when given none (empty for an unknown format).
QString defaultKeyPattern(int format);

uint parseKey(const int& format, const QString& text, const QString& regExp);

// Like parseKey, but tells a fitting text apart from a misfit: true only when the
// text matches the pattern with enough capture groups, the groups convert and the
// format's ranges hold. *code (may be null) always gets what parseKey returns.
bool matchKey(const int& format, const QString& text, const QString& regExp, uint* code);
