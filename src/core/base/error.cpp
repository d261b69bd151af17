#include "core/base/error.h"

#include "core/base/catalog.h"

namespace ombrix {

Error::Error(Msg message, const QString& subject, Subject kind)
    : Error(language(English, message).arg(subject)) {
    m_message = message;
    m_subject = subject;
    m_kind = kind;
}

QString Error::textIn(int ln) const {
    if (!m_message || language(ln, *m_message).isEmpty())
        return m_text;
    if (ln == English)
        return m_text;
    // Left-to-right isolate for a path, first-strong isolate for a value.
    const QChar open = m_kind == Subject::Path ? QChar(0x2066) : QChar(0x2068);
    return language(ln, *m_message).arg(open + m_subject + QChar(0x2069));
}

} // namespace ombrix
