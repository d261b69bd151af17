#include "core/base/inifile.h"

#include "core/base/error.h"
#include "core/base/textfile.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <optional>

namespace ombrix {

namespace {

// Writes from different threads are read-modify-write cycles of the whole file;
// one lock keeps them from losing each other's keys.
QMutex& writeLock() {
    // A local static is built on first use, and the language makes that safe between threads.
    static QMutex lock;
    return lock;
}

std::optional<QString> sectionName(const QString& line) {
    const QString t = line.trimmed();
    if (t.size() >= 2 && t.startsWith(u'[') && t.endsWith(u']'))
        return t.mid(1, t.size() - 2).trimmed();
    return std::nullopt;
}

bool isComment(const QString& line) {
    const QString t = line.trimmed();
    return t.startsWith(u';') || t.startsWith(u'#');
}

struct KeyLine {
    QString key;
    QString value;
};

std::optional<KeyLine> keyLine(const QString& line) {
    if (isComment(line))
        return std::nullopt;
    // The first equals sign divides the line, so "a=b=c" gives key "a" and value "b=c".
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0)
        return std::nullopt;
    return KeyLine{line.left(eq).trimmed(), line.mid(eq + 1).trimmed()};
}

// A value enclosed in one pair of double quotes is read without them, so a
// value with outer blanks or quotes survives the round trip.
QString unquote(const QString& value) {
    if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
        return value.mid(1, value.size() - 2);
    return value;
}

QString quoteIfNeeded(const QString& value) {
    if (value.isEmpty())
        return value;
    const bool outerBlank = value.front().isSpace() || value.back().isSpace();
    // A value that already has outer quotes gets a second pair, because unquote() takes one pair
    // off. Quotes inside a value need no escape, as just the two ends are looked at.
    const bool outerQuotes = value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"');
    return (outerBlank || outerQuotes) ? u'"' + value + u'"' : value;
}

bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Index of the section's header line, or -1.
qsizetype findSection(const QStringList& lines, const QString& section) {
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const auto name = sectionName(lines[i]);
        if (name && sameName(*name, section))
            return i;
    }
    return -1;
}

// One past the last line of the section that starts at `header`.
qsizetype sectionEnd(const QStringList& lines, qsizetype header) {
    qsizetype i = header + 1;
    // The section runs to the next header or the end of the file; with no entries the result is
    // header + 1.
    while (i < lines.size() && !sectionName(lines[i]))
        ++i;
    return i;
}

} // namespace

int toInteger(const QString& value) {
    bool ok = false;
    const int n = value.trimmed().toInt(&ok, 10);
    if (!ok)
        throw Error(Msg::NotAnInteger, value, Error::Subject::Value);
    return n;
}

IniFile::IniFile(QString path) : m_path(std::move(path)) {}

QString IniFile::readString(const QString& section, const QString& key,
                            const QString& defaultValue) const {
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return defaultValue;
    const QStringList lines = decodeText(file.readAll()).lines;
    const qsizetype header = findSection(lines, section);
    if (header < 0)
        return defaultValue;
    const qsizetype end = sectionEnd(lines, header);
    for (qsizetype i = header + 1; i < end; ++i) {
        const auto kv = keyLine(lines[i]);
        // The first match wins, as in writeString(), so a duplicate further down has no effect.
        // The length limit applies after the quotes are off.
        if (kv && sameName(kv->key, key))
            return unquote(kv->value).left(kMaxValueLength);
    }
    return defaultValue;
}

int IniFile::readInteger(const QString& section, const QString& key) const {
    // A missing key gets no special treatment: the default from readString() must pass as an
    // integer too, or Error is thrown.
    return toInteger(readString(section, key));
}

void IniFile::writeString(const QString& section, const QString& key, const QString& value) {
    // A line break in a value would start new lines of the file (and could set
    // other keys); a value is one line, so breaks become blanks.
    QString oneLine = value;
    oneLine.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    oneLine.replace(u'\r', u' ').replace(u'\n', u' ');
    const QString newLine = key + u'=' + quoteIfNeeded(oneLine);

    QMutexLocker locker(&writeLock());
    TextContent content;
    content.encoding = TextEncoding::Utf8;
    content.lineBreak = QStringLiteral("\n");
    QFile file(m_path);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly))
            throw Error(Msg::CannotWrite, m_path);
        content = decodeText(file.readAll());
        file.close();
    }
    QStringList& lines = content.lines;

    const qsizetype header = findSection(lines, section);
    if (header < 0) {
        lines.append(u'[' + section + u']');
        lines.append(newLine);
    } else {
        const qsizetype end = sectionEnd(lines, header);
        qsizetype found = -1;
        qsizetype lastEntry = header;
        for (qsizetype i = header + 1; i < end; ++i) {
            if (!lines[i].trimmed().isEmpty())
                lastEntry = i;
            const auto kv = keyLine(lines[i]);
            if (found < 0 && kv && sameName(kv->key, key))
                found = i;
        }
        if (found >= 0)
            lines[found] = newLine;
        else
            lines.insert(lastEntry + 1, newLine);
    }

    const QString text = lines.join(content.lineBreak) + content.lineBreak;
    replaceFileContent(m_path, encodeText(text, content.encoding));
}

} // namespace ombrix
