/*
 * Shows the list of files to send, asks for confirmation and follows the upload run row by row.
 * Opening the page loads the stored record, while the file dialog and drops on the window both end
 * in addFiles. Image2Click goes through Send_button to the confirmation, Image4Click from there to
 * Sendfiles, and the run reports back through its events until runEnded. Entry k of m_list belongs
 * to grid row k. no_del_update is 0 for a stored or sent list and 1 for one the user is building;
 * Finish is 0 while a run goes.
 */
#include "gui/sendfile/SendFile.h"

#include "core/base/catalog.h"
#include "core/base/error.h"
#include "core/base/recordline.h"
#include "core/base/textfile.h"
#include "core/storage/commands.h"
#include "core/upload/uploadrun.h"
#include "gui/kit/application.h"
#include "gui/kit/controls.h"
#include "gui/sendfile/FileCatcher.h"

#include <QDropEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMimeData>
#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>

using namespace ombrix;

namespace {

// The icon column holds a picture's path; the page draws the picture instead.
constexpr int kIconColumn = 1;

} // namespace

// Builds the controls at the design size of 736 x 568 pixels; layoutForWidth later adapts the
// parts that depend on the width. Most captions get their text in show_language, so none is set
// here.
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
    // The drop captions span the drop area's inside: the Persian drop text
    // needs more than the 490 pixels they had.
    Label1 = newLabel(Panel8, "Label1", QRect(10, 40, 510, 40));
    setPointSize(Label1, 18);
    Label2 = newLabel(Panel8, "Label2", QRect(10, 110, 510, 40));
    setPointSize(Label2, 18, true);
    Label3 = newLabel(Panel8, "Label3", QRect(10, 165, 510, 30));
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
    Panel10 = newTextPanel(Panel2, "Panel10", QRect(0, 0, 106, 56));

    // The confirmation, 465 x 214, covers the lower part of the drop area (the
    // choose button and the options, disabled meanwhile) below the drop captions,
    // which are wider than it.
    Panel5 = newPanel(Panel4, "Panel5", QRect(32, 205, 465, 214));
    Panel5->setAutoFillBackground(true);
    Panel5->setStyleSheet(QStringLiteral(
        "#Panel5 { background-color: #ffffff; border: 1px solid #c7d3e6; border-radius: 6px; }"));
    Label6 = newLabel(Panel5, "Label6", QRect(15, 30, 435, 70));
    Label6->setAlignment(Qt::AlignCenter);
    Label6->setWordWrap(true);
    QFont sixteen = Label6->font();
    sixteen.setPixelSize(16);
    Label6->setFont(sixteen);
    Image4 =
        newImage(Panel5, "Image4", QRect(247, 135, 150, 42), QStringLiteral("button"), false, true);
    Label9 = newCaptionOn(Image4, "Label9");
    Image5 = newImage(Panel5, "Image5", QRect(68, 135, 150, 42), QStringLiteral("button_grey"),
                      false, true);
    Label8 = newCaptionOn(Image5, "Label8");
    Panel5->hide();

    // The progress of a run, where the confirmation was: the choose button and
    // the options under it are disabled while the run goes.
    Panel7 = newPanel(Panel4, "Panel7", QRect(32, 215, 465, 150));
    Panel7->setAutoFillBackground(true);
    Panel7->setStyleSheet(QStringLiteral(
        "#Panel7 { background-color: #ffffff; border: 1px solid #c7d3e6; border-radius: 6px; }"));
    Label10 = newLabel(Panel7, "Label10", QRect(15, 18, 435, 30));
    Label10->setAlignment(Qt::AlignCenter);
    setPointSize(Label10, 11, true);
    ProgressBar1 = newProgressBar(Panel7, "ProgressBar1", QRect(25, 62, 415, 22));
    Label11 = newLabel(Panel7, "Label11", QRect(15, 96, 435, 30));
    Label11->setAlignment(Qt::AlignCenter);
    Panel7->hide();

    Panel3 = newPanel(this, "Panel3", QRect(0, 73, 206, 495));
    StringGrid2 = newGrid(Panel3, "StringGrid2", QRect(15, 0, 191, 475), 2);
    StringGrid2->setRowCount(1);
    StringGrid2->setLayoutDirection(Qt::RightToLeft);
    StringGrid2->setSelectionMode(QAbstractItemView::SingleSelection);
    StringGrid2->setWordWrap(false);
    StringGrid2->setItemDelegateForColumn(0, new NameCellDelegate(StringGrid2));
    StringGrid2->setItemDelegateForColumn(
        kIconColumn,
        new DrawCellDelegate(this, [this](QPainter* painter, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) {
            StringGrid2DrawCell(painter, option, index);
        }));
    // Both objects are watched because a table's keys arrive at the view itself, while mouse and
    // wheel events arrive at its viewport. eventFilter keeps m_mousePress and Del_record from
    // them.
    StringGrid2->installEventFilter(this);
    StringGrid2->viewport()->installEventFilter(this);

    // A mouse press selects through `pressed`, which comes also when the cell is
    // already the selected one; keys and the program select through the change.
    QObject::connect(StringGrid2, &QTableWidget::currentCellChanged, this,
                     [this](int row, int column) {
                         // Without this test one press would select twice, and on the icon column
                         // the second call could remove a second entry: after row 2 is removed,
                         // the old row 3 stands in row 2.
                         if (!m_mousePress)
                             StringGrid2SelectCell(column, row);
                     });
    QObject::connect(StringGrid2, &QTableWidget::pressed, this, [this](const QModelIndex& index) {
        m_mousePress = false;
        StringGrid2SelectCell(index.column(), index.row());
    });
    QObject::connect(Image3, &TLabel::clicked, this, &TFrame_SendFile::Image3Click);
    QObject::connect(RadioButton1, &QRadioButton::clicked, this,
                     &TFrame_SendFile::RadioButton2Click);
    QObject::connect(RadioButton2, &QRadioButton::clicked, this,
                     &TFrame_SendFile::RadioButton2Click);
    QObject::connect(Image2, &TLabel::clicked, this, &TFrame_SendFile::Image2Click);
    QObject::connect(Image4, &TLabel::clicked, this, &TFrame_SendFile::Image4Click);
    QObject::connect(Image5, &TLabel::clicked, this, &TFrame_SendFile::Image5Click);
    QObject::connect(Image6, &TLabel::clicked, this, &TFrame_SendFile::Image6Click);
}

