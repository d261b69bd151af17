#include "gui/sync/Sync.h"

#include "gui/shell/Controls.h"

#include <QHeaderView>

using namespace ombrix;

TFrame_Sync::TFrame_Sync(PageContext& context, QWidget* parent)
    : TPage(context, parent, "Frame_Sync1") {

    Panel1 = newStatusLine(this, 42);
    Panel7 = newPanel(this, "Panel7", QRect(0, 42, 736, 52));
    Image2 = newImage(Panel7, "Image2", QRect(683, 7, 38, 38), QStringLiteral("folder_choose"),
                      false, true);
    Image1 = newImage(Panel7, "Image1", QRect(635, 7, 38, 38), QStringLiteral("folder_open"), false,
                      true);
    Image3 = newImage(Panel7, "Image3", QRect(15, 7, 38, 38), QStringLiteral("start"), false, true);
    Image4 = newImage(Panel7, "Image4", QRect(15, 7, 38, 38), QStringLiteral("stop"), false, true);
    Image4->hide();
    Panel6 = newPanel(this, "Panel6", QRect(0, 94, 736, 36));
    Edit1 = newEdit(Panel6, "Edit1", QRect(15, 4, 706, 28));
    Edit1->setReadOnly(true);
    Panel2 = newPanel(this, "Panel2", QRect(0, 130, 736, 36));
    Edit2 = newEdit(Panel2, "Edit2", QRect(15, 4, 706, 28));
    Edit2->setReadOnly(true);
    StringGrid1 = newGrid(this, "StringGrid1", QRect(15, 176, 706, 377), 3);
}

void TFrame_Sync::show_language() {
    Image1->setToolTip(m_context.text(Msg::ChosenFolder));
    Image2->setToolTip(m_context.text(Msg::ChooseWatchedFolder));
}

void TFrame_Sync::layoutForWidth() {
    fitPanels();
    Edit1->setGeometry(15, Edit1->y(), Panel6->width() - 30, Edit1->height());
    Edit2->setGeometry(15, Edit2->y(), Panel2->width() - 30, Edit2->height());
    StringGrid1->verticalHeader()->setDefaultSectionSize(27);
    StringGrid1->setColumnWidth(2, 35);
    StringGrid1->setColumnWidth(1, 150);
    StringGrid1->setColumnWidth(0, StringGrid1->width() - 210);
}

void TFrame_Sync::fitPanels() {
    for (QWidget* strip : {static_cast<QWidget*>(Panel1), static_cast<QWidget*>(Panel7),
                           static_cast<QWidget*>(Panel6), static_cast<QWidget*>(Panel2)})
        strip->resize(width(), strip->height());
    StringGrid1->resize(width() - 30, StringGrid1->height());
    Image2->move(width() - 15 - Image2->width(), Image2->y());
    Image1->move(Image2->x() - 48, Image1->y());
}
