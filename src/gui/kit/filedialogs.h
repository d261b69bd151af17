#pragma once

#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QString>
#include <QStringList>

namespace ombrix {

// The program's open, save and folder dialogs. The open and folder dialogs start
// in the user's home, never in the program folder the program runs in. Each answers the chosen
// path(s), or an empty answer when the user cancels. Tests put their own answers in. A dialog reads
// in the direction of the program's language (the application's direction), not in the
// right-to-left design of the window it opens over.
class FileDialogs {
public:
    virtual ~FileDialogs() = default;

    virtual QString getOpenFileName(QWidget* parent, const QString& caption,
                                    const QString& filter) {
        QFileDialog dialog(parent, caption, QDir::homePath(), filter);
        dialog.setFileMode(QFileDialog::ExistingFile);
        return run(dialog).value(0);
    }
    // Several files at once, in the order the dialog gives them.
    virtual QStringList getOpenFileNames(QWidget* parent, const QString& caption,
                                         const QString& filter) {
        QFileDialog dialog(parent, caption, QDir::homePath(), filter);
        dialog.setFileMode(QFileDialog::ExistingFiles);
        return run(dialog);
    }
    // An existing folder.
    virtual QString getExistingDirectory(QWidget* parent, const QString& caption) {
        QFileDialog dialog(parent, caption, QDir::homePath());
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        return run(dialog).value(0);
    }
    // Opens in `folder` with `proposedName` filled in. No filter, no default
    // extension; replacing an existing file is asked first (a listed name comes
    // from the server, and one Enter must not replace a file of the user's).
    virtual QString getSaveFileName(QWidget* parent, const QString& caption, const QString& folder,
                                    const QString& proposedName) {
        const QString start = folder.isEmpty() ? proposedName : folder + u'/' + proposedName;
        QFileDialog dialog(parent, caption, start);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        return run(dialog).value(0);
    }

private:
    static QStringList run(QFileDialog& dialog) {
        dialog.setLayoutDirection(QGuiApplication::layoutDirection());
        return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
    }
};

} // namespace ombrix