void TFrame_SendFile::show_language() {
    const auto m = [this](Msg message) { return m_context.text(message); };
    const Qt::LayoutDirection reading =
        m_context.ln() == English ? Qt::LeftToRight : Qt::RightToLeft;
    ProgressBar1->setLayoutDirection(reading);
    // The list and the chosen file's path read from the language's side, as on
    // the download and automatic-sending pages; the page keeps its design.
    StringGrid2->setLayoutDirection(reading);
    // AlignAbsolute keeps Qt from mirroring left and right in a right-to-left layout, so the side
    // chosen here is the side shown.
    Edit1->setAlignment((reading == Qt::LeftToRight ? Qt::AlignLeft : Qt::AlignRight) |
                        Qt::AlignVCenter | Qt::AlignAbsolute);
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
    // Designed right to left; English reads the options and the button pairs
    // from the left, each option's mark before its text.
    setReadingDirection({RadioButton1, RadioButton2, Image2, Label7, Image6, Label5, Panel10,
                         Image4, Label9, Image5, Label8},
                        m_context.ln() == English ? Qt::LeftToRight : Qt::RightToLeft);
    // Comes last because the fit depends on the texts just set.
    fitCaptions();
}

// Label6 is left out because it wraps its text, and Label10 because showRunProgress shortens the
// file name in it. Code that sets the point sizes back to the design calls this afterwards.
void TFrame_SendFile::fitCaptions() {
    for (QLabel* caption : {Label1, Label2, Label3, Label4, Label5, Label7, Label8, Label9})
        fitCaption(caption);
}

