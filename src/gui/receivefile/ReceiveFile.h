#pragma once

#include "core/download/downloadsession.h"
#include "core/download/listing.h"
#include "core/download/remotefolder.h"
#include "core/storage/transferprogress.h"
#include "gui/kit/page.h"
#include "gui/kit/picture.h"

#include <QElapsedTimer>
#include <QFrame>
#include <QLineEdit>
#include <QProgressBar>
#include <QStyleOptionViewItem>
#include <QTableWidget>
#include <vector>

// The download page: one folder of the bucket, the way up and back to the top,
// and the button that downloads the chosen file.
class TFrame_ReceiveFile : public ombrix::TPage {
    Q_OBJECT
public:
    TFrame_ReceiveFile(ombrix::PageContext& context, QWidget* parent);

    void show_language() override;
    // Opening the page: the grid, the buttons and the listing capture as it is.
    void Recive_file_open();
    // Lists the current remote folder into the capture "log/filename" and shows
    // it once the client has ended; `then` follows (a cancelled listing sets
    // `m_cancelled` first). Nothing starts while a listing or a download is under way.
    void show_Online_filename(std::function<void()> then = {});
    // Shows the listing capture as it is in the grid.
    void show_recive_file();
    // Shows a listing's lines in the grid.
    void show_recive_file(const QStringList& lines);
    // Where the page is in the bucket.
    const ombrix::RemoteFolderStack& folders() const { return m_folders; }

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
    void Image4Click(); // cancel of a listing or a download under way
    // Downloads the entry of the grid's current row to the file the save
    // dialog gives; `then` follows once the download has ended or did not start.
    void ResiveFile(std::function<void()> then = {});
    // A listing or a download is under way (its save dialog open, or its client running).
    bool busy() const { return m_choosingTarget || m_session->busy(); }

    // Cell text of the listing; row 0 holds the column headers.
    QString cell(int column, int row) const;
    void setCell(int column, int row, const QString& text);
    // Writes a header into row 0 and the grid's visible header.
    void setHeader(int column, const QString& text);
    // Writes catalog message `number` into the status line.
    void status(ombrix::Msg message);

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
    QFrame* Panel6; // progress of a listing or a download, over the bottom bar while it goes
    QProgressBar* ProgressBar1;
    ombrix::TLabel* Label3; // the file, bytes done of the total, speed, time left
    ombrix::TImage* Image4; // cancel: the one control that takes a click meanwhile
    ombrix::TLabel* Label4;

signals:
    // The file being downloaded: the client's bytes done and total, and the
    // progress text; transferEnded() when the download is over.
    void transferProgress(qint64 done, qint64 total, const QString& text);
    void transferEnded();

public:
private:
    // The download of `row` (`objectName`, its picture `idle` before) once the
    // save dialog answered `fileAddress`; `then` as ResiveFile's.
    void download(int row, const QString& idle, const QString& objectName,
                  const QString& fileAddress, std::function<void()> then);
    // Panels that span the page follow its width.
    void fitPanels();
    // The up button, the path box (emptied) and the name box at their places, the grid sized.
    void placePathAndGrid();
    void setButtonsEnabled(bool enabled);
    // Lists the folder just moved to and makes its first entry current.
    void listAfterMove();
    // A grid row (from 1) that the listing gave as a folder.
    bool isFolderRow(int row) const;
    // The stored name of a grid row's entry (the grid shows `shownName` of it).
    QString entryName(int row) const;
    // The path box shows `folder` below the bucket, where a download fetches from.
    void showRemoteFolder(const QString& folder);

    // Where the save dialog opens: the folder saved into last, else the user's
    // download folder, else the home folder.
    QString saveFolder() const;

    void showDownloadProgress(const QString& name, qint64 done, qint64 total);
    // The progress panel over the bottom bar, its cancel button live; a
    // listing (`busyBar`) tells no progress, its bar runs to and fro.
    void showRunPanel(bool busyBar);
    void hideRunPanel();
    void listingFinished(ombrix::DownloadSession::End end, const QStringList& lines);
    void downloadFinished(ombrix::DownloadSession::End end, ombrix::DownloadOutcome outcome);
    // After a cancelled listing: nothing of it is shown or kept.
    void dropCancelledListing();

    ombrix::RemoteFolderStack m_folders;
    ombrix::TransferMeter m_meter;
    QElapsedTimer m_clock;
    QString m_lastSaveFolder;
    QString m_remoteFolder;   // the folder the path box shows, as stored
    bool m_cancelled = false; // the last listing was stopped by the user
    ombrix::DownloadSession* m_session;
    std::function<void()> m_afterListing;
    std::function<void()> m_afterDownload;
    // The download under way: its row, the local file and the object's name.
    int m_downloadRow = 0;
    bool m_choosingTarget = false; // the save dialog of a download is open
    QString m_downloadIdleIcon;    // the row's picture before, shown again when nothing arrived
    QString m_downloadFile;
    QString m_downloadName;
    int m_barMaximum = 0;
    // The listing's entries, row 1 first; a line that did not read leaves a blank entry.
    std::vector<ombrix::ListingEntry> m_rows;
};
