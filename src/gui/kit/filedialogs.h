#pragma once

#include <QFileDialog>
#include <QString>
#include <QStringList>

namespace ombrix {

// The program's open, save and folder dialogs. The open and folder dialogs start
// in the user's home, never in the program folder the program runs in. Each answers the chosen
// path(s), or an empty answer when the user cancels. Tests put their own answers in.
//
// They are Qt's own dialogs, not the desktop's: those speak the desktop's
// language, these the program's. A dialog reads in the direction of the
// program's language (the application's direction), not in the right-to-left
// design of the window it opens over; inside a right-to-left dialog each file
// name, size and path reads in its own direction (".bashrc", "-rf.tar.gz",
// "/home/u" as they are written).
class FileDialogs {
public:
    virtual ~FileDialogs() = default;

    virtual QString getOpenFileName(QWidget* parent, const QString& caption, const QString& filter);
    // Several files at once, in the order the dialog gives them.
    virtual QStringList getOpenFileNames(QWidget* parent, const QString& caption,
                                         const QString& filter);
    // An existing folder.
    virtual QString getExistingDirectory(QWidget* parent, const QString& caption);
    // Opens in `folder` with `proposedName` filled in. No filter, no default
    // extension; replacing an existing file is asked first (a listed name comes
    // from the server, and one Enter must not replace a file of the user's).
    virtual QString getSaveFileName(QWidget* parent, const QString& caption, const QString& folder,
                                    const QString& proposedName);

    // The question before an existing file is replaced: Qt's own words in the
    // language, the name in them reading in its own direction.
    static QString replaceQuestion(const QString& fileName);
    // Sets up a dialog as the program shows it (exposed for tests and screenshots).
    static void prepare(QFileDialog& dialog);

private:
    static QStringList run(QFileDialog& dialog);
};

} // namespace ombrix