// The panels come first, since the grid columns and the path box are computed from their new
// widths.
void TFrame_SendFile::layoutForWidth() {
    fitPanels();
    setGridMetrics();
    Edit1->setGeometry(15, Edit1->y(), Panel6->width() - 30, Edit1->height());
}

// The right panel keeps its width and the list takes the rest. At a width of 1000, Panel4 (530)
// moves to x = 470, Panel3 becomes 470 wide and the grid 455.
void TFrame_SendFile::fitPanels() {
    Panel1->resize(width(), Panel1->height());
    Panel6->resize(width(), Panel6->height());
    Panel4->move(width() - Panel4->width(), Panel4->y());
    Panel3->resize(width() - Panel4->width(), Panel3->height());
    StringGrid2->resize(Panel3->width() - 15, StringGrid2->height());
}

// The name column takes the grid's width less 60, of which the icon column uses 35. A grid 191
// wide gives a name column of 131.
void TFrame_SendFile::setGridMetrics() {
    StringGrid2->verticalHeader()->setDefaultSectionSize(27);
    StringGrid2->setColumnWidth(1, 35);
    StringGrid2->setColumnWidth(0, StringGrid2->width() - 60);
}

// A cell that was never filled has no item and reads as empty text, which StringGrid2SelectCell
// takes as nothing to select.
QString TFrame_SendFile::cell(int column, int row) const {
    const QTableWidgetItem* item = StringGrid2->item(row, column);
    return item ? item->text() : QString();
}

// Reuses the cell's item or makes one that the grid then owns. The row must exist already, as
// QTableWidget stores nothing past its row count; showRows and addFiles therefore size the grid
// first.
void TFrame_SendFile::setCell(int column, int row, const QString& text) {
    if (QTableWidgetItem* item = StringGrid2->item(row, column)) {
        item->setText(text);
        return;
    }
    StringGrid2->setItem(row, column, new QTableWidgetItem(text));
}

// Rebuilds the grid from m_list, with either the delete picture or the picture of each entry's
// status in the icon column. An empty list still keeps one blank row.
void TFrame_SendFile::showRows(bool deleteIcons) {
    // The cells are emptied before the row count shrinks. Losing the current row moves the current
    // cell, which calls StringGrid2SelectCell again; it finds an empty cell there and returns
    // instead of removing another entry.
    StringGrid2->clearContents();
    StringGrid2->setRowCount(std::max<int>(1, static_cast<int>(m_list.size())));
    for (int k = 0; k < m_list.size(); ++k) {
        const UploadEntry& entry = m_list.at(k);
        setCell(0, k, entry.name);
        const QString icon = deleteIcons ? m_context.statusIcons().address_image00
                                         : m_context.statusIcons().forStatus(entry.status);
        if (!icon.isEmpty())
            setCell(kIconColumn, k, icon);
    }
}

void TFrame_SendFile::showCounter() {
    Panel10->setText(m_context.text(Msg::CountCaption) + QStringLiteral(": ") +
                     QString::number(m_list.size()));
}

// Empties the list and the cells but leaves the row count, so callers that need another count set
// it themselves.
void TFrame_SendFile::startNewList() {
    m_list.clear();
    StringGrid2->clearContents();
}

void TFrame_SendFile::captionsOnButtons() {
    Label7->setGeometry(Image2->geometry());
    Label5->setGeometry(Image6->geometry());
}

void TFrame_SendFile::setVisible(bool visible) {
    // Read before the base call, which changes both states. Only a show that follows an explicit
    // show or hide counts as opening, so a page that is already visible is not loaded again.
    const bool opening = visible && isHidden() && testAttribute(Qt::WA_WState_ExplicitShowHide);
    TPage::setVisible(visible);
    if (opening)
        openPage();
}

void TFrame_SendFile::openPage() {
    // Drops on the window reach the page while it is shown; the window turns
    // accepting them on and off with the pages.
    if (!m_watchingWindow && window() != this) {
        // The flag keeps the filter from being installed again at each opening. A page that is its
        // own window is not watched this way.
        window()->installEventFilter(this);
        m_watchingWindow = true;
    }
    // A missing record file is reported; the page opens all the same.
    OmbrixApplication::guarded([this] { send_file_open(); });
    const bool connected = m_context.connected();
    Image2->setEnabled(connected);
    Label7->setEnabled(connected);
}

