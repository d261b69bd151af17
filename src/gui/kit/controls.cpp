#include "gui/kit/controls.h"

#include "core/base/shownname.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QPainter>
#include <QVariant>
#include <algorithm>

namespace ombrix {

QPixmap windowPicture(const QString& name) {
    return QPixmap(QStringLiteral(":/pictures/") + name + QStringLiteral(".png"));
}

void preparePage(QFrame* page, const char* name) {
    page->setObjectName(QString::fromLatin1(name));
    page->resize(736, 568);
    page->setAutoFillBackground(true);
    page->setStyleSheet(
        QStringLiteral("#%1 { background-color: #f3f6fb; }").arg(page->objectName()));
}

QLabel* newStatusLine(QWidget* page, int height) {
    QLabel* line = newTextPanel(page, "Panel1", QRect(0, 0, page->width(), height));
    line->setStyleSheet(QStringLiteral("color: #1f5fbf; font-size: 16px;"));
    return line;
}

QFrame* newPanel(QWidget* parent, const char* name, QRect place) {
    return placed(new QFrame(parent), name, place.x(), place.y(), place.width(), place.height());
}

QLabel* newTextPanel(QWidget* parent, const char* name, QRect place) {
    auto* panel =
        placed(new QLabel(parent), name, place.x(), place.y(), place.width(), place.height());
    panel->setAlignment(Qt::AlignCenter);
    panel->setWordWrap(true);
    return panel;
}

TLabel* newLabel(QWidget* parent, const char* name, QRect place, bool hand) {
    auto* label =
        placed(new TLabel(parent), name, place.x(), place.y(), place.width(), place.height());
    label->setHandCursor(hand);
    return label;
}

TImage* newImage(QWidget* parent, const char* name, QRect place, const QString& picture,
                 bool stretch, bool hand) {
    auto* image =
        placed(new TImage(parent), name, place.x(), place.y(), place.width(), place.height());
    if (!picture.isEmpty())
        image->setPicture(windowPicture(picture), stretch);
    image->setHandCursor(hand);
    return image;
}

TLabel* newCaptionOn(TImage* button, const char* name) {
    auto* caption = newLabel(button->parentWidget(), name, button->geometry(), true);
    caption->setAlignment(Qt::AlignCenter);
    caption->setTextColor(Qt::white);
    QObject::connect(caption, &TLabel::clicked, button, &TLabel::clicked);
    return caption;
}

QLineEdit* newEdit(QWidget* parent, const char* name, QRect place) {
    return placed(new QLineEdit(parent), name, place.x(), place.y(), place.width(), place.height());
}

QTableWidget* newGrid(QWidget* parent, const char* name, QRect place, int columns) {
    auto* grid =
        placed(new QTableWidget(parent), name, place.x(), place.y(), place.width(), place.height());
    grid->setColumnCount(columns);
    grid->verticalHeader()->hide();
    grid->horizontalHeader()->hide();
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    return grid;
}

void setPointSize(QWidget* control, int points, std::optional<bool> bold) {
    QFont font = control->font();
    font.setPointSize(points);
    if (bold)
        font.setBold(*bold);
    control->setFont(font);
}

namespace {

// The smallest size a caption is made: below it a text is no longer read easily.
constexpr qreal kSmallestCaptionPixels = 9;
constexpr int kSmallerCaptionPadding = 6;
const char* const kDesignedFont = "ombrixDesignedFont";
const char* const kFittedFont = "ombrixFittedFont";

} // namespace

void fitCaption(QLabel* caption) {
    // The font the caption has is its designed one, unless it is the one the
    // last fitting gave it.
    QFont designed = caption->font();
    if (const QVariant fitted = caption->property(kFittedFont);
        fitted.isValid() && fitted.value<QFont>() == designed)
        designed = caption->property(kDesignedFont).value<QFont>();
    QFont font = designed;
    int room = caption->contentsRect().width() - 2 * caption->margin();
    const auto fits = [&] {
        return QFontMetrics(font, caption).horizontalAdvance(caption->text()) <= room;
    };
    // A text made smaller keeps clear of its control's ends, as the designed
    // texts do.
    if (!fits())
        room -= 2 * kSmallerCaptionPadding;
    // Fonts are sized in points or in pixels; the caption keeps its unit.
    const bool inPixels = font.pixelSize() > 0;
    qreal size = inPixels ? font.pixelSize() : font.pointSizeF();
    const qreal smallest = inPixels ? kSmallestCaptionPixels : kSmallestCaptionPixels * 72.0 / 96.0;
    while (!fits() && size - 0.5 >= smallest) {
        size -= inPixels ? 1.0 : 0.5;
        if (inPixels)
            font.setPixelSize(int(size));
        else
            font.setPointSizeF(size);
    }
    caption->setFont(font);
    caption->setProperty(kDesignedFont, QVariant::fromValue(designed));
    caption->setProperty(kFittedFont, QVariant::fromValue(font));
}

void setReadingDirection(std::initializer_list<QWidget*> controls, Qt::LayoutDirection direction) {
    for (QWidget* control : controls) {
        if (control->layoutDirection() == direction)
            continue;
        mirrorInParent(control);
        control->setLayoutDirection(direction);
    }
}

void mirrorInParent(QWidget* control) {
    const int parentWidth = control->parentWidget()->width();
    control->move(parentWidth - control->x() - control->width(), control->y());
}

void drawPictureCell(QTableView* grid, QPainter* painter, const QStyleOptionViewItem& option,
                     const QModelIndex& index) {
    const QString file = index.data().toString();
    if (file.isEmpty())
        return;
    const QPixmap picture(file);
    if (picture.isNull())
        return;
    if (grid->rowHeight(index.row()) != picture.height())
        grid->setRowHeight(index.row(), picture.height());
    painter->fillRect(option.rect, grid->palette().brush(QPalette::Base));
    painter->drawPixmap(option.rect.topLeft(), picture);
}

} // namespace ombrix

