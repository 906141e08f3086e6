/*
 * Holds helpers shared by the delimited-text dialogs, and DelimitedFileWriter. The writer collects
 * lines in a QString, encodes them in blocks and hands them to an AtomicFileWriter. Call open,
 * then writeLine any number of times, then commit or cancel. ok is true only from a successful
 * open until the first failure, commit or cancel, and every writeLine or commit outside that span
 * returns false.
 */
#include "delimitedtext.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTextCodec>
#include <algorithm>
#include <memory>

#include "atomicfile.h"
#include "savetargetguard.h"

namespace {

// As much text as a text stream holds before it encodes and writes: the file
// sees few, large writes.
constexpr int PendingChars = 16384;

} // namespace

QStringList codecNames()
{
    QList<QByteArray> names = QTextCodec::availableCodecs();
    // QByteArray compares by bytes, so the list follows byte order, not the locale's.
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
    // If that codec is missing, findText gives -1 and the box has no selection.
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
        // Any index past 2 keeps the current text and returns before the read-only step below.
        edit->setReadOnly(false);
        return;
    }
    edit->setReadOnly(true);
}

QString separatorFromText(const QString& text)
{
    QString separator = text;
    // Only the two-character sequence is replaced; any other backslash pair stays as typed.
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

QString chooseDelimitedTarget(QWidget* dialog, const QString& caption, const QString& stem,
                              const QString& databaseFile)
{
    const QString suggested = QStringLiteral("%1_%2.csv")
                                  .arg(stem, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmss")));
    const QString fileName = QFileDialog::getSaveFileName(
        dialog, caption, suggested, QCoreApplication::translate("DelimitedText", "CSV (*.csv);;Текст (*.txt)"));
    // A refused name comes back empty, so callers treat it like a cancelled dialog.
    return refuseDatabaseTarget(dialog, fileName, databaseFile) ? QString() : fileName;
}

struct DelimitedFileWriter::Private {
    AtomicFileWriter file;
    std::unique_ptr<QTextEncoder> encoder;
    QString pending; // not yet encoded and handed to the file
    QString codecName;
    QString separator;
    QString error;
    bool ok = false;

    explicit Private(const QString& fileName) : file(fileName) {}

    bool flush()
    {
        // A single encoder serves every block, so no header is written and its state carries over
        // between blocks.
        const QByteArray bytes = encoder->fromUnicode(pending);
        pending.resize(0); // keeps its room for the next block
        if (file.write(bytes))
            return true;
        error = file.errorString();
        // Clearing ok makes every later writeLine and commit fail.
        ok = false;
        return false;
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
    delete d; // the file drops what was not committed
}

bool DelimitedFileWriter::open()
{
    if (!d->file.open()) {
        d->error = d->file.errorString();
        return false;
    }
    QTextCodec* codec = QTextCodec::codecForName(d->codecName.toLatin1());
    // codecForName gives null for an unknown name.
    if (!codec)
        codec = QTextCodec::codecForLocale();
    d->encoder.reset(codec->makeEncoder(QTextCodec::IgnoreHeader));
    d->ok = true;
    return true;
}

bool DelimitedFileWriter::writeLine(const QStringList& fields)
{
    if (!d->ok)
        return false;
    d->pending += fields.join(d->separator);
    d->pending += QLatin1String("\r\n");
    // Short-circuit: below PendingChars this returns true without writing. A line that brings
    // pending to 16390 characters encodes and writes the whole block.
    return d->pending.size() < PendingChars || d->flush();
}

bool DelimitedFileWriter::commit()
{
    // The remainder is flushed however small it is.
    if (!d->ok || !d->flush())
        return false;
    // Cleared before the file commit, so no line can follow a commit, whether it succeeds or
    // fails.
    d->ok = false;
    if (!d->file.commit()) {
        d->error = d->file.errorString();
        return false;
    }
    return true;
}

void DelimitedFileWriter::cancel()
{
    d->ok = false;
    // Pending text is dropped, so nothing reaches the file afterwards.
    d->pending.clear();
    d->file.cancel();
}

QString DelimitedFileWriter::errorString() const
{
    return d->error;
}
