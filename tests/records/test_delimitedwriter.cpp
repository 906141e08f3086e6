// The delimited file writer on real files: the bytes of each codec without a
// byte-order mark, CR LF after every line, the separator only between fields;
// a file written whole or not at all.
#include "delimitedfixture.h"
#include "delimitedtext.h"
#include "testsupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTextCodec>

using delimitedfixture::readFile;
using delimitedfixture::utf16be;
using delimitedfixture::utf16le;
using testsupport::FileSizeLimit;
using testsupport::filesIn;

namespace {

// Writes the lines in order and stops at the first `writeLine` that fails, so no later line is
// tried. An empty list returns true without writing anything, which is how the "no lines" row
// reaches `commit` with an empty file.
bool writeAll(DelimitedFileWriter& out, const QList<QStringList>& lines)
{
    for (const QStringList& line : lines)
        if (!out.writeLine(line))
            return false;
    return true;
}

} // namespace

class TestDelimitedWriter : public QObject
{
    Q_OBJECT

private slots:
    void bytes_data();
    void bytes();
    void openFailure();
    void cancelKeepsTarget();
    void commitReplacesTarget();
    void sizeLimit_data();
    void sizeLimit();
};

void TestDelimitedWriter::bytes_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QList<QStringList>>("lines");
    QTest::addColumn<QByteArray>("expected");

    // The second line's field "Иван;Петров" contains the separator. The expected text writes it
    // unchanged, so the line reads back as three fields, not two.
    const QList<QStringList> cyrillic{{"Абонент", "Ключ"}, {"1", "Иван;Петров"}};
    const QString text = QString::fromUtf8("Абонент;Ключ\r\n1;Иван;Петров\r\n");
    QTest::newRow("windows-1251") << "windows-1251" << ";" << cyrillic
                                  << QByteArray("\xC0\xE1\xEE\xED\xE5\xED\xF2;\xCA\xEB\xFE\xF7\r\n"
                                                "1;\xC8\xE2\xE0\xED;\xCF\xE5\xF2\xF0\xEE\xE2\r\n");
    QTest::newRow("UTF-8") << "UTF-8" << ";" << cyrillic << text.toUtf8();
    QTest::newRow("UTF-16LE without BOM") << "UTF-16LE" << ";" << cyrillic << utf16le(text);
    QTest::newRow("UTF-16BE without BOM") << "UTF-16BE" << ";" << cyrillic << utf16be(text);
    // Plain "UTF-16" is expected in the host's byte order, picked here from `QSysInfo::ByteOrder`,
    // again with no byte-order mark in front.
    QTest::newRow("UTF-16 without BOM") << "UTF-16" << ";" << cyrillic
                                        << (QSysInfo::ByteOrder == QSysInfo::LittleEndian ? utf16le(text)
                                                                                          : utf16be(text));
    QTest::newRow("tab") << "UTF-8" << "\t" << QList<QStringList>{{"a", "b", "c"}} << QByteArray("a\tb\tc\r\n");
    // A separator of several characters is written whole between each pair of fields. The empty
    // middle field leaves two separators side by side: "a", "", "c" gives "a" + "\t;" + "" + "\t;"
    // + "c".
    QTest::newRow("several characters") << "UTF-8" << "\t;" << QList<QStringList>{{"a", "", "c"}, {"d"}}
                                        << QByteArray("a\t;\t;c\r\nd\r\n");
    // A line with no fields still gets its CR LF, so two empty lines make the four bytes
    // "\r\n\r\n".
    QTest::newRow("no fields") << "UTF-8" << ";" << QList<QStringList>{{}, {}} << QByteArray("\r\n\r\n");
    QTest::newRow("no quoting") << "UTF-8" << "," << QList<QStringList>{{"a,b", "\"q\"", "x\ny"}}
                                << QByteArray("a,b,\"q\",x\ny\r\n");
    // No lines gives an empty file, but `bytes` still finds out.csv after the commit, so the
    // target is created even then.
    QTest::newRow("no lines") << "UTF-8" << ";" << QList<QStringList>{} << QByteArray("");
}

