// Automatic sending with the real client and the local S3 server on loopback:
// a watched folder chosen, started and sent byte for byte under its folder
// layout, changes found and sent, a stopped server, Stop during a send, a
// restart that resumes, the records' statuses in "log/sync", what is never
// sent, and one program per program folder. The timers'
// handlers are called by the test; it waits only on the worker's completion.
#include "clientrun.hpp"
#include "core/autosend/journalrebuild.h"
#include "core/autosend/sendjournal.h"
#include "core/autosend/syncrecord.h"
#include "core/base/catalog.h"
#include "core/base/recordline.h"
#include "core/base/regionaltime.h"
#include "core/base/singleinstance.h"
#include "core/base/textfile.h"
#include "fulldisk.hpp"
#include "gui/sync/Sync.h"
#include "heldreads.hpp"
#include "locals3server.hpp"
#include "standinclient.h"
#include "temphome.hpp"
#include "testfiles.hpp"
#include "testtree.hpp"
#include "windowfixture.h"

#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>

#include <algorithm>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace ombrix;
using namespace ombrix::testsupport;

namespace {

const QString kBucket = QStringLiteral("autosend");
const QByteArray kSettings =
    "[1]\nmc=1\ndone=1\n[3]\nlan=2\n[5]\nbuc=autosend\n[6]\nday=0\n[10]\nsize=5\n";

QStringList statusesIn(const QString& syncFile) {
    QStringList statuses;
    for (const QString& line : readTextFile(syncFile).lines) {
        const std::optional<SyncRecord> r = readSyncRecord(line);
        statuses << (r ? r->status : QStringLiteral("?"));
    }
    return statuses;
}

} // namespace

class TestAutosendRoad : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> m_home;
    LocalS3Server m_server;
    WindowSeams m_seams;
    QTemporaryDir m_work;

    QString mc(const QStringList& args) {
        return runClient(QStringLiteral(OMBRIX_TEST_PROGRAM_DIR "/mc"), args);
    }

    // The object's bytes, through the real client.
    QByteArray object(const QString& key) {
        return programObject("ombrix/" + kBucket + "/" + key, m_work.filePath("fetched"));
    }

    std::unique_ptr<TFMain> window(const ProgramDir& folder) {
        auto w = m_seams.start(folder, QStringLiteral(".localhost:%1").arg(m_server.port()));
        w->Timer_modify->setInterval(3600000);
        w->Timer_sync->setInterval(3600000);
        return w;
    }

    // Waits until no worker runs any more (each completion may start the next).
    void waitIdle(TFrame_Sync& page) { QVERIFY2(settle(page), "a worker did not finish"); }

    void tick(TFrame_Sync& page) {
        page.Timer_syncTimer();
        waitIdle(page);
    }

    QString tree(const QString& name, const QList<QPair<QString, QByteArray>>& files) {
        const QString root = m_work.filePath(name);
        for (const auto& [path, content] : files)
            makeTreeFile(root + path, content);
        return root;
    }

    // The real program, started offscreen from its own copy in `folder`.
    // `uploadLimit`: the bytes per second its clients upload at most (0: no limit).
    void startProgram(QProcess& process, const ProgramDir& folder, qint64 uploadLimit = 0) {
        const QString program = folder.path() + "/Ombrix_S3";
        QVERIFY(QFile::copy(QStringLiteral(OMBRIX_TEST_PROGRAM_DIR "/Ombrix_S3"), program));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        if (uploadLimit > 0)
            environment.insert("OMBRIX_MC_LIMIT_UPLOAD", QString::number(uploadLimit));
        process.setProcessEnvironment(environment);
        process.start(program, {});
        QVERIFY(process.waitForStarted(30000));
    }

    // Chooses `root` on the page and starts sending.
    void chooseAndStart(TFrame_Sync& page, const QString& root) {
        m_seams.dialogs.answers = {root};
        page.Image2Click();
        QVERIFY(m_seams.dialogs.answered());
        QCOMPARE(page.Edit1->text(), root);
        page.Image3Click();
        QCOMPARE(page.sender().start_sync, 1);
    }

    // No list of a client run is left in log/.
    static QStringList leftLists(const ProgramDir& folder) {
        return QDir(folder.path() + "/log").entryList({"*.list"}, QDir::Files);
    }

    // The server holds a PUT of `key` unanswered (the fault "hold").
    bool heldPut(const QString& key) {
        const RequestLog log = m_server.requests();
        return std::any_of(log.requests.cbegin(), log.requests.cend(), [&](const LoggedRequest& r) {
            return r.method == "PUT" && r.fault == "hold" && r.path.endsWith("/" + key);
        });
    }

    // The window on `folder` with `root` chosen, its files sent, and the tree
    // watched from then on.
    std::unique_ptr<TFMain> sentAndWatched(const ProgramDir& folder, const QString& root) {
        auto w = window(folder);
        chooseAndStart(*w->Frame_Sync1, root);
        tick(*w->Frame_Sync1);
        w->Frame_Sync1->Timer_modifyTimer();
        return w;
    }

    // Every record's file is in the bucket under its folder and name, byte for byte.
    void verifyArrived(const TFrame_Sync& page) {
        for (const SyncRecord& r : page.syncList().records()) {
            const QString key = (r.folder + r.name).mid(1);
            QCOMPARE(object(key), readBytes(r.fullPath()));
        }
    }

