#pragma once

#include "shell/Picture.h"

#include <QFrame>
#include <QLineEdit>
#include <QTableWidget>

class TFMain;

// The download page: one folder of the bucket, the way up and back to the top,
// and the button that downloads the chosen file.
class TFrame_ReceiveFile : public QFrame {
    Q_OBJECT
public:
    TFrame_ReceiveFile(TFMain& main, QWidget* parent);

    // Sizes the listing and the path box for the page's present width.
    void layoutForWidth();

    QLabel* Panel1;         // status line
    QFrame* Panel5;         // the folder path
    ombrix::TImage* Image3; // up one folder
    QLineEdit* Edit2;       // "Ombrix:" and the folder
    QLineEdit* Edit3;       // the folders walked into
    QTableWidget* StringGrid1;
    QFrame* Panel4;         // bottom bar
    QLineEdit* Edit1;       // name of the chosen entry
    ombrix::TImage* Image1; // back to the top and refresh
    ombrix::TImage* Image2; // download
    ombrix::TLabel* Label2;
    QLabel* Panel2;

private:
    // Panels that span the page follow its width.
    void fitPanels();

    TFMain& m_main;
};
