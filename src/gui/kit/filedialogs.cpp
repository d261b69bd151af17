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
#include <QStyleOptionComboBox>
#include <QStylePainter>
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

// A box of the dialog that paints its text as a left-to-right paragraph: Qt's
// box draws its text in the application's direction whatever its own, so the
// folder "/home/u" read "home/u/" and the filter "(*.txt)" "(txt.*)". The
// folder box is left to right as a whole; the filter box keeps its side.
class LeftToRightText : public QObject {
public:
    LeftToRightText(QComboBox* combo, bool wholeBox) : QObject(combo), m_wholeBox(wholeBox) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint)
            return false;
        auto* combo = static_cast<QComboBox*>(watched);
        QStylePainter painter(combo);
        painter.setLayoutDirection(Qt::LeftToRight);
        painter.setPen(combo->palette().color(QPalette::Text));
        QStyleOptionComboBox option;
        option.initFrom(combo);
        if (m_wholeBox)
            option.direction = Qt::LeftToRight;
        option.editable = false;
        option.frame = combo->hasFrame();
        option.subControls = QStyle::SC_All;
        option.iconSize = combo->iconSize();
        option.currentIcon = combo->itemIcon(combo->currentIndex());
        const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                           QStyle::SC_ComboBoxEditField, combo);
        option.currentText = option.fontMetrics.elidedText(
            combo->currentText(), Qt::ElideMiddle, field.width() - option.iconSize.width() - 4);
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        painter.drawControl(QStyle::CE_ComboBoxLabel, option);
        return true;
    }

private:
    bool m_wholeBox;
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
        lookIn->installEventFilter(new LeftToRightText(lookIn, true));
    }
    if (auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
        types->installEventFilter(new LeftToRightText(types, false));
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

QString FileDialogs::getSaveFileName(QWidget* parent, const QString& caption, const QString& folder,
                                     const QString& proposedName) {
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
        const auto answer = QMessageBox::warning(
            &dialog, dialog.windowTitle(), replaceQuestion(QFileInfo(chosen).fileName()),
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
