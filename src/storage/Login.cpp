/*
 * Builds the connection page from fixed rectangles and places it again for other widths. Panel2
 * with the inputs and Panel3 with the disconnect button share one rectangle below the status line;
 * Panel3 and the waiting note start hidden, so the page opens on the inputs. layoutForWidth has to
 * call fitPanels first, since the later positions are computed from the panels' new widths.
 */
#include "storage/Login.h"

#include "shell/Controls.h"
#include "shell/Main.h"

using namespace ombrix;

TFrame_Login::TFrame_Login(TFMain& main, QWidget* parent) : QFrame(parent), m_main(main) {
    preparePage(this, "Frame_Login1");

    Panel1 = newStatusLine(this, 55);
    Panel2 = newPanel(this, "Panel2", QRect(0, 55, 736, 513));
    Image3 = newImage(Panel2, "Image3", QRect(202, 70, 332, 46), QStringLiteral("field"));
    Image4 = newImage(Panel2, "Image4", QRect(202, 136, 332, 46), QStringLiteral("field"));
    Image5 = newImage(Panel2, "Image5", QRect(202, 202, 332, 46), QStringLiteral("field"));
    Edit1 = newEdit(Panel2, "Edit1", QRect(219, 78, 305, 30));
    Edit2 = newEdit(Panel2, "Edit2", QRect(219, 144, 305, 30));
    Edit3 = newEdit(Panel2, "Edit3", QRect(219, 210, 305, 30));
    for (QLineEdit* edit : {Edit1, Edit2, Edit3}) {
        // The field pictures behind the edits supply border and background, so the edits draw
        // neither.
        edit->setFrame(false);
        edit->setStyleSheet(QStringLiteral("background: transparent;"));
    }
    Image2 =
        newImage(Panel2, "Image2", QRect(213, 290, 150, 42), QStringLiteral("button"), false, true);
    Label5 = newCaptionOn(Image2, "Label5");
    Image7 =
        newImage(Panel2, "Image7", QRect(373, 290, 150, 42), QStringLiteral("button"), false, true);
    Label1 = newCaptionOn(Image7, "Label1");
    Panel4 = newTextPanel(Panel2, "Panel4", QRect(0, 0, 736, 50));
    Panel4->setText(QStringLiteral("درحال بررسی جهت ارتباط، لطفا صبر نمائید ..."));
    Panel4->hide();

    Panel3 = newPanel(this, "Panel3", QRect(0, 55, 736, 513));
    Image1 =
        newImage(Panel3, "Image1", QRect(293, 150, 150, 42), QStringLiteral("button"), false, true);
    Label4 = newCaptionOn(Image1, "Label4");
    Panel3->hide();
}

void TFrame_Login::layoutForWidth() {
    fitPanels();
    Image1->move((Panel3->width() - Image1->width()) / 2, Image1->y());
    // A caption copies its picture's x, so it moves after the picture.
    Label4->move(Image1->x(), Label4->y());
    // Centres two buttons and their gap of 10: at width 736, (736 - 300 - 10) / 2 = 213, and
    // Image7 follows at 213 + 150 + 10 = 373.
    Image2->move((Panel2->width() - 2 * Image2->width() - 10) / 2, Image2->y());
    Label5->move(Image2->x(), Label5->y());
    Image7->move(Image2->x() + Image2->width() + 10, Image7->y());
    Label1->move(Image7->x(), Label1->y());
    Image3->move((Panel2->width() - Image3->width()) / 2, Image3->y());
    Image4->move(Image3->x(), Image4->y());
    Image5->move(Image3->x(), Image5->y());
}

void TFrame_Login::fitPanels() {
    Panel1->resize(width(), Panel1->height());
    for (QWidget* panel : {static_cast<QWidget*>(Panel2), static_cast<QWidget*>(Panel3)})
        panel->resize(width(), height() - Panel1->height());
    Panel4->resize(width(), Panel4->height());
}
