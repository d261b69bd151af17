#pragma once

#include "gui/kit/picture.h"

#include <QFrame>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <functional>
#include <initializer_list>
#include <optional>

// Building blocks of the fixed window and its pages: every control gets its
// program name and its place in pixels from the parent's left edge, as designed.
namespace ombrix {

// A picture of the window's own design, compiled into the program.
QPixmap windowPicture(const QString& name);

template <class W>
W* placed(W* control, const char* name, int left, int top, int width, int height) {
    control->setObjectName(QString::fromLatin1(name));
    control->setGeometry(left, top, width, height);
    return control;
}

// A page of the window: its name, its design size and its light ground.
void preparePage(QFrame* page, const char* name);
// The page's status line across its top, where its outcomes are written.
QLabel* newStatusLine(QWidget* page, int height);

QFrame* newPanel(QWidget* parent, const char* name, QRect place);
// A panel that shows a line of text (status lines, waiting notes).
QLabel* newTextPanel(QWidget* parent, const char* name, QRect place);
TLabel* newLabel(QWidget* parent, const char* name, QRect place, bool hand = false);
TImage* newImage(QWidget* parent, const char* name, QRect place, const QString& picture = {},
                 bool stretch = false, bool hand = false);
// A button: its picture with a caption centred on it, both clickable.
TLabel* newCaptionOn(TImage* button, const char* name);
QLineEdit* newEdit(QWidget* parent, const char* name, QRect place);
QTableWidget* newGrid(QWidget* parent, const char* name, QRect place, int columns);
// A transfer's progress bar, its percent written on it.
QProgressBar* newProgressBar(QWidget* parent, const char* name, QRect place);
// Shows `done` of `total` bytes on the bar.
void setProgress(QProgressBar* bar, qint64 done, qint64 total);
// The control's font at `points`; `bold` set where given, else left as it is.
void setPointSize(QWidget* control, int points, std::optional<bool> bold = std::nullopt);

// Gives `caption` the font size it was designed with or, where its text is wider
// than its control in that size (a longer language, a larger scale), the largest
// smaller size in which the text fits on its line. Called after each change of
// the text, the font or the size. The designed font is the one the caption has,
// or, where that is what the last call gave it, the one that call started from.
void fitCaption(QLabel* caption);

// Gives the controls the reading direction `direction`. The window is designed
// right to left: a control turned left to right also takes the mirrored place in
// its parent (its distance from the parent's left edge becomes its distance from
// the right one), and back again. Radio buttons and check boxes then show their
// mark on the reading side, and pairs of buttons come in reading order.
void setReadingDirection(std::initializer_list<QWidget*> controls, Qt::LayoutDirection direction);
// Moves `control` to its mirrored place in its parent.
void mirrorInParent(QWidget* control);

// Hands every cell of the column it is set on to a page's DrawCell handler.
class DrawCellDelegate : public QStyledItemDelegate {
public:
    using Draw = std::function<void(QPainter*, const QStyleOptionViewItem&, const QModelIndex&)>;
    DrawCellDelegate(QObject* owner, Draw draw)
        : QStyledItemDelegate(owner), m_draw(std::move(draw)) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        m_draw(painter, option, index);
    }

private:
    Draw m_draw;
};

// File names and paths inside right-to-left text (a message followed by a
// name): an isolate around the name that takes the direction of its first
// letter, so that "-dash.txt", "$(x).txt" or "/a/sub dir/عمیق" keep their order
// and the text around them keeps its own.
QString isolatedName(const QString& name);

// Grid cells that hold file names or paths: each drawn as a run of its own in
// the direction of its first letter (not the page's), on the side the grid
// reads from; one too long for its cell loses its start (ElideLeft, for
// paths) or its end.
class NameCellDelegate : public QStyledItemDelegate {
public:
    explicit NameCellDelegate(QObject* owner, Qt::TextElideMode elide = Qt::ElideRight)
        : QStyledItemDelegate(owner), m_elide(elide) {}

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    Qt::TextElideMode m_elide;
};

// Draws the status picture whose path the cell holds at the cell's top left,
// on the grid's ground, the row taking the picture's height; a cell without a
// picture that loads is left as it is.
void drawPictureCell(QTableView* grid, QPainter* painter, const QStyleOptionViewItem& option,
                     const QModelIndex& index);

} // namespace ombrix
