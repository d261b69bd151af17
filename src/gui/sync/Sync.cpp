#include "core/base/regionaltime.h"
#include "gui/sync/Sync.h"

#include "core/autosend/folderscan.h"
#include "core/base/error.h"
#include "core/base/recordline.h"
#include "core/base/textfile.h"
#include "gui/shell/Controls.h"
#include "gui/sync/MyThread.h"
#include "gui/sync/SyncGrid.h"
#include "gui/shell/RunGate.h"
#include "core/storage/transferprogress.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QTimer>

using namespace ombrix;

TFrame_Sync::TFrame_Sync(PageContext& context, QWidget* parent)
    : TPage(context, parent, "Frame_Sync1"), m_live(new LiveReceiver(this)) {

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

    m_model = new TSyncGridModel(m_list, m_context.statusIcons(), this);
    StringGrid1 = placed(new QTableView(this), "StringGrid1", 15, 129, 706, 364);
    StringGrid1->setModel(m_model);
    StringGrid1->setItemDelegateForColumn(0, new TPathDelegate(StringGrid1));
    StringGrid1->setItemDelegateForColumn(2, new TStatusPictureDelegate(StringGrid1));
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
    Image3->hide();
    Image4->hide();
    sizeGrid();

    connect(Image2, &TLabel::clicked, this, &TFrame_Sync::Image2Click);
    connect(Image1, &TLabel::clicked, this, &TFrame_Sync::Image1Click);
    connect(Image3, &TLabel::clicked, this, &TFrame_Sync::Image3Click);
    connect(Image4, &TLabel::clicked, this, &TFrame_Sync::Image4Click);
    connect(StringGrid1->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                StringGrid1SelectCell(current.column(), current.row());
            });
}

TFrame_Sync::~TFrame_Sync() {
    // The window's shared state is gone by now: the completion step only puts
    // the outcome into the list while the worker finishes its file.
    m_closing = true;
    while (m_worker && !m_worker->wait(QDeadlineTimer(20)))
        QCoreApplication::sendPostedEvents(m_live, QEvent::MetaCall);
    delete m_worker.data();
}

TMyThread* TFrame_Sync::worker() const {
    return m_worker.data();
}

void TFrame_Sync::show_language() {
    Image1->setToolTip(m_context.text(Msg::ChosenFolder));
    Image2->setToolTip(m_context.text(Msg::ChooseWatchedFolder));
    Image3->setToolTip(m_context.text(Msg::StartSending));
    Image4->setToolTip(m_context.text(Msg::StopSending));
    m_model->setHeaders(m_context.text(Msg::FolderCaption), m_context.text(Msg::NameCaption));
    if (!Panel4->text().isEmpty())
        Panel4->setText(Panel4->text().section(u' ', 0, 0) + u' ' + m_context.text(Msg::Megabytes));
    if (!Panel5->text().isEmpty())
        showCount();
}

void TFrame_Sync::layoutForWidth() {
    fitPanels();
    Edit1->setGeometry(15, Edit1->y(), Panel6->width() - 30, Edit1->height());
    Edit2->setGeometry(15, Edit2->y(), Panel2->width() - 30, Edit2->height());
    sizeGrid();
}

void TFrame_Sync::fitPanels() {
    for (QWidget* strip : {static_cast<QWidget*>(Panel1), static_cast<QWidget*>(Panel6),
                           static_cast<QWidget*>(Panel2), static_cast<QWidget*>(Panel3)})
        strip->resize(width(), strip->height());
    StringGrid1->resize(width() - 30, StringGrid1->height());
    // Right to left: the size text, the count text, choose, open; start and stop on the left.
    Panel4->move(Panel3->width() - Panel4->width(), Panel4->y());
    Panel5->move(Panel4->x() - Panel5->width(), Panel5->y());
    Image2->move(Panel5->x() - 10 - Image2->width(), Image2->y());
    Image1->move(Image2->x() - 10 - Image1->width(), Image1->y());
}

