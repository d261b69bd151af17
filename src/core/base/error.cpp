#include "core/base/error.h"

#include "core/base/catalog.h"
#include "core/base/shownname.h"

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
        return language(English, *m_message).arg(m_subject);
    return language(ln, *m_message)
        .arg(m_kind == Subject::Path ? isolatedPath(m_subject) : isolated(m_subject));
}

} // namespace ombrix
