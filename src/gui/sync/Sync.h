#pragma once

#include "gui/shell/Page.h"
#include "gui/shell/Picture.h"

#include <QFrame>
#include <QLineEdit>
#include <QTableWidget>

// The automatic-sending page: the watched folder, its size, the buttons that
// start and stop the sending, and the list of files with their status.
class TFrame_Sync : public ombrix::TPage {
    Q_OBJECT
public:
    TFrame_Sync(ombrix::PageContext& context, QWidget* parent);

    void show_language() override;
    // Sizes the boxes and the list for the page's present width.
    void layoutForWidth() override;

    // Start-up's loading of the sync list, and the two timers' work (the timers
    // belong to the window, which calls these).
    void sync_file_open() {}
    void Timer_modifyTimer() {}
    void Timer_syncTimer() {}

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
};
