// Reading an import file without widgets: decoding and splitting, the column
// list, and the one test of a field that the preview and the task share.
#include "encodings.h"
#include "testsupport.h"
#include "textimport.h"

#include <QTextCodec>

namespace {

// Every line's fields joined with '|'.
QStringList joined(const QStringList& lines, const QString& separator)
{
    // Each line goes through the unbounded splitFields, so it yields its full split. Joining the
    // fields with '|' lets one string in a row show both where the lines break and where the
    // fields break. This only reads correctly while no expected field holds a '|' of its own.
    QStringList rows;
    for (const QString& line : lines)
        rows << splitFields(line, separator).join('|');
    return rows;
}

// Produces the bytes a file saved in the named encoding would hold, so rows can write their input
// as readable text and still feed decodeLines raw bytes.
QByteArray encoded(const char* codec, const QString& text)
{
    return QTextCodec::codecForName(codec)->fromUnicode(text);
}

} // namespace

// Each slot with a _data partner runs once for each row the partner adds. It fetches that row's
// values by column name through QFETCH.
class TestTextImport : public QObject
{
    Q_OBJECT

private slots:
    void decodeSplit_data();
    void decodeSplit();
    void unknownCodec();
    void lineBound_data();
    void lineBound();
    void usedFields_data();
    void usedFields();
    void columns_data();
    void columns();
    void field_data();
    void field();
    void line();
    void blankLines();
};

void TestTextImport::decodeSplit_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QString>("separatorText"); // as typed in the separator field
    QTest::addColumn<QStringList>("rows");

    // Shared by two rows, so the same bytes are read under two codecs. The trailing line feed
    // gives both readings an empty last line.
    const QByteArray utf8Cyrillic = QString("Квартира;Ключ\n").toUtf8();
    // An empty byte array still decodes to one line, the empty string, rather than to an empty
    // list.
    QTest::newRow("empty file: one empty line") << QByteArray() << "windows-1251" << ";" << QStringList{""};
    QTest::newRow("trailing LF: an empty last line")
        << QByteArray("1;2\n3;4\n") << "windows-1251" << ";" << QStringList{"1|2", "3|4", ""};
    // Only '\n' ends a line, so each '\r' is left as text at the end of the last field of its
    // line.
    QTest::newRow("CRLF: the CR stays in the last field")
        << QByteArray("1;2\r\n3;4\r\n") << "windows-1251" << ";" << QStringList{"1|2\r", "3|4\r", ""};
    QTest::newRow("Cyrillic in windows-1251")
        << encoded("windows-1251", "Иванов;кв. 5") << "windows-1251" << ";" << QStringList{"Иванов|кв. 5"};
    // The expected text is built through the same codec rather than written out. The row therefore
    // states only that each UTF-8 byte becomes one windows-1251 character while ';' still
    // separates.
    QTest::newRow("UTF-8 file read as windows-1251")
        << utf8Cyrillic << "windows-1251" << ";"
        << QStringList{QTextCodec::codecForName("windows-1251")->toUnicode(QString("Квартира").toUtf8()) + "|"
                           + QTextCodec::codecForName("windows-1251")->toUnicode(QString("Ключ").toUtf8()),
                       ""};
    QTest::newRow("the same file read as UTF-8") << utf8Cyrillic << "UTF-8" << ";" << QStringList{"Квартира|Ключ", ""};
    QTest::newRow("tab preset: backslash-t is a tab")
        << QByteArray("1\t2\t\t3") << "windows-1251" << "\\t" << QStringList{"1|2||3"};
    // With the two-character separator tab-semicolon, a lone tab or a lone ';' is no break. So
    // 'a\t;b;c\td\t;' gives 'a', then 'b;c\td', then an empty field after the final separator.
    QTest::newRow("multi-character separator \\t;")
        << QByteArray("a\t;b;c\td\t;") << "windows-1251" << "\\t;" << QStringList{"a|b;c\td|"};
    QTest::newRow("case-sensitive separator") << QByteArray("1x2X3") << "windows-1251" << "x" << QStringList{"1|2X3"};
    // No quoting rules apply: the ';' between quotes still splits, and the quote characters stay
    // in the fields.
    QTest::newRow("no quoting: quotes are text")
        << QByteArray("\"a;b\";\"\"") << "windows-1251" << ";" << QStringList{"\"a|b\"|\"\""};
    QTest::newRow("empty fields kept") << QByteArray(";;") << "windows-1251" << ";" << QStringList{"||"};
    QTest::newRow("BOM dropped by UTF-8") << QByteArray("\xEF\xBB\xBF" "1;2") << "UTF-8" << ";" << QStringList{"1|2"};
    // Under windows-1251 the three BOM bytes are not dropped: they come through as three
    // characters in front of '1'.
    QTest::newRow("BOM read as windows-1251 stays in the first field")
        << QByteArray("\xEF\xBB\xBF" "1;2") << "windows-1251" << ";" << QStringList{"п»ї1|2"};
    // The length 10 is passed because the literal holds zero bytes that would otherwise end it.
    // The leading FF FE marks little-endian order and does not appear in the result.
    QTest::newRow("UTF-16 with BOM") << QByteArray("\xFF\xFE" "1\0;\0" "2\0\n\0", 10) << "UTF-16" << ";"
                                     << QStringList{"1|2", ""};
    // An empty separator leaves the whole line as one field.
    QTest::newRow("empty separator splits nothing") << QByteArray("1;2") << "windows-1251" << "" << QStringList{"1;2"};
}