void TFrame_Sync::sizeGrid() {
    StringGrid1->verticalHeader()->setDefaultSectionSize(27);
    StringGrid1->setColumnWidth(2, 35);
    StringGrid1->setColumnWidth(1, 150);
    StringGrid1->setColumnWidth(0, StringGrid1->width() - 210);
}

bool TFrame_Sync::event(QEvent* event) {
    // Opening the page: the side menu shows it, whether or not the window is on screen.
    if (event->type() == QEvent::ShowToParent)
        opened();
    return TPage::event(event);
}

void TFrame_Sync::opened() {
    Edit1->setGeometry(15, Edit1->y(), Panel6->width() - 30, Edit1->height());
    Edit2->setGeometry(15, Edit2->y(), Panel2->width() - 30, Edit2->height());
    Edit2->clear();
    sizeGrid();
    show_language();
    showRunning(m_context.settings().syncOn());
}

void TFrame_Sync::showCount() {
    Panel5->setText(m_context.text(Msg::CountCaption) + QStringLiteral(": ") +
                    QString::number(m_list.count()));
}

void TFrame_Sync::showRunning(bool running) {
    Image3->setVisible(!running);
    Image4->setVisible(running);
    // The choice of a folder waits for a worker still finishing its file.
    Image2->setEnabled(!running && Threads == 0);
}

void TFrame_Sync::sayLineBreaks(int skipped) {
    if (skipped > 0)
        Panel1->setText(m_context.text(Msg::SkippedWithLineBreak) + QString::number(skipped));
}

void TFrame_Sync::resetPage() {
    m_list.clear();
    m_list.buffer().clear();
    m_model->reload();
    Edit1->clear();
    Edit2->clear();
    Panel4->clear();
    Panel5->clear();
    start_sync = 0;
    check_sync = 0;
    m_context.Timer_sync()->stop();
    showRunning(false);
    m_context.settings().setSyncOn(false);
}

void TFrame_Sync::sync_file_open() {
    Settings& settings = m_context.settings();
    const QString folder = settings.watchedFolder();
    if (!Settings::present(folder)) {
        status(Panel1, Msg::NoWatchedFolder);
        resetPage();
        return;
    }
    Edit1->setText(folder);
    Address = folder;
    if (!folderReachable(folder)) {
        status(Panel1, Msg::FolderUnreachable);
        resetPage();
        return;
    }
    Panel4->setText(folderSizeText(GetDirSize(folder, true)) + u' ' +
                    m_context.text(Msg::Megabytes));
    status(Panel1, Msg::FolderReachable);
    const QStringList lines =
        readTextFile(m_context.programFolder().capture(QStringLiteral("sync"))).lines;
    m_list.load(lines);
    m_model->reload();
    if (m_list.isEmpty()) {
        status(Panel1, Msg::FolderUnreachable);
        resetPage();
        return;
    }
    showCount();
    m_list.setCursor(0);
    Edit2->setText(m_list.at(0).fullPath());
    const bool running = settings.syncOn();
    start_sync = running ? 1 : 0;
    check_sync = running ? 1 : 0;
    showRunning(running);
    if (running)
        m_context.Timer_sync()->start();
    else
        m_context.Timer_sync()->stop();
}

