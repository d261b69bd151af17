#pragma once

#include <QString>
#include <stdexcept>

namespace ombrix {

// An error whose text is shown to the user as it stands (by the error boundary
// of the application). Thrown by the core services where an operation cannot go on.
class Error : public std::runtime_error {
public:
    explicit Error(const QString& text) : std::runtime_error(text.toStdString()), m_text(text) {}
    const QString& text() const noexcept { return m_text; }

private:
    QString m_text;
};

// A setting that must be a whole number and is not ("null" included).
QString notAnIntegerText(const QString& value);

// Reads `value` as a whole number or throws Error with notAnIntegerText.
int toInteger(const QString& value);

} // namespace ombrix
