#pragma once

#include "core/base/messages.h"

#include <QString>
#include <optional>
#include <stdexcept>

namespace ombrix {

// An error whose text is shown to the user as it stands (by the error boundary
// of the application). Thrown by the core services where an operation cannot go on.
class Error : public std::runtime_error {
public:
    explicit Error(const QString& text) : std::runtime_error(text.toStdString()), m_text(text) {}
    // An error the user is told in their language: catalog `message` with
    // `subject` in place of %1; `text` is what stands where no language is known.
    Error(const QString& text, Msg message, QString subject)
        : std::runtime_error(text.toStdString()), m_text(text), m_message(message),
          m_subject(std::move(subject)) {}
    const QString& text() const noexcept { return m_text; }
    std::optional<Msg> message() const noexcept { return m_message; }
    const QString& subject() const noexcept { return m_subject; }

private:
    QString m_text;
    std::optional<Msg> m_message;
    QString m_subject;
};

// A setting that must be a whole number and is not ("null" included).
QString notAnIntegerText(const QString& value);

// Reads `value` as a whole number or throws Error with notAnIntegerText.
int toInteger(const QString& value);

} // namespace ombrix
