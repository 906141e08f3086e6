#pragma once

// What the tests of the delimited files share: a file's bytes and the
// encodings the expected bytes are written in; for the two dialogs that write
// one (the database export and the events save), the checks they share.

#include "qtaskdialog.h"
#include "qwaitdialog.h"
#include "testsupport.h"

#include <QByteArray>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSemaphore>
#include <QString>
#include <QTemporaryDir>
#include <QTextCodec>
#include <atomic>

namespace delimitedfixture {

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

inline QByteArray utf16le(const QString& text)
{
    QByteArray bytes;
    for (QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

inline QByteArray utf16be(const QString& text)
{
    QByteArray bytes;
    for (QChar c : text) {
        bytes.append(char(c.unicode() >> 8));
        bytes.append(char(c.unicode() & 0xFF));
    }
    return bytes;
}

inline QByteArray cp1251(const QString& text)
{
    return QTextCodec::codecForName("windows-1251")->fromUnicode(text);
}

// The bytes of text in one of the codecs the tests use.
inline QByteArray encoded(const QString& codec, const QString& text)
{
    if (codec == "UTF-8")
        return text.toUtf8();
    if (codec == "UTF-16LE")
        return utf16le(text);
    if (codec == "UTF-16BE")
        return utf16be(text);
    if (codec == "windows-1251")
        return cp1251(text);
    return QByteArray("<unknown codec>");
}

// Lines joined with CR LF after each.
inline QString lines(const QStringList& texts)
{
    QString all;
    for (const QString& line : texts)
        all += line + "\r\n";
    return all;
}

using testsupport::child;

// A custom separator left empty: the error titled title, the focus on the
// separator list, and no file asked for.
inline void refusesEmptySeparator(QDialog* dialog, const char* start, const QString& title)
{
    child<QComboBox>(dialog, "cboxSeparator")->setCurrentIndex(3);
    child<QLineEdit>(dialog, "leSeparator")->clear();
    testsupport::BoxCatcher boxes;
    testsupport::DialogCatcher dialogs;
    dialogs.onNext<QFileDialog>([](QFileDialog* d) { d->reject(); });
    child<QPushButton>(dialog, start)->click();
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().icon, QMessageBox::Critical);
    QCOMPARE(boxes.last().title, title);
    QCOMPARE(boxes.last().text, QString("Необходимо указать разделитель."));
    QCOMPARE(dialog->focusWidget(), static_cast<QWidget*>(child<QComboBox>(dialog, "cboxSeparator")));
    QCOMPARE(dialogs.handled(), 0); // no file asked for
}

// The file dialog that start opens: its title, its filters and a suggested
// name of stem, an underscore and the time of now; cancelled, it runs nothing.
inline void offersStampedName(QDialog* dialog, const char* start, const QString& title, const QString& stem)
{
    testsupport::DialogCatcher dialogs;
    testsupport::BoxCatcher boxes;
    QString shownTitle;
    QStringList filters;
    QString suggested;
    dialogs.onNext<QFileDialog>([&](QFileDialog* d) {
        shownTitle = d->windowTitle();
        filters = d->nameFilters();
        suggested = QFileInfo(d->selectedFiles().value(0)).fileName();
        d->reject();
    });
    child<QPushButton>(dialog, start)->click();
    QCOMPARE(dialogs.handled(), 1);
    QCOMPARE(shownTitle, title);
    QCOMPARE(filters, (QStringList{"CSV (*.csv)", "Текст (*.txt)"}));
    QVERIFY2(QRegularExpression("^" + stem + "_\\d{8}_\\d{6}\\.csv$").match(suggested).hasMatch(),
             qPrintable(suggested));
    const QDateTime when = QDateTime::fromString(suggested.mid(stem.size() + 1, 15), "yyyyMMdd_hhmmss");
    QVERIFY(when.isValid());
    QVERIFY(qAbs(when.secsTo(QDateTime::currentDateTime())) < 60);
    QCOMPARE(boxes.count(), 0);
}

// A file-size limit of limit bytes makes the write to a new file named
// fileName fail: the write error for it, no file left, the dialog open.
inline void showsWriteFailure(QDialog* dialog, const char* start, const QString& fileName, qint64 limit)
{
    QTemporaryDir out;
    const QString target = out.filePath(fileName);
    testsupport::DialogCatcher dialogs;
    testsupport::BoxCatcher boxes;
    testsupport::chooseFile(dialogs, target);
    {
        testsupport::FileSizeLimit fileSize(limit);
        QVERIFY(fileSize.isActive());
        child<QPushButton>(dialog, start)->click();
    }
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().icon, QMessageBox::Critical);
    // The operating system's reason, not the toolkit's "Unknown error".
    QCOMPARE(boxes.last().text, QString("Ошибка записи файла: %1.\r\nОшибка: File too large.").arg(target));
    QVERIFY(testsupport::filesIn(out.path()).isEmpty());
    QVERIFY(dialog->isVisible());
}

// Aimed at the open database file databaseFile by target (its own path or a
// link to it), start refuses before anything is written: the box titled
// title that names target, no wait dialog, the database file byte for byte
// as it was and nothing new beside it, the dialog open for another file.
inline void refusesDatabaseTarget(QDialog* dialog, const char* start, const QString& title, const QString& target,
                                  const QString& databaseFile)
{
    const QByteArray before = readFile(databaseFile);
    const QString folder = QFileInfo(databaseFile).absolutePath();
    const QStringList filesBefore = testsupport::filesIn(folder);
    testsupport::DialogCatcher dialogs;
    testsupport::BoxCatcher boxes;
    testsupport::chooseFile(dialogs, target);
    boxes.queueAnswer(QMessageBox::Yes); // the file dialog's "replace it?"
    dialogs.onNext<QWaitDialog>([](QWaitDialog*) {});
    child<QPushButton>(dialog, start)->click();
    QCOMPARE(dialogs.handled(), 1); // the file dialog only: no task ran
    QCOMPARE(boxes.count(), 2);
    QCOMPARE(boxes.last().icon, QMessageBox::Critical);
    QCOMPARE(boxes.last().title, title);
    QCOMPARE(boxes.last().text, QString("Файл '%1' является файлом открытой БД.\r\nУкажите другой файл.").arg(target));
    QCOMPARE(readFile(databaseFile), before);
    QCOMPARE(testsupport::filesIn(folder), filesBefore);
    QVERIFY(dialog->isVisible());
}

// Holds a dialog's task (on the pool) once its progress reaches value, until
// cancel() has pressed the wait dialog's cancel: the task then meets the flag
// at its next checkpoint. Answer the question with Yes (a BoxCatcher).
class TaskHold
{
public:
    TaskHold(QTaskDialog* dialog, int value)
    {
        QObject::connect(dialog, &QTaskDialog::setValue, &context, [this, value](int v) {
            if (v == value && holdOnce.exchange(false)) {
                held = true;
                gate.acquire();
            }
        }, Qt::DirectConnection);
    }
    // For the wait dialog's handler.
    void cancel(QWaitDialog* wait)
    {
        testsupport::waitUntil([&] { return held.load(); });
        child<QPushButton>(wait, "pbCancel")->click();
        gate.release();
    }

private:
    QSemaphore gate;
    std::atomic<bool> held{false};
    std::atomic<bool> holdOnce{true};
    QObject context; // first to go: no hold after this one
};

} // namespace delimitedfixture
