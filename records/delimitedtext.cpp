#include "delimitedtext.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTextCodec>
#include <algorithm>

QStringList codecNames()
{
    QList<QByteArray> names = QTextCodec::availableCodecs();
    std::sort(names.begin(), names.end());
    QStringList texts;
    texts.reserve(names.size());
    for (const QByteArray& name : names)
        texts << QString::fromLatin1(name);
    return texts;
}

void fillCodecList(QComboBox* box)
{
    box->clear();
    box->addItems(codecNames());
    box->setCurrentIndex(box->findText(QStringLiteral("windows-1251")));
}

void applySeparatorPreset(QLineEdit* edit, int index)
{
    switch (index) {
    case 0:
        edit->setText(QStringLiteral("\\t"));
        break;
    case 1:
        edit->setText(QStringLiteral(";"));
        break;
    case 2:
        edit->setText(QStringLiteral(","));
        break;
    default:
        edit->setReadOnly(false);
        return;
    }
    edit->setReadOnly(true);
}

QString separatorFromText(const QString& text)
{
    QString separator = text;
    separator.replace(QStringLiteral("\\t"), QStringLiteral("\t"));
    return separator;
}