// Sets the page back to its starting look and loads the upload record, at once when it is short
// and in the background when it is long. A read error leaves as an exception, which openPage
// guards.
void TFrame_SendFile::send_file_open() {
    Panel10->clear();
    Panel1->clear();
    setPointSize(Label1, 18);
    setPointSize(Label2, 18, true);
    setPointSize(Label3, 14, true);
    setPointSize(Label4, 11);
    setPointSize(Label7, 12, true);
    setPointSize(Label5, 12, true);
    Edit1->setGeometry(15, Edit1->y(), Panel6->width() - 30, Edit1->height());
    captionsOnButtons();
    fitCaptions();
    RadioButton2->setChecked(true);
    setGridMetrics();
    // Marks the list as the stored one: its entries cannot be removed by a click, and the first
    // files added replace it instead of joining it.
    no_del_update = 0;
    can = 0;
    const QString file = m_context.programFolder().uploadRecordFile();
    if (!AwayRead<Stored>::isLong(file)) {
        // A read left from an earlier opening is dropped, since this list is shown directly.
        m_reading.drop();
        showStored(readStored(file));
        return;
    }
    // A long list is read away from the window, which goes on answering.
    startNewList();
    m_reading.start(file, &TFrame_SendFile::readStored, [this](Stored stored) {
        // Only while the page still shows the stored list.
        if (no_del_update != 0 || Finish == 0)
            return;
        OmbrixApplication::guarded([this, &stored] { showStored(std::move(stored)); });
    });
}

// Reads the record without touching the page, so it can run away from the window. An Error travels
// in the result and is thrown again by showStored, where it can be reported.
TFrame_SendFile::Stored TFrame_SendFile::readStored(const QString& file) {
    Stored stored;
    try {
        stored.entries = readUploadRecords(file, &stored.leftOut);
    } catch (const Error& error) {
        stored.error = error; // said on the window's side
    }
    return stored;
}

// Both callers run under OmbrixApplication::guarded, so the error thrown here is handled there.
// Throwing before anything else leaves the list as it was.
void TFrame_SendFile::showStored(Stored stored) {
    if (stored.error)
        throw *stored.error;
    if (stored.entries.isEmpty()) {
        status(Panel1, Msg::NothingToSend);
        startNewList();
    } else {
        m_list.assign(std::move(stored.entries));
        // A stored list is sent again the way the page now says (copy), whatever
        // word its lines hold: a file is only ever moved when the user chose it.
        m_list.setTransferType(RadioButton1->isChecked());
        showRows(false);
        showCounter();
    }
    // Written last, so the count of unread lines replaces the message about an empty list when
    // both apply.
    if (stored.leftOut > 0)
        Panel1->setText(m_context.text(Msg::UnreadUploadLines) + QString::number(stored.leftOut));
}

// Appends each path to m_list and to the grid, with the move or copy choice that holds at the
// start of the call. A path that cannot be recorded is skipped with a message and the others still
// go in.
void TFrame_SendFile::addFiles(const QStringList& paths) {
    const bool move = RadioButton1->isChecked();
    for (const QString& path : paths) {
        if (unrecordable(path)) {
            status(Panel1, Msg::PathWithLineBreak);
            continue;
        }
        m_list.append(newUploadEntry(path, move));
        // The new entry's row is the last index. With three entries already listed it is 3, so a
        // grid of three rows grows to four; the first entry fits the blank row that an empty grid
        // keeps.
        const int row = static_cast<int>(m_list.size()) - 1;
        if (StringGrid2->rowCount() <= row)
            StringGrid2->setRowCount(row + 1);
        setCell(0, row, m_list.at(row).name);
        setCell(kIconColumn, row, m_context.statusIcons().address_image00);
        no_del_update = 1;
    }
}

