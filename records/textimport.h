#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <array>

// Reading a delimited text file of subscribers and keys: decoding, splitting,
// the column list and the one test of a field that the import's preview and
// its task share, so that what the preview marks valid is what is imported.

// What one field position of a line holds.
enum ImportColumn : int {
    ImportColumnSubscriber = 0,
    ImportColumnApartment = 1,
    ImportColumnPhone = 2,
    ImportColumnKey = 3,
    ImportColumnField1 = 4,
    ImportColumnField10 = 13
};
constexpr int ImportColumnCount = 14;

// How a line finds its subscriber (the index of the mode combo box).
enum ImportSubscriberMode : int {
    ImportFromColumn = 0,     // a column holds the subscriber number
    ImportNewSubscriber = 1,  // every line gets the first free number
    ImportToSubscriber = 2    // every line belongs to one given subscriber
};

// The key expression proposed for a key format; empty for an unknown format.
// TouchMemory takes the last six of up to sixteen hex digits, as the key
// dialog does, so that stored key texts read back.
QString importKeyPattern(int format);

// The text of a file split at every line feed, empty parts kept: an empty
// text is one empty line, a final line feed gives an empty last line, a CR
// of CRLF stays at the end of its line.
QStringList splitLines(const QString& text);

// bytes decoded with the codec of that name and split into lines; false, and
// lines left alone, when the toolkit has no such codec.
bool decodeLines(const QByteArray& bytes, const QString& codecName, QStringList* lines);

// The bounds of a file the import takes: the preview holds every cell in
// memory and paints whole cell texts, and a file beyond them would freeze the
// program or exhaust its memory. A database holds 25,000 subscribers; a full
// database's file is some 8.3 MB, its longest line some 340 bytes (240
// characters), and even with every extra field at its 255 characters a line
// stays under 2,700 characters. The bounds take four times the lines of a
// full file and lines of 64 Ki characters; anything larger is a wrong choice.
constexpr qint64 ImportMaxFileBytes = 64LL * 1024 * 1024;
constexpr int ImportMaxFileLines = 100000;
constexpr int ImportMaxLineLength = 65536; // characters of the decoded line, without its line feed

// The lines of a text: every line feed ends one, and a text that does not
// end with a line feed has one more (an empty text is one empty line). A
// final line feed so starts no line, though splitLines gives it an empty
// part that the preview shows and the import skips as blank.
int countLines(const QString& text);

enum class DecodeResult { Decoded, UnknownCodec, TooManyLines, LineTooLong };

// What decodeLines found out about a text beyond its bounds.
struct DecodeReport {
    int lineCount = -1;  // countLines of the text; -1 for an unknown codec
    int longLine = 0;    // the first line longer than the bound, from 1; 0 for none
    int longLength = 0;  // its length in characters
};

// As decodeLines, but a text of more than maxLines lines or with a line of
// more than maxLineLength characters is not split: lines is left alone and
// report (when given) says what was found.
DecodeResult decodeLines(const QByteArray& bytes, const QString& codecName, int maxLines, int maxLineLength,
                         QStringList* lines, DecodeReport* report);

// A line split at every occurrence of separator (case-sensitive, empty
// fields kept, no quoting). An empty separator splits nothing. With
// maxFields >= 0 at most maxFields fields are split off and the rest of the
// line, separators and all, is one last part: only the fields a layout uses
// are cut out of a line of thousands.
QStringList splitFields(const QString& line, const QString& separator, int maxFields = -1);

// The column list of a file in its fixed order: the subscriber number in
// ImportFromColumn mode, then every checked kind (bit n of checked stands for
// ImportColumn n, n = 1 .. 13) in ImportColumn order.
QList<int> importColumns(int mode, uint checked);

// The key column's format and expression (empty: the format's own pattern).
struct ImportKeyRule {
    int format = 0;
    QString expression;
    bool operator==(const ImportKeyRule& o) const { return format == o.format && expression == o.expression; }
};

// One field read by the rule of its column. The text is trimmed and cut to
// 255 characters first; an empty text is neither valid nor invalid.
struct ImportField {
    enum State { Empty, Valid, Invalid };
    State state = Empty;
    QString text;       // as stored: apartment and phone cut to their last 8 / 12
                        // characters, a key in its format's stored form
    qint64 number = -1; // the subscriber number or the key code
};

// Rules: subscriber a number 0 .. 24999; apartment and phone ASCII digits of
// value at most 99999999 / 999999999999; a key whose code (parseKey with the
// rule) lies in 1 .. 0xFFFFFE, since 0xFFFFFF marks an empty slot in the
// panel; extra fields anything.
ImportField readImportField(int column, const QString& field, const ImportKeyRule& key);

// The stored card.number of a key text read as code: TouchMemory, code and ten
// digits cut to their last 16 / 7 / 10 characters or zero-padded on the left to
// that length; EM-Marin written anew from the code.
QString storedKeyText(int format, const QString& text, uint code);

// What the preview was built from and the import uses.
struct ImportLayout {
    int mode = ImportFromColumn;
    QList<int> columns;
    bool skipFirst = false;  // the first line holds column titles
    QString separator;       // the separator itself (a tab, not backslash-t)
    ImportKeyRule key;
    bool operator==(const ImportLayout& o) const
    {
        return mode == o.mode && columns == o.columns && skipFirst == o.skipFirst && separator == o.separator
            && key == o.key;
    }
    bool operator!=(const ImportLayout& o) const { return !(*this == o); }
};

// One data line read into what it stores; fields that fail their rule stay
// unset (null text, number -1).
struct ImportRecord {
    qint64 subscriberId = -1;
    QString apartment;
    QString phone;
    qint64 keyCode = -1;
    QString number;
    std::array<QString, 10> fields;
};

ImportRecord readImportLine(const QStringList& fields, const ImportLayout& layout);

// The one subscriber of ImportToSubscriber mode as typed: a plain number of
// ASCII digits (leading zeros allowed; no sign, blank or group separator) of
// value 0 .. 24999; -1 for anything else.
int importTargetSubscriber(const QString& text);

// True for a line that holds nothing but white space; it creates nothing.
bool isBlankLine(const QString& line);
