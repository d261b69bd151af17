/*
 * Browses a remote folder tree in a grid and downloads a chosen object to disk. A move changes the
 * folder stack, the new folder goes into the settings, and a DownloadSession lists it; the lines
 * that come back become rows, with the unaltered entries kept beside the grid. A download uses the
 * same session once a save dialog has given the target. Both jobs outlast the call that starts
 * them, so what must follow is held as a callback and run when the session reports its end. Busy
 * checks at the start of a move or a download keep two jobs from overlapping.
 */
#include "gui/receivefile/ReceiveFile.h"

#include "core/base/catalog.h"
#include "core/base/shownname.h"
#include "core/base/textfile.h"
#include "core/download/listing.h"
#include "core/download/remotefolder.h"
#include "gui/kit/controls.h"
#include "gui/kit/filedialogs.h"

#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QPainter>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QStyledItemDelegate>
#include <algorithm>

using namespace ombrix;

namespace {

constexpr int kIconColumn = 4;

} // namespace

// The session keeps lambdas that hold the context by reference, so the context has to outlive this
// page. The rectangles below are for a page 736 wide; fitPanels() stretches them to the real
// width.
TFrame_ReceiveFile::TFrame_ReceiveFile(PageContext& context, QWidget* parent)
    : TPage(context, parent, "Frame_ReceiveFile1"),
      m_session(new DownloadSession(
          context.programFolder(), [&context] { return context.IsConnectedToInternet(); }, this)) {
    m_session->commandShown = [&context](const CommandLine& line) { context.noteCommand(line); };
    QObject::connect(m_session, &DownloadSession::listingFinished, this,
                     &TFrame_ReceiveFile::listingFinished);
    QObject::connect(m_session, &DownloadSession::downloadFinished, this,
                     &TFrame_ReceiveFile::downloadFinished);
    QObject::connect(m_session, &DownloadSession::downloadProgress, this,
                     [this](qint64 done, qint64 total) {
                         // The signal carries byte counts alone, so the name comes from the member
                         // that download() sets before it starts the session.
                         showDownloadProgress(shownName(m_downloadName), done, total);
                     });

    Panel1 = newStatusLine(this, 42);
    Panel5 = newPanel(this, "Panel5", QRect(0, 42, 736, 40));
    Image3 = newImage(Panel5, "Image3", QRect(15, 5, 30, 30), QStringLiteral("up"), false, true);
    Edit2 = newEdit(Panel5, "Edit2", QRect(60, 7, 659, 26));
    Edit2->setReadOnly(true);
    // Hidden store for the folder trail as text: listings and moves write it, and Image3Click()
    // reads it back before going up.
    Edit3 = newEdit(Panel5, "Edit3", QRect(0, 0, 10, 10));
    Edit3->hide();
    StringGrid1 = newGrid(this, "StringGrid1", QRect(15, 82, 706, 416), 5);
    StringGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    StringGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    // Column 4 holds a picture's path; the grid draws the picture instead of the text.
    StringGrid1->setItemDelegateForColumn(0, new NameCellDelegate(StringGrid1));
    StringGrid1->setItemDelegateForColumn(
        kIconColumn,
        new DrawCellDelegate(this, [this](QPainter* painter, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) {
            StringGrid1DrawCell(painter, option, index);
        }));
    // Row 0 keeps the headers as the grid's first row; the header above the
    // listing shows them and stays in place while the rows scroll.
    StringGrid1->horizontalHeader()->show();
    StringGrid1->horizontalHeader()->setHighlightSections(false);
    // The picture column has no header (not even its number).
    StringGrid1->setHorizontalHeaderItem(kIconColumn, new QTableWidgetItem());
    StringGrid1->setWordWrap(false);
    Panel4 = newPanel(this, "Panel4", QRect(0, 498, 736, 70));
    Edit1 = newEdit(Panel4, "Edit1", QRect(15, 20, 300, 28));
    Edit1->setReadOnly(true);
    Image1 =
        newImage(Panel4, "Image1", QRect(330, 19, 30, 30), QStringLiteral("refresh"), false, true);
    Image2 =
        newImage(Panel4, "Image2", QRect(571, 13, 150, 42), QStringLiteral("button"), false, true);
    Label2 = newCaptionOn(Image2, "Label2");
    Panel2 = newTextPanel(Panel4, "Panel2", QRect(370, 13, 190, 42));
    QFont bold = Panel2->font();
    bold.setBold(true);
    Panel2->setFont(bold);

    // Covers the bottom bar while a download goes; its buttons are hidden or
    // disabled meanwhile.
    Panel6 = newPanel(this, "Panel6", QRect(0, 498, 736, 70));
    Panel6->setAutoFillBackground(true);
    Image4 = newImage(Panel6, "Image4", QRect(15, 14, 120, 42), QStringLiteral("button_grey"),
                      false, true);
    Label4 = newCaptionOn(Image4, "Label4");
    setPointSize(Label4, 12, true);
    ProgressBar1 = newProgressBar(Panel6, "ProgressBar1", QRect(150, 10, 571, 22));
    Label3 = newLabel(Panel6, "Label3", QRect(150, 38, 571, 26));
    Label3->setAlignment(Qt::AlignCenter);
    Panel6->hide();

    QObject::connect(StringGrid1, &QTableWidget::currentCellChanged, this,
                     [this](int row, int column) { StringGrid1SelectCell(column, row); });
    // A click on the cell that is already current chooses its row too, so the
    // name downloaded is always the highlighted row's.
    QObject::connect(StringGrid1, &QTableWidget::cellClicked, this,
                     [this](int row, int column) { StringGrid1SelectCell(column, row); });
    // The row and column of the signal are dropped; the handler asks the grid for its current row
    // instead.
    QObject::connect(StringGrid1, &QTableWidget::cellDoubleClicked, this,
                     &TFrame_ReceiveFile::StringGrid1DblClick);
    QObject::connect(Image1, &TLabel::clicked, this, &TFrame_ReceiveFile::Image1Click);
    QObject::connect(Image3, &TLabel::clicked, this, &TFrame_ReceiveFile::Image3Click);
    // The caption forwards its click to the button.
    QObject::connect(Image2, &TLabel::clicked, this, &TFrame_ReceiveFile::Image2Click);
    QObject::connect(Image4, &TLabel::clicked, this, &TFrame_ReceiveFile::Image4Click);
}

