/*
 * Turns clicks and timer ticks into calls on m_sender, which holds the records, and shows on the
 * page what the sender reports back. When the sender wants something sent it calls startWorker,
 * and the worker's signals then run through showSending for progress, fileFinished for outcomes
 * and UpdateUI for the end of the run. The sender's other news arrives through the handlers set in
 * showSenderEvents. The status text comes from a held notice, the progress of the file being sent,
 * or payam, and showStatus lets the notice win. Workers are children of the page, which is how
 * they are found again to be cancelled or deleted.
 */
#include "gui/sync/Sync.h"

#include "core/autosend/folderscan.h"
#include "core/base/catalog.h"
#include "core/base/loginstart.h"
#include "core/storage/transferprogress.h"
#include "gui/kit/application.h"
#include "gui/kit/controls.h"
#include "gui/sync/SyncGrid.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QHeaderView>

#include <algorithm>

using namespace ombrix;

// The sender gets the settings through a function that returns m_settings by reference, so page
// and sender work on one object. m_settings is declared before m_sender and must stay so, to be
// built first and destroyed last.
TFrame_Sync::TFrame_Sync(PageContext& context, QWidget* parent)
    : TPage(context, parent, "Frame_Sync1"), m_settings(context.programFolder().settingsFile()),
      m_sender([this]() -> Settings& { return m_settings; }, context.programFolder(),
               context.sendTimers(), [&context] { return context.now(); },
               [this](SyncSendJob job) { startWorker(std::move(job)); }) {

    // The rectangles suit a page 736 wide (15 + 706 + 15) that reads from right to left; fitPanels
    // and layoutForWidth adapt them to the real width and language.
    Panel1 = newStatusLine(this, 42);
    Panel6 = newPanel(this, "Panel6", QRect(0, 42, 736, 36));
    Edit1 = newEdit(Panel6, "Edit1", QRect(15, 4, 706, 28));
    Edit1->setReadOnly(true);
    Edit1->setAlignment(Qt::AlignRight | Qt::AlignVCenter | Qt::AlignAbsolute);
    Panel2 = newPanel(this, "Panel2", QRect(0, 78, 736, 36));
    Edit2 = newEdit(Panel2, "Edit2", QRect(15, 4, 706, 28));
    Edit2->setReadOnly(true);
    Edit2->setLayoutDirection(Qt::RightToLeft);
    Edit2->setAlignment(Qt::AlignRight | Qt::AlignVCenter | Qt::AlignAbsolute);

    m_model = new SyncGridModel(m_sender, m_context.statusIcons(), this);
    StringGrid1 = placed(new QTableView(this), "StringGrid1", 15, 129, 706, 364);
    StringGrid1->setModel(m_model);
    // Folder paths are cut at their beginning, so the innermost folder names stay readable in a
    // narrow column. The view does not own its delegates, hence the view as their parent.
    StringGrid1->setItemDelegateForColumn(0, new NameCellDelegate(StringGrid1, Qt::ElideLeft));
    StringGrid1->setItemDelegateForColumn(1, new NameCellDelegate(StringGrid1));
    StringGrid1->setItemDelegateForColumn(2, new StatusPictureDelegate(StringGrid1));
    StringGrid1->verticalHeader()->hide();
    StringGrid1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    StringGrid1->horizontalHeader()->setHighlightSections(false);
    StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StringGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    StringGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    StringGrid1->setWordWrap(false);
    StringGrid1->setShowGrid(true);

    Panel3 = newPanel(this, "Panel3", QRect(0, 508, 736, 60));
    Panel4 = newTextPanel(Panel3, "Panel4", QRect(603, 9, 133, 42));
    Panel5 = newTextPanel(Panel3, "Panel5", QRect(476, 9, 127, 42));
    for (QLabel* text : {Panel4, Panel5}) {
        QFont bold = text->font();
        bold.setBold(true);
        text->setFont(bold);
    }
    Image2 = newImage(Panel3, "Image2", QRect(428, 11, 38, 38), QStringLiteral("folder_choose"),
                      false, true);
    Image1 = newImage(Panel3, "Image1", QRect(380, 11, 38, 38), QStringLiteral("folder_open"),
                      false, true);
    Image3 =
        newImage(Panel3, "Image3", QRect(15, 11, 38, 38), QStringLiteral("start"), false, true);
    Image4 = newImage(Panel3, "Image4", QRect(15, 11, 38, 38), QStringLiteral("stop"), false, true);
    // Start and stop share one rectangle, so at most one may be visible; both stay hidden until
    // showRunning picks one.
    Image3->hide();
    Image4->hide();
    // Between start/stop and the folder buttons.
    CheckLogin = placed(new QCheckBox(Panel3), "CheckLogin", 63, 18, 300, 24);
    sizeGrid();

    connect(Image2, &TLabel::clicked, this, &TFrame_Sync::Image2Click);
    connect(Image1, &TLabel::clicked, this, &TFrame_Sync::Image1Click);
    connect(Image3, &TLabel::clicked, this, &TFrame_Sync::Image3Click);
    connect(Image4, &TLabel::clicked, this, &TFrame_Sync::Image4Click);
    // Connected to clicked, not toggled: the setChecked calls in opened and CheckLoginClick only
    // show the state and must not write or remove the entry.
    connect(CheckLogin, &QCheckBox::clicked, this, &TFrame_Sync::CheckLoginClick);
    // Follows the current cell rather than mouse clicks, so moving with the arrow keys updates the
    // path box too.
    connect(StringGrid1->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                StringGrid1SelectCell(current.column(), current.row());
            });
    // Comes last because the handlers use the labels, the images and the model made above.
    showSenderEvents();
}