void TestTextImport::decodeSplit()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, codec);
    QFETCH(QString, separatorText);
    QFETCH(QStringList, rows);
    // Seeded with a sentinel, so a decode that left the list alone would show up as 'untouched' in
    // the comparison instead of passing.
    QStringList lines{"untouched"};
    QVERIFY(decodeLines(bytes, codec, &lines));
    QString separator = separatorText;
    // Mirrors the separator field, where backslash followed by t stands for a tab. The replacement
    // happens here, before splitFields sees the separator.
    separator.replace("\\t", "\t");
    QCOMPARE(joined(lines, separator), rows);
}

void TestTextImport::unknownCodec()
{
    QStringList lines{"kept"};
    // An unknown codec name makes decodeLines return false and leave its output list exactly as it
    // was.
    QVERIFY(!decodeLines("1;2", "no-such-codec", &lines));
    QCOMPARE(lines, QStringList{"kept"});
}

// The bounds the preview takes: lines are counted, not line feeds (a final
// line feed starts no line), and the first line above the length bound is
// named. parts: the lines split off, -1 when lines was left alone.
void TestTextImport::lineBound_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<int>("maxLines");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("longLine");
    QTest::addColumn<int>("longLength");
    QTest::addColumn<int>("parts");

    // Held as ints so the rows can carry them in an int column and compare them with the cast
    // result of decodeLines.
    const int decoded = int(DecodeResult::Decoded), tooMany = int(DecodeResult::TooManyLines),
              tooLong = int(DecodeResult::LineTooLong);
    // The bounds come from the import code itself, so these rows follow them if they change.
    // maxLines is passed per row, while lineBound always passes ImportMaxLineLength as the length
    // bound.
    const int lines = ImportMaxFileLines, length = ImportMaxLineLength;
    const QByteArray line("1;2\n");
    // There are lines + 1 parts because the final line feed leaves an empty string after the last
    // line. The reported count stays at lines, because that empty tail is not counted as a line.
    QTest::newRow("100,000 lines, each ended by a line feed")
        << line.repeated(lines) << "windows-1251" << lines << decoded << lines << 0 << 0 << lines + 1;
    QTest::newRow("100,000 lines, the last without a line feed")
        << line.repeated(lines - 1) + "1;2" << "windows-1251" << lines << decoded << lines << 0 << 0 << lines;
    // One line over the bound gives TooManyLines. The count still reports every line, and parts -1
    // checks that out was not touched.
    QTest::newRow("100,001 lines, each ended by a line feed")
        << line.repeated(lines + 1) << "windows-1251" << lines << tooMany << lines + 1 << 0 << 0 << -1;
    QTest::newRow("100,001 lines, the last without a line feed")
        << line.repeated(lines) + "1" << "windows-1251" << lines << tooMany << lines + 1 << 0 << 0 << -1;
    QTest::newRow("empty file: one line") << QByteArray() << "windows-1251" << 1 << decoded << 1 << 0 << 0 << 1;
    // A lone line feed counts as one line, yet it splits into two parts: the empty line and the
    // empty tail.
    QTest::newRow("a lone line feed: one line") << QByteArray("\n") << "windows-1251" << 1 << decoded << 1 << 0 << 0
                                                << 2;
    // Two line feeds make two lines, which is over a maxLines of 1.
    QTest::newRow("empty lines count") << QByteArray("\n\n") << "windows-1251" << 1 << tooMany << 2 << 0 << 0 << -1;
    // In UTF-16LE the four bytes decode to two characters 0x0A0A, and neither is a line feed, so
    // the text is one line. The next row reads the same bytes as four line feeds.
    QTest::newRow("line feeds of the text, not of the bytes")
        << QByteArray("\x0A\x0A\x0A\x0A") << "UTF-16LE" << 1 << decoded << 1 << 0 << 0 << 1;
    QTest::newRow("the same bytes byte by byte")
        << QByteArray("\x0A\x0A\x0A\x0A") << "windows-1251" << 1 << tooMany << 4 << 0 << 0 << -1;

    // A line of exactly ImportMaxLineLength characters passes. The count is 2, but there are 3
    // parts because of the trailing empty tail.
    QTest::newRow("a line at the length bound")
        << line + QByteArray(length, 'x') + "\n" << "windows-1251" << lines << decoded << 2 << 0 << 0 << 3;
    // The over-long line is reported by its number counted from 1, here 2, and by its length in
    // characters.
    QTest::newRow("a line one character above it, named")
        << line + QByteArray(length + 1, 'x') + "\n" + line << "windows-1251" << lines << tooLong << 3 << 2
        << length + 1 << -1;
    // The final line has no line feed after it and is still measured.
    QTest::newRow("a last line above it, without a line feed")
        << line + line + QByteArray(length + 1, ';') << "windows-1251" << lines << tooLong << 3 << 3 << length + 1
        << -1;
    QTest::newRow("the first of two long lines")
        << QByteArray(length + 2, 'x') + "\n" + QByteArray(length + 1, 'x') << "windows-1251" << lines << tooLong
        << 2 << 1 << length + 2 << -1;
    // U+0416 takes two bytes in UTF-8. The byte count is therefore twice the bound, while the
    // character count is exactly at it.
    QTest::newRow("characters, not bytes: a Cyrillic line at the bound in UTF-8")
        << QString(length, QChar(0x0416)).toUtf8() << "UTF-8" << lines << decoded << 1 << 0 << 0 << 1;
    // Both bounds are broken here. The line count is reported, and longLine and longLength stay 0.
    QTest::newRow("the line count is checked first")
        << QByteArray(length + 1, 'x') + "\n\n" << "windows-1251" << 1 << tooMany << 2 << 0 << 0 << -1;
    // An unknown codec reports a line count of -1 and no line at all.
    QTest::newRow("unknown codec") << QByteArray("1\n2") << "no-such-codec" << 1 << int(DecodeResult::UnknownCodec)
                                   << -1 << 0 << 0 << -1;
}