// The panels go first, because the column widths and the path box are worked out from the sizes
// fitPanels() has just set.
void TFrame_ReceiveFile::layoutForWidth() {
    fitPanels();
    placePathAndGrid();
}

void TFrame_ReceiveFile::placePathAndGrid() {
    sizeGrid();
    Image3->move(15, Image3->y());
    // The box starts at 60 (30 for the picture plus 30) and is 77 narrower than the panel: on a
    // page of 736 it is 659 wide and ends at 719, 17 short of the right edge.
    Edit2->resize(Panel5->width() - 77, Edit2->height());
    Edit2->move(Image3->width() + 30, Edit2->y());
    Edit2->clear();
    Edit1->move(15, Edit1->y());
}

void TFrame_ReceiveFile::sizeGrid() {
    StringGrid1->verticalHeader()->setDefaultSectionSize(27);
    const int columnWidth = StringGrid1->width() - 20;
    StringGrid1->horizontalHeader()->setDefaultSectionSize(columnWidth);
    StringGrid1->setColumnWidth(4, 35);
    StringGrid1->setColumnWidth(3, 150);
    StringGrid1->setColumnWidth(2, 80);
    StringGrid1->setColumnWidth(1, 70);
    // The four fixed columns take 35 + 150 + 80 + 70 = 335, and 12 more are left over. With a grid
    // of 706, columnWidth is 686 and the name column gets 339, so the columns fill 674 and 32 stay
    // free. A change to a fixed width has to be carried into 347.
    StringGrid1->setColumnWidth(0, columnWidth - 347);
}

void TFrame_ReceiveFile::fitPanels() {
    Panel1->resize(width(), Panel1->height());
    Panel5->resize(width(), Panel5->height());
    Panel4->resize(width(), Panel4->height());
    Panel6->resize(width(), Panel6->height());
    // 165 is the left edge at 150 plus a right margin of 15, which gives the designed 571 on a
    // page of 736.
    ProgressBar1->resize(width() - 165, ProgressBar1->height());
    Label3->resize(width() - 165, Label3->height());
    StringGrid1->resize(width() - 30, StringGrid1->height());
    Image2->move(width() - 15 - Image2->width(), Image2->y());
    // The caption is placed in the same coordinates as its button, so it has to be moved whenever
    // the button is.
    Label2->move(Image2->pos());
}