void TestDelimitedWriter::bytes()
{
    QFETCH(QString, codec);
    QFETCH(QString, separator);
    QFETCH(QList<QStringList>, lines);
    QFETCH(QByteArray, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath("out.csv");
    DelimitedFileWriter out(path, codec, separator);
    QVERIFY(out.open());
    QVERIFY(writeAll(out, lines));
    QVERIFY2(out.commit(), qPrintable(out.errorString()));
    QCOMPARE(readFile(path), expected);
    // After a commit only the target is left in the folder; nothing used while writing stays
    // beside it.
    QCOMPARE(filesIn(dir.path()), QStringList{"out.csv"});
}

void TestDelimitedWriter::openFailure()
{
    QTemporaryDir dir;
    // The folder "missing" is never created, so `open` has nowhere to put the file.
    const QString path = dir.filePath("missing/out.csv");
    DelimitedFileWriter out(path, "UTF-8", ";");
    QVERIFY(!out.open());
    QVERIFY(!out.errorString().isEmpty());
    // After a failed `open`, both `writeLine` and `commit` refuse, and the folder stays empty.
    QVERIFY(!out.writeLine({"a"}));
    QVERIFY(!out.commit());
    QVERIFY(filesIn(dir.path()).isEmpty());
}

void TestDelimitedWriter::cancelKeepsTarget()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("out.csv");
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old\r\n");
    }
    {
        DelimitedFileWriter out(path, "UTF-8", ";");
        QVERIFY(out.open());
        QVERIFY(out.writeLine({"new"}));
        // After `cancel`, `commit` returns false and writes nothing.
        out.cancel();
        QVERIFY(!out.commit());
        QCOMPARE(filesIn(dir.path()), QStringList{"out.csv"}); // no temporary file left
    }
    {
        // Destroyed without a commit: the same.
        DelimitedFileWriter out(path, "UTF-8", ";");
        QVERIFY(out.open());
        QVERIFY(out.writeLine({"new"}));
    }
    // Neither the cancelled writer nor the one destroyed without a commit changed the old content,
    // and neither left a second file.
    QCOMPARE(readFile(path), QByteArray("old\r\n"));
    QCOMPARE(filesIn(dir.path()), QStringList{"out.csv"});
}

void TestDelimitedWriter::commitReplacesTarget()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("out.csv");
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // The old content is longer than "new\r\n". Reading back exactly five bytes shows the
        // target was replaced whole, with no tail of the old bytes left behind.
        old.write("a much longer old content\r\n");
    }
    DelimitedFileWriter out(path, "UTF-8", ";");
    QVERIFY(out.open());
    QVERIFY(out.writeLine({"new"}));
    QVERIFY(out.commit());
    QCOMPARE(readFile(path), QByteArray("new\r\n"));
}

// The limit stops the file part-way: with many lines while they are written,
// with a few only when the stream hands its last buffer over at the commit
// (the case in which the file's own commit reports success).
void TestDelimitedWriter::sizeLimit_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<bool>("failsAtCommit");
    QTest::newRow("while writing") << 20000 << false;
    QTest::newRow("at the commit") << 300 << true;
}

void TestDelimitedWriter::sizeLimit()
{
    QFETCH(int, lines);
    QFETCH(bool, failsAtCommit);
    QTemporaryDir dir;
    const QString path = dir.filePath("out.csv");
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old\r\n");
    }
    bool written = true;
    bool committed = true;
    QString error;
    {
        // The 4096-byte limit applies only inside this scope. The writer is destroyed before the
        // limit is, so the checks below run without it.
        FileSizeLimit limit(4096);
        QVERIFY(limit.isActive());
        DelimitedFileWriter out(path, "UTF-8", ";");
        QVERIFY(out.open());
        // The loop stops at the first failed `writeLine`. With 20000 lines a write fails and
        // `written` ends false. With 300 lines every write succeeds, `written` stays true, and
        // only `commit` fails.
        for (int i = 0; i < lines && written; ++i)
            written = out.writeLine({QString::number(i), "строка"});
        committed = out.commit();
        error = out.errorString();
    }
    QCOMPARE(written, failsAtCommit);
    QVERIFY(!committed);
    QCOMPARE(error, QString("File too large")); // the operating system's reason
    // Whichever step hit the limit, the old target is left as it was and no partial file remains
    // beside it.
    QCOMPARE(readFile(path), QByteArray("old\r\n"));
    QCOMPARE(filesIn(dir.path()), QStringList{"out.csv"});
}

ZORVIK_TEST_GUILESS_MAIN(TestDelimitedWriter)
#include "test_delimitedwriter.moc"