void TFrame_Sync::Image2Click() {
    if (Threads != 0 || m_context.settings().syncOn())
        return;
    const QString chosen =
        m_context.fileDialogs().getExistingDirectory(this, QStringLiteral("Select Directory"));
    if (chosen.isEmpty())
        return;
    // The scan date is the moment the scan starts.
    const QDateTime started = m_context.now();
    FolderScan scan = rec_list_dir(chosen);
    Panel4->setText(folderSizeText(scan.size) + u' ' + m_context.text(Msg::Megabytes));
    Settings& settings = m_context.settings();
    if (!allowedVolumeAdmits(settings.allowedVolume(), scan.size)) {
        status(Panel1, Msg::FolderTooLarge);
        return;
    }
    const QString syncFile = m_context.programFolder().capture(QStringLiteral("sync"));
    if (!QFileInfo(syncFile).isFile())
        throw Error(cannotOpenText(syncFile));
    QStringList lines;
    lines.reserve(scan.records.size());
    for (const SyncRecord& record : std::as_const(scan.records))
        lines << record.line();
    writeTextFile(syncFile, lines, TextEncoding::Utf8);
    settings.setWatchedFolder(chosen);
    settings.setScanDate(formatStoredDateTime(started));
    Edit1->setText(chosen);
    Address = chosen;
    Edit2->clear();
    m_list.clear();
    m_list.buffer().clear();
    for (SyncRecord& record : scan.records)
        m_list.append(std::move(record));
    m_model->reload();
    showCount();
    status(Panel1, Msg::FolderReachable);
    sayLineBreaks(scan.skippedLineBreak);
    sizeGrid();
}

void TFrame_Sync::Image1Click() {
    const QString folder = m_context.settings().watchedFolder();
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
    if (m_list.isEmpty())
        return;
    m_context.settings().setSyncOn(true);
    showRunning(true);
    start_sync = 1;
    check_sync = 1;
    m_list.setCursor(0);
    m_context.Timer_sync()->start();
    if (!m_context.Timer_modify()->isActive())
        m_context.Timer_modify()->start();
}

void TFrame_Sync::Image4Click() {
    m_context.settings().setSyncOn(false);
    start_sync = 0;
    check_sync = 0;
    m_context.Timer_sync()->stop();
    showRunning(false);
}

void TFrame_Sync::StringGrid1SelectCell(int /*ACol*/, int ARow) {
    Edit2->clear();
    if (ARow >= 0 && ARow < m_list.count())
        Edit2->setText(m_list.at(ARow).fullPath());
}

void TFrame_Sync::appendRecords(const QList<SyncRecord>& records) {
    const qsizetype before = m_list.count();
    for (const SyncRecord& record : records)
        m_list.append(record);
    m_model->appended(before);
    showCount();
}

void TFrame_Sync::Timer_modifyTimer() {
    if (check_sync != 1)
        return;
    QTimer* modify = m_context.Timer_modify();
    QTimer* sync = m_context.Timer_sync();
    modify->stop();
    check_sync = 0;
    Settings& settings = m_context.settings();
    const QString folder = settings.watchedFolder();
    if (Settings::present(folder) && folderReachable(folder)) {
        if (m_list.buffer().isEmpty()) {
            // Probe: something changed? The scan date stays.
            const QDateTime t1 = parseStoredDateTime(settings.scanDate());
            ChangeScan found = ListFiles(folder, t1);
            m_list.buffer() = std::move(found.records);
            check_sync = 1;
        } else if (Threads != 0) {
            // A worker is sending: no new worker starts, and the pass is left
            // for a later tick with its buffer.
            sync->stop();
            check_sync = 1;
        } else {
            sync->stop();
            const QDateTime t1 = parseStoredDateTime(settings.scanDate());
            ChangeScan found = ListFilesAppend(folder, t1, m_context.now());
            const QString syncFile = m_context.programFolder().capture(QStringLiteral("sync"));
            if (!found.records.isEmpty()) {
                QFile file(syncFile);
                if (!file.exists() || !file.open(QIODevice::WriteOnly | QIODevice::Append))
                    throw Error(cannotWriteText(syncFile));
                QByteArray bytes;
                for (const SyncRecord& record : std::as_const(found.records))
                    bytes += record.line().toUtf8() + "\r\n";
                if (file.write(bytes) != bytes.size())
                    throw Error(cannotWriteText(syncFile));
            }
            appendRecords(found.records);
            m_list.buffer() = std::move(found.records);
            const QString mark = formatStoredDateTime(found.mark);
            if (mark != settings.scanDate())
                settings.setScanDate(mark);
            check_sync = 1;
            sayLineBreaks(found.skippedLineBreak);
            if (settings.syncOn()) {
                sync->start();
                // New records go at once rather than at the next tick.
                if (!m_list.buffer().isEmpty()) {
                    start_sync = 0;
                    startWorker();
                }
            }
        }
    }
    if (settings.syncOn()) {
        modify->start();
        start_sync = 1;
    }
}