// Takes the column first, the reverse of QTableWidget's order. A cell without an item reads as
// empty text, so callers need no null check.
QString TFrame_ReceiveFile::cell(int column, int row) const {
    const QTableWidgetItem* item = StringGrid1->item(row, column);
    return item ? item->text() : QString();
}

// Reuses the cell's item if there is one; a new item belongs to the grid from setItem() on.
void TFrame_ReceiveFile::setCell(int column, int row, const QString& text) {
    if (QTableWidgetItem* item = StringGrid1->item(row, column)) {
        item->setText(text);
        return;
    }
    StringGrid1->setItem(row, column, new QTableWidgetItem(text));
}

// Writes the caption twice, into row 0 and into the real header, and hides row 0. Data therefore
// begins at row 1 throughout this page: the listing's entry 0 is in row 1.
void TFrame_ReceiveFile::setHeader(int column, const QString& text) {
    if (StringGrid1->rowCount() < 1)
        StringGrid1->setRowCount(1);
    setCell(column, 0, text);
    StringGrid1->setRowHidden(0, true);
    StringGrid1->setHorizontalHeaderItem(column, new QTableWidgetItem(text));
}

void TFrame_ReceiveFile::status(Msg message) {
    TPage::status(Panel1, message);
}

void TFrame_ReceiveFile::show_language() {
    const Qt::LayoutDirection reading =
        m_context.ln() == English ? Qt::LeftToRight : Qt::RightToLeft;
    ProgressBar1->setLayoutDirection(reading);
    // The listing reads from the language's side: in English the name column
    // first on the left, names aligned left; the page keeps its design.
    StringGrid1->setLayoutDirection(reading);
    Label2->setText(m_context.text(Msg::Download));
    Label4->setText(m_context.text(Msg::Cancel));
    Image1->setToolTip(m_context.text(Msg::Refresh));
}

// Shows the listing stored in the program folder and asks the server for nothing. The grid starts
// with the hidden header row and one blank row.
void TFrame_ReceiveFile::Recive_file_open() {
    StringGrid1->setColumnCount(5);
    StringGrid1->setRowCount(2);
    Image1->setToolTip(m_context.text(Msg::RefreshCaption));
    setHeader(0, m_context.text(Msg::NameCaption));
    setHeader(1, m_context.text(Msg::TimeCaption));
    Panel1->clear();
    Edit1->clear();
    Image1->show();
    Image2->setEnabled(true);
    Label2->setEnabled(true);
    QFont caption = Label2->font();
    caption.setBold(true);
    caption.setPointSize(12);
    Label2->setFont(caption);
    Label2->setAlignment(Qt::AlignCenter);
    Label2->setGeometry(Image2->x(), Label2->y(), Image2->width(), Label2->height());
    // This clears the path box, so it has to come before show_recive_file(), which fills the box
    // again.
    placePathAndGrid();
    show();
    show_recive_file();
}

// When the page is busy, `then` is dropped without being called, so callers that disabled controls
// must check busy() first.
void TFrame_ReceiveFile::show_Online_filename(std::function<void()> then) {
    if (busy())
        return;
    m_cancelled = false;
    StringGrid1->setEnabled(false);
    // Stored before the session starts, so that it is in place whenever the end is reported.
    m_afterListing = std::move(then);
    try {
        m_session->list(m_context.settings().bucket(), m_folders.path());
    } catch (...) {
        // The continuation is discarded here, not run; the caller's own catch has to restore what
        // it disabled.
        m_afterListing = {};
        StringGrid1->setEnabled(true);
        throw;
    }
    // The session may not be running after list() returns, and then there is nothing to cover the
    // bottom bar for.
    if (busy())
        showRunPanel(true);
}

