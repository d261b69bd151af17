// Client runs as jobs of the window's pages, with a stand-in client that
// reports progress and waits until told: the window paints and handles every
// event meanwhile (timers, queued calls, the cancel), the pages show what the
// client reported, and the capture holds only the client's ordinary output.
#include "core/autosend/syncrecord.h"
#include "core/base/catalog.h"
#include "core/base/regionaltime.h"
#include "core/base/textfile.h"
#include "core/storage/runner.h"
#include "core/storage/transferprogress.h"
#include "core/upload/uploadlist.h"
#include "gui/login/Login.h"
#include "gui/receivefile/ReceiveFile.h"
#include "gui/sendfile/SendFile.h"
#include "gui/sync/Sync.h"
#include "standinclient.h"
#include "windowfixture.h"

#include <QFileDialog>
#include <QMouseEvent>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTimer>
#include <QWindow>

#include <signal.h>

using namespace ombrix;
using namespace ombrix::testsupport;

namespace {

// Whether a client run of one of the window's pages is under way.
bool clientRunning(const TFMain& w) {
    return !clientIdle(w);
}

// Counts the paints of a control made while a client run goes, and calls
// `onPaint` for each of them.
class PaintWatch : public QObject {
public:
    PaintWatch(QWidget* control, const TFMain& window) : m_window(window) {
        control->installEventFilter(this);
    }
    int duringRun = 0;
    std::function<void()> onPaint;

protected:
    const TFMain& m_window;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && clientRunning(m_window)) {
            ++duringRun;
            if (onPaint)
                onPaint();
        }
        return false;
    }
};

// The mouse moved over `target` without a button held, queued as the window
// system's input is.
void queueMove(QWidget* target) {
    QWidget* top = target->window();
    const QPoint centre = target->rect().center();
    QCoreApplication::postEvent(top->windowHandle(),
                                new QMouseEvent(QEvent::MouseMove, target->mapTo(top, centre),
                                                target->mapToGlobal(centre), Qt::NoButton,
                                                Qt::NoButton, Qt::NoModifier));
}

using Report = QPair<qint64, qint64>;

// The ordinary output of the stand-in for a copy of `total` bytes.
QByteArray copyOutput(const QString& source, const QString& target, qint64 total) {
    return QStringLiteral("`%1` -> `%2`\nTotal: %3 B, Transferred: %3 B, Speed: %3 B/s\n")
        .arg(source, target)
        .arg(total)
        .toUtf8();
}

} // namespace

class TestLiveRun : public QObject {
    Q_OBJECT

    WindowSeams m_seams;
    QTemporaryDir m_work;

    std::unique_ptr<TFMain> window(const ProgramDir& folder) {
        auto w = m_seams.start(folder, kNoServer);
        w->trayAvailable = [] { return true; };
        // The window's own timers stay out of the way.
        for (QTimer* timer : {w->Timer_Connect_internet, w->Timer_photo,
                              w->Timer_download_PhotoLink, w->Timer_modify, w->Timer_sync})
            timer->stop();
        w->show();
        if (!QTest::qWaitForWindowExposed(w.get()))
            qWarning() << "the window was not exposed";
        return w;
    }
    // A file of the 1000 bytes the stand-in reports for each of its copies.
    QString localFile(const QString& name) {
        const QString path = m_work.filePath(name);
        writeBytes(path, QByteArray(1000, 'x'));
        return path;
    }
    // The download page on one listed file, "report.bin", its row chosen.
    static void listOneFile(TFMain& w, const ProgramDir& folder) {
        folder.setSetting("7", "dir2", "Ombrix:");
        QVERIFY(writeBytes(folder.capture("filename"),
                           "[2024-06-11 10:00:00 UTC] 1000B STANDARD report.bin\n"));
        w.Label7Click();
        w.Frame_ReceiveFile1->StringGrid1->setCurrentCell(1, 0);
        QCOMPARE(w.Frame_ReceiveFile1->Edit1->text(), QStringLiteral("report.bin"));
    }
    static QStringList lastRun(const ProgramDir& folder) {
        const QStringList runs = clientRuns(folder);
        return runs.isEmpty() ? QStringList() : runs.constLast().split(u'\n', Qt::SkipEmptyParts);
    }

private slots:
    void initTestCase() {
        useTemporaryHome();
        QVERIFY(m_work.isValid());
    }
    void init() { m_seams.reset(); }

