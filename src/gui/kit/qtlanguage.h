#pragma once

#include <QString>

namespace ombrix {

// Qt's own texts in the program's language: the file and folder choosers and
// the buttons of message boxes. Persian and Arabic load Qt's translation
// ("qtbase_fa", "qtbase_ar") from the program folder's "translations" folder or
// else from Qt's own; English, a language outside 1 to 3, or a translation that
// is not installed leaves Qt's English texts, and the program goes on. The
// application's layout direction, which the dialogs take, follows the language
// too: right to left but for English. Returns whether a translation is in use.
// Window thread only.
bool useQtLanguage(int ln);

// Where Qt's translation for `ln` is looked for, in order.
QStringList qtTranslationFolders();

} // namespace ombrix
