#pragma once

#include <QString>

namespace ombrix {

// The settings file "ombrix.ini". Nothing is cached: every read parses the file
// on disk, so a hand edit is seen by the next read, and every write rewrites the
// file at once through a temporary file renamed over it, so a reader on another
// thread sees either the old or the new file, never half of one.
//
// Sections and keys are matched without regard to case; the first occurrence
// wins. A write changes only its key's line (or adds the key or section at the
// end) and leaves the rest of the file as it was, in the file's encoding and line
// endings. A new file is UTF-8 without a byte-order mark; files that begin with a
// UTF-8 or UTF-16 byte-order mark are read and written back in that form.
class IniFile {
public:
    static constexpr int kMaxValueLength = 2047;

    explicit IniFile(QString path);

    const QString& path() const noexcept { return m_path; }

    // The value, at most 2047 characters; `defaultValue` when the file, the
    // section or the key is missing. A key with an empty value reads as empty.
    QString readString(const QString& section, const QString& key,
                       const QString& defaultValue = QStringLiteral("null")) const;

    // The value read as a whole number; throws ombrix::Error when it is not one.
    int readInteger(const QString& section, const QString& key) const;

    // Creates the file, section or key as needed. Throws ombrix::Error
    // "Unable to write to <path>" when the file cannot be written.
    void writeString(const QString& section, const QString& key, const QString& value);

private:
    QString m_path;
};

} // namespace ombrix
