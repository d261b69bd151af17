#pragma once

#include "core/autosend/autosender.h"
#include "core/storage/transferprogress.h"
#include "gui/kit/page.h"
#include "gui/kit/picture.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QLineEdit>
#include <QPointer>
#include <QTableView>

namespace ombrix {
struct SyncSendResult;
class SyncGridModel;
} // namespace ombrix

// The automatic-sending page: the watched folder, its size, the buttons that
// start and stop the sending, and the list of files with their status. The
// sending itself is an ombrix::AutoSender that the page drives from the
// window's two timers and shows; the page makes the upload workers it asks for.
class TFrame_Sync : public ombrix::TPage {
    Q_OBJECT
public:
    TFrame_Sync(ombrix::PageContext& context, QWidget* parent);
    // A worker still sending goes with its client (the window's close stops them first).
    ~TFrame_Sync() override;

    void show_language() override;
    // Sizes the boxes and the list for the page's present width.
    void layoutForWidth() override;

    // Start-up's loading of the sync list and the restoring of the running state.
    void sync_file_open();
    // A change-detection pass (every 15 s).
    void Timer_modifyTimer();
    // Starts the next upload worker and shows the status text (every 5 s).
    void Timer_syncTimer();

    // Choose the folder, open it, start and stop.
    void Image2Click();
    void Image1Click();
    void Image3Click();
    void Image4Click();
    // The folder the dialog gave (none: it was cancelled) becomes the watched one.
    void folderChosen(const QString& chosen);
    // A row chosen in the grid shows its file's full path.
    void StringGrid1SelectCell(int ACol, int ARow);
    // Adds or removes the autostart entry that starts the program hidden at login.
    void CheckLoginClick(bool checked);

    const ombrix::SyncList& syncList() const { return m_sender.list(); }
    ombrix::AutoSender& sender() { return m_sender; }
    ombrix::SyncGridModel* gridModel() const { return m_model; }

    QLabel* Panel1; // status line
    QFrame* Panel6;
    QLineEdit* Edit1; // the watched folder
    QFrame* Panel2;
    QLineEdit* Edit2; // the selected file
    QTableView* StringGrid1;
    QFrame* Panel3;         // bottom strip
    QLabel* Panel4;         // folder size text
    QLabel* Panel5;         // record count text
    ombrix::TImage* Image2; // choose the watched folder
    ombrix::TImage* Image1; // open the watched folder
    ombrix::TImage* Image3; // start sending
    ombrix::TImage* Image4; // stop sending
    QCheckBox* CheckLogin;  // sending from login: the desktop's autostart entry

    QString payam; // the status text shown at every Timer_sync tick
    // A notice the status line keeps, in place of the status text, until the
    // page has been on screen with it and is left.
    QString notice() const { return m_notice; }
    QString Address; // the watched folder of the present scan

signals:
    // A worker's client run has ended and its completion step has run (its
    // files' statuses are in the list and the file).
    void workerFinished();
    // The file being sent: the client's bytes done and total, and the status
    // line's text; transferEnded() when its completion step has run.
    void transferProgress(qint64 done, qint64 total, const QString& text);
    void transferEnded();
    // The watched folder is away (the text says so) or back (an empty text).
    void folderNotice(const QString& text);

protected:
    bool event(QEvent* event) override;

private:
    // The page is opened: sizes, headers and the buttons of the stored state.
    void opened();
    void fitPanels();
    void sizeGrid();
    void showCount();
    void showRunning(bool running);
    void resetPage();
    // What start-up shows once the list is in.
    void showLoad(const ombrix::AutoSender::Load& load, bool reachable);
    // The sender's events shown on the page.
    void showSenderEvents();
    // Makes the upload worker (a SyncSend job, several at once) that sends the job's record.
    void startWorker(ombrix::SyncSendJob job);
    // Client run `run` has ended: the next runs start.
    void UpdateUI(int run);
    // The status line while the worker's file goes.
    void showSending(const QString& name, qint64 done, qint64 total);
    void sayLineBreaks(int skipped);

    // The settings file as the automatic sending reads and writes it.
    ombrix::Settings m_settings;
    ombrix::AutoSender m_sender;
    ombrix::SyncGridModel* m_model;
    QString m_sending; // the status text of the file being sent, while it goes
    ombrix::TransferMeter m_sendingMeter;
    QElapsedTimer m_sendingClock;
    bool m_closing = false;
    QString m_notice;
    bool m_noticeSeen = false;
    // The status line: the notice while one stands, else `text`.
    void showStatus(const QString& text);
    // `text` stays on the status line (and in the tray) until seen.
    void holdNotice(const QString& text);
};
