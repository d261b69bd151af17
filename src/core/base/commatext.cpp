#include "core/base/commatext.h"

namespace ombrix {

namespace {

bool isSeparatorChar(QChar c) {
    return c.unicode() >= 1 && c.unicode() <= 32;
}

} // namespace

QStringList splitCommaText(const QString& line) {
    QStringList fields;
    const qsizetype n = line.size();
    qsizetype i = 0;
    auto skipSeparators = [&] {
        while (i < n && isSeparatorChar(line.at(i)))
            ++i;
    };

    skipSeparators();
    while (i < n) {
        QString field;
        if (line.at(i) == u'"') {
            ++i;
            while (i < n) {
                if (line.at(i) == u'"') {
                    if (i + 1 < n && line.at(i + 1) == u'"') {
                        field += u'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += line.at(i++);
            }
        } else {
            const qsizetype start = i;
            while (i < n && line.at(i) != u',' && !isSeparatorChar(line.at(i)))
                ++i;
            // Blanks are already skipped, so an empty field here means the index stands on a
            // comma, which is consumed below: "a,,b" gives three fields and the loop still moves
            // on.
            field = line.mid(start, i - start);
        }
        fields.append(field);

        skipSeparators();
        if (i < n && line.at(i) == u',') {
            ++i;
            // Only a comma that ends the line adds an empty last field; blanks
            // after a comma are separators like any others.
            if (i >= n)
                fields.append(QString());
            skipSeparators();
        }
    }
    return fields;
}

QString joinCommaText(const QStringList& fields) {
    QStringList out;
    out.reserve(fields.size());
    for (const QString& field : fields) {
        // Unquoted, a list of one empty field would become an empty line, which splits into no
        // fields.
        bool quote = field.isEmpty();
        for (QChar c : field) {
            if (c == u',' || c == u'"' || isSeparatorChar(c)) {
                quote = true;
                break;
            }
        }
        if (quote) {
            // For example, say "hi" becomes "say ""hi""".
            QString escaped = field;
            escaped.replace(QStringLiteral("\""), QStringLiteral("\"\""));
            out.append(u'"' + escaped + u'"');
        } else {
            out.append(field);
        }
    }
    return out.join(u',');
}

} // namespace ombrix