void TestTextImport::lineBound()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, codec);
    QFETCH(int, maxLines);
    QFETCH(int, result);
    QFETCH(int, count);
    QFETCH(int, longLine);
    QFETCH(int, longLength);
    QFETCH(int, parts);
    // Seeded with 'kept' so the outcomes that must leave out alone can be checked.
    QStringList out{"kept"};
    DecodeReport report;
    QCOMPARE(int(decodeLines(bytes, codec, maxLines, ImportMaxLineLength, &out, &report)), result);
    QCOMPARE(report.lineCount, count);
    QCOMPARE(report.longLine, longLine);
    QCOMPARE(report.longLength, longLength);
    // A negative parts means out must be unchanged. Otherwise only its size is compared, not its
    // contents.
    if (parts < 0)
        QCOMPARE(out, QStringList{"kept"});
    else
        QCOMPARE(out.size(), parts);
}

// Only the fields a layout uses are split off; the rest of the line is one
// part, and the fields split off are those of the full split.
void TestTextImport::usedFields_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<int>("maxFields");
    QTest::addColumn<QStringList>("fields");

    QTest::newRow("fewer fields than used") << "1;2" << ";" << 4 << QStringList{"1", "2"};
    QTest::newRow("as many as used") << "1;2;3;4" << ";" << 4 << QStringList{"1", "2", "3", "4"};
    // With maxFields 4, the fifth part is everything after the fourth separator, its own
    // separators included.
    QTest::newRow("more than used: one remainder")
        << "1;2;3;4;5;;6" << ";" << 4 << QStringList{"1", "2", "3", "4", "5;;6"};
    // A separator right after the last used field still yields a remainder, here empty. The parts
    // then number maxFields + 1.
    QTest::newRow("a final separator after the used fields") << "1;2;" << ";" << 2 << QStringList{"1", "2", ""};
    // Splitting ';;;' with 2 used fields gives two empty fields, then the remaining ';' as one
    // part.
    QTest::newRow("empty fields kept") << ";;;" << ";" << 2 << QStringList{"", "", ";"};
    QTest::newRow("multi-character separator") << "a\t;b\t;c\t;d" << "\t;" << 2 << QStringList{"a", "b", "c\t;d"};
    // maxFields 0 splits nothing off and returns the line whole.
    QTest::newRow("none used: the whole line") << "1;2" << ";" << 0 << QStringList{"1;2"};
    QTest::newRow("empty separator splits nothing") << "1;2" << "" << 4 << QStringList{"1;2"};
    QStringList fourteenEmpty;
    for (int n = 0; n < 14; ++n)
        fourteenEmpty << QString();
    // With 1000 separators and 14 used fields, the 14 empty fields take 14 separators. The
    // remainder holds the other 986.
    QTest::newRow("a line of separators only")
        << QString(1000, ';') << ";" << 14 << fourteenEmpty + QStringList{QString(986, ';')};
}