// The handlers tell the user in different ways. holdNotice is for news that must stay until the
// page has been seen with it; setting payam leaves the text to be repeated by every later tick; a
// handler that also calls showStatus shows it without waiting for the tick.
void TFrame_Sync::showSenderEvents() {
    AutoSendEvents& events = m_sender.events;
    events.appended = [this](qsizetype before) {
        m_model->appended(before);
        showCount();
    };
    events.statusChanged = [this](qsizetype index) { m_model->statusChanged(index); };
    events.skippedLineBreaks = [this](int skipped) { sayLineBreaks(skipped); };
    events.unsendable = [this](const QString& name) {
        holdNotice(m_context.text(Msg::NameNotText) + isolatedName(name));
    };
    events.unlistedAppended = [this](qsizetype before) { m_model->unlistedAppended(before); };
    events.unreadableFolder = [this](const QString& folder) {
        holdNotice(m_context.text(Msg::FolderUnreadable) + isolatedName(folder));
    };
    events.unreadableFile = [this](const QString& name) {
        holdNotice(m_context.text(Msg::FileUnreadable) + isolatedName(name));
    };
    events.gone = [this](const QString& name) {
        payam = m_context.text(Msg::FileGone) + isolatedName(name);
        showStatus(payam);
    };
    // Sets the text only; it appears with the next showStatus(payam), from a timer tick or from
    // workerSettled.
    events.message = [this](Msg message) { payam = m_context.text(message); };
    events.writeFailed = [this](const Error& error) {
        // An error with a catalog message is told in the page's language, its subject put in place
        // of %1; any other error gives its own text.
        payam =
            error.message()
                ? m_context.text(*error.message()).replace(QStringLiteral("%1"), error.subject())
                : error.text();
        showStatus(payam);
    };
    events.notice = [this](Msg message, const QString& text) {
        holdNotice(m_context.text(message).replace(QStringLiteral("%1"), text));
    };
    // Clears the figures of the previous sending so that speed and time left do not start from old
    // bytes. The clock is left invalid here and started by the first progress report.
    events.workerStarting = [this](const SyncRecord&) {
        Image2->setEnabled(false);
        m_sending = {};
        m_sendingMeter.reset();
        m_sendingClock.invalidate();
    };
    // No separate list of workers is kept: startWorker makes each a direct child of the page, and
    // this search relies on that.
    events.stopRuns = [this] {
        for (SyncSend* worker : findChildren<SyncSend*>(Qt::FindDirectChildrenOnly))
            worker->cancel();
    };
    events.folderReach = [this](bool reachable) {
        if (!reachable)
            status(Panel1, Msg::FolderUnreachable);
        // An empty text tells the listeners that the folder is back and the earlier message can
        // go.
        emit folderNotice(reachable ? QString() : m_context.text(Msg::FolderUnreachable));
    };
    events.workerSettled = [this](bool running) {
        // The choice of a folder waits for every worker still sending.
        if (!running && m_sender.Threads == 0)
            Image2->setEnabled(true);
        showStatus(payam);
    };
}

