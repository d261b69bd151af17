#pragma once

#include <QDir>
#include <QFileDialog>
#include <QString>
#include <QStringList>

namespace ombrix {

// The program's open, save and folder dialogs. The open and folder dialogs start
// in the user's home, never in the program folder the program runs in. Each answers the chosen path(s),
// or an empty answer when the user cancels. Tests put their own answers in.
class FileDialogs {
public:
    virtual ~FileDialogs() = default;

    virtual QString getOpenFileName(QWidget* parent, const QString& caption,
                                    const QString& filter) {
        return QFileDialog::getOpenFileName(parent, caption, QDir::homePath(), filter);
    }
    // Several files at once, in the order the dialog gives them.
    virtual QStringList getOpenFileNames(QWidget* parent, const QString& caption,
                                         const QString& filter) {
        return QFileDialog::getOpenFileNames(parent, caption, QDir::homePath(), filter);
    }
    // An existing folder.
    virtual QString getExistingDirectory(QWidget* parent, const QString& caption) {
        return QFileDialog::getExistingDirectory(parent, caption, QDir::homePath());
    }
    // Opens in `folder` with `proposedName` filled in. No filter, no default
    // extension; replacing an existing file is asked first (a listed name comes
    // from the server, and one Enter must not replace a file of the user's).
    virtual QString getSaveFileName(QWidget* parent, const QString& caption, const QString& folder,
                                    const QString& proposedName) {
        const QString start = folder.isEmpty() ? proposedName : folder + u'/' + proposedName;
        return QFileDialog::getSaveFileName(parent, caption, start);
    }
};

} // namespace ombrix