void TFrame_ReceiveFile::listingFinished(DownloadSession::End end, const QStringList& lines) {
    hideRunPanel();
    StringGrid1->setEnabled(true);
    // The member is emptied before `then` runs, so a continuation that starts another listing can
    // store its own without losing it here.
    const std::function<void()> then = std::exchange(m_afterListing, {});
    switch (end) {
    case DownloadSession::End::Offline:
        status(Msg::ConnectFailed);
        break;
    case DownloadSession::End::Cancelled:
        // Set before the continuation runs: the one from listAfterMove() reads it, and leaves the
        // cancel message and the selection alone.
        m_cancelled = true;
        dropCancelledListing();
        break;
    case DownloadSession::End::NotStarted:
        break;
    case DownloadSession::End::Done:
        show_recive_file(lines);
        // The chosen name follows the highlighted row, which the new listing
        // may have put another object in: Download fetches what is highlighted.
        StringGrid1SelectCell(StringGrid1->currentColumn(), StringGrid1->currentRow());
        break;
    }
    if (then)
        then();
}

void TFrame_ReceiveFile::show_recive_file() {
    show_recive_file(storedListing(m_context.programFolder()));
}

// Reads the folder and trail back from the settings, so a move must store them before its listing
// is shown. If the lines report a failure, the rows already in the grid and their entries stay.
void TFrame_ReceiveFile::show_recive_file(const QStringList& lines) {
    // Column 2 takes the message two places after NameCaption, so the four captions must stay
    // adjacent in Msg and in column order.
    for (int column = 0; column < 4; ++column)
        setHeader(column,
                  m_context.text(static_cast<Msg>(static_cast<int>(Msg::NameCaption) + column)));
    showRemoteFolder(remoteFolderOf(m_context.settings().downloadPath()));
    m_folders.showStoredTrail(m_context.settings().downloadTrail());
    Edit3->setText(m_folders.trail());

    const ListingRows listing = readListing(lines);
    if (listing.failed) {
        status(Msg::ConnectFailed);
        return;
    }
    // Old texts are blanked first because a line that gives no entry is skipped below and would
    // otherwise keep showing the previous listing's row.
    for (int row = 1; row < StringGrid1->rowCount(); ++row)
        for (int column = 0; column < StringGrid1->columnCount(); ++column)
            setCell(column, row, QString());
    m_rows.clear();
    const QString count = m_context.text(Msg::CountCaption);
    Panel2->setText(lines.isEmpty() ? count
                                    : count + QStringLiteral(": ") + QString::number(lines.size()));
    // One row for each line plus the header: 3 lines make 4 rows. An empty listing keeps the
    // present number of rows, all blank.
    if (!lines.isEmpty())
        StringGrid1->setRowCount(static_cast<int>(lines.size()) + 1);
    const StatusIcons& icons = m_context.statusIcons();
    m_rows.resize(listing.rows.size());
    // Row 1 reads entry 0, so readListing() has to return a slot for each line, including those it
    // could not read.
    for (int row = 1; row <= lines.size(); ++row) {
        const std::optional<ListingEntry>& entry = listing.rows[static_cast<std::size_t>(row - 1)];
        if (!entry)
            continue;
        // Keeps the stored name and the folder flag. The grid gets only the shown form of the
        // name, which may differ and so cannot be used to address the object.
        m_rows[static_cast<std::size_t>(row - 1)] = *entry;
        setCell(2, row, listingDateText(entry->date, m_context.ln()));
        setCell(1, row, entry->time);
        setCell(3, row, entry->size);
        setCell(4, row, entry->isFolder ? icons.address_image05 : icons.address_image01);
        setCell(0, row, shownName(entry->name));
    }
}

// The grid can have more rows than m_rows, as after an empty listing, so the upper bound matters.
// For row 0 the index wraps to a huge value; the test for row 1 or more rejects it.
bool TFrame_ReceiveFile::isFolderRow(int row) const {
    const auto index = static_cast<std::size_t>(row - 1);
    return row >= 1 && index < m_rows.size() && m_rows[index].isFolder;
}

// Any filled cell of a row picks the name in column 0. An empty cell, or the -1 that Qt gives when
// nothing is current, leaves the name box empty.
void TFrame_ReceiveFile::StringGrid1SelectCell(int ACol, int ARow) {
    Edit1->clear();
    if (ARow >= 0 && ACol >= 0 && !cell(ACol, ARow).isEmpty())
        Edit1->setText(cell(0, ARow));
}