    // While the transfer goes the window is as live as ever: the progress bar
    // is painted with what the client reported, the side menu follows the
    // mouse, a timer due then fires then; the capture holds the client's two
    // ordinary lines.
    void windowStaysAliveDuringATransfer_data() {
        QTest::addColumn<bool>("upload");
        QTest::newRow("download") << false;
        QTest::newRow("upload") << true;
    }
    void windowStaysAliveDuringATransfer() {
        QFETCH(bool, upload);
        ProgramDir folder(pageSettings(2, 1));
        ProgressStandIn client(folder, "0 1000,250 1000,600 1000");
        auto w = window(folder);
        TFrame_ReceiveFile& download = *w->Frame_ReceiveFile1;
        TFrame_SendFile& send = *w->Frame_SendFile1;
        QWidget* const page = upload ? static_cast<QWidget*>(&send) : &download;
        QProgressBar* const bar = upload ? send.ProgressBar1 : download.ProgressBar1;
        QLabel* const text = upload ? send.Label11 : download.Label3;

        QList<Report> reports;
        QStringList texts;
        const auto record = [&](qint64 done, qint64 total, const QString& shown) {
            reports << Report{done, total};
            texts << shown;
        };
        if (upload)
            connect(&send, &TFrame_SendFile::transferProgress, this, record);
        else
            connect(&download, &TFrame_ReceiveFile::transferProgress, this, record);

        // Once the client reported 600 of 1000: the bar shows it, the mouse
        // moves over the side menu, a timer becomes due at once, the window is
        // to be drawn again; the client goes on once the bar was painted.
        QTimer due;
        due.setSingleShot(true);
        bool firedDuringRun = false;
        bool fired = false;
        connect(&due, &QTimer::timeout, this, [&] {
            firedDuringRun = clientRunning(*w);
            fired = true;
        });
        bool acted = false;
        PaintWatch paints(bar, *w);
        bool hoveredDuringRun = false;
        paints.onPaint = [&] {
            if (!acted)
                return;
            hoveredDuringRun = w->menuEntries[2].highlight->isVisible();
            client.go();
        };
        const auto act = [&](qint64 done, qint64, const QString&) {
            if (done != 600 || acted)
                return;
            acted = true;
            QCOMPARE(bar->value(), 600);
            QVERIFY2(text->text().contains(QStringLiteral("600 B of 1000 B")),
                     qPrintable(text->text()));
            QVERIFY(bar->isVisible());
            // The side menu follows the mouse meanwhile.
            w->hide_button_image();
            queueMove(w->menuEntries[2].icon);
            due.start(0);
            // As when the window is uncovered: all of it is to be drawn again.
            w->update();
            bar->update();
        };
        if (upload)
            connect(&send, &TFrame_SendFile::transferProgress, this, act);
        else
            connect(&download, &TFrame_ReceiveFile::transferProgress, this, act);

        const QString local = localFile(QStringLiteral("report.bin"));
        if (upload) {
            w->chooseMenuEntry(3);
            m_seams.dialogs.fileLists = {{local}};
            send.Image3Click();
            QVERIFY(m_seams.dialogs.answered());
            send.Image2Click();
            QVERIFY(send.Panel5->isVisible());
            send.Image4Click();
            QVERIFY(settle(send));
        } else {
            listOneFile(*w, folder);
            m_seams.dialogs.answers = {m_work.filePath(QStringLiteral("saved.bin"))};
            download.Image2Click();
            QVERIFY(settle(*w));
        }

        QVERIFY(acted);
        QVERIFY(paints.duringRun > 0);
        QVERIFY(hoveredDuringRun);
        QTRY_VERIFY_WITH_TIMEOUT(fired, 5000);
        QVERIFY(firedDuringRun);
        QVERIFY(w->isVisible());
        QVERIFY(page->isVisible());

        // Every report shown was one the client made, in its order, up to the whole size.
        const QList<Report> made{{0, 1000}, {250, 1000}, {600, 1000}, {1000, 1000}};
        qsizetype at = 0;
        for (const Report& shown : reports) {
            while (at < made.size() && made[at] != shown)
                ++at;
            QVERIFY2(at < made.size(), "a report the client did not make, or out of order");
        }
        QCOMPARE(reports.constLast(), (Report{1000, 1000}));
        QVERIFY(reports.contains(Report{600, 1000}));
        QCOMPARE(bar->value(), bar->maximum());
        QVERIFY(texts.constLast().contains(QStringLiteral("1000 B of 1000 B")));
        QVERIFY(!bar->isVisible()); // shown while the transfer goes only

        const QStringList run = lastRun(folder);
        QCOMPARE(run.size(), 3);
        QCOMPARE(folder.read(upload ? "log/send" : "log/ombrix"), copyOutput(run[1], run[2], 1000));
        QCOMPARE(client.endings(), QStringList{"done"});
        if (upload) {
            QCOMPARE(send.Panel1->text(), language(2, Msg::SentSuccessfully));
            QCOMPARE(send.list().at(0).status, kStatusSent);
            // The file in flight is named while it goes; done only once its result came.
            QVERIFY(texts.constFirst().contains(QStringLiteral("report.bin")));
            QVERIFY(texts.constFirst().contains(language(2, Msg::FileOfFiles).arg(0).arg(1)));
            QVERIFY(texts.constLast().contains(language(2, Msg::FileOfFiles).arg(1).arg(1)));
        } else {
            QCOMPARE(download.Panel1->text(), language(2, Msg::ReceivedSuccessfully));
            QVERIFY(texts.constLast().contains(QStringLiteral("report.bin")));
        }
        QVERIFY(m_seams.errors.isEmpty());
    }