// Copy is chosen again before the dialog opens. Setting the button from code emits no `clicked`,
// so RadioButton2Click does not run and the entries already listed keep their type.
void TFrame_SendFile::Image3Click() {
    RadioButton2->setChecked(true);
    m_context.fileDialogs().getOpenFileNames(
        this, m_context.text(Msg::ChooseFiles),
        m_context.text(Msg::AllFiles) + QStringLiteral(" (*)"),
        [this](const QStringList& chosen) { filesChosen(chosen); });
}

// An empty choice, as from a cancelled dialog, changes nothing. Otherwise the files replace a
// stored or sent list, or join the one being built.
void TFrame_SendFile::filesChosen(const QStringList& chosen) {
    if (chosen.isEmpty())
        return;
    can = 0;
    Panel1->clear();
    if (no_del_update == 0)
        startNewList();
    addFiles(chosen);
    StringGrid2->setColumnCount(2);
    StringGrid2->setRowCount(std::max<int>(1, static_cast<int>(m_list.size())));
    showCounter();
}

void TFrame_SendFile::WMDropFiles(TFileCatcher& catcher) {
    // Both are 0 while a run goes, because Sendfiles sets them so, and a drop is then ignored: the
    // rows must keep matching the entries being sent.
    if (no_del_update == 0 && Finish == 0)
        return;
    if (no_del_update == 0) {
        startNewList();
        no_del_update = 1;
    }
    RadioButton2->setChecked(true);
    can = 0;
    Panel1->clear();
    StringGrid2->setColumnCount(2);
    QStringList files;
    for (int i = 0; i < catcher.FileCount(); ++i) {
        const QString path = catcher.GetFile(i);
        // Links count as their targets; folders are neither listed nor searched.
        const QFileInfo target(path);
        // An empty path comes from a dropped address that names no local file.
        if (path.isEmpty() || !target.isFile() || !target.isReadable())
            continue;
        files << path;
    }
    addFiles(files);
    StringGrid2->setRowCount(std::max<int>(1, static_cast<int>(m_list.size())));
    showCounter();
    setGridMetrics();
}

// Shows the path of the selected entry and, for a click on the delete picture, removes that entry.
// Row, column and list size are checked first because the grid may have a blank row with no entry
// behind it.
void TFrame_SendFile::StringGrid2SelectCell(int ACol, int ARow) {
    Edit1->clear();
    if (ARow < 0 || ACol < 0 || cell(ACol, ARow).isEmpty() || ARow >= m_list.size())
        return;
    Edit1->setText(m_list.at(ARow).path);
    // Removal needs the icon column, a list the user is building, and a mouse click as the last
    // input. After a key or the wheel, the first press only selects; its release sets Del_record,
    // and the next press removes.
    if (ACol != kIconColumn || Del_record != 1 || no_del_update != 1)
        return;
    m_list.removeAt(ARow);
    // Taken before showRows resizes the grid. Four rows become three, and the last remaining row
    // stays as a blank one.
    const int rows = StringGrid2->rowCount();
    showRows(true);
    StringGrid2->setRowCount(std::max(1, rows - 1));
    Panel10->setText(QString::number(m_list.size()));
}

// Serves both options and applies the present choice to the entries already listed; addFiles reads
// the same button for later ones.
void TFrame_SendFile::RadioButton2Click() {
    m_list.setTransferType(RadioButton1->isChecked());
}

void TFrame_SendFile::StringGrid2DrawCell(QPainter* painter, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) {
    if (index.column() != 0)
        drawPictureCell(StringGrid2, painter, option, index);
}