void TFrame_ReceiveFile::StringGrid1DrawCell(QPainter* painter, const QStyleOptionViewItem& option,
                                             const QModelIndex& index) {
    if (index.column() == kIconColumn)
        drawPictureCell(StringGrid1, painter, option, index);
}

// The up button is not among these; its handler is held back by its own busy() check.
void TFrame_ReceiveFile::setButtonsEnabled(bool enabled) {
    for (QWidget* control : {static_cast<QWidget*>(Image1), static_cast<QWidget*>(Image2),
                             static_cast<QWidget*>(Label2), static_cast<QWidget*>(StringGrid1)})
        control->setEnabled(enabled);
}

// Keeps the folder as stored, because download() puts the object's name straight after it, and
// shows a readable form. The prefix comes from a newly made stack, so it does not vary with the
// current folder.
void TFrame_ReceiveFile::showRemoteFolder(const QString& folder) {
    m_remoteFolder = folder;
    Edit2->setText(RemoteFolderStack().pathBox() + shownName(folder));
}

// The stored name, for opening or fetching; cell(0, row) gives only the shown one. A row outside
// the listing gives an empty name.
QString TFrame_ReceiveFile::entryName(int row) const {
    const auto index = static_cast<std::size_t>(row - 1);
    return row >= 1 && index < m_rows.size() ? m_rows[index].name : QString();
}

// Expects the caller to have checked busy(), moved m_folders and disabled the buttons; it enables
// them again when the listing ends or fails to start.
void TFrame_ReceiveFile::listAfterMove() {
    showRemoteFolder(m_folders.path());
    Edit3->setText(m_folders.trail());
    try {
        // Stored before the listing starts, since show_recive_file() takes the folder and trail
        // from the settings when the lines arrive.
        m_context.setDownloadFolder(m_folders.pathBox(), Edit3->text());
        show_Online_filename([this] {
            if (!m_cancelled) {
                status(Msg::ListingFinished);
                if (StringGrid1->rowCount() > 1)
                    StringGrid1->setCurrentCell(1, 0);
            }
            setButtonsEnabled(true);
        });
    } catch (...) {
        // show_Online_filename() has dropped the continuation when it throws, so the buttons are
        // enabled here.
        setButtonsEnabled(true);
        throw;
    }
}

void TFrame_ReceiveFile::StringGrid1DblClick() {
    if (busy())
        return;
    if (!m_context.connected()) {
        status(Msg::NotConnected);
        return;
    }
    const int row = StringGrid1->currentRow();
    // The header row and an empty row name nothing to open or download.
    if (row < 1 || cell(0, row).isEmpty())
        return;
    // From here each way out has to enable the buttons again: the download's continuation, the
    // catch, or listAfterMove().
    setButtonsEnabled(false);
    if (!isFolderRow(row)) {
        try {
            ResiveFile([this] { setButtonsEnabled(true); });
        } catch (...) {
            setButtonsEnabled(true);
            throw;
        }
        return;
    }
    Panel1->clear();
    Panel2->clear();
    // Enters by the stored name, since the cell's text may have been altered for display.
    m_folders.enter(entryName(row));
    listAfterMove();
}

// Goes back to the top of the tree and lists that, not the folder now open.
void TFrame_ReceiveFile::Image1Click() {
    if (busy())
        return;
    if (!m_context.connected()) {
        status(Msg::NotConnected);
        return;
    }
    Panel1->clear();
    setButtonsEnabled(false);
    Panel2->clear();
    m_folders.toTop();
    listAfterMove();
}

void TFrame_ReceiveFile::Image3Click() {
    // With no folder on the stack there is nothing above to go to.
    if (busy() || m_folders.path_Count() <= 0)
        return;
    Panel1->clear();
    setButtonsEnabled(false);
    Panel2->clear();
    // The trail shown is the one the folders are walked back by.
    m_folders.showStoredTrail(Edit3->text());
    m_folders.up();
    listAfterMove();
}