    // The connect's waiting note is on screen while the client defines the alias.
    void connectShowsTheWaitingNote() {
        ProgramDir folder(pageSettings(2, 0));
        ProgressStandIn client(folder);
        auto w = window(folder);
        TFrame_Login& page = *w->Frame_Login1;
        w->Image26Click();
        page.Edit1->setText(QStringLiteral("server"));
        page.Edit2->setText(QStringLiteral("ali"));
        page.Edit3->setText(QStringLiteral("secret"));
        bool noteShown = false;
        PaintWatch paints(page.Panel4, *w);
        paints.onPaint = [&] {
            noteShown = page.Panel4->isVisible() && !page.Panel4->text().isEmpty();
            client.go();
        };
        page.license = 0;
        page.Logins();
        QVERIFY(settle(*w));
        QVERIFY(paints.duringRun > 0);
        QVERIFY(noteShown);
        QVERIFY(page.Panel4->isHidden());
        QCOMPARE(client.endings(), QStringList{"done"});
        QCOMPARE(page.Panel1->text(), language(2, Msg::Connected));
    }

    // Cancel pressed while files go: every client in flight is stopped (the
    // first of two, one run at a time; both, two at once), nothing more is
    // sent, and the list and the files are empty (the stopped clients' last
    // lines too).
    void cancelStopsTheFileThatGoes_data() {
        QTest::addColumn<int>("runs");
        QTest::newRow("one at a time") << 1;
        QTest::newRow("two at once") << 2;
    }
    void cancelStopsTheFileThatGoes() {
        QFETCH(int, runs);
        ProgramDir folder(pageSettings(2, 1) + "[10]\nruns=" + QByteArray::number(runs) + "\n");
        ProgressStandIn client(folder, "0 1000,500 1000");
        auto w = window(folder);
        TFrame_SendFile& page = *w->Frame_SendFile1;
        w->chooseMenuEntry(3);
        m_seams.dialogs.fileLists = {
            {localFile(QStringLiteral("one.bin")), localFile(QStringLiteral("two.bin"))}};
        page.Image3Click();
        QVERIFY(m_seams.dialogs.answered());
        QSignalSpy ended(&page, &TFrame_SendFile::transferEnded);
        bool clicked = false;
        connect(&page, &TFrame_SendFile::transferProgress, this,
                [&](qint64 done, qint64, const QString&) {
                    if (done == 500 && !clicked) {
                        clicked = true;
                        queueClick(page.Label5);
                    }
                });
        page.Image2Click();
        page.Image4Click();
        QVERIFY(settle(page));

        QVERIFY(clicked);
        QCOMPARE(client.endings(), QStringList(runs, QStringLiteral("stopped")));
        QCOMPARE(clientRuns(folder).size(), runs);
        QCOMPARE(page.can, 1);
        QCOMPARE(page.list().size(), 0);
        QCOMPARE(page.StringGrid2->rowCount(), 1);
        QVERIFY(!page.StringGrid2->item(0, 0) || page.StringGrid2->item(0, 0)->text().isEmpty());
        QCOMPARE(folder.read("log/send"), QByteArray());
        QCOMPARE(folder.read("log/file_sync"), QByteArray());
        QVERIFY(page.Panel7->isHidden());
        QCOMPARE(ended.size(), 1);
        QVERIFY(m_seams.errors.isEmpty());
    }