TFrame_Sync::~TFrame_Sync() {
    // The window's close has had the clients stopped and their outcomes kept;
    // a worker still here goes with its client, its record as it was. The
    // window's shared state is gone by now, so nothing else is touched.
    m_closing = true;
    // The sender learns of the closing before any worker is deleted, so the deletions below
    // already find it in that state.
    m_sender.setClosing();
    // Deleted here, while m_sender and the other members still exist; the base class would delete
    // the children only after those members are gone.
    qDeleteAll(findChildren<SyncSend*>(Qt::FindDirectChildrenOnly));
}

void TFrame_Sync::show_language() {
    Image1->setToolTip(m_context.text(Msg::ChosenFolder));
    Image2->setToolTip(m_context.text(Msg::ChooseWatchedFolder));
    Image3->setToolTip(m_context.text(Msg::StartSending));
    Image4->setToolTip(m_context.text(Msg::StopSending));
    CheckLogin->setText(m_context.text(Msg::LoginStart));
    CheckLogin->setToolTip(m_context.text(Msg::LoginStartHint));
    CheckLogin->setLayoutDirection(m_context.ln() == English ? Qt::LeftToRight : Qt::RightToLeft);
    // The paths stand on the language's reading side.
    const Qt::Alignment side = (m_context.ln() == English ? Qt::AlignLeft : Qt::AlignRight) |
                               Qt::AlignVCenter | Qt::AlignAbsolute;
    Edit1->setAlignment(side);
    Edit2->setAlignment(side);
    // The list's columns and its folders read as the language does, as the download listing.
    StringGrid1->setLayoutDirection(m_context.ln() == English ? Qt::LeftToRight : Qt::RightToLeft);
    m_model->setHeaders(m_context.text(Msg::FolderCaption), m_context.text(Msg::NameCaption));
    // Keeps the part before the first space and renews only the unit word, so the folder need not
    // be measured again: of "350 X" the "350" stays. An empty label means no size has been shown,
    // and stays empty.
    if (!Panel4->text().isEmpty())
        Panel4->setText(Panel4->text().section(u' ', 0, 0) + u' ' + m_context.text(Msg::Megabytes));
    if (!Panel5->text().isEmpty())
        showCount();
    // Needed after a change of language too, since the bottom bar is mirrored for English.
    fitPanels();
}

// fitPanels goes first: the two path boxes take their width from the panels it resizes, and
// sizeGrid reads the grid width it sets. At 736 the boxes get 736 - 30 = 706, leaving 15 on either
// side.
void TFrame_Sync::layoutForWidth() {
    fitPanels();
    Edit1->setGeometry(15, Edit1->y(), Panel6->width() - 30, Edit1->height());
    Edit2->setGeometry(15, Edit2->y(), Panel2->width() - 30, Edit2->height());
    sizeGrid();
}

// Places the bottom bar from right to left first and mirrors it afterwards for English. Each call
// sets every x anew, so repeated calls do not flip an already mirrored bar back.
void TFrame_Sync::fitPanels() {
    for (QWidget* strip : {static_cast<QWidget*>(Panel1), static_cast<QWidget*>(Panel6),
                           static_cast<QWidget*>(Panel2), static_cast<QWidget*>(Panel3)})
        strip->resize(width(), strip->height());
    StringGrid1->resize(width() - 30, StringGrid1->height());
    // Right to left: the size text, the count text, choose, open; start and stop on the left.
    Panel4->move(Panel3->width() - Panel4->width(), Panel4->y());
    // Each control is placed from its right-hand neighbour, so the order matters. At width 736:
    // size text at 736 - 133 = 603, count at 603 - 127 = 476, choose at 476 - 10 - 38 = 428, open
    // at 428 - 10 - 38 = 380.
    Panel5->move(Panel4->x() - Panel5->width(), Panel5->y());
    Image2->move(Panel5->x() - 10 - Image2->width(), Image2->y());
    Image1->move(Image2->x() - 10 - Image1->width(), Image1->y());
    // Set even though the value is fixed, because an earlier mirroring for English may have moved
    // both images.
    Image3->move(15, Image3->y());
    Image4->move(15, Image4->y());
    // Takes the room between start/stop and the open button, less a gap of 10: 380 - 10 - 63 = 307
    // at width 736. On a very narrow page the width stops at 0 instead of turning negative.
    CheckLogin->setGeometry(63, CheckLogin->y(), std::max(0, Image1->x() - 10 - 63),
                            CheckLogin->height());
    // English reads the bar from the left.
    if (m_context.ln() == English)
        for (QWidget* control : {static_cast<QWidget*>(Panel4), static_cast<QWidget*>(Panel5),
                                 static_cast<QWidget*>(Image2), static_cast<QWidget*>(Image1),
                                 static_cast<QWidget*>(Image3), static_cast<QWidget*>(Image4),
                                 static_cast<QWidget*>(CheckLogin)})
            mirrorInParent(control);
}

