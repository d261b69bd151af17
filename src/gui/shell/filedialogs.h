#pragma once

#include <QFileDialog>
#include <QString>

namespace ombrix {

// The program's open and save dialogs. Each answers the chosen path, or an
// empty text when the user cancels. Tests put their own answers in.
class FileDialogs {
public:
    virtual ~FileDialogs() = default;

    virtual QString getOpenFileName(QWidget* parent, const QString& caption,
                                    const QString& filter) {
        return QFileDialog::getOpenFileName(parent, caption, QString(), filter);
    }
    // No filter, no default extension, and an existing file is replaced without a question.
    virtual QString getSaveFileName(QWidget* parent, const QString& caption,
                                    const QString& proposedName) {
        return QFileDialog::getSaveFileName(parent, caption, proposedName, QString(), nullptr,
                                            QFileDialog::DontConfirmOverwrite);
    }
};

} // namespace ombrix
