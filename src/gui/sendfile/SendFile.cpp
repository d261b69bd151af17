#include "gui/sendfile/SendFile.h"

#include "gui/shell/Controls.h"

#include <QHeaderView>

using namespace ombrix;

TFrame_SendFile::TFrame_SendFile(PageContext& context, QWidget* parent)
    : TPage(context, parent, "Frame_SendFile1") {

    Panel1 = newStatusLine(this, 42);
    Panel6 = newPanel(this, "Panel6", QRect(0, 42, 736, 31));
    Edit1 = newEdit(Panel6, "Edit1", QRect(15, 3, 706, 25));
    Edit1->setReadOnly(true);
    Edit1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    Panel4 = newPanel(this, "Panel4", QRect(206, 73, 530, 495));
    Panel8 = newPanel(Panel4, "Panel8", QRect(0, 0, 530, 439));
    Image1 = newImage(Panel8, "Image1", QRect(10, 10, 510, 419), QStringLiteral("drop_area"), true);
    Label1 = newLabel(Panel8, "Label1", QRect(20, 40, 490, 40));
    setPointSize(Label1, 18);
    Label2 = newLabel(Panel8, "Label2", QRect(20, 110, 490, 40));
    setPointSize(Label2, 18, true);
    Label3 = newLabel(Panel8, "Label3", QRect(20, 165, 490, 30));
    setPointSize(Label3, 14, true);
    Image3 = newImage(Panel8, "Image3", QRect(140, 215, 250, 42), QStringLiteral("button_wide"),
                      false, true);
    Label4 = newCaptionOn(Image3, "Label4");
    setPointSize(Label4, 11);
    for (QLabel* caption :
         {static_cast<QLabel*>(Label1), static_cast<QLabel*>(Label2), static_cast<QLabel*>(Label3)})
        caption->setAlignment(Qt::AlignCenter);
    RadioButton2 = placed(new QRadioButton(Panel8), "RadioButton2", 280, 290, 110, 26);
    RadioButton2->setChecked(true);
    RadioButton1 = placed(new QRadioButton(Panel8), "RadioButton1", 140, 290, 110, 26);
    RadioButton1->setEnabled(false);

    Panel2 = newPanel(Panel4, "Panel2", QRect(0, 439, 530, 56));
    Image2 =
        newImage(Panel2, "Image2", QRect(270, 7, 150, 42), QStringLiteral("button"), false, true);
    Label7 = newCaptionOn(Image2, "Label7");
    Image6 = newImage(Panel2, "Image6", QRect(110, 7, 150, 42), QStringLiteral("button_grey"),
                      false, true);
    Label5 = newCaptionOn(Image6, "Label5");
    for (QLabel* caption : {static_cast<QLabel*>(Label7), static_cast<QLabel*>(Label5)})
        setPointSize(caption, 12, true);
    Image4 = newImage(Panel2, "Image4", QRect(424, 9, 38, 38), QStringLiteral("stop"), false, true);
    Image4->hide();
    Panel10 = newTextPanel(Panel2, "Panel10", QRect(0, 0, 106, 56));

    Panel5 = newPanel(Panel4, "Panel5", QRect(0, 0, 530, 439));
    Panel5->setAutoFillBackground(true);
    Label6 = newLabel(Panel5, "Label6", QRect(20, 150, 490, 60));
    Label6->setAlignment(Qt::AlignCenter);
    Label6->setWordWrap(true);
    Image7 =
        newImage(Panel5, "Image7", QRect(270, 240, 150, 42), QStringLiteral("button"), false, true);
    Label9 = newCaptionOn(Image7, "Label9");
    Image8 = newImage(Panel5, "Image8", QRect(110, 240, 150, 42), QStringLiteral("button_grey"),
                      false, true);
    Label8 = newCaptionOn(Image8, "Label8");
    Panel5->hide();

    Panel3 = newPanel(this, "Panel3", QRect(0, 73, 206, 495));
    StringGrid2 = newGrid(Panel3, "StringGrid2", QRect(15, 0, 191, 475), 2);
    StringGrid2->setRowCount(1);
}

void TFrame_SendFile::show_language() {
    const auto m = [this](Msg message) { return m_context.text(message); };
    Label7->setText(m(Msg::Ok));
    Label9->setText(m(Msg::Ok));
    Label5->setText(m(Msg::Cancel));
    Label8->setText(m(Msg::Cancel));
    Label1->setText(m(Msg::UploadFiles));
    Label2->setText(m(Msg::DropFilesHere));
    Label3->setText(m(Msg::Or));
    Label4->setText(m(Msg::ChooseFiles));
    Label6->setText(m(Msg::ReplaceSameName));
    RadioButton1->setText(m(Msg::MoveOption));
    RadioButton2->setText(m(Msg::CopyOption));
    Image3->setToolTip(m(Msg::StartSending));
    Image4->setToolTip(m(Msg::StopSending));
}

void TFrame_SendFile::layoutForWidth() {
    fitPanels();
    StringGrid2->verticalHeader()->setDefaultSectionSize(27);
    StringGrid2->setColumnWidth(1, 35);
    StringGrid2->setColumnWidth(0, StringGrid2->width() - 60);
    Edit1->setGeometry(15, Edit1->y(), Panel6->width() - 30, Edit1->height());
}

void TFrame_SendFile::fitPanels() {
    Panel1->resize(width(), Panel1->height());
    Panel6->resize(width(), Panel6->height());
    Panel4->move(width() - Panel4->width(), Panel4->y());
    Panel3->resize(width() - Panel4->width(), Panel3->height());
    StringGrid2->resize(Panel3->width() - 15, StringGrid2->height());
}
