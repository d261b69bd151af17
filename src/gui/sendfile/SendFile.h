#pragma once

#include "gui/shell/Page.h"
#include "gui/shell/Picture.h"

#include <QFrame>
#include <QLineEdit>
#include <QRadioButton>
#include <QTableWidget>

// The upload page: the drop area, the file dialog button, the list of files to
// send and the buttons that send them.
class TFrame_SendFile : public ombrix::TPage {
    Q_OBJECT
public:
    TFrame_SendFile(ombrix::PageContext& context, QWidget* parent);

    void show_language() override;
    // Sizes the list and the path box for the page's present width.
    void layoutForWidth() override;

    int Finish = 0;
    int no_del_update = 0;

    QLabel* Panel1; // status line
    QFrame* Panel6;
    QLineEdit* Edit1; // full path of the selected entry
    QFrame* Panel4;   // drop area and button bar
    QFrame* Panel8;   // drop area
    ombrix::TImage* Image1;
    ombrix::TLabel* Label1;
    ombrix::TLabel* Label2;
    ombrix::TLabel* Label3;
    ombrix::TImage* Image3; // choose files
    ombrix::TLabel* Label4;
    QRadioButton* RadioButton1;
    QRadioButton* RadioButton2;
    QFrame* Panel2;         // button bar
    ombrix::TImage* Image2; // send
    ombrix::TLabel* Label7;
    ombrix::TImage* Image6; // cancel
    ombrix::TLabel* Label5;
    ombrix::TImage* Image4;
    QLabel* Panel10; // entry counter
    QFrame* Panel5;  // confirmation
    ombrix::TLabel* Label6;
    ombrix::TImage* Image7;
    ombrix::TLabel* Label9;
    ombrix::TImage* Image8;
    ombrix::TLabel* Label8;
    QFrame* Panel3; // the list
    QTableWidget* StringGrid2;

private:
    // Panels that span the page follow its width.
    void fitPanels();
};
