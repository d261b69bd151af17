#pragma once

#include "core/base/messages.h"

#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>

namespace ombrix {

// An error whose text is shown to the user as it stands (by the error boundary
// of the application). Thrown by the core services where an operation cannot go on.
class Error : public std::runtime_error {
public:
    explicit Error(const QString& text) : std::runtime_error(text.toStdString()), m_text(text) {}
    // A catalog message about one file, folder or value (its %1): shown in the
    // user's language; `text()` is the English one.
    enum class Subject { Path, Value };
    Error(Msg message, const QString& subject, Subject kind = Subject::Path);
    // A catalog message whose %2 is the reason the operation failed, itself an
    // error: "...could not be reached: <reason>", each part in the user's language.
    Error(Msg message, const QString& subject, Subject kind, const Error& reason);
    // The same with an English text of its own (where no language is known).
    Error(const QString& text, Msg message, QString subject)
        : std::runtime_error(text.toStdString()), m_text(text), m_message(message),
          m_subject(std::move(subject)) {}

    const QString& text() const noexcept { return m_text; }
    std::optional<Msg> message() const noexcept { return m_message; }
    const QString& subject() const noexcept { return m_subject; }
    // The reason given with the message, if any.
    const Error* reason() const noexcept { return m_reason.get(); }
    // The text in language `ln` where the catalog has it; a path keeps its left
    // to right order inside a right-to-left text.
    QString textIn(int ln) const;

private:
    QString m_text;
    std::optional<Msg> m_message;
    QString m_subject;
    Subject m_kind = Subject::Path;
    std::shared_ptr<const Error> m_reason; // shared: errors are copied as they are thrown
};

// Reads `value` as a whole number or throws Error (Msg::NotAnInteger): a
// setting that must be one and is not ("null" included).
int toInteger(const QString& value);

} // namespace ombrix
