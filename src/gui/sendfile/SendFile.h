#pragma once

#include "core/base/awayread.h"
#include "core/storage/transferprogress.h"
#include "core/upload/uploadlist.h"
#include "core/upload/uploadrun.h"
#include "gui/kit/page.h"
#include "gui/kit/picture.h"

#include <QElapsedTimer>
#include <QFrame>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QTableWidget>

class TFileCatcher;
class QPainter;
class QStyleOptionViewItem;

// The upload page: the drop area, the file dialog button, the list of files to
// send and the buttons that send them. The list itself is an ombrix::UploadList;
// the grid only shows it, one row per entry.
//
// The flags say what the page is doing: editing (`no_del_update` 1: the list
// holds only new entries, additions append, an icon click removes), showing
// (`no_del_update` 0, `Finish` 1: the stored list with its statuses; the next
// addition starts a new list) and running (`no_del_update` 0, `Finish` 0: an
// upload run is in progress; drops are ignored).
class TFrame_SendFile : public ombrix::TPage {
    Q_OBJECT
public:
    TFrame_SendFile(ombrix::PageContext& context, QWidget* parent);

    void show_language() override;
    // Sizes the list and the path box for the page's present width.
    void layoutForWidth() override;

    // The list being edited, shown or sent.
    const ombrix::UploadList& list() const { return m_list; }

    // Prepares the page and shows the list of the last run from "log/file_sync".
    // A long file is read away from the window: its list shows when it is in,
    // unless the user has begun a new list meanwhile.
    void send_file_open();
    // A long "log/file_sync" is being read (until its list is shown or dropped).
    bool reading() const { return m_reading.pending(); }
    // The choose-files button (`Label4` forwards to it): adds the dialog's files.
    void Image3Click();
    // Adds the files of one drop on the window.
    void WMDropFiles(TFileCatcher& catcher);
    // A cell of the grid became the selected one: shows its path, and removes its
    // entry when it is an icon clicked in the editing mode right after a click.
    void StringGrid2SelectCell(int ACol, int ARow);
    // Copy or move chosen: every entry takes that command word.
    void RadioButton2Click();
    // Draws the picture whose path the icon cell holds.
    void StringGrid2DrawCell(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index);

    // The send button (`Label7` forwards to it).
    void Image2Click();
    // The checks before sending, then the confirmation panel.
    void Send_button();
    // Confirmation: send the list (`Label9` forwards to it).
    void Image4Click();
    // Confirmation declined (`Label8` forwards to it).
    void Image5Click();
    // The upload run: the list recorded, then each file sent and judged in
    // turn; it goes on after this returns, until its end comes.
    void Sendfiles();
    // An upload run is under way.
    bool running() const { return m_run && m_run->running(); }
    // The cancel button (`Label5` forwards to it).
    void Image6Click();
    // Stops a run at its next file and empties the list and both files.
    void Cancels();
    // The program is closing: the run stops as a cancel stops it, but the list
    // and its record stay for the next start (what was stored stays "sent").
    void stopForClosing();

    int Finish = 0;
    int no_del_update = 0;
    int can = 0;
    int Del_record = 0;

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
    QRadioButton* RadioButton1; // move (never enabled)
    QRadioButton* RadioButton2; // copy
    QFrame* Panel2;             // button bar
    ombrix::TImage* Image2;     // send
    ombrix::TLabel* Label7;
    ombrix::TImage* Image6; // cancel
    ombrix::TLabel* Label5;
    QLabel* Panel10; // entry counter
    QFrame* Panel5;  // confirmation
    ombrix::TLabel* Label6;
    ombrix::TImage* Image4; // confirm
    ombrix::TLabel* Label9;
    ombrix::TImage* Image5; // decline
    ombrix::TLabel* Label8;
    QFrame* Panel3; // the list
    QTableWidget* StringGrid2;
    QFrame* Panel7;          // progress of the file being sent, shown while a run goes
    ombrix::TLabel* Label10; // "File i of n" and the file's name
    QProgressBar* ProgressBar1;
    ombrix::TLabel* Label11; // bytes done of the total, speed, time left

signals:
    // The file being sent: the client's bytes done and total, and the run's
    // progress text; transferEnded() when the run is over.
    void transferProgress(qint64 done, qint64 total, const QString& text);
    void transferEnded();

public:
    // The page is opened when it is shown after having been hidden, as the side
    // menu does; a window brought back from the tray shows it again unopened.
    void setVisible(bool visible) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The side-menu opening: the list loaded, the send button following the connection.
    void openPage();
    // Panels that span the page follow its width.
    void fitPanels();
    void setGridMetrics();
    QString cell(int column, int row) const;
    void setCell(int column, int row, const QString& text);
    // Every row shown anew: the name and the delete icon, or the status icon.
    void showRows(bool deleteIcons);
    // Empties the list and every cell of the grid (its rows stay).
    void startNewList();
    // The files the open dialog gave (none: it was cancelled) join the list.
    void filesChosen(const QStringList& chosen);
    // Appends the files in order; a path no record line can hold is refused.
    void addFiles(const QStringList& paths);
    void showCounter();
    // The send, choose and copy controls, disabled while sending is being decided.
    void setSendControlsEnabled(bool enabled);
    void captionsOnButtons();
    // Each caption in the largest font up to its designed one that shows its whole text.
    void fitCaptions();
    // The progress panel with the run's figures: the files done, the file in
    // flight, the bytes stored of the whole run.
    void showRunProgress(const ombrix::UploadRunProgress& progress);

    ombrix::TransferMeter m_meter;
    QElapsedTimer m_runClock;

    // The run's end: the page takes clicks on its list and buttons again.
    void runEnded(ombrix::UploadRun::End end);

    // The list read from "log/file_sync", with the number of lines left out.
    struct Stored {
        QList<ombrix::UploadEntry> entries;
        int leftOut = 0;
        std::optional<ombrix::Error> error; // the file could not be read
    };
    static Stored readStored(const QString& file);
    void showStored(Stored stored);
    ombrix::AwayRead<Stored> m_reading;

    ombrix::UploadList m_list;
    ombrix::UploadRun* m_run = nullptr;
    bool m_mousePress = false;
    bool m_watchingWindow = false;
};