void TFrame_ReceiveFile::Image2Click() {
    if (busy())
        return;
    if (!m_context.connected()) {
        status(Msg::NotConnected);
        return;
    }
    const auto showButtons = [this](bool shown) {
        for (QWidget* button : {static_cast<QWidget*>(Image1), static_cast<QWidget*>(Image2),
                                static_cast<QWidget*>(Label2)})
            button->setVisible(shown);
    };
    showButtons(false);
    try {
        // The continuation holds its own copy of showButtons, because the download can end long
        // after this function has returned.
        ResiveFile([showButtons] { showButtons(true); });
    } catch (...) {
        showButtons(true);
        throw;
    }
}

void TFrame_ReceiveFile::Label2Click() {
    Image2Click();
}

// Prefers the folder of the last target chosen on this page, then the system's download folder if
// it exists, and the home folder last.
QString TFrame_ReceiveFile::saveFolder() const {
    if (!m_lastSaveFolder.isEmpty())
        return m_lastSaveFolder;
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty() && QFileInfo(downloads).isDir())
        return downloads;
    return QDir::homePath();
}

// Asks for a target and hands over to download(). The `then` it is given runs whether the download
// is refused, cancelled or finished, so callers can rely on it to bring their buttons back.
void TFrame_ReceiveFile::ResiveFile(std::function<void()> then) {
    // Every way out that starts no client goes on at once.
    auto goOn = qScopeGuard([&then] {
        if (then)
            then();
    });
    if (busy() || m_context.fileDialogs().asking())
        return;
    if (StringGrid1->rowCount() <= 1) {
        status(Msg::NothingToReceive);
        return;
    }
    // The first entry is current until the user chooses another.
    const int row = std::max(StringGrid1->currentRow(), 1);
    // The row's own picture comes back when no download comes of it.
    const QString idle = cell(kIconColumn, row);
    setCell(kIconColumn, row, m_context.statusIcons().address_image02);
    Panel1->clear();
    // The object is fetched by its stored name; what the dialog proposes is
    // what the name shows, without what cannot be seen.
    const QString objectName = entryName(row);
    // The download goes on with the dialog's answer; until then the page is
    // busy with it, and its listing and moves wait.
    m_choosingTarget = true;
    // The answer may come after this function has returned, so the lambda copies the row, icon and
    // names. `then` is copied too, not moved, because the guard still needs it when the dialog
    // cannot be opened.
    if (!m_context.fileDialogs().getSaveFileName(
            this, m_context.text(Msg::ReadingStorage), saveFolder(), saveNameFor(objectName),
            [this, row, idle, objectName, then](const QString& fileAddress) {
                m_choosingTarget = false;
                download(row, idle, objectName, fileAddress, then);
            })) {
        m_choosingTarget = false;
        setCell(kIconColumn, row, idle);
        return;
    }
    // The dialog's callback now has charge of `then`; without this it would run while the question
    // is still open.
    goOn.dismiss();
}

// `then` passes from the guard to m_afterDownload, and downloadFinished() takes it from there. An
// empty fileAddress means that no target was chosen: the row gets its own picture back and no
// session starts.
void TFrame_ReceiveFile::download(int row, const QString& idle, const QString& objectName,
                                  const QString& fileAddress, std::function<void()> then) {
    auto goOn = qScopeGuard([&then] {
        if (then)
            then();
    });
    if (fileAddress.isEmpty()) {
        setCell(kIconColumn, row, idle);
        status(Msg::NoReceivePath);
        return;
    }
    m_lastSaveFolder = QFileInfo(fileAddress).absolutePath();
    // All of this is set before the session starts, because downloadFinished() works from it. The
    // row is remembered since the user may select another one during the download.
    m_downloadRow = row;
    m_downloadIdleIcon = idle;
    m_downloadFile = fileAddress;
    m_downloadName = objectName;
    m_afterDownload = std::move(then);
    goOn.dismiss();
    try {
        // The two parts are joined as they are: folder "photos/" and name "a.jpg" ask for
        // "photos/a.jpg".
        m_session->download(m_context.settings().bucket(), m_remoteFolder + m_downloadName,
                            fileAddress);
    } catch (...) {
        // When the call comes from the dialog's answer, the click handler's catch may be long
        // gone, so the continuation runs here before the exception goes on.
        if (const std::function<void()> after = std::exchange(m_afterDownload, {}))
            after();
        throw;
    }
    if (!busy())
        return; // offline: said when the end comes
    // The meter and clock start afresh for each download, so the figures shown do not carry over
    // from the one before.
    m_meter.reset();
    m_clock.start();
    setProgress(ProgressBar1, 0, 1);
    Label3->setText(progressLine(m_context.ln(), {}, shownName(m_downloadName)));
    showRunPanel(false);
}

