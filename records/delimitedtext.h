#pragma once

#include <QString>
#include <QStringList>

class QComboBox;
class QLineEdit;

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
