#pragma once

#include <QString>
#include <QStringList>

namespace ombrix {

// Splits one line into fields by the comma-text rules the program's files and
// captures are read with: characters 1 to 32 around fields are skipped; a field
// opened by a double quote runs to the next single double quote (a doubled one
// stands for one, an unclosed one runs to the end of the line); any other field
// ends at a comma or a character 1 to 32. A run of blanks separates like one
// comma, two commas give an empty field, a comma that is the very last
// character adds an empty field (blanks after a last comma do not),
// and a line of blanks gives none.
QStringList splitCommaText(const QString& line);

// The inverse for the program's record lines: each field quoted where it must
// be (empty, or holding a blank, a comma, a double quote or a control character).
QString joinCommaText(const QStringList& fields);

} // namespace ombrix