    // The download page's cancel stops a listing or a download under way: the
    // client is stopped, nothing half-written is shown or kept, and the page
    // says so and takes clicks again.
    void cancelStopsTheListingOrTheDownload_data() {
        QTest::addColumn<bool>("listing");
        QTest::newRow("listing") << true;
        QTest::newRow("download") << false;
    }
    void cancelStopsTheListingOrTheDownload() {
        QFETCH(bool, listing);
        ProgramDir folder(pageSettings(2, 1));
        ProgressStandIn client(folder, "0 1000,500 1000");
        qputenv("OMBRIX_STANDIN_LS_WAIT", "1");
        qputenv("OMBRIX_STANDIN_LISTING", "[2024-06-11 10:00:00 UTC] 10B STANDARD half.bin\n");
        const auto unset = qScopeGuard([] {
            qunsetenv("OMBRIX_STANDIN_LS_WAIT");
            qunsetenv("OMBRIX_STANDIN_LISTING");
        });
        auto w = window(folder);
        TFrame_ReceiveFile& page = *w->Frame_ReceiveFile1;
        listOneFile(*w, folder);
        QSignalSpy ended(&page, &TFrame_ReceiveFile::transferEnded);
        // The cancel is clicked once the run shows its panel and its client has begun (a
        // stop before it hears one would end it unheard). Looked at in every round of events.
        bool clicked = false;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            if (!clicked && page.Panel6->isVisible() && client.began() >= 1) {
                clicked = true;
                queueClick(page.Label4);
            }
        });
        watch.start(0);
        const QString saved = m_work.filePath(QStringLiteral("saved.bin"));
        if (listing) {
            page.Image1Click();
        } else {
            m_seams.dialogs.answers = {saved};
            page.Image2Click();
        }
        QVERIFY(settle(*w));

        QVERIFY(clicked);
        QCOMPARE(client.endings(), QStringList{"stopped"});
        QCOMPARE(page.Panel1->text(), language(2, Msg::Cancelled));
        QVERIFY(page.Panel6->isHidden());
        QVERIFY(page.Image1->isEnabled() && page.Image2->isVisible());
        QVERIFY(m_seams.errors.isEmpty());
        if (listing) {
            // Not a row of the half listing, nor of the one before it, not
            // even when the page is opened again.
            const auto noRows = [&] {
                for (int row = 1; row < page.StringGrid1->rowCount(); ++row)
                    if (!page.cell(0, row).isEmpty())
                        return false;
                return true;
            };
            QVERIFY(noRows());
            QCOMPARE(page.Edit1->text(), QString());
            QCOMPARE(folder.read("log/filename"), QByteArray());
            w->chooseMenuEntry(1);
            w->Label7Click();
            QVERIFY(noRows());
        } else {
            QVERIFY(!QFile::exists(saved));
            // A stopped download leaves the row as it was before.
            QCOMPARE(page.cell(4, 1), w->statusIcons.address_image01);
            QCOMPARE(ended.size(), 1);
        }
    }

    // A call queued to the page and the web service exchange ending while a
    // download goes: both are handled at once, the window keeps handling
    // events, and the cancel clicked then stops the client at once (the
    // client here would end by itself only after 30 s).
    void queuedCallsDuringADownloadLeaveTheCancelLive() {
        ProgramDir folder(pageSettings(2, 1));
        ProgressStandIn client(folder, "0 1000,600 1000");
        qputenv("OMBRIX_STANDIN_TIMEOUT_MS", "30000");
        const auto unset = qScopeGuard([] { qunsetenv("OMBRIX_STANDIN_TIMEOUT_MS"); });
        auto w = window(folder);
        TFrame_ReceiveFile& page = *w->Frame_ReceiveFile1;
        listOneFile(*w, folder);
        const QStringList notYet{QStringLiteral("not yet")};
        QStringList endingsAtCall = notYet;
        QStringList endingsAtClick = notYet;
        QStringList endingsAtExchangeEnd = notYet;
        bool posted = false;
        connect(&page, &TFrame_ReceiveFile::transferProgress, this,
                [&](qint64 done, qint64, const QString&) {
                    if (done != 600 || posted)
                        return;
                    posted = true;
                    QMetaObject::invokeMethod(
                        &page, [&] { endingsAtCall = client.endings(); }, Qt::QueuedConnection);
                    w->downloadlink_photo(); // fails at once: no provider is there
                    queueClick(page.Label4);
                });
        // Heard after the page's own handler: the client was asked to stop then.
        connect(page.Image4, &TLabel::clicked, this, [&] { endingsAtClick = client.endings(); });
        QTimer exchangeWatch;
        connect(&exchangeWatch, &QTimer::timeout, this, [&] {
            if (posted && endingsAtExchangeEnd == notYet && !w->webServiceBusy())
                endingsAtExchangeEnd = client.endings();
        });
        exchangeWatch.start(1);
        m_seams.dialogs.answers = {m_work.filePath(QStringLiteral("late.bin"))};
        page.Image2Click();

        QTRY_VERIFY_WITH_TIMEOUT(posted, 10000);
        // The queued call and the click were handled while the client ran: the call saw no
        // ending, and the click at most the stop its own handler asked for. Had the window
        // waited for the client, they would have seen it end by itself, however long they are
        // waited for, so the waits are generous for a loaded machine.
        QTRY_VERIFY_WITH_TIMEOUT(endingsAtCall != notYet, 20000);
        QCOMPARE(endingsAtCall, QStringList{});
        QTRY_VERIFY_WITH_TIMEOUT(endingsAtClick != notYet, 20000);
        QVERIFY2(endingsAtClick.isEmpty() || endingsAtClick == QStringList{"stopped"},
                 qPrintable(endingsAtClick.join(u',')));
        QTRY_COMPARE_WITH_TIMEOUT(client.endings(), QStringList{"stopped"}, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(endingsAtExchangeEnd != notYet, 10000);
        QVERIFY(!endingsAtExchangeEnd.contains(QStringLiteral("timeout")));
        QVERIFY(settle(*w));
        QCOMPARE(page.Panel1->text(), language(2, Msg::Cancelled));
        QVERIFY(page.Panel6->isHidden());
    }

    // An error box or a file dialog open over the window while a download
    // goes: the call that opened it returned at once, the window takes no
    // click meanwhile (the cancel's is held back, a second dialog does not
    // open), and the client's progress and its end still reach the page. Once
    // the box is closed the cancel stops the client at once.
    void aDialogOpenLeavesTheRunLive_data() {
        QTest::addColumn<bool>("box");
        QTest::addColumn<bool>("cancel");
        QTest::newRow("error box, the download ends") << true << false;
        QTest::newRow("error box, then the cancel") << true << true;
        QTest::newRow("folder dialog, the download ends") << false << false;
        QTest::newRow("folder dialog, then the cancel") << false << true;
    }
    void aDialogOpenLeavesTheRunLive() {
        QFETCH(bool, box);
        QFETCH(bool, cancel);
        ProgramDir folder(pageSettings(2, 1));
        ProgressStandIn client(folder, "0 1000,300 1000");
        auto w = window(folder);
        TFrame_ReceiveFile& page = *w->Frame_ReceiveFile1;
        listOneFile(*w, folder);
        bool opened = false;
        bool reported300 = false;
        QList<qint64> afterOpening;
        connect(&page, &TFrame_ReceiveFile::transferProgress, this,
                [&](qint64 done, qint64, const QString&) {
                    reported300 = reported300 || done == 300;
                    if (opened)
                        afterOpening << done;
                });
        QSignalSpy ended(&page, &TFrame_ReceiveFile::transferEnded);
        QSignalSpy cancelClicks(page.Image4, &TLabel::clicked);
        m_seams.dialogs.answers = {m_work.filePath(QStringLiteral("boxed.bin"))};
        page.Image2Click();
        QVERIFY(m_seams.dialogs.answered());
        QTRY_VERIFY_WITH_TIMEOUT(reported300 && client.began() >= 1, 10000);

        // The program's own box or dialog, as a user meets it.
        w->fileDialogs = std::make_unique<FileDialogs>();
        const auto dialogs = [&w] { return w->findChildren<QFileDialog*>().size(); };
        if (box) {
            OmbrixApplication::setErrorReporter({});
            OmbrixApplication::reportError(QStringLiteral("A problem to tell"));
        } else {
            w->Frame_Sync1->Image2Click();
            QCOMPARE(dialogs(), 1);
        }
        QPointer<QWidget> dialog = QApplication::activeModalWidget();
        QVERIFY(dialog && dialog->isVisible());
        QVERIFY(page.busy());
        opened = true;

        // A click on the cancel, as the window system queues it, is held back;
        // the chooser asked for again stays the one it is.
        bool clickHandled = false;
        queueClick(page.Label4);
        QMetaObject::invokeMethod(
            this, [&] { clickHandled = true; }, Qt::QueuedConnection);
        QTRY_VERIFY(clickHandled);
        QCOMPARE(cancelClicks.size(), 0);
        QVERIFY(page.busy());
        if (!box) {
            w->Frame_Sync1->Image2Click();
            QCOMPARE(dialogs(), 1);
        }

        const auto closeDialog = [&] {
            if (auto* shown = qobject_cast<QDialog*>(dialog.data()))
                shown->reject();
            QTRY_VERIFY(!dialog || !dialog->isVisible());
        };
        if (cancel) {
            closeDialog();
            queueClick(page.Label4);
            QTRY_COMPARE_WITH_TIMEOUT(client.endings(), QStringList{"stopped"}, 10000);
            QVERIFY(settle(*w));
            QCOMPARE(cancelClicks.size(), 1);
            QCOMPARE(page.Panel1->text(), language(2, Msg::Cancelled));
        } else {
            client.go();
            // The end is handled while the dialog is still open.
            QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 10000);
            QVERIFY(dialog && dialog->isVisible());
            QVERIFY(afterOpening.contains(1000));
            QCOMPARE(page.Panel1->text(), language(2, Msg::ReceivedSuccessfully));
            QCOMPARE(page.cell(4, 1), w->statusIcons.address_image04);
            QCOMPARE(client.endings(), QStringList{"done"});
            closeDialog();
        }
        QTRY_VERIFY(!dialog);
    }

    // The window closed while its jobs run (a listing and a download's
    // progress under way): the clients go with it and nothing is left waiting.
    void closingTheWindowEndsItsClients() {
        ProgramDir folder(pageSettings(2, 1));
        ProgressStandIn client(folder, "0 1000,600 1000");
        const QString pids = m_work.filePath(QStringLiteral("pids"));
        QFile::remove(pids);
        // The wrapper notes each client's process number before it goes on.
        const QString mc = folder.path() + QStringLiteral("/mc");
        QByteArray script = readBytes(mc);
        script.replace("exec ", "echo $$ >>'" + pids.toUtf8() + "'\nexec ");
        QVERIFY(writeBytes(mc, script));
        auto w = window(folder);
        listOneFile(*w, folder);
        bool reported = false;
        connect(w->Frame_ReceiveFile1, &TFrame_ReceiveFile::transferProgress, this,
                [&](qint64 done, qint64, const QString&) { reported = reported || done == 600; });
        m_seams.dialogs.answers = {m_work.filePath(QStringLiteral("closed.bin"))};
        w->Frame_ReceiveFile1->Image2Click();
        QTRY_VERIFY_WITH_TIMEOUT(reported, 10000);
        const QList<QByteArray> started = readBytes(pids).split('\n');
        QVERIFY(!started.isEmpty());
        const auto pid = static_cast<pid_t>(started.first().toLongLong());
        QVERIFY(pid > 0);
        QVERIFY(!clientIdle(*w));
        w.reset();
        QTRY_VERIFY_WITH_TIMEOUT(::kill(pid, 0) != 0, 10000);
        // Killed, it never told how it ended, and nothing of it was saved.
        QCOMPARE(client.endings(), QStringList{});
        QVERIFY(!QFile::exists(m_work.filePath(QStringLiteral("closed.bin"))));
    }

    // The tray's close item while an upload run and a download go: it returns
    // at once, the window goes, both clients are asked to stop, the upload's
    // list and its record stay for the next start (nothing is marked sent or
    // failed), and the program ends once both have ended.
    void closeItemStopsTheRunsThenEnds() {
        // One upload client at a time: the second file waits for the first.
        ProgramDir folder(pageSettings(2, 1) + "[10]\nruns=1\n");
        ProgressStandIn client(folder, "0 1000,400 1000");
        auto w = window(folder);
        TFrame_SendFile& send = *w->Frame_SendFile1;
        w->chooseMenuEntry(3);
        m_seams.dialogs.fileLists = {
            {localFile(QStringLiteral("first.bin")), localFile(QStringLiteral("second.bin"))}};
        send.Image3Click();
        QVERIFY(m_seams.dialogs.answered());
        send.Image2Click();
        send.Image4Click();
        QVERIFY(send.running());
        listOneFile(*w, folder);
        m_seams.dialogs.answers = {m_work.filePath(QStringLiteral("ending.bin"))};
        w->Frame_ReceiveFile1->ResiveFile();
        QVERIFY(m_seams.dialogs.answered());
        QTRY_COMPARE_WITH_TIMEOUT(client.began(), 2, 10000);
        const QByteArray record = folder.read("log/file_sync");
        QCOMPARE(record.count('\n'), 2);

        QSignalSpy ended(w.get(), &TFMain::ended);
        w->N2Click();
        QVERIFY(!w->isVisible());
        QCOMPARE(ended.size(), 0);
        QVERIFY(ended.wait(20000));
        QCOMPARE(client.endings(), (QStringList{"stopped", "stopped"}));
        QVERIFY(clientIdle(*w));
        QCOMPARE(clientRuns(folder).size(), 2); // the second file never went
        QCOMPARE(send.list().size(), 2);
        QCOMPARE(folder.read("log/file_sync"), record);
        QCOMPARE(w->Frame_ReceiveFile1->Panel1->text(), language(2, Msg::Cancelled));
        QVERIFY(m_seams.errors.isEmpty());
    }

    // While the window is hidden, the tray's tooltip carries the transfer's
    // progress; after it, the program's title again.
    void trayTooltipCarriesTheProgress() {
        ProgramDir folder(pageSettings(2, 1));
        ProgressStandIn client(folder, "0 1000,600 1000");
        auto w = window(folder);
        QVERIFY(w->TrayIconData);
        const QString title = w->TrayIconData->toolTip();
        listOneFile(*w, folder);
        w->hide();
        QString during;
        connect(w->Frame_ReceiveFile1, &TFrame_ReceiveFile::transferProgress, this,
                [&](qint64 done, qint64, const QString&) {
                    if (done == 600) {
                        during = w->TrayIconData->toolTip();
                        client.go();
                    }
                });
        m_seams.dialogs.answers = {m_work.filePath(QStringLiteral("tray.bin"))};
        w->Frame_ReceiveFile1->ResiveFile();
        QVERIFY(settle(*w));
        QVERIFY2(during.startsWith(title + u'\n'), qPrintable(during));
        QVERIFY(during.contains(QStringLiteral("report.bin")));
        QVERIFY(during.contains(QStringLiteral("600 B of 1000 B")));
        QCOMPARE(w->TrayIconData->toolTip(), title);
    }

    // The automatic sending's file and its progress are in its status line; a
    // download of the window goes beside it, and each ends as its client does.
    void autosendShowsItsFileBesideADownload() {
        ProgramDir folder(pageSettings(2, 1));
        const QString root = m_work.filePath(QStringLiteral("watched"));
        QDir().mkpath(root);
        writeBytes(root + QStringLiteral("/photo.jpg"), "jpeg");
        folder.setSetting("7", "dir", root);
        folder.setSetting("2", "sync", "1");
        writeTextFile(folder.capture("sync"),
                      {SyncRecord{"0", scanDateTimeText(QDateTime::currentDateTime()), root,
                                  QStringLiteral("/"), QStringLiteral("photo.jpg")}
                           .line()},
                      TextEncoding::Utf8);
        ProgressStandIn client(folder, "0 1000,600 1000");
        auto w = window(folder);
        TFrame_Sync& sync = *w->Frame_Sync1;
        QSignalSpy finished(&sync, &TFrame_Sync::workerFinished);
        w->chooseMenuEntry(4);
        sync.Timer_syncTimer();
        QCOMPARE(sync.sender().Threads, 1);

        QTRY_VERIFY_WITH_TIMEOUT(sync.Panel1->text().contains(QStringLiteral("600 B of 1000 B")),
                                 10000);
        QVERIFY(sync.Panel1->text().contains(QStringLiteral("Sending ")));
        QVERIFY(sync.Panel1->text().contains(QStringLiteral("photo.jpg")));

        // A download starts beside it; once it has told 600 bytes, both clients go on.
        listOneFile(*w, folder);
        bool released = false;
        connect(w->Frame_ReceiveFile1, &TFrame_ReceiveFile::transferProgress, this,
                [&](qint64 done, qint64, const QString&) {
                    if (done != 600 || released)
                        return;
                    released = true;
                    client.go();
                });
        m_seams.dialogs.answers = {m_work.filePath(QStringLiteral("during.bin"))};
        w->Frame_ReceiveFile1->ResiveFile();
        QVERIFY(settle(*w));
        QVERIFY(released);
        QCOMPARE(w->Frame_ReceiveFile1->Panel1->text(), language(2, Msg::ReceivedSuccessfully));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
        QCOMPARE(sync.sender().Threads, 0);
        QCOMPARE(sync.syncList().at(0).status, kStatusSent);
        QCOMPARE(sync.Panel1->text(), language(2, Msg::SentSuccessfully));
    }
};

QTEST_MAIN(TestLiveRun)
#include "tst_liverun.moc"
