#pragma once

#include "gui/shell/Page.h"
#include "gui/shell/Picture.h"

#include <QFrame>
#include <QLineEdit>
#include <QStyleOptionViewItem>
#include <QTableWidget>

class TFMain;

// The download page: one folder of the bucket, the way up and back to the top,
// and the button that downloads the chosen file.
class TFrame_ReceiveFile : public ombrix::TPage {
    Q_OBJECT
public:
    TFrame_ReceiveFile(TFMain& main, QWidget* parent);

    // Sizes the listing and the path box for the page's present width.
    void layoutForWidth() override;
    // Row height and column widths of the listing for its present width.
    void sizeGrid();

    void StringGrid1SelectCell(int ACol, int ARow);
    // Draws the status picture whose path a cell of column 4 holds.
    void StringGrid1DrawCell(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index);
    void StringGrid1DblClick();
    void Image1Click(); // back to the top
    void Image3Click(); // up one folder
    void Image2Click(); // download
    void Label2Click();
    // Downloads the entry of the grid's current row.
    void ResiveFile();

    // Cell text of the listing; row 0 holds the column headers.
    QString cell(int column, int row) const;
    void setCell(int column, int row, const QString& text);
    // Writes a header into row 0 and the grid's visible header.
    void setHeader(int column, const QString& text);
    // Writes catalog message `number` into the status line.
    void status(int number);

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
    void setButtonsEnabled(bool enabled);
    // Lists the folder just moved to and makes its first entry current.
    void listAfterMove();

    TFMain& m_main;
};