void TestTextImport::usedFields()
{
    QFETCH(QString, line);
    QFETCH(QString, separator);
    QFETCH(int, maxFields);
    QFETCH(QStringList, fields);
    const QStringList split = splitFields(line, separator, maxFields);
    QCOMPARE(split, fields);
    // The first maxFields parts must match those of the unbounded split. That lets the bounded
    // split stand in for the full one wherever only the used fields are read.
    QCOMPARE(split.mid(0, maxFields), splitFields(line, separator).mid(0, maxFields));
}

void TestTextImport::columns_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<uint>("checked");
    QTest::addColumn<QList<int>>("columns");
    // checked is a bit set indexed by column number, holding the optional columns ticked. The
    // subscriber column has no bit among the defaults.
    const uint defaults = 1u << ImportColumnApartment | 1u << ImportColumnPhone | 1u << ImportColumnKey;
    // In ImportFromColumn the subscriber column leads the list without a bit of its own.
    QTest::newRow("default: subscriber, apartment, phone, key")
        << int(ImportFromColumn) << defaults << QList<int>{0, 1, 2, 3};
    QTest::newRow("new subscriber: no subscriber column") << int(ImportNewSubscriber) << defaults << QList<int>{1, 2, 3};
    QTest::newRow("to one subscriber") << int(ImportToSubscriber) << (1u << ImportColumnKey) << QList<int>{3};
    // Whatever order the bits were set in, the columns come out in ascending order: 0 for the
    // subscriber, then 3, 4 and 13.
    QTest::newRow("fixed order whatever was checked first")
        << int(ImportFromColumn) << (1u << 13 | 1u << 4 | 1u << ImportColumnKey) << QList<int>{0, 3, 4, 13};
    // Nothing checked in a mode without a subscriber column yields an empty list.
    QTest::newRow("nothing checked") << int(ImportNewSubscriber) << 0u << QList<int>{};
}

void TestTextImport::columns()
{
    QFETCH(int, mode);
    QFETCH(uint, checked);
    QFETCH(QList<int>, columns);
    QCOMPARE(importColumns(mode, checked), columns);
}

