/*
 * Makes the invisible characters of a name visible, strips them, or wraps text so its direction
 * stays contained. One test, by Unicode category, decides what counts as hidden, so showing and
 * stripping agree on it.
 */
#include "core/base/shownname.h"

#include <QList>
#include <algorithm>

namespace ombrix {

namespace {

bool hidden(char32_t u) {
    // Both joiners have the category Other_Format, so this exception has to come before the
    // switch.
    if (u == 0x200C || u == 0x200D)
        return false;
    switch (QChar::category(u)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

} // namespace

bool isHiddenInName(QChar c) {
    // Judges a single UTF-16 unit: half of a surrogate pair is not hidden here, while shownName
    // and withoutHidden judge whole code points.
    return hidden(c.unicode());
}

QString shownName(const QString& name) {
    // Format characters outside the first plane (the tags U+E0001...) come as pairs.
    const QList<uint> points = name.toUcs4();
    if (std::none_of(points.begin(), points.end(), [](uint u) { return hidden(u); }))
        return name;
    QString shown;
    shown.reserve(name.size() + 16);
    for (const uint u : points) {
        if (!hidden(u)) {
            shown += QString::fromUcs4(reinterpret_cast<const char32_t*>(&u), 1);
        } else if (u < 0x20) {
            // A line feed, 0x0A, becomes U+240A.
            shown += QChar(char16_t(0x2400 + u));
        } else if (u == 0x7f) {
            // DEL lies outside the 0x00 to 0x1F run, so its picture needs its own case.
            shown += QChar(char16_t(0x2421));
        } else {
            // In a left-to-right isolate: the sign reads the same inside a Persian name.
            shown += QStringLiteral("\u2066\u27E8U+") +
                     QString::number(u, 16).toUpper().rightJustified(4, u'0') +
                     QStringLiteral("\u27E9\u2069");
        }
    }
    return shown;
}

QString withoutHidden(const QString& name) {
    const QList<uint> points = name.toUcs4();
    QString plain;
    plain.reserve(name.size());
    for (const uint u : points)
        if (!hidden(u))
            plain += QString::fromUcs4(reinterpret_cast<const char32_t*>(&u), 1);
    return plain;
}

QString isolated(const QString& text) {
    return QChar(0x2068) + text + QChar(0x2069);
}

QString isolatedPath(const QString& path) {
    return QChar(0x2066) + path + QChar(0x2069);
}

} // namespace ombrix
