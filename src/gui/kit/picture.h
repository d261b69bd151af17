#pragma once

#include <QLabel>
#include <QPixmap>

namespace ombrix {

// A caption of the window that reacts to the mouse the way the side menu and the
// top bar need: a click, and a move over it without a button held.
class TLabel : public QLabel {
    Q_OBJECT
public:
    explicit TLabel(QWidget* parent = nullptr);

    // A hand cursor marks the captions that do something when clicked.
    void setHandCursor(bool hand);
    // Caption colour (the side menu switches its captions between white and silver).
    void setTextColor(const QColor& color);
    QColor textColor() const;

signals:
    void clicked();
    void mouseMoved();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    bool m_pressed = false;
};

// A picture of the window: drawn at its own size from the top-left corner, or
// stretched over the whole control.
class TImage : public TLabel {
    Q_OBJECT
public:
    explicit TImage(QWidget* parent = nullptr);

    void setPicture(const QPixmap& picture, bool stretch = false);
    // Loads a picture file; throws ombrix::Error naming the file when it cannot.
    void loadPicture(const QString& file);
};

} // namespace ombrix