// The guard runs the continuation last, after the row's picture and the status line are set.
// Taking it out of the member first leaves room for a download that the continuation might start.
void TFrame_ReceiveFile::downloadFinished(DownloadSession::End end, DownloadOutcome outcome) {
    const std::function<void()> then = std::exchange(m_afterDownload, {});
    const auto goOn = qScopeGuard([&then] {
        if (then)
            then();
    });
    const StatusIcons& icons = m_context.statusIcons();
    const int row = m_downloadRow;
    // Leaves before transferEnded, as download() shows no run panel when the session did not
    // start.
    if (end == DownloadSession::End::Offline) {
        setCell(kIconColumn, row, m_downloadIdleIcon);
        status(Msg::NoInternet);
        return;
    }
    hideRunPanel();
    emit transferEnded();
    switch (end) {
    // Dealt with above; the label keeps the switch complete.
    case DownloadSession::End::Offline:
        break;
    case DownloadSession::End::Cancelled:
        // The client removes what it had written; the chosen file is as it was.
        setCell(kIconColumn, row, m_downloadIdleIcon);
        status(Msg::Cancelled);
        break;
    case DownloadSession::End::NotStarted:
        setCell(kIconColumn, row, m_downloadIdleIcon);
        status(Msg::ConnectFailed);
        break;
    case DownloadSession::End::Done:
        switch (outcome) {
        case DownloadOutcome::Arrived:
            // The folder that holds the saved file, whatever name the user gave it.
            m_context.launcher().openFolder(QFileInfo(m_downloadFile).absolutePath());
            setCell(kIconColumn, row, icons.address_image04);
            status(Msg::ReceivedSuccessfully);
            break;
        case DownloadOutcome::Failed:
            setCell(kIconColumn, row, icons.address_image03);
            status(Msg::DownloadFailed);
            break;
        case DownloadOutcome::Unknown:
            break;
        }
        break;
    }
}

// Covers the bottom bar. A listing has no known length, so its bar gets the range 0 to 0, which Qt
// draws as a busy bar; for a download the caller has already set bar and text.
void TFrame_ReceiveFile::showRunPanel(bool busyBar) {
    m_barMaximum = ProgressBar1->maximum();
    if (busyBar) {
        ProgressBar1->setRange(0, 0);
        Label3->setText(m_context.text(Msg::ReadingStorage));
    }
    Panel6->show();
    Panel6->raise();
}

void TFrame_ReceiveFile::hideRunPanel() {
    Panel6->hide();
    // A maximum of 0 marks the busy bar. A saved maximum of 100 comes back as 0 to 100; a saved 0
    // becomes 1, or the bar would stay busy.
    if (ProgressBar1->maximum() == 0)
        ProgressBar1->setRange(0, std::max(m_barMaximum, 1));
}

// Only asks the session to stop; the page is put right when the end arrives in listingFinished()
// or downloadFinished().
void TFrame_ReceiveFile::Image4Click() {
    m_session->cancel();
}

// The empty list is passed explicitly, since the overload without arguments would bring back the
// stored listing. The count is cleared afterwards because show_recive_file() writes its caption
// even for no lines.
void TFrame_ReceiveFile::dropCancelledListing() {
    // With no rows, nothing can be downloaded from a folder whose listing is unknown.
    show_recive_file(QStringList());
    Edit1->clear();
    Panel2->clear();
    status(Msg::Cancelled);
}

// The meter takes the new figures first, because progressText() builds its text from the meter.
// The same line goes to the page and to whoever listens to transferProgress.
void TFrame_ReceiveFile::showDownloadProgress(const QString& name, qint64 done, qint64 total) {
    m_meter.report(done, total, m_clock.elapsed());
    setProgress(ProgressBar1, done, total);
    const QString text =
        progressLine(m_context.ln(), {}, name, progressText(m_context.ln(), m_meter));
    Label3->setText(text);
    emit transferProgress(done, total, text);
}
