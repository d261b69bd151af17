/*
 * Builds the download page's controls at their places for a page 736 pixels wide and fits them to
 * another width on request. layoutForWidth first stretches the panels and the grid through
 * fitPanels, then derives the grid's columns and the path box from their new widths. It has to run
 * again whenever the page's width changes.
 */
#include "download/ReceiveFile.h"

#include "shell/Controls.h"
#include "shell/Main.h"

#include <QHeaderView>

using namespace ombrix;

TFrame_ReceiveFile::TFrame_ReceiveFile(TFMain& main, QWidget* parent)
    : QFrame(parent), m_main(main) {
    preparePage(this, "Frame_ReceiveFile1");

    Panel1 = newStatusLine(this, 42);
    Panel5 = newPanel(this, "Panel5", QRect(0, 42, 736, 40));
    Image3 = newImage(Panel5, "Image3", QRect(15, 5, 30, 30), QStringLiteral("up"), false, true);
    Edit2 = newEdit(Panel5, "Edit2", QRect(60, 7, 659, 26));
    Edit2->setReadOnly(true);
    Edit3 = newEdit(Panel5, "Edit3", QRect(0, 0, 10, 10));
    Edit3->hide();
    StringGrid1 = newGrid(this, "StringGrid1", QRect(15, 82, 706, 416), 5);
    Panel4 = newPanel(this, "Panel4", QRect(0, 498, 736, 70));
    Edit1 = newEdit(Panel4, "Edit1", QRect(15, 20, 300, 28));
    Edit1->setReadOnly(true);
    Image1 =
        newImage(Panel4, "Image1", QRect(330, 19, 30, 30), QStringLiteral("refresh"), false, true);
    Image2 =
        newImage(Panel4, "Image2", QRect(571, 13, 150, 42), QStringLiteral("button"), false, true);
    Label2 = newCaptionOn(Image2, "Label2");
    Panel2 = newTextPanel(Panel4, "Panel2", QRect(370, 13, 190, 42));
}

void TFrame_ReceiveFile::layoutForWidth() {
    fitPanels();
    StringGrid1->verticalHeader()->setDefaultSectionSize(27);
    const int columnWidth = StringGrid1->width() - 20;
    // Resizes the existing columns too, so the single widths must be set after it.
    StringGrid1->horizontalHeader()->setDefaultSectionSize(columnWidth);
    StringGrid1->setColumnWidth(4, 35);
    StringGrid1->setColumnWidth(3, 150);
    StringGrid1->setColumnWidth(2, 80);
    StringGrid1->setColumnWidth(1, 70);
    // Takes what the others leave: the four fixed columns use 335, and with the grid 706 wide this
    // one gets 686 - 347 = 339.
    StringGrid1->setColumnWidth(0, columnWidth - 347);
    Edit2->resize(Panel5->width() - 77, Edit2->height());
    Image3->move(15, Image3->y());
    Edit2->move(Image3->width() + 30, Edit2->y());
    // Empties the path, so it has to be filled in again after a layout.
    Edit2->clear();
    Edit1->move(15, Edit1->y());
}

void TFrame_ReceiveFile::fitPanels() {
    Panel1->resize(width(), Panel1->height());
    Panel5->resize(width(), Panel5->height());
    Panel4->resize(width(), Panel4->height());
    StringGrid1->resize(width() - 30, StringGrid1->height());
    Image2->move(width() - 15 - Image2->width(), Image2->y());
    Label2->move(Image2->pos());
}
