#pragma once

#include <QString>

namespace ombrix {

// Characters of a name that a reader would not see, or that change how the
// text around them reads: control characters (C0, DEL, C1), invisible format
// characters (bidirectional controls U+202A-202E and U+2066-2069, the marks
// U+200E, U+200F and U+061C, U+FEFF, ...), and the line and paragraph
// separators. The joiners U+200C and U+200D are not among them: Persian and
// Arabic words are spelled with them and they move nothing.
bool isHiddenInName(QChar c);

// A stored name as the program shows it, so that what is read is what is
// stored: each hidden character in a visible sign of its own; a line feed,
// a tab or an escape as its control picture ("␊", "␉", "␛"), any other as its
// code point between angle brackets ("⟨U+202E⟩"), left to right inside a
// right-to-left name too. A name without them is shown as it is.
QString shownName(const QString& name);

// The same name without its hidden characters: what a dialog proposes as a
// local file name ("report<U+202E>txt.exe" becomes "reporttxt.exe").
QString withoutHidden(const QString& name);

// A name or value put into a message text, as a run of its own that takes the
// direction of its first letter (first-strong isolate ... pop directional
// isolate), so that "-rf.tar.gz" keeps its order inside a Persian text and the
// text around it keeps its own.
QString isolated(const QString& text);
// A path put into a message text: always left to right (left-to-right
// isolate), so its slashes stay where they are written.
QString isolatedPath(const QString& path);

} // namespace ombrix
