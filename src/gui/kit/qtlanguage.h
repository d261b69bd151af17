#pragma once

#include <QStringList>

namespace ombrix {

// Where Qt's translations are looked for, in order: the "translations" folder
// beside the program, then Qt's own.
QStringList qtTranslationFolders();

// Qt's own texts in the program's language: the file and folder choosers and
// the buttons of message boxes. Persian and Arabic load Qt's translation
// ("qtbase_fa", "qtbase_ar") from the first of `folders` that holds it;
// English, a language outside 1 to 3, or a translation that is in none of them
// leaves Qt's English texts, and the program goes on. The application's layout
// direction, which the dialogs take, follows the language too: right to left
// but for English. Returns whether a translation is in use. Window thread only.
bool useQtLanguage(int ln, const QStringList& folders = qtTranslationFolders());

} // namespace ombrix