// Takes drags and drops from the whole window while the page is visible, and notes from the grid's
// events whether a selection comes from the mouse. Handled drag events end here; grid events go
// on, so the table still reacts to them.
bool TFrame_SendFile::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window() && watched != this) {
        if (!isVisible())
            return false;
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // The cast holds for both cases, as QDragEnterEvent derives from QDragMoveEvent. Qt
            // delivers the drop only if the drag was accepted.
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (drag->mimeData()->hasUrls())
                drag->acceptProposedAction();
            else
                drag->ignore();
            return true;
        }
        case QEvent::Drop: {
            // The catcher must outlive WMDropFiles, and its destructor accepts the drop at the end
            // of this block, also when the files were ignored.
            TFileCatcher catcher(static_cast<QDropEvent*>(event));
            WMDropFiles(catcher);
            return true;
        }
        default:
            return false;
        }
    }
    if (watched == StringGrid2->viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            m_mousePress = true;
            break;
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            // Clears the mark also for a press that hit no cell, where `pressed` never came. Left
            // set, it would swallow the next selection made by key.
            m_mousePress = false;
            Del_record = 1;
            break;
        case QEvent::Wheel:
            Del_record = 0;
            break;
        default:
            break;
        }
    } else if (watched == StringGrid2) {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)
            Del_record = 0;
    }
    return TPage::eventFilter(watched, event);
}

// RadioButton1 is not in the list, so enabling the others does not enable it. Image6 is left out
// too, which keeps cancel usable during a run.
void TFrame_SendFile::setSendControlsEnabled(bool enabled) {
    for (QWidget* control : {static_cast<QWidget*>(RadioButton2), static_cast<QWidget*>(Image2),
                             static_cast<QWidget*>(Image3), static_cast<QWidget*>(Label4),
                             static_cast<QWidget*>(Label7)})
        control->setEnabled(enabled);
}

void TFrame_SendFile::Image2Click() {
    // Checked here as well as in openPage, because setSendControlsEnabled turns the button on
    // without looking at the connection.
    if (!m_context.connected()) {
        status(Panel1, Msg::NotConnected);
        return;
    }
    Send_button();
}

// Prepares a run and asks for confirmation. The controls are disabled first; each way out that
// does not reach the confirmation enables them again, and after it Image5Click or runEnded does
// so.
void TFrame_SendFile::Send_button() {
    for (TLabel* caption : {Label8, Label9})
        setPointSize(caption, 12, true);
    Label9->setGeometry(Image4->geometry());
    Label8->setGeometry(Image5->geometry());
    fitCaptions();
    setSendControlsEnabled(false);
    Panel1->clear();
    if (!m_context.IsConnectedToInternet()) {
        status(Panel1, Msg::StorageLost);
        setSendControlsEnabled(true);
        return;
    }
    if (m_list.isEmpty()) {
        status(Panel1, Msg::NothingToSend);
        setSendControlsEnabled(true);
        return;
    }
    try {
        // A capture deleted by hand is made again.
        const QString capture = mc::uploadCapture(m_context.programFolder());
        ensureRecordFile(capture);
        emptyExistingFile(capture);
    } catch (...) {
        setSendControlsEnabled(true);
        throw;
    }
    Panel5->show();
    Panel5->raise();
}

// The controls stay disabled when the run starts, and runEnded enables them. If starting throws,
// no `finished` may follow, so they are enabled here.
void TFrame_SendFile::Image4Click() {
    Panel5->hide();
    try {
        Sendfiles();
    } catch (...) {
        setSendControlsEnabled(true);
        throw;
    }
}

// Declining sends nothing and keeps the list, so the user can go on adding files or start again.
void TFrame_SendFile::Image5Click() {
    Panel5->hide();
    setSendControlsEnabled(true);
}

