#include "delimitedtext.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QSaveFile>
#include <QTextCodec>
#include <QTextStream>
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

bool separatorGiven(QWidget* dialog, const QLineEdit* separator, QWidget* presets)
{
    if (!separator->text().isEmpty())
        return true;
    QMessageBox::critical(dialog, dialog->windowTitle(),
                          QCoreApplication::translate("DelimitedText", "Необходимо указать разделитель."),
                          QMessageBox::Ok);
    presets->setFocus();
    return false;
}

QString chooseDelimitedTarget(QWidget* dialog, const QString& caption, const QString& stem)
{
    const QString suggested = QStringLiteral("%1_%2.csv")
                                  .arg(stem, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmss")));
    return QFileDialog::getSaveFileName(dialog, caption, suggested,
                                        QCoreApplication::translate("DelimitedText", "CSV (*.csv);;Текст (*.txt)"));
}

struct DelimitedFileWriter::Private {
    QSaveFile file;
    QTextStream stream;
    QString codecName;
    QString separator;
    QString error;
    bool ok = false;

    explicit Private(const QString& fileName) : file(fileName) {}

    // The file's own reason, or a plain one: a short write sets none.
    QString fileError() const
    {
        return file.error() != QFileDevice::NoError && !file.errorString().isEmpty()
            ? file.errorString()
            : QCoreApplication::translate("DelimitedFileWriter", "данные записаны не полностью");
    }

    // Drops the temporary file; the target stays as it was.
    void discard()
    {
        ok = false;
        if (!file.isOpen())
            return;
        file.cancelWriting();         // what the stream still holds fails at once
        stream.setDevice(nullptr);
        file.commit();                // refuses, and removes the temporary file
    }
};

DelimitedFileWriter::DelimitedFileWriter(const QString& fileName, const QString& codecName, const QString& separator)
    : d(new Private(fileName))
{
    d->codecName = codecName;
    d->separator = separator;
}

DelimitedFileWriter::~DelimitedFileWriter()
{
    d->discard();
    delete d;
}

bool DelimitedFileWriter::open()
{
    if (!d->file.open(QIODevice::WriteOnly)) {
        d->error = d->file.errorString();
        return false;
    }
    d->stream.setDevice(&d->file);
    d->stream.setCodec(d->codecName.toLatin1().constData());
    d->ok = true;
    return true;
}

bool DelimitedFileWriter::writeLine(const QStringList& fields)
{
    if (!d->ok)
        return false;
    QTextStream& out = d->stream;
    for (int i = 0; i < fields.size(); ++i) {
        if (i)
            out << d->separator;
        out << fields.at(i);
    }
    out << QLatin1String("\r\n");
    if (out.status() == QTextStream::Ok)
        return true;
    d->error = d->fileError();
    d->discard();
    return false;
}

bool DelimitedFileWriter::commit()
{
    if (!d->ok)
        return false;
    d->stream.flush();
    if (d->stream.status() != QTextStream::Ok || d->file.error() != QFileDevice::NoError) {
        d->error = d->fileError();
        d->discard();
        return false;
    }
    d->stream.setDevice(nullptr);
    d->ok = false;
    if (!d->file.commit()) {
        d->error = d->fileError();
        return false;
    }
    return true;
}

void DelimitedFileWriter::cancel()
{
    d->discard();
}

QString DelimitedFileWriter::errorString() const
{
    return d->error;
}
