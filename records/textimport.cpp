/*
 * Holds the text steps that the import's preview and its task share. It decodes bytes with a named
 * codec under line-count and line-length bounds, splits lines and fields, and lists a layout's
 * columns. It also checks each field by its column's rule into the form in which it is stored.
 * readImportLine runs readImportField over a line's fields in the layout's column order and
 * gathers the valid ones into an ImportRecord.
 */
#include "textimport.h"

#include "dbtools.h"
#include "encodings.h"

#include <QTextCodec>
#include <limits>

QString importKeyPattern(int format)
{
    switch (format) {
    case KeyFormatTouchMemory:
        // The leading part takes up to ten hex digits, so for 0000001234ABCDEF the group captures
        // ABCDEF.
        return QStringLiteral("^[0-9a-fA-F]{0,10}([0-9a-fA-F]{1,6})$");
    case KeyFormatEmMarin:
        return QStringLiteral("^(\\d{1,3}),(\\d{1,5})$");
    case KeyFormatCode:
        return QStringLiteral("^(\\d{1,7})$");
    case KeyFormatTenDigits:
        return QStringLiteral("^(\\d{1,10})$");
    default:
        return QString();
    }
}

QStringList splitLines(const QString& text)
{
    return text.split(QLatin1Char('\n'), Qt::KeepEmptyParts);
}

int countLines(const QString& text)
{
    // "a\nb" has one feed and two lines, "a\nb\n" has two feeds and still two lines, and "" has no
    // feed and one line.
    const int feeds = text.count(QLatin1Char('\n'));
    return text.endsWith(QLatin1Char('\n')) ? feeds : feeds + 1;
}

bool decodeLines(const QByteArray& bytes, const QString& codecName, QStringList* lines)
{
    // With both bounds at the int maximum neither check can trip, so only an unknown codec gives
    // false.
    const int any = std::numeric_limits<int>::max();
    return decodeLines(bytes, codecName, any, any, lines, nullptr) == DecodeResult::Decoded;
}

DecodeResult decodeLines(const QByteArray& bytes, const QString& codecName, int maxLines, int maxLineLength,
                         QStringList* lines, DecodeReport* report)
{
    DecodeReport found;
    // The report holds its defaults first, so an unknown-codec return leaves lineCount at -1.
    if (report)
        *report = found;
    QTextCodec* codec = QTextCodec::codecForName(codecName.toLocal8Bit());
    if (!codec)
        return DecodeResult::UnknownCodec;
    const QString text = codec->toUnicode(bytes);
    // Checked before splitting: a list of millions of lines, or a cell of
    // millions of characters in the preview, is what must not be built.
    found.lineCount = countLines(text);
    DecodeResult result = DecodeResult::Decoded;
    if (found.lineCount > maxLines) {
        result = DecodeResult::TooManyLines;
    } else if (text.size() > maxLineLength) {
        int line = 1;
        for (int start = 0; start <= text.size(); ++line) {
            int end = text.indexOf(QLatin1Char('\n'), start);
            if (end < 0)
                end = text.size();
            if (end - start > maxLineLength) {
                found.longLine = line;
                found.longLength = end - start;
                result = DecodeResult::LineTooLong;
                break;
            }
            start = end + 1;
        }
    }
    if (report)
        *report = found;
    // On any other result the caller's list is left unchanged.
    if (result == DecodeResult::Decoded)
        *lines = splitLines(text);
    return result;
}

QStringList splitFields(const QString& line, const QString& separator, int maxFields)
{
    if (separator.isEmpty())
        return {line};
    if (maxFields < 0)
        return line.split(separator, Qt::KeepEmptyParts, Qt::CaseSensitive);
    QStringList fields;
    int from = 0;
    // Cutting stops after maxFields parts and the rest becomes one more part. For "a;b;c;d" with
    // ";" and maxFields 2 this gives a, b, "c;d".
    for (int at; fields.size() < maxFields && (at = line.indexOf(separator, from, Qt::CaseSensitive)) >= 0;) {
        fields << line.mid(from, at - from);
        from = at + separator.size();
    }
    fields << line.mid(from);
    return fields;
}

QList<int> importColumns(int mode, uint checked)
{
    QList<int> columns;
    // Bit 0 of checked is never read, because the loop starts at the apartment. For checked 0b1010
    // in ImportNewSubscriber mode the list is apartment, key.
    if (mode == ImportFromColumn)
        columns << ImportColumnSubscriber;
    for (int kind = ImportColumnApartment; kind < ImportColumnCount; ++kind)
        if (checked & (1u << kind))
            columns << kind;
    return columns;
}