void TestTextImport::field_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("expression"); // "-" for the format's proposed expression
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<qlonglong>("number");

    const int S = ImportColumnSubscriber, A = ImportColumnApartment, P = ImportColumnPhone, K = ImportColumnKey;
    const int empty = ImportField::Empty, valid = ImportField::Valid, bad = ImportField::Invalid;
    const QString d = "-";
    // The trailing defaults let most rows leave out the stored text, the number, format 0 and the
    // '-' expression. A number of -1 makes field() skip the number check.
    auto row = [&](const char* name, int column, const QString& text, int state, const QString& stored = QString(),
                   qlonglong number = -1, int format = 0, const QString& expression = "-") {
        QTest::newRow(name) << column << text << format << expression << state << stored << number;
    };

    row("empty", S, "", empty);
    // Spaces, a tab and a CR alone count as Empty, not as Invalid.
    row("blanks only are empty", K, " \t\r", empty);
    row("subscriber 0", S, "0", valid, "0", 0);
    row("subscriber 24999", S, "24999", valid, "24999", 24999);
    // 24999 is the last subscriber number accepted and 25000 the first rejected.
    row("subscriber 25000", S, "25000", bad);
    row("subscriber -1", S, "-1", bad);
    // The subscriber accepts a leading '+' and keeps it in the stored text. The apartment rejects
    // the same input further down.
    row("subscriber +12", S, "+12", valid, "+12", 12);
    row("subscriber padded", S, " 12\r", valid, "12", 12);
    row("subscriber text", S, "x", bad);
    row("subscriber hex", S, "0x10", bad);
    row("subscriber 1 2", S, "1 2", bad);

    row("apartment 12", A, "12", valid, "12", 12);
    row("apartment padded", A, " 12 \r", valid, "12", 12);
    row("apartment 99999999", A, "99999999", valid, "99999999", 99999999);
    row("apartment 100000000", A, "100000000", bad);
    // Leading zeros keep a 12-digit text valid because only the last 8 digits are stored.
    // '000000012345' is stored as '00012345', with number 12345.
    row("apartment leading zeros keep the last 8", A, "000000012345", valid, "00012345", 12345);
    row("apartment -5", A, "-5", bad);
    row("apartment +12", A, "+12", bad);
    row("apartment -99999999", A, "-99999999", bad);
    row("apartment 1 2", A, "1 2", bad);
    // Only ASCII digits count, so Arabic-Indic digits are rejected.
    row("apartment Arabic-Indic digits", A, QString::fromUtf8("\u0661\u0662"), bad);
    row("phone 12 digits", P, "891612345678", valid, "891612345678", 891612345678LL);
    row("phone 13 digits", P, "1000000000000", bad);
    // The phone keeps its last 12 digits, so two leading zeros on a 12-digit number are dropped.
    row("phone leading zeros keep the last 12", P, "00891612345678", valid, "891612345678", 891612345678LL);
    row("phone -1", P, "-1", bad);

    // Stored key texts, one per format.
    row("TouchMemory 6 digits", K, "12ab34", valid, "000000000012ab34", 0x12AB34);
    // Up to 16 hex digits are accepted and stored as written, but the number keeps only the low 6
    // digits, here 0xABCDEF.
    row("TouchMemory 16 digits keeps the last 6", K, "0100000000ABCDEF", valid, "0100000000ABCDEF", 0xABCDEF);
    // A round trip: the text formatKey writes for a code must read back as the same code.
    row("TouchMemory as exported", K, formatKey(KeyFormatTouchMemory, 0x12AB34), valid, "000000000012ab34", 0x12AB34);
    row("TouchMemory 17 digits", K, "00000000000000001", bad);
    // FFFFFF is rejected, while FFFFFE just below it is valid. It is padded to 16 digits in the
    // case it was typed in.
    row("TouchMemory FFFFFF is an empty slot", K, "FFFFFF", bad);
    row("TouchMemory FFFFFE", K, "fffffe", valid, "0000000000fffffe", 0xFFFFFE);
    // A code of 0 is rejected.
    row("TouchMemory 0", K, "000000", bad);
    row("TouchMemory padded with CR", K, " 12ab34\r", valid, "000000000012ab34", 0x12AB34);
    // An EM-Marin a,b gives a*65536+b. So 5,7 is 327680 + 7 = 327687, stored as '005,00007'.
    row("EM-Marin 5,7", K, "5,7", valid, "005,00007", 327687, KeyFormatEmMarin);
    // A first part of 256 is rejected, and so is 0,0.
    row("EM-Marin 256,0", K, "256,0", bad, QString(), -1, KeyFormatEmMarin);
    row("EM-Marin 0,0", K, "0,0", bad, QString(), -1, KeyFormatEmMarin);
    // A code is stored padded to 7 digits.
    row("code 123", K, "123", valid, "0000123", 123, KeyFormatCode);
    row("code 0", K, "0", bad, QString(), -1, KeyFormatCode);
    // Eight digits are rejected by the format's proposed pattern.
    row("code 8 digits", K, "12345678", bad, QString(), -1, KeyFormatCode);
    row("code 7 padded", K, " 7 \r", valid, "0000007", 7, KeyFormatCode);
    row("ten digits 12345", K, "12345", valid, "0000012345", 12345, KeyFormatTenDigits);
    // Ten-digit keys keep only the low 24 bits: 16777217 & 0xFFFFFF is 1, which is valid. 16777216
    // gives 0 and 16777215 gives 0xFFFFFF, and both are rejected like the TouchMemory codes 0 and
    // FFFFFF.
    row("ten digits 16777217 wraps to 1", K, "16777217", valid, "0016777217", 1, KeyFormatTenDigits);
    row("ten digits 16777216 wraps to 0", K, "16777216", bad, QString(), -1, KeyFormatTenDigits);
    row("ten digits 16777215", K, "16777215", bad, QString(), -1, KeyFormatTenDigits);
    // An own expression: the text is cut to the format, the code keeps what it read.
    row("code with an 8-digit expression", K, "12345678", valid, "2345678", 12345678 & 0xFFFFFF, KeyFormatCode,
        "^(\\d{1,8})$");
    // An expression that does not compile, here '(', matches nothing, so every key read with it is
    // Invalid.
    row("an invalid expression matches nothing", K, "123", bad, QString(), -1, KeyFormatCode, "(");
    // An empty expression falls back to the format's own pattern, so the 16-digit key still reads
    // as valid.
    row("an empty expression: the format's own pattern", K, "0000000000abcdef", valid, "0000000000abcdef", 0xABCDEF,
        KeyFormatTouchMemory, "");

    // Extra fields accept any text. Only surrounding blanks and the CR are trimmed, so ' -x; \r'
    // becomes '-x;'.
    row("extra field anything", ImportColumnField1, " -x; \r", valid, "-x;");
    // Extra fields are cut to their first 255 characters.
    row("extra field cut to 255", ImportColumnField10, QString(300, 'a'), valid, QString(255, 'a'));
}