void TFrame_Sync::sizeGrid() {
    StringGrid1->verticalHeader()->setDefaultSectionSize(27);
    StringGrid1->setColumnWidth(2, 35);
    StringGrid1->setColumnWidth(1, 150);
    // The folder column takes what the others leave: 706 - 210 = 496. With 150 and 35 that makes
    // 681, so 25 pixels stay free in the grid.
    StringGrid1->setColumnWidth(0, StringGrid1->width() - 210);
}

bool TFrame_Sync::event(QEvent* event) {
    // Opening the page: the side menu shows it, whether or not the window is on screen.
    if (event->type() == QEvent::ShowToParent)
        opened();
    // A notice seen on the page is gone once the page is left.
    if (event->type() == QEvent::HideToParent && m_noticeSeen && !m_notice.isEmpty()) {
        // Reached only for a notice that was on the open page. One raised while the page was
        // hidden survives until the page has been opened and left again.
        m_notice.clear();
        m_noticeSeen = false;
        emit folderNotice(QString());
    }
    return TPage::event(event);
}

// A standing notice hides the given text, which is not queued; payam comes back with the first
// tick after the notice is cleared.
void TFrame_Sync::showStatus(const QString& text) {
    Panel1->setText(m_notice.isEmpty() ? text : m_notice);
}

void TFrame_Sync::opened() {
    if (!m_notice.isEmpty()) {
        // A notice raised while the page was hidden counts as seen from here on, which lets the
        // next leaving of the page clear it.
        m_noticeSeen = true;
        Panel1->setText(m_notice);
    }
    Edit1->setGeometry(15, Edit1->y(), Panel6->width() - 30, Edit1->height());
    Edit2->setGeometry(15, Edit2->y(), Panel2->width() - 30, Edit2->height());
    Edit2->clear();
    sizeGrid();
    show_language();
    showRunning(m_sender.running());
    // The entry as it stands now: the user may have changed it since.
    CheckLogin->setChecked(loginStartState(loginStartFile()) == LoginStartState::On);
}

void TFrame_Sync::CheckLoginClick(bool checked) {
    const QString entry = loginStartFile();
    // The state is read before anything is written: an entry judged foreign is reported and left
    // as it is, whichever way the box was clicked.
    const LoginStartState state = loginStartState(entry);
    try {
        if (state == LoginStartState::Foreign)
            showStatus(m_context.text(Msg::LoginStartForeign).replace(QStringLiteral("%1"), entry));
        else if (checked)
            addLoginStart(entry, loginStartExec(QCoreApplication::applicationFilePath(),
                                                QString::fromLatin1(kLauncher)));
        else
            removeLoginStart(entry);
    } catch (const Error& error) {
        showStatus(error.textIn(m_context.ln()));
    }
    // The box follows the entry as it now stands, not the click, so after a failed write or a
    // foreign entry the tick goes back to the real state.
    CheckLogin->setChecked(loginStartState(entry) == LoginStartState::On);
}

void TFrame_Sync::showCount() {
    Panel5->setText(m_context.text(Msg::CountCaption) + QStringLiteral(": ") +
                    QString::number(m_sender.list().count()));
}

// Running and having workers are separate: after a stop with one file still going, running is
// false but Threads is 1, so the start button returns while the folder choice stays disabled. The
// workerSettled handler enables it once Threads is 0.
void TFrame_Sync::showRunning(bool running) {
    Image3->setVisible(!running);
    Image4->setVisible(running);
    // The choice of a folder waits for a worker still finishing its file.
    Image2->setEnabled(!running && m_sender.Threads == 0);
}

// A count of 0 says nothing, so it does not replace a notice that is still standing.
void TFrame_Sync::sayLineBreaks(int skipped) {
    if (skipped > 0)
        holdNotice(m_context.text(Msg::SkippedWithLineBreak) + QString::number(skipped));
}

