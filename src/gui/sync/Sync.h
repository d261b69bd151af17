#pragma once

#include "gui/shell/Picture.h"

#include <QFrame>
#include <QLineEdit>
#include <QTableWidget>

class TFMain;

// The automatic-sending page: the watched folder, its size, the buttons that
// start and stop the sending, and the list of files with their status.
class TFrame_Sync : public QFrame {
    Q_OBJECT
public:
    TFrame_Sync(TFMain& main, QWidget* parent);

    // Sizes the boxes and the list for the page's present width.
    void layoutForWidth();

    QLabel* Panel1;         // status line
    QFrame* Panel7;         // buttons
    ombrix::TImage* Image2; // choose the watched folder
    ombrix::TImage* Image1; // open the watched folder
    ombrix::TImage* Image3; // start sending
    ombrix::TImage* Image4; // stop sending
    QFrame* Panel6;
    QLineEdit* Edit1; // the watched folder
    QFrame* Panel2;
    QLineEdit* Edit2; // the selected file
    QTableWidget* StringGrid1;

private:
    // Panels that span the page follow its width.
    void fitPanels();

    TFMain& m_main;
};