void TestTextImport::field()
{
    QFETCH(int, column);
    QFETCH(QString, text);
    QFETCH(int, format);
    QFETCH(QString, expression);
    QFETCH(int, state);
    QFETCH(QString, stored);
    QFETCH(qlonglong, number);
    // '-' in the data picks importKeyPattern(format), the pattern the layout proposes. Any other
    // text, empty included, becomes the rule's expression as given.
    const ImportKeyRule rule{format, expression == "-" ? importKeyPattern(format) : expression};
    const ImportField field = readImportField(column, text, rule);
    QCOMPARE(int(field.state), state);
    // Stored text and number are checked only for Valid fields.
    if (state == ImportField::Valid) {
        QCOMPARE(field.text, stored);
        // Rows that leave the number at -1 check only the stored text.
        if (number >= 0)
            QCOMPARE(qlonglong(field.number), number);
    }
}

void TestTextImport::line()
{
    ImportLayout layout;
    layout.columns = {ImportColumnSubscriber, ImportColumnApartment, ImportColumnPhone, ImportColumnKey,
                      ImportColumnField1, ImportColumnField10};
    layout.separator = ";";
    // Key rule for seven-digit codes, so ' 42 ' below reads as code 42.
    layout.key = {KeyFormatCode, importKeyPattern(KeyFormatCode)};

    // Bad fields stay unset; missing fields count as empty; surplus ones are ignored.
    ImportRecord r = readImportLine(splitFields("7;-5;891; 42 ;f1;f10;surplus;;", ";", layout.columns.size()), layout);
    // ' 42 ' is trimmed and padded to '0000042', and '-5' is rejected, leaving apartment null. The
    // surplus text after f10 went into one remainder that no column reads.
    QCOMPARE(r.subscriberId, qint64(7));
    QVERIFY(r.apartment.isNull());
    QCOMPARE(r.phone, QString("891"));
    QCOMPARE(r.keyCode, qint64(42));
    QCOMPARE(r.number, QString("0000042"));
    // fields is indexed from zero, with Field1 at 0 and Field10 at 9. The extra fields outside the
    // layout stay null.
    QCOMPARE(r.fields[0], QString("f1"));
    QCOMPARE(r.fields[9], QString("f10"));
    for (int f = 1; f < 9; ++f)
        QVERIFY(r.fields[size_t(f)].isNull());

    // A full split of only two fields: the missing phone and key read as empty, so phone and
    // number stay null and keyCode is -1. The invalid subscriber 'x' gives subscriberId -1.
    r = readImportLine(splitFields("x;12", ";"), layout);
    QCOMPARE(r.subscriberId, qint64(-1));
    QCOMPARE(r.apartment, QString("12"));
    QVERIFY(r.phone.isNull());
    QCOMPARE(r.keyCode, qint64(-1));
    QVERIFY(r.number.isNull());
}

void TestTextImport::blankLines()
{
    // A blank line holds only spaces, tabs and CR. A lone separator is not blank, so
    // separator-only lines still reach the import.
    QVERIFY(isBlankLine(""));
    QVERIFY(isBlankLine(" \t\r"));
    QVERIFY(!isBlankLine(";"));
    QVERIFY(!isBlankLine(" 1 "));
}

ZORVIK_TEST_GUILESS_MAIN(TestTextImport)
#include "test_textimport.moc"