// Holds one notice at a time; a newer one replaces the older and is judged seen or unseen afresh.
// isHidden asks about the page itself, so an open page counts as seen even when its window is not
// on screen.
void TFrame_Sync::holdNotice(const QString& text) {
    m_notice = text;
    // Told on the page that is open: seen.
    m_noticeSeen = !isHidden();
    Panel1->setText(m_notice);
    emit folderNotice(m_notice);
}

void TFrame_Sync::resetPage() {
    // The sender is emptied before the model reloads, because the model reads its rows from the
    // sender. The emptied size and count labels also make show_language pass over them.
    m_sender.reset();
    m_model->reload();
    Edit1->clear();
    Edit2->clear();
    Panel4->clear();
    Panel5->clear();
    showRunning(false);
}

// Runs in two halves: the folder is checked and shown at once, then the records are loaded and
// showLoad completes the page when they are in. Without a usable folder the page is reset and
// nothing is loaded.
void TFrame_Sync::sync_file_open() {
    const QString folder = m_sender.watchedFolder();
    const AutoSender::FolderCheck check = m_sender.checkFolder();
    if (check.state == AutoSender::FolderState::None ||
        check.state == AutoSender::FolderState::InsideProgram) {
        status(Panel1, check.state == AutoSender::FolderState::None ? Msg::NoWatchedFolder
                                                                    : Msg::FolderInsideProgram);
        resetPage();
        return;
    }
    Edit1->setText(folder);
    Address = folder;
    // Carried by value into the callback, which may run after this method has returned; showLoad
    // thus reports the folder as it was at this check.
    const bool reachable = check.state == AutoSender::FolderState::Reachable;
    if (reachable)
        Panel4->setText(folderSizeText(check.size) + u' ' + m_context.text(Msg::Megabytes));
    status(Panel1, Msg::FolderReachable);
    // A long list is read away from the window, which goes on answering.
    m_sender.loadRecords([this, reachable](AutoSender::Load load) {
        OmbrixApplication::guarded([this, reachable, load] { showLoad(load, reachable); });
    });
}

// Later messages overwrite earlier ones on the status line: with 3 unread lines and the folder
// away, the user reads that the folder is away. An unreadable record file ends the method early,
// with the page shown as not running.
void TFrame_Sync::showLoad(const AutoSender::Load& load, bool reachable) {
    m_model->reload();
    if (load.state == AutoSender::LoadState::Unreadable) {
        Panel1->setText(m_context.text(Msg::RecordFileUnreadable) +
                        isolatedName(m_context.programFolder().syncRecordFile()));
        showCount();
        showRunning(false);
        return;
    }
    if (load.unread > 0)
        Panel1->setText(m_context.text(Msg::UnreadRecordLines) + QString::number(load.unread));
    // Away for now: its records stay and sending resumes when it is back.
    if (!reachable)
        status(Panel1, Msg::FolderUnreachable);
    showCount();
    // Shows the first record's path as a starting value; the check keeps at(0) from being called
    // on an empty list.
    if (!m_sender.list().isEmpty())
        Edit2->setText(m_sender.list().at(0).fullPath());
    showRunning(m_sender.running());
}

void TFrame_Sync::Image2Click() {
    if (!m_sender.canChooseFolder())
        return;
    // The answer arrives through the callback, so anything that depends on the chosen folder
    // belongs in folderChosen, not after this call.
    m_context.fileDialogs().getExistingDirectory(
        this, QStringLiteral("Select Directory"),
        [this](const QString& chosen) { folderChosen(chosen); });
}

// The page changes in stages. A cancelled dialog changes nothing, a folder inside the program's
// own only gives a message, and one that is too large also shows its size. Only an accepted folder
// replaces the path, Address and the list.
void TFrame_Sync::folderChosen(const QString& chosen) {
    if (chosen.isEmpty())
        return;
    const AutoSender::Choice choice = m_sender.chooseFolder(chosen);
    if (choice.insideProgram) {
        status(Panel1, Msg::FolderInsideProgram);
        return;
    }
    Panel4->setText(folderSizeText(choice.size) + u' ' + m_context.text(Msg::Megabytes));
    if (choice.tooLarge) {
        status(Panel1, Msg::FolderTooLarge);
        return;
    }
    Edit1->setText(chosen);
    Address = chosen;
    Edit2->clear();
    m_model->reload();
    showCount();
    showStatus(m_context.text(Msg::FolderReachable));
    // Follows the status text so that a notice about skipped names ends up on the line instead of
    // being overwritten.
    sayLineBreaks(choice.skippedLineBreak);
    sizeGrid();
}