private slots:
    void initTestCase() {
        m_home = std::make_unique<TempHome>();
        QVERIFY(m_home->isValid());
        LocalS3ServerOptions options;
        options.accessKey = QStringLiteral("0auto");
        options.secretKey = QStringLiteral("auto-Secret-55e1");
        options.buckets = {kBucket};
        const QString error = m_server.start(options);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString alias = defineProgramAlias(QStringLiteral(OMBRIX_TEST_PROGRAM_DIR "/mc"),
                                                 m_home->mcConfigDir(), m_server);
        QVERIFY2(alias.isEmpty(), qPrintable(alias));
    }

    void cleanupTestCase() {
        m_server.stop();
        m_home.reset();
    }

    void init() { m_seams.reset(); }

    void watchedFolderArrivesAndChangesFollow() {
        const QString root = tree("road", {{"/a.txt", "top file\n"},
                                           {"/sub/deep/x  y.txt", QByteArray(300000, 'y')},
                                           {QStringLiteral("/پوشه ها/سند ۱.txt"), "Persian\n"},
                                           {"/odd/comma, and \"quote\".txt", "odd\n"},
                                           {"/empty.bin", ""},
                                           {"/.hidden", "hidden\n"},
                                           {"/odd/arrow` -> `x.txt", "arrow\n"},
                                           {"/odd/back`tick.txt", "backtick\n"},
                                           {"/odd/$(echo no) -dash.txt", "shell\n"},
                                           {"/odd/tab\there.txt", "tab\n"}});
        ProgramDir folder(kSettings);
        auto w = window(folder);
        TFrame_Sync& page = *w->Frame_Sync1;
        chooseAndStart(page, root);
        QCOMPARE(page.syncList().count(), 10);
        tick(page);
        QCOMPARE(statusesIn(folder.capture("sync")), QStringList(10, kStatusSent));
        for (const SyncRecord& r : page.syncList().records())
            QCOMPARE(r.status, kStatusSent);
        QCOMPARE(page.payam, language(2, Msg::SentSuccessfully));
        QCOMPARE(page.syncList().cursor(), 0);
        verifyArrived(page);
        // Small files go several to a client run, with a list.
        const QStringList runs = clientRuns(folder);
        QVERIFY(runs.size() < 10);
        // The runs start at once, so any of them may be noted first.
        QVERIFY2(std::any_of(runs.cbegin(), runs.cend(),
                             [](const QString& run) { return run.startsWith("cp\n--list\n"); }),
                 qPrintable(runs.join("--\n")));
        QCOMPARE(leftLists(folder), QStringList());

        // A file added, one edited, one moved in with its old times and one
        // dated years ahead: one pass finds them all, whatever the scan date.
        QVERIFY(makeTreeFile(root + "/sub/new.txt", "new file\n"));
        QVERIFY(makeTreeFile(root + "/a.txt", "edited top file\n"));
        const QString outside = tree("road-outside", {{"/moved.txt", "moved in\n"}});
        QVERIFY(setModified(outside + "/moved.txt", 1000000000));
        QVERIFY(QFile::rename(outside + "/moved.txt", root + "/sub/moved.txt"));
        QVERIFY(makeTreeFile(root + "/future.txt", "from a wrong clock\n"));
        QVERIFY(
            setModified(root + "/future.txt", QDateTime::currentSecsSinceEpoch() + 86400 * 800));
        // Files written just before the pass are taken once they have stayed
        // still for a moment, without waiting for the next pass.
        page.Timer_modifyTimer();
        QTRY_COMPARE_WITH_TIMEOUT(page.syncList().count(), 14, 30000);
        waitIdle(page);
        QCOMPARE(statusesIn(folder.capture("sync")), QStringList(14, kStatusSent));
        QCOMPARE(object("a.txt"), QByteArray("edited top file\n"));
        QCOMPARE(object("sub/new.txt"), QByteArray("new file\n"));
        QCOMPARE(object("sub/moved.txt"), QByteArray("moved in\n"));
        QCOMPARE(object("future.txt"), QByteArray("from a wrong clock\n"));
        // And a file made after the one from the future is still found.
        // Closed while watched: found by the system's event, with no pass of the timer.
        QVERIFY(makeTreeFile(root + "/after.txt", "after\n"));
        QTRY_COMPARE_WITH_TIMEOUT(page.syncList().count(), 15, 30000);
        waitIdle(page);
        QCOMPARE(object("after.txt"), QByteArray("after\n"));
        page.Timer_modifyTimer(); // all sent: nothing again
        QCOMPARE(page.syncList().count(), 15);
        QVERIFY(m_seams.errors.isEmpty());
    }

    void stoppedServerFailsThenTheNextLapSends() {
        const QString root = tree("outage", {{"/one.txt", "one\n"}, {"/two/two.txt", "two\n"}});
        ProgramDir folder(kSettings);
        auto w = window(folder);
        TFrame_Sync& page = *w->Frame_Sync1;
        chooseAndStart(page, root);
        LocalS3ServerOptions options = m_server.options();
        options.port = m_server.port();
        m_server.stop();
        tick(page);
        QCOMPARE(statusesIn(folder.capture("sync")), QStringList(2, kStatusFailed));
        QCOMPARE(page.payam, language(2, Msg::SomeFilesFailed));
        QCOMPARE(page.syncList().cursor(), 0); // the lap ended; the next waits for a tick
        QCOMPARE(page.sender().start_sync, 1);

        const QString error = m_server.start(options);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        tick(page); // a failed file waits a little before its next attempt
        QCOMPARE(statusesIn(folder.capture("sync")), QStringList(2, kStatusFailed));
        w->now = [] { return QDateTime::currentDateTime().addSecs(9); };
        tick(page);
        QCOMPARE(statusesIn(folder.capture("sync")), QStringList(2, kStatusSent));
        QCOMPARE(page.payam, language(2, Msg::SentSuccessfully));
        verifyArrived(page);
    }

    // Small files in one client run, one of them refused by the server: it
    // alone fails, the others are stored byte for byte and each record says
    // so in the list and in "log/sync"; the failed one goes at its next attempt.
    void aBatchWithAFailureAmongSuccesses() {
        QList<QPair<QString, QByteArray>> files;
        for (int k = 0; k < 8; ++k)
            files.append({QStringLiteral("/f/batch-%1.txt").arg(k),
                          "batch file " + QByteArray::number(k) + '\n'});
        const QString root = tree("batch-failure", files);
        ProgramDir folder(kSettings + "runs=1\n");
        auto w = window(folder);
        TFrame_Sync& page = *w->Frame_Sync1;
        QCOMPARE(m_server.injectFaults(403, 1, "PUT", "AccessDenied"), QString());
        const auto clear = qScopeGuard([this] { m_server.clearFaults(); });
        chooseAndStart(page, root);
        tick(page);

        const QStringList runs = clientRuns(folder);
        QCOMPARE(runs.size(), 1);
        QVERIFY2(runs[0].startsWith("cp\n--list\n" + folder.path() + "/log/file_dirsync"),
                 qPrintable(runs[0]));
        QStringList inList;
        for (const SyncRecord& r : page.syncList().records()) {
            inList << r.status;
            const QByteArray stored = object((r.folder + r.name).mid(1));
            if (r.status == kStatusSent)
                QCOMPARE(stored, readBytes(r.fullPath()));
            else
                QVERIFY2(stored.startsWith("(missing)"), qPrintable(r.name));
        }
        QCOMPARE(inList.count(kStatusFailed), 1);
        QCOMPARE(inList.count(kStatusSent), 7);
        QCOMPARE(statusesIn(folder.capture("sync")), inList);
        QCOMPARE(page.payam, language(2, Msg::SomeFilesFailed));
        QCOMPARE(readBytes(folder.capture("file_dirsync")).count("mc: <ERROR> Failed to copy"), 1);
        QCOMPARE(leftLists(folder), QStringList());

        w->now = [] { return QDateTime::currentDateTime().addSecs(9); };
        tick(page);
        QCOMPARE(statusesIn(folder.capture("sync")), QStringList(8, kStatusSent));
        verifyArrived(page);
    }

    // The worker's capture deleted by hand: made again, the user's alone, and
    // the files are sent.
    void aCaptureDeletedByHandIsMadeAgain() {
        const QString root = tree("capture", {{"/one.txt", "one\n"}, {"/two/two.txt", "two\n"}});
        ProgramDir folder(kSettings);
        auto w = window(folder);
        TFrame_Sync& page = *w->Frame_Sync1;
        QVERIFY(QFile::remove(folder.capture("file_dirsync")));
        chooseAndStart(page, root);
        tick(page);
        QCOMPARE(statusesIn(folder.capture("sync")), QStringList(2, kStatusSent));
        verifyArrived(page);
        QCOMPARE(QFile::permissions(folder.capture("file_dirsync")) & 0x0FFF,
                 QFile::ReadUser | QFile::WriteUser);
        QVERIFY(m_seams.errors.isEmpty());
    }

    // Stop in the middle of a run of many files: the client is stopped, the
    // files it told as stored are "sent" and on the server byte for byte,
    // every other file is not on the server and still waits; the choice of a
    // folder waits for the run's end. A restart sends the rest.
    void aStopInTheMiddleOfABatch() {
        QList<QPair<QString, QByteArray>> files;
        for (int k = 0; k < 10; ++k)
            files.append({QStringLiteral("/mid-%1.bin").arg(k), QByteArray(16384, char('a' + k))});
        const QString root = tree("stop-batch", files);
        ProgramDir folder(kSettings + "runs=1\n");
        {
            // One file at a time, each taking about a second: the stop comes
            // while the second goes, long before the last.
            qputenv("OMBRIX_MC_FILES_IN_FLIGHT", "1");
            qputenv("OMBRIX_MC_LIMIT_UPLOAD", "16384");
            const auto restore = qScopeGuard([] {
                qunsetenv("OMBRIX_MC_FILES_IN_FLIGHT");
                qunsetenv("OMBRIX_MC_LIMIT_UPLOAD");
            });
            auto w = window(folder);
            TFrame_Sync& page = *w->Frame_Sync1;
            chooseAndStart(page, root);
            bool stopped = false;
            const auto shown = page.sender().events.statusChanged;
            page.sender().events.statusChanged = [&](qsizetype index) {
                shown(index);
                if (!stopped && page.syncList().at(index).status == kStatusSent) {
                    stopped = true;
                    page.Image4Click();
                    // The choice waits for the run to end.
                    QVERIFY(!page.Image2->isEnabled());
                }
            };
            QSignalSpy finished(&page, &TFrame_Sync::workerFinished);
            page.Timer_syncTimer();
            QCOMPARE(page.sender().Threads, 1);
            QVERIFY(!page.Image2->isEnabled());
            while (page.sender().Threads != 0)
                QVERIFY(finished.wait(120000));
            QVERIFY(stopped);
            QVERIFY(page.Image2->isEnabled());
            QCOMPARE(clientRuns(folder).size(), 1);
            int sent = 0;
            QStringList inList;
            for (const SyncRecord& r : page.syncList().records()) {
                inList << r.status;
                const QByteArray stored = object(r.name);
                if (r.status == kStatusSent) {
                    ++sent;
                    QCOMPARE(stored, readBytes(r.fullPath()));
                } else {
                    QCOMPARE(r.status, kStatusWaiting);
                    QVERIFY2(stored.startsWith("(missing)"), qPrintable(r.name));
                }
            }
            QVERIFY(sent >= 1 && sent < 10);
            QCOMPARE(statusesIn(folder.capture("sync")), inList);
            QCOMPARE(leftLists(folder), QStringList());
            page.Timer_syncTimer(); // stopped: nothing more starts
            QCOMPARE(page.sender().Threads, 0);
            QCOMPARE(folder.setting("2", "sync"), QStringLiteral("0"));
        }
        // Sending was on when the program ended: start-up resumes it.
        folder.setSetting("2", "sync", "1");
        auto w = window(folder);
        TFrame_Sync& page = *w->Frame_Sync1;
        QCOMPARE(page.sender().start_sync, 1);
        QCOMPARE(page.sender().check_sync, 1);
        QVERIFY(w->Timer_sync->isActive());
        tick(page);
        QCOMPARE(statusesIn(folder.capture("sync")), QStringList(10, kStatusSent));
        verifyArrived(page);
    }

    // A check of the folder while a file is on its way (the server holds its
    // upload): the check runs, finds a new file, and that file is sent by a
    // run of its own and stored while the first still waits for the server.
    void aCheckWhileFilesAreSent() {
        const QString root = tree("checking", {{"/held.txt", "held\n"}});
        ProgramDir folder(kSettings + "runs=2\n");
        auto w = window(folder);
        TFrame_Sync& page = *w->Frame_Sync1;
        QVERIFY(m_server.clearRequests().isEmpty());
        const HttpReply hold =
            m_server.httpRequest("POST", "/_ombrix/faults?hold=1&count=1&method=PUT");
        QVERIFY2(hold.ok() && hold.status == 200, hold.body.constData());
        const auto clear = qScopeGuard([this] { m_server.clearFaults(); });
        chooseAndStart(page, root);
        page.Timer_syncTimer();
        QCOMPARE(page.sender().Threads, 1);
        QTRY_VERIFY_WITH_TIMEOUT(heldPut("held.txt"), 60000);

        QVERIFY(makeTreeFile(root + "/later.txt", "later\n"));
        page.Timer_modifyTimer();
        QTRY_VERIFY_WITH_TIMEOUT(
            page.syncList().count() == 2 && page.syncList().at(1).status == kStatusSent, 60000);
        QCOMPARE(object("later.txt"), QByteArray("later\n"));
        QCOMPARE(page.syncList().at(0).status, kStatusWaiting);
        QCOMPARE(page.sender().Threads, 1); // the held one is still on its way
        QVERIFY(heldPut("held.txt"));

        // Stopped, the held file is not stored and still waits; started again, it goes.
        page.Image4Click();
        waitIdle(page);
        QCOMPARE(page.syncList().at(0).status, kStatusWaiting);
        QVERIFY(object("held.txt").startsWith("(missing)"));
        m_server.clearFaults();
        page.Image3Click();
        tick(page);
        QCOMPARE(statusesIn(folder.capture("sync")), QStringList(2, kStatusSent));
        verifyArrived(page);
    }

    // What a user never wants sent, in a watched home folder: the client's
    // configuration with the account's keys, the shipped temporary-file
    // patterns and the user's own in the exclusion list; a name that is not
    // text is told once by name and never tried. The rest arrives.
    void whatMustNotGoStaysHome() {
        const QString home = m_home->path();
        const QList<QPair<QString, QByteArray>> files{
            {"/doc.txt", "document\n"},        {"/~$doc.docx", "office lock\n"},
            {"/film.mkv.part", "partial\n"},   {"/.~lock.doc.odt#", "lock\n"},
            {"/page.crdownload", "partial\n"}, {"/scratch.tmp", "the user's own pattern\n"},
            {"/photos/1.jpg", "jpeg\n"}};
        for (const auto& [path, content] : files)
            QVERIFY(makeTreeFile(home + path, content));
        const QByteArray bad = QFile::encodeName(home) + "/bad\xff name.txt";
        const int fd = ::open(bad.constData(), O_CREAT | O_WRONLY, 0644); // its bytes as they are
        QVERIFY(fd >= 0);
        ::close(fd);
        ProgramDir folder(kSettings);
        folder.write(
            QStringLiteral("exclude.txt"),
            readBytes(QStringLiteral(OMBRIX_TEST_SOURCE_DIR "/assets/folder/exclude.txt")) +
                "*.tmp\n");
        auto w = window(folder);
        TFrame_Sync& page = *w->Frame_Sync1;
        QStringList told;
        const auto tell = page.sender().events.unsendable;
        page.sender().events.unsendable = [&told, tell](const QString& name) {
            told << name;
            tell(name);
        };
        chooseAndStart(page, home);
        QCOMPARE(told.size(), 1);
        QVERIFY2(told[0].startsWith("/bad") && told[0].endsWith(" name.txt"), qPrintable(told[0]));
        tick(page);
        page.Timer_modifyTimer();
        waitIdle(page);
        QCOMPARE(told.size(), 1);

        QStringList sent;
        for (const SyncRecord& r : page.syncList().records()) {
            QCOMPARE(r.status, kStatusSent);
            sent << r.folder + r.name;
        }
        QVERIFY2(sent.contains("/doc.txt") && sent.contains("/photos/1.jpg"),
                 qPrintable(sent.join(' ')));
        for (const QString& path : std::as_const(sent))
            QVERIFY2(!path.startsWith("/mc/") && !path.startsWith("/.config/ombrix/") &&
                         !path.contains("bad") && !path.endsWith(".tmp") &&
                         !path.endsWith(".part") && !path.contains("~"),
                     qPrintable(path));
        QCOMPARE(object("doc.txt"), QByteArray("document\n"));
        QVERIFY(object("mc/config.json").startsWith("(missing)"));
        QVERIFY(object("scratch.tmp").startsWith("(missing)"));
        QVERIFY(!readBytes(folder.argsLog()).contains("bad"));
        for (const auto& [path, content] : files)
            QFile::remove(home + path);
        ::unlink(bad.constData());
        QDir(home + "/photos").removeRecursively();
    }

    // One program per program folder: a second start of the real program on
    // the folder of a running one ends at once, having sent and written
    // nothing, and brings the running one's window to the front.
    void aSecondStartShowsTheRunningWindow() {
        const QString root = tree("once", {{"/only.txt", "only once\n"}});
        ProgramDir folder(kSettings +
                          QStringLiteral("[2]\nsync=1\n[7]\ndir=%1\n").arg(root).toUtf8());
        auto w = window(folder);
        SingleInstance one{ProgramFolder(folder.path())};
        QVERIFY(one.claim());
        w->hearLaterStarts(one);
        QVERIFY(!w->isVisible());
        const QByteArray list = folder.read(QStringLiteral("log/sync"));
        const QByteArray settings = folder.read(QStringLiteral("ombrix.ini"));

        QProcess second;
        startProgram(second, folder);
        // The running program's loop serves the second start's request meanwhile.
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 60000);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(w->isVisible(), 10000);
        QCOMPARE(folder.read(QStringLiteral("log/sync")), list);
        QCOMPARE(folder.read(QStringLiteral("ombrix.ini")), settings);
        QCOMPARE(readBytes(folder.argsLog()), QByteArray());

        // The running one finds the file and sends it, once.
        TFrame_Sync& page = *w->Frame_Sync1;
        page.Timer_modifyTimer();
        QTRY_VERIFY_WITH_TIMEOUT(
            page.syncList().count() == 1 && page.syncList().at(0).status == kStatusSent, 30000);
        waitIdle(page);
        QCOMPARE(object("only.txt"), QByteArray("only once\n"));
        QCOMPARE(readBytes(folder.argsLog()).count("ombrix/autosend/only.txt\n"), 1);
    }

    // The real program asked by the system to end (SIGTERM) while a file is
    // on its way (its client held to 2 MiB/s, so the 48 MiB go for 24 s): it
    // stops that client rather than wait for the file, leaves its record
    // waiting (neither sent nor failed), closes its journal (nothing left in
    // its write-ahead log) and ends normally; nothing of the file is in the
    // bucket, and the next start sends it, byte for byte.
    void terminationStopsTheFileInFlight() {
        const QString root = m_work.filePath("terminated");
        QVERIFY(QDir().mkpath(root));
        const QByteArray hash = makeFile(root + "/big.bin", 48 * kMiB, 30);
        QVERIFY(!hash.isEmpty());
        ProgramDir folder(kSettings +
                          QStringLiteral("[2]\nsync=1\n[7]\ndir=%1\n").arg(root).toUtf8());
        writeTextFile(folder.capture("sync"),
                      {SyncRecord{kStatusWaiting, scanDateTimeText(QDateTime::currentDateTime()),
                                  root, "/", "big.bin"}
                           .line()},
                      TextEncoding::Utf8);

        QProcess ombrix;
        startProgram(ombrix, folder, 2 * kMiB);
        // The client has the file (its first tick comes within 5 s).
        QTRY_VERIFY_WITH_TIMEOUT(readBytes(folder.argsLog()).contains("ombrix/autosend/big.bin\n"),
                                 60000);
        ombrix.terminate();
        QTRY_VERIFY_WITH_TIMEOUT(ombrix.state() == QProcess::NotRunning, 120000);
        const QByteArray said = ombrix.readAllStandardError().left(3000);
        QVERIFY2(ombrix.exitStatus() == QProcess::NormalExit, said);
        QVERIFY2(ombrix.exitCode() == 0, said);
        QCOMPARE(statusesIn(folder.capture("sync")), QStringList{kStatusWaiting});
        QVERIFY(QFileInfo::exists(folder.path() + "/sent.db"));
        QVERIFY(!QFileInfo::exists(folder.path() + "/sent.db-wal") ||
                QFileInfo(folder.path() + "/sent.db-wal").size() == 0);
        QVERIFY(object("big.bin").startsWith("(missing) "));

        // Started again, it sends the file whole.
        auto w = window(folder);
        TFrame_Sync& page = *w->Frame_Sync1;
        QTRY_VERIFY_WITH_TIMEOUT(page.syncList().count() == 1, 30000);
        tick(page);
        QCOMPARE(page.syncList().at(0).status, kStatusSent);
        const QString fetched = m_work.filePath("big.fetched");
        QVERIFY(mc({"cp", "ombrix/" + kBucket + "/big.bin", fetched}).contains("Transferred"));
        QCOMPARE(fileHash(fetched), hash);
        QCOMPARE(readBytes(folder.argsLog()).count("ombrix/autosend/big.bin\n"), 2);
    }

    // The journal damaged while the program is closed (cut to half, or
    // overwritten with other bytes): the next start puts it aside, says so in a
    // notice that stays, counts the files it had sent as stored where their
    // records show them unchanged, and goes on sending what is new.
    void aDamagedJournalIsPutAsideAndSendingGoesOn_data() {
        QTest::addColumn<bool>("cut");
        QTest::newRow("cut to half") << true;
        QTest::newRow("filled with other bytes") << false;
    }
    void aDamagedJournalIsPutAsideAndSendingGoesOn() {
        QFETCH(bool, cut);
        const QString root =
            tree(cut ? "journal-cut" : "journal-garbage", {{"/kept.txt", "kept\n"}});
        ProgramDir folder(kSettings);
        const QString journal = folder.path() + "/sent.db";
        {
            auto w = window(folder);
            TFrame_Sync& page = *w->Frame_Sync1;
            chooseAndStart(page, root);
            tick(page);
            QCOMPARE(statusesIn(folder.capture("sync")), QStringList{kStatusSent});
        }
        const QByteArray whole = readBytes(journal);
        QVERIFY(whole.size() > 1024);
        const QByteArray damaged =
            cut ? whole.left(whole.size() / 2) : QByteArray(whole.size(), '\x5a');
        QVERIFY(writeBytes(journal, damaged));
        QVERIFY(makeTreeFile(root + "/new.txt", "new while closed\n"));

        auto w = window(folder);
        TFrame_Sync& page = *w->Frame_Sync1;
        const QStringList aside = QDir(folder.path()).entryList({"sent.db.damaged-*"}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readBytes(folder.path() + "/" + aside[0]), damaged);
        const QString notice =
            language(2, Msg::JournalRebuilt).replace("%1", folder.path() + "/" + aside[0]);
        QCOMPARE(page.notice(), notice);
        page.Timer_modifyTimer();
        QTRY_COMPARE_WITH_TIMEOUT(page.syncList().count(), 2, 30000);
        waitIdle(page);
        tick(page);
        QCOMPARE(statusesIn(folder.capture("sync")), QStringList(2, kStatusSent));
        QCOMPARE(object("new.txt"), QByteArray("new while closed\n"));
        QCOMPARE(readBytes(folder.argsLog()).count("ombrix/autosend/kept.txt\n"), 1);
        QCOMPARE(page.Panel1->text(), notice); // not overwritten by the sends
        QVERIFY(m_seams.errors.isEmpty());
    }

    // The journal deleted while the program is closed, and a sent file changed
    // meanwhile: the next start rebuilds the journal from "log/sync", the
    // unchanged file counts as stored and the changed one goes again. Beside a
    // long list the rebuild runs away from the window (held here): the window
    // answers meanwhile and no client runs until it is in.
    void aDeletedJournalIsRebuiltAndAChangedFileGoesAgain_data() {
        QTest::addColumn<bool>("longList");
        QTest::newRow("short list, rebuilt at once") << false;
        QTest::newRow("long list, rebuilt away from the window") << true;
    }
    void aDeletedJournalIsRebuiltAndAChangedFileGoesAgain() {
        QFETCH(bool, longList);
        const QString root = tree(longList ? "rebuilt-long" : "rebuilt-short",
                                  {{"/kept.txt", "kept\n"}, {"/changed.txt", "first\n"}});
        ProgramDir folder(kSettings);
        {
            auto w = window(folder);
            TFrame_Sync& page = *w->Frame_Sync1;
            chooseAndStart(page, root);
            tick(page);
            QCOMPARE(statusesIn(folder.capture("sync")), QStringList(2, kStatusSent));
        }
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(folder.path() + "/sent.db" + suffix);
        QVERIFY(makeTreeFile(root + "/changed.txt", "second, while closed\n"));
        QVERIFY(setModified(root + "/changed.txt", QDateTime::currentSecsSinceEpoch() + 2));
        if (longList) {
            SyncRecord gone = *readSyncRecord(readTextFile(folder.capture("sync")).lines.at(0));
            QStringList lines;
            for (qsizetype k = 0; k <= AwayRebuild::kAtOnceRecords; ++k) {
                gone.name = QStringLiteral("gone-%1.txt").arg(k);
                lines << gone.line();
            }
            appendRecordLines(folder.capture("sync"), lines);
        }

        std::optional<HeldRecordReads> held;
        if (longList)
            held.emplace();
        auto w = window(folder);
        TFrame_Sync& page = *w->Frame_Sync1;
        if (longList) {
            bool answered = false;
            QTimer::singleShot(0, &page, [&answered] { answered = true; });
            QTRY_VERIFY(answered);
            QVERIFY(page.sender().loading());
            page.Timer_modifyTimer();
            page.Timer_syncTimer();
            QCOMPARE(page.sender().Threads, 0);
            QCOMPARE(readBytes(folder.argsLog()).count("ombrix/autosend/"), 2);
            held->release();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!page.sender().loading(), 60000);
        page.Timer_modifyTimer();
        QTRY_COMPARE_WITH_TIMEOUT(page.syncList().count(),
                                  longList ? 2 + AwayRebuild::kAtOnceRecords + 1 + 1 : 3, 30000);
        waitIdle(page);
        tick(page);
        QCOMPARE(object("changed.txt"), QByteArray("second, while closed\n"));
        QCOMPARE(object("kept.txt"), QByteArray("kept\n"));
        QCOMPARE(readBytes(folder.argsLog()).count("ombrix/autosend/kept.txt\n"), 1);
        QCOMPARE(readBytes(folder.argsLog()).count("ombrix/autosend/changed.txt\n"), 2);
        QVERIFY(m_seams.errors.isEmpty());
    }

    // What only the kernel's events tell (both timers an hour away): a file
    // rewritten in place with its size and modification time put back, a hard
    // link and a file symlink made in the tree, and a disk mounted on one of
    // its folders. Each arrives with its own bytes.
    void whatOnlyTheKernelTellsIsSent() {
        const QString root = tree("kernel", {{"/same.txt", "AAAA\n"}, {"/disk/under.txt", "x"}});
        const QString outside = tree(
            "kernel-outside", {{"/linked.txt", "hard linked\n"}, {"/pointed.txt", "pointed at\n"}});
        ProgramDir folder(kSettings);
        auto w = sentAndWatched(folder, root);
        TFrame_Sync& page = *w->Frame_Sync1;
        QCOMPARE(statusesIn(folder.capture("sync")), QStringList(2, kStatusSent));
        const auto arrived = [&](qsizetype records) {
            QTRY_COMPARE_WITH_TIMEOUT(page.syncList().count(), records, 30000);
            waitIdle(page);
            QTRY_COMPARE_WITH_TIMEOUT(statusesIn(folder.capture("sync")),
                                      QStringList(records, kStatusSent), 30000);
        };

        const qint64 modified = QFileInfo(root + "/same.txt").lastModified().toSecsSinceEpoch();
        QVERIFY(makeTreeFile(root + "/same.txt", "BBBB\n"));
        QVERIFY(setModified(root + "/same.txt", modified));
        arrived(3);
        QCOMPARE(object("same.txt"), QByteArray("BBBB\n"));

        QCOMPARE(::link(QFile::encodeName(outside + "/linked.txt").constData(),
                        QFile::encodeName(root + "/hard.txt").constData()),
                 0);
        arrived(4);
        QCOMPARE(object("hard.txt"), QByteArray("hard linked\n"));
        QVERIFY(QFile::link(outside + "/pointed.txt", root + "/soft.txt"));
        arrived(5);
        QCOMPARE(object("soft.txt"), QByteArray("pointed at\n"));

        if (::geteuid() != 0)
            return; // mounting a disk needs root
        const QByteArray point = QFile::encodeName(root + "/disk");
        QCOMPARE(::mount("tmpfs", point.constData(), "tmpfs", 0, "size=64k"), 0);
        const auto unmount = qScopeGuard([&point] { ::umount2(point.constData(), MNT_DETACH); });
        QVERIFY(writeBytes(root + "/disk/mounted.txt", "on the disk\n"));
        arrived(6);
        QCOMPARE(object("disk/mounted.txt"), QByteArray("on the disk\n"));
        QVERIFY(m_seams.errors.isEmpty());
    }

    // A listed file deleted before its turn gets its own status and is never
    // handed to the client, lap after lap; the rest of the list goes.
    void aFileGoneBeforeItsTurnIsNotTriedAgain() {
        const QString root = tree("gone", {{"/stays.txt", "stays\n"}, {"/goes.txt", "goes\n"}});
        ProgramDir folder(kSettings);
        auto w = window(folder);
        TFrame_Sync& page = *w->Frame_Sync1;
        chooseAndStart(page, root);
        QVERIFY(QFile::remove(root + "/goes.txt"));
        for (int lap = 0; lap < 3; ++lap) {
            w->now = [lap] { return QDateTime::currentDateTime().addSecs(lap * 700); };
            tick(page);
        }
        QStringList statuses = statusesIn(folder.capture("sync"));
        statuses.sort();
        QCOMPARE(statuses, (QStringList{kStatusSent, kStatusGone}));
        QCOMPARE(readBytes(folder.argsLog()).count(QFile::encodeName(root) + "/goes.txt\n"), 0);
        QCOMPARE(readBytes(folder.argsLog()).count(QFile::encodeName(root) + "/stays.txt\n"), 1);
        QCOMPARE(object("stays.txt"), QByteArray("stays\n"));
        QVERIFY(m_seams.errors.isEmpty());
    }

    // A real disk (an ext4 image on a loop device) holding the watched folder
    // comes back under another device number after the program was closed;
    // then the same folder is chosen again, by its path and through a link:
    // nothing is sent twice, and a file new on the disk goes.
    void aDiskBackUnderAnotherNumberAndTheSameFolderChosenAgain() {
        if (::geteuid() != 0)
            QSKIP("mounting a disk needs root");
        const QString image = m_work.filePath("usb.img");
        const QString filler = m_work.filePath("filler.img");
        const QString point = m_work.filePath("usb");
        QVERIFY(QDir().mkpath(point));
        const auto run = [](const QString& program, const QStringList& args) {
            QProcess p;
            p.setProcessChannelMode(QProcess::MergedChannels);
            p.start(program, args);
            const bool ended = p.waitForFinished(60000);
            const QString said = QString::fromUtf8(p.readAll()).trimmed();
            return ended && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0
                       ? QString()
                       : program + ": " + said;
        };
        for (const QString& made : {image, filler}) {
            QFile file(made);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(8 * 1024 * 1024));
        }
        QCOMPARE(run("mkfs.ext4", {"-q", "-F", image}), QString());
        if (const QString failed = run("mount", {"-o", "loop", image, point}); !failed.isEmpty())
            QSKIP(qPrintable("this machine mounts no disk image: " + failed));
        QString occupied;
        const auto tidy = qScopeGuard([&] {
            QProcess::execute("umount", {point});
            if (!occupied.isEmpty())
                QProcess::execute("losetup", {"-d", occupied});
        });
        const QString root = tree("usb/watched", {{"/a.txt", "on the disk\n"}});
        const auto device = [&root] {
            return QFileInfo(root + "/a.txt").exists() ? fileStateOf(root + "/a.txt")->device : 0;
        };
        const quint64 before = device();
        ProgramDir folder(kSettings);
        {
            auto w = sentAndWatched(folder, root);
            QCOMPARE(statusesIn(folder.capture("sync")), QStringList{kStatusSent});
        }

        // The loop device it had is taken by another disk: it comes back under another.
        QProcess findLoop;
        findLoop.start("findmnt", {"-n", "-o", "SOURCE", point});
        QVERIFY(findLoop.waitForFinished(30000));
        const QString loop = QString::fromUtf8(findLoop.readAll()).trimmed();
        QVERIFY2(loop.startsWith("/dev/loop"), qPrintable(loop));
        QCOMPARE(run("umount", {point}), QString());
        // (Taken meanwhile by another program, it serves as well.)
        if (run("losetup", {loop, filler}).isEmpty())
            occupied = loop;
        QCOMPARE(run("mount", {"-o", "loop", image, point}), QString());
        QVERIFY(device() != 0 && device() != before);

        auto w = window(folder);
        TFrame_Sync& page = *w->Frame_Sync1;
        page.Timer_modifyTimer();
        tick(page);
        QVERIFY(QFile::link(root, m_work.filePath("usb-link")));
        for (const QString& again : {root, m_work.filePath("usb-link")}) {
            page.Image4Click();
            m_seams.dialogs.answers = {again};
            page.Image2Click();
            QVERIFY(m_seams.dialogs.answered());
            page.Image3Click();
            tick(page);
        }
        QVERIFY(makeTreeFile(root + "/new.txt", "new on the disk\n"));
        page.Timer_modifyTimer();
        QTRY_COMPARE_WITH_TIMEOUT(page.syncList().count(), 2, 30000);
        waitIdle(page);
        QCOMPARE(readBytes(folder.argsLog()).count("ombrix/autosend/a.txt\n"), 1);
        QCOMPARE(object("new.txt"), QByteArray("new on the disk\n"));
        QVERIFY(m_seams.errors.isEmpty());
    }

    // The program folder's disk full while sending runs (a small disk of its
    // own, filled to the last byte): a new file's record cannot be kept, the
    // page says so in the user's language, and the settings and "log/sync"
    // stay whole. Once there is room again the file goes at the next pass.
    void aFullDiskLosesNothingAndSendingResumes() {
        if (::geteuid() != 0)
            QSKIP("a disk of the test's own needs root");
        FullDisk disk(m_work.path(), true, "2m");
        QVERIFY(disk.ready());
        ProgramDir folder(kSettings, disk.path());
        const QString root = tree("fulldisk", {{"/a.txt", "a\n"}});
        auto w = sentAndWatched(folder, root);
        TFrame_Sync& sync = *w->Frame_Sync1;
        QCOMPARE(statusesIn(folder.capture("sync")), QStringList{kStatusSent});
        // "log/sync" ends on a page of the disk, so that a record appended needs
        // one more (a line that is no record, kept as it is, fills it up).
        const qsizetype page = ::sysconf(_SC_PAGESIZE);
        QByteArray list = readBytes(folder.capture("sync"));
        list.prepend(QByteArray((page - (list.size() + 2) % page) % page, '#') + "\r\n");
        QVERIFY(writeBytes(folder.capture("sync"), list));
        QCOMPARE(list.size() % page, 0);
        const QByteArray settings = folder.read("ombrix.ini");

        disk.fill();
        QVERIFY(makeTreeFile(root + "/b.txt", "made while the disk is full\n"));
        const QString full = language(2, Msg::DiskFull).arg(folder.capture("sync"));
        QTRY_COMPARE_WITH_TIMEOUT(sync.payam, full, 30000);
        QCOMPARE(sync.syncList().count(), 1);
        QCOMPARE(folder.read("ombrix.ini"), settings);
        QCOMPARE(readBytes(folder.capture("sync")), list);

        disk.release();
        sync.Timer_modifyTimer();
        QTRY_COMPARE_WITH_TIMEOUT(sync.syncList().count(), 2, 30000);
        waitIdle(sync);
        QCOMPARE(statusesIn(folder.capture("sync")), (QStringList{"?", kStatusSent, kStatusSent}));
        QCOMPARE(object("b.txt"), QByteArray("made while the disk is full\n"));
        QCOMPARE(folder.setting("7", "dir"), root);
        QVERIFY(m_seams.errors.isEmpty());
    }

    // Links in the watched tree to the program's settings and to the client's
    // configuration with the account's keys are judged where they lead and
    // never sent; a link to a file of the tree itself is.
    void linksToTheProgramsSecretsStayHome() {
        const QString root = tree("links", {{"/plain.txt", "plain\n"}});
        ProgramDir folder(kSettings);
        const QString keys = m_home->mcConfigDir() + "/config.json";
        QVERIFY(QFileInfo::exists(keys));
        QVERIFY(QFile::link(keys, root + "/keys.json"));
        QVERIFY(QFile::link(folder.path() + "/ombrix.ini", root + "/settings.ini"));
        QVERIFY(QFile::link(root + "/plain.txt", root + "/same.txt"));
        auto w = window(folder);
        TFrame_Sync& page = *w->Frame_Sync1;
        chooseAndStart(page, root);
        tick(page);
        // Made later, too.
        QVERIFY(QFile::link(keys, root + "/later-keys.json"));
        page.Timer_modifyTimer();
        waitIdle(page);
        QStringList listed;
        for (const SyncRecord& r : page.syncList().records())
            listed << r.folder + r.name;
        listed.sort();
        QCOMPARE(listed, (QStringList{"/plain.txt", "/same.txt"}));
        QCOMPARE(object("same.txt"), QByteArray("plain\n"));
        for (const char* name : {"keys.json", "settings.ini", "later-keys.json"})
            QVERIFY2(object(name).startsWith("(missing)"), name);
        const QByteArray args = readBytes(folder.argsLog());
        QVERIFY(!args.contains("keys.json") && !args.contains("settings.ini"));
    }

    // A file written in pieces, held open between them while other files of
    // its folder close, is sent once, whole, after its close; a tool's hidden
    // temporary name is never sent, and its file goes under the final name.
    void aFileBeingWrittenGoesOnceWhole() {
        const QString root = tree("written", {{"/first.txt", "first\n"}});
        ProgramDir folder(kSettings);
        auto w = sentAndWatched(folder, root);
        TFrame_Sync& page = *w->Frame_Sync1;
        waitIdle(page);
        QFile growing(root + "/growing.bin");
        QVERIFY(growing.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        QFile temporary(root + "/.movie.mp4.Xk3f9Q");
        QVERIFY(temporary.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        QByteArray whole;
        for (int piece = 0; piece < 3; ++piece) {
            const QByteArray bytes(100000, char('a' + piece));
            whole += bytes;
            QCOMPARE(growing.write(bytes), bytes.size());
            QCOMPARE(temporary.write(bytes), bytes.size());
            // Another file of the folder closes: it goes, the others wait.
            const QString other = QStringLiteral("/other%1.txt").arg(piece);
            QVERIFY(makeTreeFile(root + other, "other\n"));
            QTRY_VERIFY_WITH_TIMEOUT(
                std::any_of(page.syncList().records().cbegin(), page.syncList().records().cend(),
                            [&](const SyncRecord& r) {
                                return r.folder + r.name == other && r.status == kStatusSent;
                            }),
                30000);
            waitIdle(page);
        }
        growing.close();
        temporary.close();
        QTRY_VERIFY_WITH_TIMEOUT(object("growing.bin") == whole, 30000);
        waitIdle(page);
        QVERIFY(QFile::rename(root + "/.movie.mp4.Xk3f9Q", root + "/movie.mp4"));
        QTRY_VERIFY_WITH_TIMEOUT(object("movie.mp4") == whole, 30000);
        waitIdle(page);
        page.Timer_modifyTimer();
        waitIdle(page);
        const QByteArray args = readBytes(folder.argsLog());
        QCOMPARE(args.count("ombrix/autosend/growing.bin\n"), 1);
        QCOMPARE(args.count("ombrix/autosend/movie.mp4\n"), 1);
        QVERIFY(!args.contains("Xk3f9Q"));
        QVERIFY(object(".movie.mp4.Xk3f9Q").startsWith("(missing)"));
    }

    // Two identical lines: one send turns both to "2" in the file; the second
    // entry finds the file stored as it stands and is not sent again.
    // A record that failed before is sent now.
    void identicalLinesAndAFormerFailure() {
        const QString root =
            tree("lines", {{"/twice.txt", "twice\n"}, {"/failed.txt", "failed\n"}});
        ProgramDir folder(kSettings +
                          QStringLiteral("[2]\nsync=1\n[7]\ndir=%1\n").arg(root).toUtf8());
        const QString date = QStringLiteral("15.12.26 20:05:09"); // a 24-hour form
        const SyncRecord twice{kStatusWaiting, date, root, "/", "twice.txt"};
        const SyncRecord failed{kStatusFailed, "15/12/2026 08:05:09 PM", root, "/", "failed.txt"};
        writeTextFile(folder.capture("sync"), {twice.line(), twice.line(), failed.line()},
                      TextEncoding::Utf8);
        auto w = window(folder);
        TFrame_Sync& page = *w->Frame_Sync1;
        QCOMPARE(page.syncList().count(), 3);
        tick(page);
        QCOMPARE(statusesIn(folder.capture("sync")), QStringList(3, kStatusSent));
        for (const SyncRecord& r : page.syncList().records())
            QCOMPARE(r.status, kStatusSent);
        const QStringList lines = readTextFile(folder.capture("sync")).lines;
        QVERIFY(lines.at(0).contains(date));
        QCOMPARE(lines.at(0), lines.at(1));
        QCOMPARE(object("twice.txt"), QByteArray("twice\n"));
        QCOMPARE(object("failed.txt"), QByteArray("failed\n"));
        QCOMPARE(readBytes(folder.argsLog()).count("ombrix/autosend/twice.txt\n"), 1);
    }
};

QTEST_MAIN(TestAutosendRoad)
#include "tst_autosendroad.moc"