// Creates the run, wires its events to the page and starts it. The settings, the record and the
// handlers are all in place before start(), so nothing reported while starting is missed.
void TFrame_SendFile::Sendfiles() {
    if (running())
        return;
    // A finished run is kept until the next one, because runEnded still reads its error.
    if (m_run)
        m_run->deleteLater();
    m_run = new UploadRun(
        m_list, m_context.programFolder(), m_context.settings().bucket(),
        [this] { return m_context.IsConnectedToInternet(); }, this);
    m_run->setAtOnce(m_context.settings().clientRunsAtOnce());
    m_run->setBatching(m_context.settings().uploadBatchFiles(), kBatchBytes);
    m_run->record();
    const StatusIcons& icons = m_context.statusIcons();
    for (int k = 0; k < m_list.size(); ++k)
        setCell(kIconColumn, k, icons.address_image02);

    // Together these block drops and removal by click during the run. no_del_update stays 0
    // afterwards, so the next files added begin a new list.
    Finish = 0;
    no_del_update = 0;
    StringGrid2->setEnabled(false);
    UploadRunEvents& events = m_run->events;
    events.reached = [this](qsizetype k) {
        // The current row follows the upload; clearing Del_record first keeps this selection from
        // counting as a mouse click.
        Del_record = 0;
        StringGrid2->setCurrentCell(static_cast<int>(k), 0);
    };
    // The meter and the clock start afresh together, as showRunProgress feeds the elapsed time to
    // the meter.
    m_meter.reset();
    m_runClock.start();
    events.progress = [this](const UploadRunProgress& progress) { showRunProgress(progress); };
    events.statusShown = [this, &icons](qsizetype k, const QString& status) {
        setCell(kIconColumn, static_cast<int>(k), icons.forStatus(status));
    };
    events.message = [this](Msg message) { status(Panel1, message); };
    events.commandStarted = [this](const CommandLine& line) { m_context.noteCommand(line); };
    QObject::connect(m_run, &UploadRun::finished, this, &TFrame_SendFile::runEnded);
    m_run->start();
}

void TFrame_SendFile::runEnded(UploadRun::End end) {
    // However the run ended (its last file, a cancel, an error), it is over now.
    Finish = 1;
    StringGrid2->setEnabled(true);
    Panel7->hide();
    emit transferEnded();
    setSendControlsEnabled(true);
    // Thrown last, so the page is usable again before the error is passed on.
    if (end == UploadRun::End::Failed)
        throw *m_run->error();
}

// Updates the caption, the bar and the speed text from one report, and sends the same text out
// through transferProgress. The panel appears with the first report, not when the run starts.
void TFrame_SendFile::showRunProgress(const UploadRunProgress& progress) {
    const int ln = m_context.ln();
    // A long name gives up its middle, so that the count stays in sight.
    UploadRunProgress shown = progress;
    const QFontMetrics metrics(Label10->font());
    const int room = Label10->contentsRect().width() - 4;
    if (!shown.sending.isEmpty() &&
        metrics.horizontalAdvance(uploadProgressCaption(ln, shown)) > room) {
        // A blank stands in for the name to measure the rest of the caption. With 431 pixels of
        // room and 150 for the rest, the name is shortened to 281; the lower bound of 0 covers a
        // rest wider than the room.
        shown.sending = QStringLiteral(" ");
        const int others = metrics.horizontalAdvance(uploadProgressCaption(ln, shown));
        shown.sending =
            metrics.elidedText(progress.sending, Qt::ElideMiddle, std::max(0, room - others));
    }
    const QString caption = uploadProgressCaption(ln, shown);
    Label10->setText(caption);
    ProgressBar1->setValue(uploadProgressPermille(progress));
    m_meter.report(progress.bytesStored, progress.bytes, m_runClock.elapsed());
    const QString text = progressText(ln, m_meter);
    Label11->setText(text);
    if (Panel7->isHidden()) {
        Panel7->show();
        Panel7->raise();
    }
    emit transferProgress(progress.bytesStored, progress.bytes,
                          caption + QStringLiteral("  ·  ") + text);
}

void TFrame_SendFile::Image6Click() {
    Cancels();
}

// Stops the run but, unlike Cancels, does not touch the list or the grid. Before the first run
// m_run is null and there is nothing to stop.
void TFrame_SendFile::stopForClosing() {
    if (m_run)
        m_run->cancel();
}

// Serves both before and during a run: the list is given up either way, and a run, if one was
// made, is told to stop. The page's controls come back through runEnded.
void TFrame_SendFile::Cancels() {
    can = 1;
    StringGrid2->clearContents();
    StringGrid2->setColumnCount(2);
    StringGrid2->setRowCount(1);
    cancelUploads(m_list, m_context.programFolder());
    // The counter follows the emptied list: left as it was, it would count files no longer there.
    showCounter();
    if (m_run)
        m_run->cancel();
}
