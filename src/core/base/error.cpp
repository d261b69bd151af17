#include "core/base/error.h"

#include "core/base/catalog.h"
#include "core/base/shownname.h"

namespace ombrix {

namespace {

// A message with its subject in place; one that names nothing is left as it is.
QString filled(const QString& text, const QString& subject) {
    return text.contains(QStringLiteral("%1")) ? text.arg(subject) : text;
}

} // namespace

Error::Error(Msg message, const QString& subject, Subject kind)
    : Error(filled(language(English, message), subject)) {
    m_message = message;
    m_subject = subject;
    m_kind = kind;
}

Error::Error(Msg message, const QString& subject, Subject kind, const Error& reason)
    : Error(language(English, message).arg(subject, reason.text())) {
    m_message = message;
    m_subject = subject;
    m_kind = kind;
    m_reason = std::make_shared<const Error>(reason);
}

QString Error::textIn(int ln) const {
    if (!m_message || language(ln, *m_message).isEmpty())
        return m_text;
    const QString text = language(ln, *m_message);
    const QString subject = ln == English             ? m_subject
                            : m_kind == Subject::Path ? isolatedPath(m_subject)
                                                      : isolated(m_subject);
    // Both at once, so that a % sign in the subject is never taken for the reason's place.
    if (m_reason)
        return text.arg(subject, m_reason->textIn(ln));
    return filled(text, subject);
}

} // namespace ombrix