void TFrame_Sync::Timer_syncTimer() {
    if (start_sync == 1 && Threads == 0) {
        start_sync = 0;
        startWorker();
    }
    // While a file goes, the status line shows it and its progress.
    Panel1->setText(Threads != 0 && !m_sending.isEmpty() ? m_sending : payam);
}

bool TFrame_Sync::startWorker() {
    const std::optional<qsizetype> next = m_list.nextUnsent();
    if (!next) {
        // Nothing waits up to the end: the next lap begins at the next tick.
        if (!m_list.isEmpty())
            payam = m_context.text(Msg::SentSuccessfully);
        m_list.setCursor(0);
        if (m_context.settings().syncOn())
            start_sync = 1;
        return false;
    }
    m_list.setCursor(*next);
    Threads = 1;
    Image2->setEnabled(false);
    SyncSendJob job{*next, m_list.at(*next), m_context.programFolder(),
                    m_context.settings().bucket()};
    const QString name = m_list.at(*next).name;
    m_sending = {};
    m_sendingMeter.reset();
    m_sendingClock.invalidate();
    // The completion step acts only between two client runs of the window: one
    // that waits now keeps it until it has ended (the worker need not wait).
    m_worker = new TMyThread(
        std::move(job), m_context.IsConnectedToInternet(), m_live,
        [this](qsizetype couns, const SyncSendResult& result) {
            if (m_closing) {
                UpdateUI(couns, result);
                return;
            }
            m_context.betweenRuns([page = QPointer<TFrame_Sync>(this), couns, result] {
                if (page)
                    page->UpdateUI(couns, result);
            });
        });
    // The file's progress is shown as it comes, during the window's runs too.
    QObject::connect(m_worker, &TMyThread::progressed, m_live,
                     [this, name](qint64 done, qint64 total) { showSending(name, done, total); },
                     Qt::QueuedConnection);
    m_worker->start();
    return true;
}

void TFrame_Sync::showSending(const QString& name, qint64 done, qint64 total) {
    if (Threads == 0 || m_closing)
        return;
    if (!m_sendingClock.isValid())
        m_sendingClock.start();
    m_sendingMeter.report(done, total, m_sendingClock.elapsed());
    const QString sending = m_context.text(Msg::SendingFile);
    m_sending = progressLine(m_context.ln(), sending.left(sending.indexOf(QStringLiteral("%1"))),
                             name, progressText(m_context.ln(), m_sendingMeter));
    Panel1->setText(m_sending);
    emit transferProgress(done, total, m_sending);
}

void TFrame_Sync::UpdateUI(qsizetype couns, const SyncSendResult& result) {
    if (!m_sending.isEmpty()) {
        m_sending.clear();
        emit transferEnded();
    }
    if (result.newStatus && couns < m_list.count()) {
        m_list.setStatus(couns, *result.newStatus);
        if (!m_closing)
            m_model->statusChanged(couns);
    }
    Threads = 0;
    if (m_closing)
        return;
    if (result.message)
        payam = m_context.text(*result.message);
    m_list.setCursor(couns);
    const bool wrapped = m_list.advance();
    const bool on = m_context.settings().syncOn();
    if (on)
        start_sync = 1;
    else
        Image2->setEnabled(true);
    Panel1->setText(payam);
    // The next waiting record goes at once; a new lap waits for the next tick.
    if (on && !wrapped && m_context.Timer_sync()->isActive()) {
        start_sync = 0;
        startWorker();
    }
    emit workerFinished();
}
