#include "core/base/textfile.h"

#include "core/base/error.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>

namespace ombrix {

namespace {

QStringConverter::Encoding converterFor(TextEncoding encoding) {
    switch (encoding) {
    case TextEncoding::Utf16LE:
        return QStringConverter::Utf16LE;
    case TextEncoding::Utf16BE:
        return QStringConverter::Utf16BE;
    default:
        return QStringConverter::Utf8;
    }
}

} // namespace

QStringList splitLines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c != u'\r' && c != u'\n')
            continue;
        lines.append(text.mid(start, i - start));
        if (c == u'\r' && i + 1 < n && text.at(i + 1) == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

TextContent decodeText(const QByteArray& bytes) {
    TextContent content;
    QByteArrayView body(bytes);
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        content.encoding = TextEncoding::Utf8Bom;
        body = body.sliced(3);
    } else if (bytes.startsWith("\xFF\xFE")) {
        content.encoding = TextEncoding::Utf16LE;
        body = body.sliced(2);
    } else if (bytes.startsWith("\xFE\xFF")) {
        content.encoding = TextEncoding::Utf16BE;
        body = body.sliced(2);
    }
    QStringDecoder decoder(converterFor(content.encoding), QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(body);
    content.lines = splitLines(text);
    const qsizetype firstBreak = text.indexOf(QRegularExpression(QStringLiteral("[\\r\\n]")));
    if (firstBreak >= 0) {
        const bool crlf = text.at(firstBreak) == u'\r' && firstBreak + 1 < text.size() &&
                          text.at(firstBreak + 1) == u'\n';
        content.lineBreak = crlf ? QStringLiteral("\r\n") : QString(text.at(firstBreak));
    }
    return content;
}

QByteArray encodeText(const QString& text, TextEncoding encoding) {
    QByteArray out;
    switch (encoding) {
    case TextEncoding::Utf8Bom:
        out = "\xEF\xBB\xBF";
        break;
    case TextEncoding::Utf16LE:
        out = "\xFF\xFE";
        break;
    case TextEncoding::Utf16BE:
        out = "\xFE\xFF";
        break;
    case TextEncoding::Utf8:
        break;
    }
    QStringEncoder encoder(converterFor(encoding), QStringConverter::Flag::Stateless);
    out += encoder.encode(text);
    return out;
}


TextContent readTextFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(Msg::CannotOpenFile, path);
    return decodeText(file.readAll());
}

void replaceFileContent(const QString& path, const QByteArray& bytes) {
    const QFileInfo info(path);
    // Replacing through a rename would slip past a read-only file; refuse it as
    // a direct write would.
    if (info.exists() && !info.isWritable())
        throw Error(Msg::CannotWrite, path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw Error(Msg::CannotWrite, path);
}

void writeTextFile(const QString& path, const QStringList& lines, TextEncoding encoding,
                   const QString& lineBreak) {
    QString text;
    for (const QString& line : lines) {
        text += line;
        text += lineBreak;
    }
    replaceFileContent(path, encodeText(text, encoding));
}

void emptyExistingFile(const QString& path) {
    if (!QFileInfo(path).isFile())
        throw Error(Msg::CannotOpenFile, path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw Error(Msg::CannotWrite, path);
}

QStringList ReadFile(const QString& fileName) { return readTextFile(fileName).lines; }

void SearchAndReplace(const QString& fileName, const QString& searchStr, const QString& replaceStr) {
    TextContent content = readTextFile(fileName);
    if (!searchStr.isEmpty()) {
        // QString::replace scans left to right and does not rescan what it put in.
        for (QString& line : content.lines)
            line.replace(searchStr, replaceStr, Qt::CaseSensitive);
    }
    writeTextFile(fileName, content.lines, content.encoding, content.lineBreak);
}

bool containsMarker(const QStringList& lines, const QString& marker) {
    return lines.join(QStringLiteral("\r\n")).contains(marker, Qt::CaseSensitive);
}

} // namespace ombrix
