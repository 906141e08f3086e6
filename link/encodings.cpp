/*
 * Converts key numbers between byte buffers, 24-bit codes and the text shown to the user. Digits
 * are stored two per byte or one per byte, the digit 0 as nibble 0xA, so that a zero nibble means
 * no digit. readKey, shared by parseKey and matchKey, picks the given or default pattern, checks
 * its capture groups and converts them into a code; formatKey writes a code back in the format's
 * text.
 */
#include "encodings.h"

#include <QCoreApplication>
#include <QRegExp>

#include <cstring>

namespace {

// The digit value of an ASCII decimal character, 0 for anything else.
int digitValue(const QChar& c)
{
    const ushort u = c.unicode();
    return (u >= '0' && u <= '9') ? int(u - '0') : 0;
}

// Maps a character to its stored nibble: the value 0 becomes 0xA, which keeps an empty nibble
// distinct from the digit 0.
uchar digitNibble(const QChar& c)
{
    const int value = digitValue(c);
    return value == 0 ? 0xA : uchar(value & 0x0F);
}

// Writes one stored nibble back as text: 0 is skipped as no digit, and 0xA becomes the character
// 0.
void appendNibble(QString& text, int nibble)
{
    if (nibble == 0)
        return;
    if (nibble == 0xA)
        text += QLatin1Char('0');
    else
        text += QString::number(nibble);
}

// The least number of capture groups readKey needs: the EmMarin form reads two groups, every other
// format one.
int requiredGroups(int format)
{
    return format == KeyFormatEmMarin ? 2 : 1;
}


} // namespace

QString defaultKeyPattern(int format)
{
    switch (format) {
    case KeyFormatTouchMemory:
        return QStringLiteral("^[0-9a-fA-F]{10}([0-9a-fA-F]{6})$");
    case KeyFormatEmMarin:
        return QStringLiteral("^(\\d{3}),(\\d{5})$");
    case KeyFormatCode:
        return QStringLiteral("^(\\d{1,7})$");
    case KeyFormatTenDigits:
        return QStringLiteral("^(\\d{10})$");
    default:
        return QString();
    }
}


QStringList keyFormatNames()
{
    return {
        QCoreApplication::translate("KeyFormat", "Ключи iButton (Формат TouchMemory)"),
        QCoreApplication::translate("KeyFormat", "Proxy (Формат EM-Marin)"),
        QCoreApplication::translate("KeyFormat", "Код (от 1 до 7 цифр)"),
        QCoreApplication::translate("KeyFormat", "10 Цифр"),
    };
}

uint decodeUInt24(const uchar* bytes)
{
    return uint(bytes[0]) | uint(bytes[1]) << 8 | uint(bytes[2]) << 16;
}

void packDigits(const QString& digits, uchar* buffer, const int& length)
{
    if (length <= 0)
        return;
    std::memset(buffer, 0, size_t(length));
    // Each byte holds two digits, so at most 2 * length are read; e.g. "105" into 2 bytes gives
    // 0xA1, 0x05, and unpackDigits turns them back into "105".
    const int count = qMin(digits.size(), 2 * length);
    for (int i = 0; i < count; ++i) {
        const uchar nibble = digitNibble(digits.at(i));
        buffer[i / 2] |= (i % 2 == 0) ? nibble : uchar(nibble << 4);
    }
}

QString unpackDigits(const uchar* data, const int& length)
{
    QString text;
    for (int i = 0; i < length; ++i) {
        appendNibble(text, data[i] & 0x0F);
        // Low nibble first, the order packDigits fills them; the empty high nibble left by an odd
        // digit count adds nothing.
        appendNibble(text, data[i] >> 4);
    }
    return text;
}

void encodeDigits(const QString& digits, uchar* buffer, const int& length)
{
    if (length <= 0)
        return;
    std::memset(buffer, 0, size_t(length));
    const int count = qMin(digits.size(), length);
    for (int i = 0; i < count; ++i)
        buffer[i] = digitNibble(digits.at(i));
}

QString decodeDigits(const uchar* data, const int& length)
{
    QString text;
    for (int i = 0; i < length; ++i)
        appendNibble(text, data[i] & 0x0F);
    return text;
}

// The inverse of the default patterns: code 0xABCDEF in TouchMemory gives 0000000000abcdef, whose
// last six hex digits the pattern captures, and (12 << 16) | 34567 in EmMarin gives 012,34567.
QString formatKey(const int& format, const uint& code)
{
    const QChar zero(QLatin1Char('0'));
    switch (format) {
    case KeyFormatTouchMemory:
        return QStringLiteral("0000%1").arg(code, 12, 16, zero);
    case KeyFormatEmMarin:
        return QStringLiteral("%1,%2")
            .arg((code >> 16) & 0xFF, 3, 10, zero)
            .arg(code & 0xFFFF, 5, 10, zero);
    case KeyFormatTenDigits:
        return QStringLiteral("%1").arg(code, 10, 10, zero);
    case KeyFormatCode:
    default:
        return QString::number(code);
    }
}

namespace {

// One reading of a key text for both parseKey and matchKey. *code gets the
// value parseKey returns; the result says whether the text really fits:
// a group that does not convert yields 0 in *code but does not fit.
bool readKey(int format, const QString& text, const QString& regExp, uint* code)
{
    *code = 0;
    if (text.isEmpty())
        return false;
    const QString pattern = regExp.isEmpty() ? defaultKeyPattern(format) : regExp;
    if (pattern.isEmpty())
        return false;

    QRegExp rx(pattern, Qt::CaseSensitive, QRegExp::RegExp);
    // Checking captureCount first keeps rx.cap(2) meaningful for the two-group form; a pattern
    // with too few groups fails even when it matches.
    if (rx.captureCount() < requiredGroups(format) || rx.indexIn(text, 0) < 0)
        return false;

    bool ok = false;
    switch (format) {
    case KeyFormatTouchMemory:
        *code = rx.cap(1).toUInt(&ok, 16);
        return ok;
    case KeyFormatEmMarin: {
        bool okB = false;
        const qulonglong a = rx.cap(1).toULongLong(&ok, 10);
        const qulonglong b = rx.cap(2).toULongLong(&okB, 10);
        // Out-of-range groups return before *code is set, so the code stays 0.
        if (a > 0xFF || b > 0xFFFF)
            return false;
        *code = uint(a << 16 | b);
        return ok && okB;
    }
    case KeyFormatCode:
    case KeyFormatTenDigits:
        *code = uint(rx.cap(1).toULongLong(&ok, 10) & 0xFFFFFF);
        return ok;
    default:
        return false;
    }
}

} // namespace

bool matchKey(const int& format, const QString& text, const QString& regExp, uint* code)
{
    uint value = 0;
    const bool fits = readKey(format, text, regExp, &value);
    if (code)
        *code = value;
    return fits;
}

uint parseKey(const int& format, const QString& text, const QString& regExp)
{
    uint code = 0;
    readKey(format, text, regExp, &code);
    return code;
}
