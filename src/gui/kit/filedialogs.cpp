#include "gui/kit/filedialogs.h"

#include "gui/kit/application.h"
#include "gui/kit/controls.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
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

bool FileDialogs::getOpenFileName(QWidget* parent, const QString& caption, const QString& filter,
                                  Answer then) {
    return open(parent, {Kind::OpenFile, caption, filter, {}, {}},
                [then = std::move(then)](const QStringList& paths) { then(paths.value(0)); });
}

bool FileDialogs::getOpenFileNames(QWidget* parent, const QString& caption, const QString& filter,
                                   Answers then) {
    return open(parent, {Kind::OpenFiles, caption, filter, {}, {}}, std::move(then));
}

bool FileDialogs::getExistingDirectory(QWidget* parent, const QString& caption, Answer then) {
    return open(parent, {Kind::Folder, caption, {}, {}, {}},
                [then = std::move(then)](const QStringList& paths) { then(paths.value(0)); });
}

bool FileDialogs::getSaveFileName(QWidget* parent, const QString& caption, const QString& folder,
                                  const QString& proposedName, Answer then) {
    return open(parent, {Kind::Save, caption, {}, folder, proposedName},
                [then = std::move(then)](const QStringList& paths) { then(paths.value(0)); });
}

bool FileDialogs::open(QWidget* parent, const Request& request, Answers then) {
    if (m_asking)
        return false;
    m_asking = true;
    const QPointer<QWidget> owner(parent);
    ask(parent, request,
        [this, owner, orphan = parent == nullptr,
         then = std::move(then)](const QStringList& paths) {
            m_asking = false;
            // The answer comes from the event loop: what its step throws is shown
            // as any handler's error is.
            if (orphan || owner)
                OmbrixApplication::guarded([&] { then(paths); });
        });
    return true;
}

namespace {

// The question before `chosen` is replaced, over the save dialog's window: yes
// answers it, no brings the dialog back with the name in it.
void askReplace(QFileDialog* dialog, const QString& chosen,
                const std::function<void(const QStringList&)>& answer) {
    QWidget* over = dialog->parentWidget() ? dialog->parentWidget() : dialog;
    auto* box = new QMessageBox(QMessageBox::Warning, dialog->windowTitle(),
                                FileDialogs::replaceQuestion(QFileInfo(chosen).fileName()),
                                QMessageBox::Yes | QMessageBox::No, over);
    box->setDefaultButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, dialog, [dialog, box, chosen, answer] {
        if (box->standardButton(box->clickedButton()) == QMessageBox::Yes) {
            dialog->deleteLater();
            answer({chosen});
            return;
        }
        dialog->selectFile(chosen);
        dialog->open();
    });
    box->open();
}

} // namespace

void FileDialogs::ask(QWidget* parent, const Request& request, Answers answer) {
    const bool save = request.kind == Kind::Save;
    QString start = QDir::homePath();
    if (save)
        start = request.folder.isEmpty() ? request.proposedName
                                         : request.folder + u'/' + request.proposedName;
    auto* dialog = new QFileDialog(parent, request.caption, start, request.filter);
    switch (request.kind) {
    case Kind::OpenFile:
        dialog->setFileMode(QFileDialog::ExistingFile);
        break;
    case Kind::OpenFiles:
        dialog->setFileMode(QFileDialog::ExistingFiles);
        break;
    case Kind::Folder:
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        break;
    case Kind::Save:
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        // The dialog's own question would put the name into its text as it comes.
        dialog->setOption(QFileDialog::DontConfirmOverwrite);
        break;
    }
    prepare(*dialog);
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, save, answer](int result) {
        const QStringList chosen =
            result == QDialog::Accepted ? dialog->selectedFiles() : QStringList();
        if (save && !chosen.value(0).isEmpty() && QFileInfo::exists(chosen.value(0))) {
            askReplace(dialog, chosen.value(0), answer);
            return;
        }
        dialog->deleteLater();
        answer(chosen);
    });
    // Window-modal: the window under it takes no input meanwhile, but goes on
    // painting and handling its runs' events.
    dialog->open();
}

} // namespace ombrix
