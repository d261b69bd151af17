#include "core/base/recordline.h"

namespace ombrix {

QString quotedField(const QString& text) {
    QString doubled = text;
    doubled.replace(u'"', QStringLiteral("\"\""));
    return u'"' + doubled + u'"';
}

QString recordLine(const QStringList& bare, const QStringList& quoted) {
    QStringList fields{SiteTag};
    fields += bare;
    for (const QString& text : quoted)
        fields << quotedField(text);
    return fields.join(u',');
}

bool unrecordable(const QString& text) {
    return text.contains(u'\n') || text.contains(u'\r');
}

} // namespace ombrix
