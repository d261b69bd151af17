#include "core/download/listing.h"

#include <QRegularExpression>

namespace ombrix {

namespace {

bool isSeparator(QChar c) {
    return c.unicode() >= 1 && c.unicode() <= 32;
}

// A storage class as the client writes it: capitals, digits and underscores
// ("STANDARD", "REDUCED_REDUNDANCY", "STANDARD_IA", ...).
bool isStorageClass(const QString& word) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Z][A-Z0-9_]*$"));
    return pattern.match(word).hasMatch();
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Only a "%" with two hex digits after it stands for a byte; any other "%" is
// itself (Qt's own decoding takes the two characters after it whatever they are).
QString decodedName(const QString& listed) {
    if (!listed.contains(u'%'))
        return listed;
    const QByteArray bytes = listed.toUtf8();
    QByteArray out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '%' && i + 2 < bytes.size() && hexDigit(bytes[i + 1]) >= 0 &&
            hexDigit(bytes[i + 2]) >= 0) {
            out += char(hexDigit(bytes[i + 1]) * 16 + hexDigit(bytes[i + 2]));
            i += 2;
        } else {
            out += bytes[i];
        }
    }
    return QString::fromUtf8(out);
}

} // namespace

std::optional<ListingEntry> parseListingLine(const QString& line) {
    // The four leading fields (date, time, zone, size) never hold blanks or
    // commas; the name is whatever follows them.
    QString fields[4];
    qsizetype i = 0;
    const qsizetype n = line.size();
    for (QString& field : fields) {
        while (i < n && isSeparator(line.at(i)))
            ++i;
        const qsizetype start = i;
        while (i < n && !isSeparator(line.at(i)))
            ++i;
        field = line.mid(start, i - start);
        if (field.isEmpty())
            return std::nullopt;
    }
    if (i >= n)
        return std::nullopt;
    const QString rest = line.mid(i + 1); // the one blank after the size
    if (rest.isEmpty())
        return std::nullopt;

    ListingEntry entry;
    entry.date = fields[0].right(10);
    entry.time = fields[1];
    entry.size = fields[3];
    if (rest.endsWith(u'/')) {
        entry.isFolder = true;
        entry.name = decodedName(rest);
        return entry;
    }
    const qsizetype blank = rest.indexOf(u' ');
    if (blank > 0 && isStorageClass(rest.left(blank)))
        entry.name = decodedName(rest.mid(blank + 1));
    else
        entry.name = decodedName(rest);
    if (entry.name.isEmpty())
        return std::nullopt;
    return entry;
}

} // namespace ombrix