namespace {

QString fitted(const QString& text, int width)
{
    // For width 7, "1234" becomes "0001234" and "123456789" becomes "3456789".
    return text.size() > width ? text.right(width) : text.rightJustified(width, QLatin1Char('0'));
}

bool asciiDigits(const QString& text)
{
    // An empty text passes; the callers reject empty text before calling this.
    for (const QChar c : text)
        if (c.unicode() < '0' || c.unicode() > '9')
            return false;
    return true;
}

// Apartment and phone: digits only, as the subscriber dialog takes them; a
// longer text (leading zeros) keeps its last width characters.
ImportField digitsField(const QString& text, qlonglong maximum, int width)
{
    ImportField result;
    bool ok = false;
    // The digit test rejects a sign, which toLongLong alone would accept. Too many digits fail
    // through ok. For "000012345678" at width 8 the value is 12345678 and the text is "12345678".
    const qlonglong value = asciiDigits(text) ? text.toLongLong(&ok, 10) : 0;
    if (!ok || value > maximum) {
        result.state = ImportField::Invalid;
        return result;
    }
    result.state = ImportField::Valid;
    result.number = value;
    result.text = text.size() > width ? text.right(width) : text;
    return result;
}

constexpr uint LastKeyCode = 0xFFFFFE; // 0xFFFFFF is an empty key slot in the panel

} // namespace

QString storedKeyText(int format, const QString& text, uint code)
{
    switch (format) {
    case KeyFormatTouchMemory:
        return fitted(text, 16);
    case KeyFormatEmMarin:
        // The EM-Marin text is written anew from the code, so the file's own spelling of it is not
        // kept.
        return formatKey(KeyFormatEmMarin, code);
    case KeyFormatCode:
        return fitted(text, 7);
    case KeyFormatTenDigits:
        return fitted(text, 10);
    default:
        return text;
    }
}

ImportField readImportField(int column, const QString& field, const ImportKeyRule& key)
{
    ImportField result;
    // A field of only blanks becomes empty here and returns in the Empty state.
    const QString text = field.trimmed().left(255);
    if (text.isEmpty())
        return result;
    switch (column) {
    case ImportColumnSubscriber: {
        bool ok = false;
        // Unlike the apartment and phone, this text is not tested for ASCII digits first; only
        // toLongLong and the range decide.
        const qlonglong value = text.toLongLong(&ok, 10);
        if (!ok || value < 0 || value >= SubscriberSlots) {
            result.state = ImportField::Invalid;
            return result;
        }
        result.state = ImportField::Valid;
        result.number = value;
        result.text = text;
        return result;
    }
    case ImportColumnApartment:
        return digitsField(text, 99999999LL, 8);
    case ImportColumnPhone:
        return digitsField(text, 999999999999LL, 12);
    case ImportColumnKey: {
        // A code of 0 is rejected, and so is one above LastKeyCode.
        const uint code = parseKey(key.format, text, key.expression);
        if (code < 1 || code > LastKeyCode) {
            result.state = ImportField::Invalid;
            return result;
        }
        result.state = ImportField::Valid;
        result.number = code;
        result.text = storedKeyText(key.format, text, code);
        return result;
    }
    // The extra fields take any text that survived trimming and the cut.
    default:
        result.state = ImportField::Valid;
        result.text = text;
        return result;
    }
}

ImportRecord readImportLine(const QStringList& fields, const ImportLayout& layout)
{
    ImportRecord record;
    for (int n = 0; n < layout.columns.size(); ++n) {
        const int column = layout.columns.at(n);
        // A line with fewer fields than columns reads the missing ones as empty, so they stay
        // unset.
        const ImportField field = readImportField(column, n < fields.size() ? fields.at(n) : QString(), layout.key);
        // Empty and Invalid fields are both skipped, leaving the record's defaults.
        if (field.state != ImportField::Valid)
            continue;
        switch (column) {
        case ImportColumnSubscriber:
            record.subscriberId = field.number;
            break;
        case ImportColumnApartment:
            record.apartment = field.text;
            break;
        case ImportColumnPhone:
            record.phone = field.text;
            break;
        case ImportColumnKey:
            record.keyCode = field.number;
            record.number = field.text;
            break;
        default:
            // The range test keeps any other column from indexing past the ten-element array.
            if (column >= ImportColumnField1 && column <= ImportColumnField10)
                record.fields[size_t(column - ImportColumnField1)] = field.text;
            break;
        }
    }
    return record;
}

int importTargetSubscriber(const QString& text)
{
    // Empty text is rejected first because asciiDigits passes it. "00042" gives 42, while a
    // twenty-digit text fails in toLongLong and gives -1.
    if (text.isEmpty() || !asciiDigits(text))
        return -1;
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, 10);
    return ok && value < SubscriberSlots ? int(value) : -1;
}

bool isBlankLine(const QString& line)
{
    // QChar::isSpace covers tabs and the CR left by CRLF, so a line holding only "\r" is blank.
    for (const QChar c : line)
        if (!c.isSpace())
            return false;
    return true;
}