namespace ombrix {

QProgressBar* newProgressBar(QWidget* parent, const char* name, QRect place) {
    auto* bar =
        placed(new QProgressBar(parent), name, place.x(), place.y(), place.width(), place.height());
    // Tenths of a percent: a large file moves the bar smoothly.
    bar->setRange(0, 1000);
    bar->setValue(0);
    bar->setTextVisible(true);
    bar->setFormat(QStringLiteral("%p%"));
    bar->setAlignment(Qt::AlignCenter);
    // The percentage stays dark over both the filled and the empty part: drawn
    // right to left, the style paints it in the light colour of the filled part
    // even where the bar is still empty, where it cannot be read.
    QPalette palette = bar->palette();
    palette.setColor(QPalette::HighlightedText, palette.color(QPalette::WindowText));
    bar->setPalette(palette);
    return bar;
}

void setProgress(QProgressBar* bar, qint64 done, qint64 total) {
    const qint64 value = total > 0 ? done * 1000 / total : (done >= total ? 1000 : 0);
    bar->setValue(int(std::clamp<qint64>(value, 0, 1000)));
}

QString isolatedName(const QString& name) {
    return isolated(name);
}

namespace {

Qt::Alignment readingSide(const QWidget* widget) {
    const bool rightToLeft = widget && widget->layoutDirection() == Qt::RightToLeft;
    return (rightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute;
}

} // namespace

void NameCellDelegate::initStyleOption(QStyleOptionViewItem* option,
                                       const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    option->displayAlignment = readingSide(option->widget) | Qt::AlignVCenter;
    // A name takes the direction of its first letter, whatever the page's:
    // "-dash.txt" and "/a/sub dir/عمیق" left to right, a Persian name right to left.
    option->direction = option->text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
    option->textElideMode = m_elide;
}

} // namespace ombrix
