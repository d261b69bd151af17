#include "gui/kit/picture.h"

#include "core/base/error.h"
#include "core/base/textfile.h"

#include <QMouseEvent>

namespace ombrix {

TLabel::TLabel(QWidget* parent) : QLabel(parent) {
    // Without tracking, Qt reports moves only while a button is held, and a plain hover would
    // never reach mouseMoved.
    setMouseTracking(true);
}

void TLabel::setHandCursor(bool hand) {
    if (hand)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

void TLabel::setTextColor(const QColor& color) {
    QPalette colors = palette();
    // Sets the role for all colour groups, so a disabled caption keeps this colour too.
    colors.setColor(QPalette::WindowText, color);
    setPalette(colors);
}

QColor TLabel::textColor() const {
    return palette().color(QPalette::WindowText);
}

void TLabel::mousePressEvent(QMouseEvent* event) {
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

// A click is a press and a release of the left button over the control.
void TLabel::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = m_pressed && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (click)
        emit clicked();
}

void TLabel::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    emit mouseMoved();
}

TImage::TImage(QWidget* parent) : TLabel(parent) {
    // Pictures keep their corner whatever the reading order of the window.
    setAlignment(Qt::AlignLeft | Qt::AlignTop | Qt::AlignAbsolute);
}

void TImage::setPicture(const QPixmap& picture, bool stretch) {
    setScaledContents(stretch);
    setPixmap(picture);
}

void TImage::loadPicture(const QString& file) {
    QPixmap picture;
    if (!picture.load(file))
        throw Error(Msg::CannotOpenFile, file);
    setPicture(picture);
}

} // namespace ombrix
