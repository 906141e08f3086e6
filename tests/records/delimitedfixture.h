#pragma once

// What the tests of the delimited files share: a file's bytes and the
// encodings the expected bytes are written in.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTextCodec>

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

} // namespace delimitedfixture
