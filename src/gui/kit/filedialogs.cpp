#include "gui/kit/filedialogs.h"

#include "gui/kit/controls.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QStyledItemDelegate>

namespace ombrix {

namespace {

// Each name, size or date of the dialog's lists as a run of its own: in a
// right-to-left list ".bashrc" would read "bashrc." and "14 bytes" "bytes 14".
class OwnDirectionDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        if (!option->text.isEmpty())
            option->text = isolatedName(option->text);
    }
};

// A typed or chosen name reads in the direction of its first letter.
void followTextDirection(QLineEdit* edit, Qt::LayoutDirection dialogDirection) {
    const auto follow = [edit, dialogDirection](const QString& text) {
        const Qt::LayoutDirection wanted =
            text.isEmpty() ? dialogDirection
                           : (text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
        if (edit->layoutDirection() != wanted)
            edit->setLayoutDirection(wanted);
    };
    QObject::connect(edit, &QLineEdit::textChanged, edit, follow);
    follow(edit->text());
}

} // namespace

void FileDialogs::prepare(QFileDialog& dialog) {
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    const Qt::LayoutDirection direction = QGuiApplication::layoutDirection();
    dialog.setLayoutDirection(direction);
    if (direction != Qt::RightToLeft)
        return;
    dialog.setItemDelegate(new OwnDirectionDelegate(&dialog));
    if (auto* sidebar = dialog.findChild<QListView*>(QStringLiteral("sidebar")))
        sidebar->setItemDelegate(new OwnDirectionDelegate(sidebar));
    // A path reads left to right, its slashes where they are written.
    if (auto* lookIn = dialog.findChild<QComboBox*>(QStringLiteral("lookInCombo"))) {
        lookIn->setLayoutDirection(Qt::LeftToRight);
        lookIn->view()->setLayoutDirection(Qt::LeftToRight);
    }
    if (auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        followTextDirection(name, direction);
}

QString FileDialogs::replaceQuestion(const QString& fileName) {
    // The words of Qt's own question, so that its translation serves.
    return QCoreApplication::translate("QFileDialog",
                                       "%1 already exists.\nDo you want to replace it?")
        .arg(isolatedName(fileName));
}

QString FileDialogs::getOpenFileName(QWidget* parent, const QString& caption,
                                     const QString& filter) {
    QFileDialog dialog(parent, caption, QDir::homePath(), filter);
    dialog.setFileMode(QFileDialog::ExistingFile);
    return run(dialog).value(0);
}

QStringList FileDialogs::getOpenFileNames(QWidget* parent, const QString& caption,
                                          const QString& filter) {
    QFileDialog dialog(parent, caption, QDir::homePath(), filter);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    return run(dialog);
}

QString FileDialogs::getExistingDirectory(QWidget* parent, const QString& caption) {
    QFileDialog dialog(parent, caption, QDir::homePath());
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    return run(dialog).value(0);
}

QString FileDialogs::getSaveFileName(QWidget* parent, const QString& caption,
                                     const QString& folder, const QString& proposedName) {
    const QString start = folder.isEmpty() ? proposedName : folder + u'/' + proposedName;
    QFileDialog dialog(parent, caption, start);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // The dialog's own question would put the name into its text as it comes.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    for (;;) {
        const QString chosen = run(dialog).value(0);
        if (chosen.isEmpty() || !QFileInfo::exists(chosen))
            return chosen;
        const auto answer =
            QMessageBox::warning(&dialog, dialog.windowTitle(),
                                 replaceQuestion(QFileInfo(chosen).fileName()),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer == QMessageBox::Yes)
            return chosen;
        dialog.selectFile(chosen);
    }
}

QStringList FileDialogs::run(QFileDialog& dialog) {
    prepare(dialog);
    return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
}

} // namespace ombrix