void TFrame_Sync::Image1Click() {
    const QString folder = m_sender.watchedFolder();
    if (!Settings::present(folder)) {
        status(Panel1, Msg::NoFolderChosen);
        return;
    }
    m_context.launcher().openFolder(folder);
}

void TFrame_Sync::Image3Click() {
    if (!m_context.connected()) {
        status(Panel1, Msg::NotConnected);
        return;
    }
    // The sender may decline to start; the stop button then must not appear, so the buttons change
    // only on success.
    if (m_sender.start())
        showRunning(true);
}

void TFrame_Sync::Image4Click() {
    m_sender.stop();
    showRunning(false);
}

void TFrame_Sync::StringGrid1SelectCell(int /*ACol*/, int ARow) {
    Edit2->setText(m_model->pathAt(ARow));
}

void TFrame_Sync::Timer_modifyTimer() {
    m_sender.modifyPass();
}

void TFrame_Sync::Timer_syncTimer() {
    // The tick goes first: events it raises may change payam or clear m_sending, and the line
    // below then shows the new state at once.
    m_sender.syncTick();
    // While a file goes, the status line shows it and its progress.
    showStatus(m_sender.Threads != 0 && !m_sending.isEmpty() ? m_sending : payam);
}

void TFrame_Sync::startWorker(SyncSendJob job) {
    // Copied before the job is moved into the worker, since the progress handler needs it later.
    // The job must hold at least one file, as constFirst requires.
    const QString name = job.files.constFirst().record.name;
    auto* worker = new SyncSend(std::move(job), m_context.IsConnectedToInternet(), this);
    // The run's progress is shown as it comes; each file's outcome goes into
    // the list as it is told, the run's end to the completion step.
    connect(worker, &SyncSend::progress, this,
            [this, name](qint64 done, qint64 total) { showSending(name, done, total); });
    connect(worker, &SyncSend::fileFinished, this,
            [this](qsizetype couns, const SyncSendResult& result) {
                m_sender.fileFinished(couns, result);
            });
    // deleteLater, because the worker is still sending this signal and must outlive the handler.
    // UpdateUI then does the completion work.
    connect(worker, &SyncSend::finished, this, [this, worker](int run) {
        worker->deleteLater();
        UpdateUI(run);
    });
    // Started only after the connections are made, so no early signal is missed.
    worker->start();
}

void TFrame_Sync::showSending(const QString& name, qint64 done, qint64 total) {
    // A report that comes after the last worker has settled would bring the progress text back
    // with nothing left to clear it; while closing, nobody is to be told.
    if (m_sender.Threads == 0 || m_closing)
        return;
    // Time counts from the first report, not from the worker's start, so waiting before the first
    // bytes does not lower the speed.
    if (!m_sendingClock.isValid())
        m_sendingClock.start();
    m_sendingMeter.report(done, total, m_sendingClock.elapsed());
    const QString sending = m_context.text(Msg::SendingFile);
    // Takes the words before %1 as the lead-in: "Sending: %1" would give "Sending: ". The line is
    // kept in m_sending so that ticks between two reports can repeat it.
    m_sending = progressLine(m_context.ln(), sending.left(sending.indexOf(QStringLiteral("%1"))),
                             name, progressText(m_context.ln(), m_sendingMeter));
    Panel1->setText(m_sending);
    emit transferProgress(done, total, m_sending);
}

void TFrame_Sync::UpdateUI(int run) {
    // An empty text means no progress was shown, so there is no end to announce. It is cleared
    // before runFinished, which may start the next worker, whose progress would otherwise be wiped
    // here.
    if (!m_sending.isEmpty()) {
        m_sending.clear();
        // While the program closes, the window that would hear it is being taken apart.
        if (!m_closing)
            emit transferEnded();
    }
    // Done even while closing, so the sender still completes its account of the run.
    // workerFinished follows it, so listeners find the sender already up to date.
    m_sender.runFinished(run);
    if (!m_closing)
        emit workerFinished();
}
