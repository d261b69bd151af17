// The main window's side of the download page: opening it, listing the current
// remote folder and showing the listing capture in the grid.
#include "gui/shell/Main.h"

#include "gui/receivefile/ReceiveFile.h"
#include "core/download/listing.h"
#include "core/download/persiandate.h"
#include "core/download/remotefolder.h"
#include "core/storage/commands.h"
#include "core/base/catalog.h"
#include "core/base/textfile.h"

#include <QCoreApplication>
#include <QFont>

using namespace ombrix;

// Sets the page up, shows it, and then fills the grid from the capture already on disk. No client
// command runs here; show_Online_filename() is the one that fetches a new listing.
void TFMain::Recive_file_open() {
    TFrame_ReceiveFile& page = *Frame_ReceiveFile1;
    Hide_Frame();
    page.StringGrid1->setColumnCount(5);
    page.StringGrid1->setRowCount(2);
    page.Image1->setToolTip(language(ln, 62));
    page.setHeader(0, language(ln, 65));
    page.setHeader(1, language(ln, 66));
    page.Panel1->clear();
    page.Edit1->clear();
    page.Image1->show();
    page.Image2->setEnabled(true);
    page.Label2->setEnabled(true);
    QFont caption = page.Label2->font();
    caption.setBold(true);
    caption.setPointSize(12);
    page.Label2->setFont(caption);
    page.Label2->setAlignment(Qt::AlignCenter);
    page.Label2->setGeometry(page.Image2->x(), page.Label2->y(), page.Image2->width(),
                             page.Label2->height());
    page.Edit2->resize(page.Panel5->width() - 77, page.Edit2->height());
    page.Edit2->move(page.Image3->width() + 30, page.Edit2->y());
    page.Edit2->clear();
    page.Image3->move(15, page.Image3->y());
    page.Edit1->move(15, page.Edit1->y());
    page.sizeGrid();
    page.show();
    show_recive_file();
}

void TFMain::Image18Click() {
    chooseMenuEntry(5, false);
}

void TFMain::Label7Click() {
    chooseMenuEntry(5, true);
}

void TFMain::show_Online_filename() {
    TFrame_ReceiveFile& page = *Frame_ReceiveFile1;
    page.StringGrid1->setEnabled(false);
    if (!IsConnectedToInternet()) {
        page.status(14);
    } else {
        command = mc::list(m_folder, ini->bucket(), path);
        // The grid is refilled when the command reports success; otherwise the rows of the earlier
        // listing stay as they were.
        if (ExecuteAndWaitForCompletion(command, 0))
            show_recive_file();
    }
    page.StringGrid1->setEnabled(true);
}

void TFMain::show_recive_file() {
    TFrame_ReceiveFile& page = *Frame_ReceiveFile1;
    for (int column = 0; column < 4; ++column)
        page.setHeader(column, language(ln, 65 + column));
    page.Edit2->setText(ini->downloadPath());
    page.Edit3->setText(ini->downloadTrail());
    // Lets the new headers and paths paint before the file is read. User input is held back, so no
    // click can start another listing from inside this call.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

    QStringList lines;
    ReadFile(m_folder.capture(QStringLiteral("filename")), lines);
    // Leaving here keeps the rows of the earlier listing, since the clearing comes later.
    if (containsMarker(lines, QStringLiteral("ERROR"))) {
        page.status(14);
        return;
    }
    // Old text has to go first: an empty listing does not change the row count, and a line that
    // does not parse is skipped below, so either would leave stale cells on show.
    for (int row = 1; row < page.StringGrid1->rowCount(); ++row)
        for (int column = 0; column < page.StringGrid1->columnCount(); ++column)
            page.setCell(column, row, QString());
    page.Panel2->setText(lines.isEmpty()
                             ? language(ln, 64)
                             : language(ln, 64) + QStringLiteral(": ") +
                                   QString::number(lines.size()));
    // One row more than the lines, for the header in row 0: 12 lines give 13 rows, and lines[0]
    // goes into row 1.
    if (!lines.isEmpty())
        page.StringGrid1->setRowCount(static_cast<int>(lines.size()) + 1);
    for (int row = 1; row <= lines.size(); ++row) {
        const std::optional<ListingEntry> entry = parseListingLine(lines[row - 1]);
        if (!entry)
            continue;
        page.setCell(2, row, listingDateText(entry->date, ln));
        page.setCell(1, row, entry->time);
        page.setCell(3, row, entry->size);
        page.setCell(4, row, entry->isFolder ? statusIcons.address_image05 : statusIcons.address_image01);
        page.setCell(0, row, entry->name);
    }
}

void TFMain::convertdate(int& year, int& month, int& day) const {
    // The qualified name is needed: a plain convertdate here would find this member and call
    // itself without end.
    ombrix::convertdate(year, month, day);
}
