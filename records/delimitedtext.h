#pragma once

#include <QString>
#include <QStringList>

class QComboBox;
class QLineEdit;
class QWidget;

// What the text import, the database export and the events save share about
// delimited text: the codec list, the separator presets and the separator's
// written form.

// The toolkit's codec names, sorted by their bytes.
QStringList codecNames();
// Fills a codec combo box with codecNames() and selects "windows-1251".
void fillCodecList(QComboBox* box);

// The separator preset of a separator combo box index: 0 tab (written as the
// two characters backslash and t), 1 ";", 2 ",", each read-only; 3 leaves the
// text as it is and makes it editable.
void applySeparatorPreset(QLineEdit* edit, int index);

// The separator a separator field's text stands for: every backslash-t pair
// becomes a tab character.
QString separatorFromText(const QString& text);

// Before a run: an empty separator field shows "Необходимо указать
// разделитель." titled like the dialog, puts the focus on the preset list
// and gives false.
bool separatorGiven(QWidget* dialog, const QLineEdit* separator, QWidget* presets);

// Asks for the file a delimited text is written to, suggesting
// stem_yyyyMMdd_hhmmss.csv (now) with the CSV and text filters; empty when
// cancelled, and when the file chosen is databaseFile or one of its side
// files (after the box that says so).
QString chooseDelimitedTarget(QWidget* dialog, const QString& caption, const QString& stem,
                              const QString& databaseFile);

// One delimited text file, written whole or not at all (AtomicFileWriter):
// the target is replaced only when every write and the final commit
// succeeded. Fields are joined by the separator and every line ends with
// CR LF; nothing is quoted. The text is encoded with the named codec (an
// unknown name gives the locale's, as a text stream does), with no
// byte-order mark.
//
// Lines are collected, then encoded and handed to the file in blocks, so a write
// can fail a few lines after the one that overflowed, or only at the commit;
// the first failure drops the temporary file and every later call fails.
class DelimitedFileWriter
{
public:
    DelimitedFileWriter(const QString& fileName, const QString& codecName, const QString& separator);
    ~DelimitedFileWriter(); // drops what was written unless committed
    DelimitedFileWriter(const DelimitedFileWriter&) = delete;
    DelimitedFileWriter& operator=(const DelimitedFileWriter&) = delete;

    // False when the file cannot be created; see errorString().
    bool open();
    // False once a write has failed.
    bool writeLine(const QStringList& fields);
    // Puts the file in place of the target; false (and no file written) when
    // any write or the commit failed.
    bool commit();
    // Drops everything written; an existing target stays as it was.
    void cancel();
    // Why the last open, write or commit failed.
    QString errorString() const;

private:
    struct Private;
    Private* d;
};
