// The automatic sending's decisions without a window: choosing and loading the
// watched folder, starting and stopping, the two timers' passes, handing one
// record at a time to a worker and taking its status back. Workers are not
// started here: the test notes each job and answers for it, as a worker would.
#include "core/autosend/autosender.h"
#include "core/base/recordline.h"
#include "core/base/regionaltime.h"
#include "core/base/textfile.h"

#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <QTest>
#include <fcntl.h>
#include <unistd.h>

#include "../support/fulldisk.hpp"
#include "../support/heldreads.hpp"
#include "../support/testtree.hpp"

using namespace ombrix;
using namespace ombrix::testsupport;

namespace {

class FakeTimers final : public SendTimers {
public:
    void startModify() override { modify = true; }
    void stopModify() override { modify = false; }
    bool modifyActive() const override { return modify; }
    void startSync() override { sync = true; }
    void stopSync() override { sync = false; }
    bool syncActive() const override { return sync; }

    bool modify = false;
    bool sync = false;
};

QStringList statusesOf(const SyncList& list) {
    QStringList statuses;
    for (const SyncRecord& record : list.records())
        statuses << record.status;
    return statuses;
}

SyncSendResult outcome(const QString& status, Msg message) {
    return SyncSendResult{status, message, std::nullopt};
}

} // namespace

class TestAutoSender : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Settings> m_settings;
    std::unique_ptr<AutoSender> m_sender;
    FakeTimers m_timers;
    QList<SyncSendJob> m_jobs;
    QList<Msg> m_messages;
    QList<qsizetype> m_changed;
    QDateTime m_now;
    int m_runs = 1;  // client runs at once
    int m_batch = 1; // files a client run carries at most

    // The slots of the jobs in flight are distinct and within the runs at once.
    void verifySlots(const QList<SyncSendJob>& inFlight) {
        QSet<int> used;
        for (const SyncSendJob& job : inFlight) {
            QVERIFY(job.slot >= 0 && job.slot < m_runs);
            used.insert(job.slot);
        }
        QCOMPARE(used.size(), inFlight.size());
    }

    QString root() const { return m_dir->filePath("watched"); }
    QString syncFile() const { return m_dir->filePath("ombrix/log/sync"); }
    QStringList recordLines() const { return readTextFile(syncFile()).lines; }

    AutoSender& sender() { return *m_sender; }

    // A watched folder with `names`, a program folder with its settings and an
    // empty "log/sync".
    void make(const QStringList& names, const QString& settings = {}) {
        m_dir = std::make_unique<QTemporaryDir>();
        for (const QString& name : names)
            QVERIFY(makeTreeFile(root() + u'/' + name, "bytes"));
        QVERIFY(makeTreeFile(syncFile(), {}));
        QVERIFY(makeTreeFile(m_dir->filePath("ombrix/ombrix.ini"),
                             ("[10]\nsize=5\nbatch=" + QString::number(m_batch) +
                              "\nruns=" + QString::number(m_runs) + "\n[5]\nbuc=b\n" + settings)
                                 .toUtf8()));
        m_settings = std::make_unique<Settings>(m_dir->filePath("ombrix/ombrix.ini"));
        m_timers = FakeTimers{};
        m_jobs.clear();
        m_messages.clear();
        m_changed.clear();
        m_now = QDateTime::currentDateTime();
        newSender();
    }

    // The sender as the program makes it at start.
    void newSender() {
        m_sender = std::make_unique<AutoSender>(
            [this]() -> Settings& { return *m_settings; }, ProgramFolder(m_dir->filePath("ombrix")),
            m_timers, [this] { return m_now; }, [this](SyncSendJob job) { m_jobs << job; });
        m_sender->events.message = [this](Msg message) { m_messages << message; };
        m_sender->events.statusChanged = [this](qsizetype index) { m_changed << index; };
    }

    // The outcome of a worker that stored record `index`'s file as it stands.
    SyncSendResult sent(qsizetype index) {
        return SyncSendResult{kStatusSent, Msg::SentSuccessfully,
                              fileStateOf(sender().list().at(index).fullPath())};
    }

    // The watched folder chosen and sending started, every record waiting.
    void chosenAndStarted(const QStringList& names) {
        make(names);
        const AutoSender::Choice choice = sender().chooseFolder(root());
        QVERIFY(!choice.tooLarge);
        QVERIFY(sender().start());
    }

    // The program started again on the same folders.
    void restart() {
        m_sender.reset();
        m_jobs.clear();
        newSender();
        QCOMPARE(sender().checkFolder().state, AutoSender::FolderState::Reachable);
    }

    // The load begun while the record reads are held: events are handled and
    // the load is still to come.
    void beginHeldLoad(std::optional<AutoSender::Load>& load) {
        sender().loadRecords([&load](AutoSender::Load arrived) { load = arrived; });
        bool handled = false;
        QTimer::singleShot(0, this, [&handled] { handled = true; });
        QTRY_VERIFY(handled);
        QVERIFY(!load);
        QVERIFY(sender().loading());
    }

    // While the load is still to come, "c.txt" made: nothing is looked for,
    // sent, chosen or written, whatever the timers and the user ask.
    void verifyNothingGoesWhileLoading(const QStringList& lines) {
        QVERIFY(makeTreeFile(root() + "/c.txt", "made while the list loads"));
        m_now = QDateTime::currentDateTime().addSecs(6);
        QVERIFY(!sender().start());
        QVERIFY(!sender().canChooseFolder());
        sender().modifyPass();
        sender().quickPass();
        sender().syncTick();
        QVERIFY(m_jobs.isEmpty());
        QVERIFY(!m_timers.sync);
        QCOMPARE(recordLines(), lines);
    }

private slots:
    // Choosing a folder: its files become the list and "log/sync", the folder
    // and the scan date are stored; nothing is sent yet.
    void choosingAFolderRecordsItsFiles() {
        make({"a.txt", "sub/b.txt", "sub/deeper/c d.txt"});
        QVERIFY(sender().canChooseFolder());
        const AutoSender::Choice choice = sender().chooseFolder(root());
        QVERIFY(!choice.tooLarge);
        QCOMPARE(choice.size, 15);
        QCOMPARE(recordPaths(sender().list().records()),
                 (QStringList{"/a.txt", "/sub/b.txt", "/sub/deeper/c d.txt"}));
        QStringList lines;
        for (const SyncRecord& record : sender().list().records())
            lines << record.line();
        QCOMPARE(recordLines(), lines);
        QCOMPARE(m_settings->watchedFolder(), root());
        QCOMPARE(m_settings->scanDate(), formatStoredDateTime(m_now));
        QVERIFY(m_jobs.isEmpty());
        QVERIFY(!m_settings->syncOn());
    }

    // Choosing the same folder again (by another path to it too) keeps what
    // was sent: its files are passed over as stored; another folder starts anew.
    void choosingTheSameFolderAgainKeepsWhatWasSent_data() {
        QTest::addColumn<QString>("again");
        QTest::addColumn<int>("sentAgain");
        QTest::newRow("the same path") << "same" << 0;
        QTest::newRow("through a link") << "link" << 0;
        QTest::newRow("another folder, the same names") << "other" << 2;
    }
    void choosingTheSameFolderAgainKeepsWhatWasSent() {
        QFETCH(QString, again);
        QFETCH(int, sentAgain);
        chosenAndStarted({"a.txt", "sub/b.txt"});
        sender().syncTick();
        for (qsizetype k = 0; k < m_jobs.size(); ++k)
            sender().workerFinished(m_jobs[k].files[0].index, sent(m_jobs[k].files[0].index));
        QCOMPARE(m_jobs.size(), 2);
        sender().stop();
        m_jobs.clear();
        QString chosen = root();
        if (again == "link") {
            chosen = m_dir->filePath("linked");
            QVERIFY(QFile::link(root(), chosen));
        } else if (again == "other") {
            chosen = m_dir->filePath("copy");
            for (const char* name : {"/a.txt", "/sub/b.txt"})
                QVERIFY(makeTreeFile(chosen + name, "bytes"));
        }
        sender().chooseFolder(chosen);
        QVERIFY(sender().start());
        sender().syncTick();
        for (qsizetype k = 0; k < m_jobs.size(); ++k)
            sender().workerFinished(m_jobs[k].files[0].index, sent(m_jobs[k].files[0].index));
        QCOMPARE(m_jobs.size(), sentAgain);
        QCOMPARE(statusesOf(sender().list()), QStringList(2, kStatusSent));
    }

    // The same disk back under another device number (plugged in again, a share
    // mounted again): its files are the same files, not sent again.
    void aDiskBackUnderAnotherDeviceNumberIsTheSame() {
        const FileState stored{5, 123456789, 2049, 77, 987654321};
        FileState now = stored;
        now.device = 2050;
        QVERIFY(sameState(stored, now));
        now.changedNs += 1;
        QVERIFY(!sameState(stored, now));
        // An entry without the status-change time keeps the device as its proof.
        FileState older = stored;
        older.changedNs = 0;
        now = stored;
        now.device = 2050;
        QVERIFY(!sameState(older, now));
        now.device = stored.device;
        QVERIFY(sameState(older, now));
    }

    // A watched folder that holds the program folder: the program's files are
    // neither recorded at the choice nor found again by its own writes.
    void theProgramFolderIsNeverRecorded() {
        make({"a.txt"});
        const QString above = m_dir->path();
        sender().chooseFolder(above);
        QCOMPARE(recordPaths(sender().list().records()), QStringList{"/watched/a.txt"});
        QVERIFY(sender().start());
        sender().syncTick();
        sender().workerFinished(0, sent(0));
        m_settings->setScanDate("changed"); // the settings file written again
        sender().modifyPass();
        QCOMPARE(sender().list().count(), 1);
        QVERIFY(QFileInfo::exists(m_dir->filePath("ombrix/sent.db")));
    }

    // A folder over the allowed volume changes nothing, and its files that
    // could not be sent are not told as the watched tree's.
    void aFolderTooLargeChangesNothing() {
        make({"a.txt"}, "[7]\ndir=/somewhere/else\n");
        const QByteArray bad = QFile::encodeName(root()) + "/bad\xff.txt";
        const int fd = ::open(bad.constData(), O_CREAT | O_WRONLY, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
        int told = 0;
        sender().events.unsendable = [&told](const QString&) { ++told; };
        m_settings->file().writeString("10", "size", "0");
        const AutoSender::Choice choice = sender().chooseFolder(root());
        QVERIFY(choice.tooLarge);
        QCOMPARE(m_settings->watchedFolder(), QStringLiteral("/somewhere/else"));
        QVERIFY(recordLines().isEmpty());
        QVERIFY(sender().list().isEmpty());
        QCOMPARE(told, 0);
        QVERIFY(sender().unlisted().isEmpty());
    }

    // Starting needs records; stopping stops the worker timer and the flags.
    void startAndStop() {
        make({});
        QVERIFY(!sender().start());
        QVERIFY(!m_settings->syncOn());
        chosenAndStarted({"a.txt"});
        QVERIFY(m_settings->syncOn());
        QVERIFY(m_timers.sync && m_timers.modify);
        QCOMPARE(sender().start_sync, 1);
        QCOMPARE(sender().check_sync, 1);
        QVERIFY(!sender().canChooseFolder());
        sender().stop();
        QVERIFY(!m_settings->syncOn());
        QVERIFY(!m_timers.sync);
        QCOMPARE(sender().start_sync, 0);
        QCOMPARE(sender().check_sync, 0);
    }

    // One worker at a time, for the first record not sent; its outcome goes
    // into the list and the next waiting record goes at once; at the end of
    // the list the lap closes with "sent" and the next lap waits for a tick.
    void oneWorkerAtATimeThroughTheList() {
        chosenAndStarted({"a.txt", "b.txt", "c.txt"});
        sender().syncTick();
        QCOMPARE(m_jobs.size(), 1);
        QCOMPARE(sender().Threads, 1);
        QCOMPARE(m_jobs[0].files[0].index, 0);
        QCOMPARE(m_jobs[0].bucket, QStringLiteral("b"));
        sender().syncTick(); // a worker is sending: no second one
        QCOMPARE(m_jobs.size(), 1);

        sender().workerFinished(0, outcome(kStatusSent, Msg::SentSuccessfully));
        QCOMPARE(sender().list().at(0).status, kStatusSent);
        QCOMPARE(m_changed, QList<qsizetype>{0});
        QCOMPARE(m_jobs.size(), 2); // the next one went at once
        QCOMPARE(m_jobs[1].files[0].index, 1);
        sender().workerFinished(1, outcome(kStatusFailed, Msg::SomeFilesFailed));
        QCOMPARE(m_jobs[2].files[0].index, 2);
        sender().workerFinished(2, outcome(kStatusSent, Msg::SentSuccessfully));
        QCOMPARE(m_jobs.size(), 3); // the lap is over: the next waits for a tick
        QCOMPARE(sender().Threads, 0);
        QCOMPARE(sender().start_sync, 1);
        // "Sent" only while no record has failed.
        QCOMPARE(m_messages,
                 (QList<Msg>{Msg::SentSuccessfully, Msg::SomeFilesFailed, Msg::SomeFilesFailed}));

        // The next lap passes over the sent records to the failed one, once
        // its wait after the failure is over.
        sender().syncTick();
        QCOMPARE(m_jobs.size(), 3);
        m_now = m_now.addSecs(9);
        sender().syncTick();
        QCOMPARE(m_jobs.size(), 4);
        QCOMPARE(m_jobs[3].files[0].index, 1);
        sender().workerFinished(1, outcome(kStatusSent, Msg::SentSuccessfully));
        sender().syncTick();
        QCOMPARE(m_jobs.size(), 4); // all sent: nothing to do
        QCOMPARE(m_messages.constLast(), Msg::SentSuccessfully);
    }

    // A listed file gone before its turn gets its own status, is said once
    // and never tried again; one of that name that comes back is new. A file
    // that fails waits before each next attempt, twice as long each time.
    void aGoneFileIsDroppedAndAFailingOneWaits() {
        chosenAndStarted({"a.txt", "b.txt"});
        QStringList gone;
        sender().events.gone = [&gone](const QString& name) { gone << name; };
        sender().syncTick();
        QCOMPARE(m_jobs.size(), 1);
        sender().workerFinished(0, SyncSendResult{kStatusGone, std::nullopt, std::nullopt});
        QCOMPARE(sender().list().at(0).status, kStatusGone);
        QCOMPARE(readSyncRecord(recordLines().at(0))->status, kStatusGone);
        const QString first = sender().list().at(0).name; // in the file system's order
        QCOMPARE(gone, QStringList{"/" + first});
        QCOMPARE(m_jobs.size(), 2);
        QCOMPARE(m_jobs[1].files[0].index, 1);
        const QList<qint64> waits{8, 16, 32};
        for (const qint64 wait : waits) {
            const qsizetype jobs = m_jobs.size();
            sender().workerFinished(1, outcome(kStatusFailed, Msg::SomeFilesFailed));
            m_now = m_now.addSecs(wait - 1);
            sender().syncTick();
            QCOMPARE(m_jobs.size(), jobs); // still waiting; the gone one is not tried
            m_now = m_now.addSecs(1);
            sender().syncTick();
            QCOMPARE(m_jobs.size(), jobs + 1);
            QCOMPARE(m_jobs.constLast().files[0].index, 1);
        }
        sender().workerFinished(1, sent(1));
        QCOMPARE(gone.size(), 1);
        // The file back under its name: a new record.
        QVERIFY(QFile::remove(root() + "/" + first)); // it was gone indeed
        QVERIFY(makeTreeFile(root() + "/" + first, "again"));
        QVERIFY(setModified(root() + "/" + first, QDateTime::currentSecsSinceEpoch() - 100));
        sender().modifyPass();
        QCOMPARE(sender().list().count(), 3);
        QCOMPARE(sender().list().at(2).name, first);
        QCOMPARE(sender().list().at(2).status, kStatusWaiting);
    }

    // A folder of the tree that cannot be read (here: its path is longer than
    // the system takes, which no right of root's overcomes) is said once, at
    // the choice, and not again at each pass; the rest of the tree goes.
    void anUnreadableFolderIsSaidOnce() {
        make({"a.txt"});
        const std::string step(250, 'd');
        int fd = ::open(QFile::encodeName(root()).constData(), O_DIRECTORY | O_RDONLY);
        QVERIFY(fd >= 0);
        for (int depth = 0; depth < 20; ++depth) {
            QCOMPARE(::mkdirat(fd, step.c_str(), 0755), 0);
            const int next = ::openat(fd, step.c_str(), O_DIRECTORY | O_RDONLY);
            ::close(fd);
            QVERIFY(next >= 0);
            fd = next;
        }
        ::close(fd);
        // Too deep for a removal by full paths: rm walks it folder by folder.
        const auto remove = qScopeGuard([this, &step] {
            QProcess::execute("rm", {"-rf", root() + "/" + QString::fromStdString(step)});
        });
        QStringList told;
        sender().events.unreadableFolder = [&told](const QString& folder) { told << folder; };
        sender().chooseFolder(root());
        QCOMPARE(recordPaths(sender().list().records()), QStringList{"/a.txt"});
        QCOMPARE(told.size(), 1);
        QVERIFY(told[0].startsWith("/" + QString::fromStdString(step) + "/"));
        QVERIFY(sender().start());
        m_now = m_now.addSecs(3);
        sender().modifyPass();
        QCOMPARE(told.size(), 1);
    }

    // A full disk at a pass: "log/sync" stays whole, the failure is told, and
    // the files are found at a later pass once there is room, without waiting
    // for the walk of the whole tree.
    void aFullDiskAtAPassIsToldAndOvercome() {
        chosenAndStarted({"a.txt"});
        sender().syncTick();
        sender().workerFinished(0, sent(0));
        sender().modifyPass(); // watched from now on
        QList<std::optional<Msg>> failures;
        sender().events.writeFailed = [&failures](const Error& e) { failures << e.message(); };
        const auto bytesOf = [this] {
            QFile file(syncFile());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const QByteArray before = bytesOf();
        FullDisk disk(QString(), false);
        disk.fill();
        for (const char* name : {"/new.txt", "/sub/new2.txt"}) {
            QVERIFY(makeTreeFile(root() + name, "new"));
            QVERIFY(setModified(root() + name, QDateTime::currentSecsSinceEpoch() - 100));
        }
        QTRY_VERIFY(sender().watcher().pending());
        m_now = m_now.addSecs(3);
        sender().modifyPass();
        QVERIFY(!failures.isEmpty());
        QCOMPARE(failures.constFirst(), std::optional<Msg>(Msg::DiskFull));
        QCOMPARE(bytesOf(), before);
        QCOMPARE(sender().list().count(), 1);
        disk.release();
        m_now = m_now.addSecs(15);
        sender().modifyPass();
        QCOMPARE(recordPaths(sender().list().records()),
                 (QStringList{"/a.txt", "/new.txt", "/sub/new2.txt"}));
        QCOMPARE(readTextFile(syncFile()).lines.size(), 3);
    }

    // Several workers at once: as many as the runs at once from the first
    // waiting record on, each with its own capture, the next going as soon as
    // one's outcome is in; outcomes (a failure among successes) come back in
    // any order and each lands on its own record and line; a file the client
    // sends in parts goes alone; a stop keeps the outcomes in flight and starts
    // nothing more.
    void severalWorkersAtOnce() {
        m_runs = 3;
        const auto restore = qScopeGuard([this] { m_runs = 1; });
        chosenAndStarted({"a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "f.txt"});
        QVERIFY(QFile::resize(sender().list().at(4).fullPath(), qint64(16) << 20));
        sender().syncTick();
        QCOMPARE(m_jobs.size(), 3);
        QCOMPARE(sender().Threads, 3);
        verifySlots(m_jobs);
        sender().syncTick(); // all places taken
        QCOMPARE(m_jobs.size(), 3);

        sender().workerFinished(1, outcome(kStatusFailed, Msg::SomeFilesFailed));
        QCOMPARE(m_jobs.size(), 4);
        QCOMPARE(m_jobs[3].files[0].index, 3);
        verifySlots({m_jobs[0], m_jobs[2], m_jobs[3]});
        sender().workerFinished(2, sent(2));
        // Record 4 is sent in parts: it waits for the two in flight.
        QCOMPARE(m_jobs.size(), 4);
        sender().workerFinished(0, sent(0));
        sender().workerFinished(3, sent(3));
        QCOMPARE(m_jobs.size(), 5);
        QCOMPARE(m_jobs[4].files[0].index, 4);
        QCOMPARE(sender().Threads, 1);
        sender().workerFinished(4, sent(4)); // alone until its end
        QCOMPARE(m_jobs.size(), 6);
        QCOMPARE(m_jobs[5].files[0].index, 5);
        sender().stop();
        sender().workerFinished(5, sent(5));
        QCOMPARE(m_jobs.size(), 6);
        QCOMPARE(sender().Threads, 0);
        const QStringList expected{"2", "1", "2", "2", "2", "2"};
        QStringList inList, inFile;
        for (const SyncRecord& record : sender().list().records())
            inList << record.status;
        for (const QString& line : recordLines())
            inFile << readSyncRecord(line)->status;
        QCOMPARE(inList, expected);
        QCOMPARE(inFile, expected);
        QCOMPARE(m_messages.constLast(), Msg::SomeFilesFailed);
    }

    // Small files go several to a run, spread over the runs free; a file the
    // client sends in parts waits for the others and goes alone. Each file's
    // outcome is in the list and its line as soon as it is told, before its run
    // ends; a file of the run told nothing of stays as it was. Stop asks the
    // runs in flight to stop.
    void aRunCarriesSeveralFiles() {
        m_runs = 3;
        m_batch = 250;
        const auto restore = qScopeGuard([this] { m_runs = 1, m_batch = 1; });
        chosenAndStarted({"a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "f.txt", "g.txt"});
        const auto indexes = [](const SyncSendJob& job) {
            QList<qsizetype> found;
            for (const SyncSendFile& file : job.files)
                found << file.index;
            return found;
        };
        sender().syncTick();
        QCOMPARE(m_jobs.size(), 3);
        QCOMPARE(indexes(m_jobs[0]), (QList<qsizetype>{0, 1, 2}));
        QCOMPARE(indexes(m_jobs[1]), (QList<qsizetype>{3, 4}));
        QCOMPARE(indexes(m_jobs[2]), (QList<qsizetype>{5, 6}));
        verifySlots(m_jobs);
        QCOMPARE(sender().Threads, 3);

        sender().fileFinished(1, sent(1));
        sender().fileFinished(0, outcome(kStatusFailed, Msg::SomeFilesFailed));
        QCOMPARE(statusesOf(sender().list()).mid(0, 3), (QStringList{"1", "2", "0"}));
        QCOMPARE(readSyncRecord(recordLines().at(1))->status, kStatusSent);
        QCOMPARE(readSyncRecord(recordLines().at(0))->status, kStatusFailed);
        QCOMPARE(sender().Threads, 3); // the run goes on
        QVERIFY(m_changed.contains(0) && m_changed.contains(1));
        sender().runFinished(m_jobs[0].run); // c.txt: nothing told
        QCOMPARE(sender().list().at(2).status, kStatusWaiting);
        QCOMPARE(sender().Threads, 2);
        QCOMPARE(m_jobs.size(), 3); // nothing waits after the cursor

        int stops = 0;
        sender().events.stopRuns = [&stops] { ++stops; };
        sender().stop();
        QCOMPARE(stops, 1);
        sender().runFinished(m_jobs[1].run);
        sender().runFinished(m_jobs[2].run);
        QCOMPARE(sender().Threads, 0);
        QCOMPARE(m_jobs.size(), 3);
        QVERIFY(sender().canChooseFolder());

        // A file sent in parts goes alone, once the others have ended.
        QVERIFY(QFile::resize(sender().list().at(3).fullPath(), qint64(16) << 20));
        QVERIFY(sender().start());
        m_now = m_now.addSecs(9); // a.txt's wait after its failure is over
        m_jobs.clear();
        sender().syncTick();
        QCOMPARE(m_jobs.size(), 1);
        QCOMPARE(indexes(m_jobs[0]), (QList<qsizetype>{0, 2}));
        sender().runFinished(m_jobs[0].run);
        QCOMPARE(m_jobs.size(), 2);
        QCOMPARE(indexes(m_jobs[1]), QList<qsizetype>{3});
        sender().fileFinished(3, sent(3));
        sender().runFinished(m_jobs[1].run);
        QCOMPARE(m_jobs.size(), 5);
        QCOMPARE(indexes(m_jobs[2]), QList<qsizetype>{4});
        QCOMPARE(indexes(m_jobs[3]), QList<qsizetype>{5});
        QCOMPARE(indexes(m_jobs[4]), QList<qsizetype>{6});
    }

    // Stopped while a worker sends: its outcome is kept, no next worker starts.
    void stoppedDuringAWorker() {
        chosenAndStarted({"a.txt", "b.txt"});
        sender().syncTick();
        sender().stop();
        bool running = true;
        sender().events.workerSettled = [&running](bool on) { running = on; };
        sender().workerFinished(0, outcome(kStatusSent, Msg::SentSuccessfully));
        QVERIFY(!running);
        QCOMPARE(sender().list().at(0).status, kStatusSent);
        QCOMPARE(m_jobs.size(), 1);
        QVERIFY(sender().canChooseFolder());
    }

    // While the program closes, a worker's outcome only goes into the list.
    void closingKeepsTheOutcomeOnly() {
        chosenAndStarted({"a.txt", "b.txt"});
        sender().syncTick();
        sender().setClosing();
        sender().workerFinished(0, outcome(kStatusSent, Msg::SentSuccessfully));
        QCOMPARE(sender().list().at(0).status, kStatusSent);
        QVERIFY(m_changed.isEmpty());
        QVERIFY(m_messages.isEmpty());
        QCOMPARE(m_jobs.size(), 1);
    }

    // A change-detection pass appends the files the journal does not hold to
    // the list and "log/sync" and sends them at once; a worker sending meanwhile
    // neither holds the pass back nor is held by it, and the new record goes as
    // soon as a run is free. A file waiting in the list gets no second record, a
    // file sent gets one when it changes, and nothing depends on the scan date.
    void changeDetectionAppendsAndSends() {
        chosenAndStarted({"a.txt"});
        m_settings->setScanDate(formatStoredDateTime(QDateTime::currentDateTime().addYears(5)));
        QVERIFY(makeTreeFile(root() + "/new/b.txt", "later"));
        QList<qsizetype> appended;
        sender().events.appended = [&appended](qsizetype before) { appended << before; };

        sender().syncTick(); // a.txt is being sent, by the only run there may be
        QCOMPARE(m_jobs.size(), 1);
        m_now = QDateTime::currentDateTime().addSecs(3); // b.txt has been still a while
        sender().modifyPass();
        QCOMPARE(appended, QList<qsizetype>{1});
        QCOMPARE(recordPaths(sender().list().records()), (QStringList{"/a.txt", "/new/b.txt"}));
        QCOMPARE(recordLines().size(), 2);
        QCOMPARE(recordLines().constLast(), sender().list().at(1).line());
        QVERIFY(m_timers.sync);
        QVERIFY(m_timers.modify);
        QCOMPARE(m_jobs.size(), 1); // no run free yet
        QCOMPARE(sender().Threads, 1);

        sender().workerFinished(0, sent(0));
        QCOMPARE(m_jobs.size(), 2); // at once, not at the next tick
        QCOMPARE(m_jobs[1].files[0].index, 1);
        QCOMPARE(readSyncRecord(recordLines().at(0))->status, kStatusSent);
        sender().workerFinished(1, sent(1));
        QCOMPARE(readSyncRecord(recordLines().at(1))->status, kStatusSent);
        sender().modifyPass();
        QCOMPARE(sender().list().count(), 2);
        QVERIFY(makeTreeFile(root() + "/a.txt", "edited"));
        sender().modifyPass();
        QCOMPARE(sender().list().count(), 3);
        QCOMPARE(sender().list().at(2).name, QStringLiteral("a.txt"));
        QCOMPARE(sender().list().at(0).status, kStatusSent);
    }

    // The system's events: a file closed after writing is recorded and sent by
    // a pass of its own, without the 15 s timer; one still open is not sent
    // half-way, and goes once it is closed. A folder moved in is looked at whole.
    void eventsSendClosedFilesAtOnce() {
        chosenAndStarted({"a.txt"});
        sender().syncTick();
        sender().workerFinished(0, sent(0));
        sender().modifyPass(); // watching from now on
        QCOMPARE(sender().list().count(), 1);
        m_now = QDateTime::currentDateTime();

        QFile growing(root() + "/growing.bin");
        QVERIFY(growing.open(QIODevice::WriteOnly));
        QVERIFY(growing.write("first half") > 0);
        QVERIFY(growing.flush());
        QVERIFY(makeTreeFile(root() + "/closed.txt", "done"));
        QTRY_COMPARE_WITH_TIMEOUT(sender().list().count(), 2, 10000);
        QCOMPARE(sender().list().at(1).name, QStringLiteral("closed.txt"));
        QCOMPARE(m_jobs.size(), 2);
        QCOMPARE(m_jobs.constLast().files[0].index, 1);
        sender().workerFinished(1, sent(1));

        QVERIFY(growing.write(" and the rest") > 0);
        growing.close();
        QTRY_COMPARE_WITH_TIMEOUT(sender().list().count(), 3, 10000);
        QCOMPARE(sender().list().at(2).name, QStringLiteral("growing.bin"));
        sender().workerFinished(2, sent(2));

        const QString outside = m_dir->filePath("outside");
        QVERIFY(makeTreeFile(outside + "/deep/x.txt", "x"));
        QVERIFY(setModified(outside + "/deep/x.txt", 1000));
        QVERIFY(QDir().rename(outside, root() + "/moved"));
        QTRY_COMPARE_WITH_TIMEOUT(sender().list().count(), 4, 10000);
        QCOMPARE(sender().list().at(3).fullPath(), root() + "/moved/deep/x.txt");
        // A folder made and filled after the move is watched too.
        sender().workerFinished(3, sent(3));
        QVERIFY(makeTreeFile(root() + "/moved/deep/y.txt", "y"));
        QTRY_COMPARE_WITH_TIMEOUT(sender().list().count(), 5, 10000);
    }

    // A file open and changed just now goes only after it has stood still for
    // the settling time, however often passes look at it meanwhile.
    void aFileGoesOnceItHasStoodStill() {
        chosenAndStarted({"a.txt"});
        sender().syncTick();
        sender().workerFinished(0, sent(0));
        QFile open(root() + "/open.bin");
        QVERIFY(open.open(QIODevice::WriteOnly));
        QVERIFY(open.write("bytes") > 0);
        QVERIFY(open.flush());
        m_now = QDateTime::currentDateTime();
        sender().modifyPass(); // watched anew: the whole tree, the file just written
        QCOMPARE(sender().list().count(), 1);
        m_now = m_now.addMSecs(500);
        sender().modifyPass();
        QCOMPARE(sender().list().count(), 1);
        m_now = m_now.addMSecs(2000);
        sender().modifyPass();
        QCOMPARE(sender().list().count(), 2);
        QCOMPARE(sender().list().at(1).name, QStringLiteral("open.bin"));
    }

    // The user's limit of watches reached: said once, however many passes
    // follow; a file closed in a folder left without a watch is found by the
    // timer's pass, which walks the whole tree while watches are missing, and one
    // in a watched folder still comes by its event.
    void theWatchLimitReached() {
        chosenAndStarted({"a.txt", "one/b.txt", "two/c.txt", "three/d.txt"});
        sender().watcher().setWatchLimit(2); // the root and one folder
        m_messages.clear();
        sender().modifyPass();
        QVERIFY(sender().watcher().limitReached());
        QCOMPARE(m_messages.count(Msg::WatchLimitReached), 1);
        QCOMPARE(sender().list().count(), 4);
        sender().syncTick();
        for (qsizetype k = 0; k < 4; ++k)
            sender().workerFinished(k, sent(k));

        QVERIFY(makeTreeFile(root() + "/closed in root.txt", "r"));
        QTRY_COMPARE_WITH_TIMEOUT(sender().list().count(), 5, 10000);
        sender().workerFinished(4, sent(4));
        for (const char* folder : {"/one/", "/two/", "/three/"})
            QVERIFY(makeTreeFile(root() + folder + "new.txt", "n"));
        m_now = QDateTime::currentDateTime().addSecs(3); // the files have stood still
        sender().modifyPass();
        sender().modifyPass();
        QCOMPARE(recordPaths(sender().list().records()),
                 (QStringList{"/a.txt", "/closed in root.txt", "/one/b.txt", "/one/new.txt",
                              "/three/d.txt", "/three/new.txt", "/two/c.txt", "/two/new.txt"}));
        QCOMPARE(m_messages.count(Msg::WatchLimitReached), 1);
    }

    // Stopped, nothing is looked at; the watched folder moved away and back is
    // watched again and walked whole.
    void theTreeMovedAwayAndBack() {
        chosenAndStarted({"a.txt"});
        sender().syncTick();
        sender().workerFinished(0, sent(0));
        sender().modifyPass();
        const QString away = m_dir->filePath("away");
        QVERIFY(QDir().rename(root(), away));
        QTest::qWait(50);
        sender().modifyPass(); // not reachable: nothing
        QVERIFY(makeTreeFile(away + "/while away.txt", "w"));
        QVERIFY(setModified(away + "/while away.txt", 1000));
        QVERIFY(QDir().rename(away, root()));
        sender().modifyPass();
        QCOMPARE(sender().list().count(), 2);
        QCOMPARE(sender().list().at(1).name, QStringLiteral("while away.txt"));
    }

    // A name that is not text, or one that holds a line break, is told once
    // and listed once without a record, never tried, at the choice and at
    // every pass after, the walks of the whole tree included.
    void aFileThatCannotBeSentIsToldOnce_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("not text") << QByteArray("/bad\xff\xfe.txt");
        QTest::newRow("a line break") << QByteArray("/two\nlines.txt");
    }
    void aFileThatCannotBeSentIsToldOnce() {
        QFETCH(QByteArray, name);
        make({"a.txt"});
        const QByteArray bad = QFile::encodeName(root()) + name;
        const int fd = ::open(bad.constData(), O_CREAT | O_WRONLY, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
        QStringList told;
        sender().events.unsendable = [&told](const QString& name) { told << name; };
        sender().events.skippedLineBreaks = [&told](int count) { told << QString::number(count); };
        const bool text = !name.contains('\n');
        QCOMPARE(sender().chooseFolder(root()).skippedLineBreak, text ? 0 : 1);
        QCOMPARE(recordPaths(sender().list().records()), QStringList{"/a.txt"});
        QCOMPARE(told.size(), text ? 1 : 0); // the choice's count is the page's to say
        QCOMPARE(sender().unlisted(), QStringList{QFile::decodeName(name)});
        if (text)
            QVERIFY(told[0].startsWith("/bad"));
        QVERIFY(sender().start());
        m_now = QDateTime::currentDateTime().addSecs(3);
        sender().modifyPass();
        m_now = m_now.addSecs(11 * 60); // the walk of the whole tree
        sender().modifyPass();
        sender().modifyPass();
        QCOMPARE(told.size(), text ? 1 : 0);
        QCOMPARE(sender().unlisted().size(), 1);
        QCOMPARE(sender().list().count(), 1);
    }

    // A restart sends nothing again with the journal kept. A journal lost is
    // rebuilt from what "log/sync" lists as sent, but a record counts as stored
    // only where the file was not modified after the time its record holds: one
    // changed while the program was closed goes again.
    void aRestartSendsNothingAgain_data() {
        QTest::addColumn<bool>("journalLost");
        QTest::addColumn<bool>("detected"); // the records of change detection, not of the scan
        QTest::addColumn<bool>("changed");  // a.txt rewritten while the program was closed
        QTest::addColumn<QStringList>("sentAgain");
        QTest::newRow("journal kept") << false << false << false << QStringList{};
        QTest::newRow("journal kept, a file changed")
            << false << false << true << QStringList{"/a.txt"};
        QTest::newRow("journal lost, found files unchanged")
            << true << true << false << QStringList{};
        QTest::newRow("journal lost, a found file changed")
            << true << true << true << QStringList{"/a.txt"};
        QTest::newRow("journal lost, scanned files unchanged")
            << true << false << false << QStringList{};
        QTest::newRow("journal lost, a scanned file changed")
            << true << false << true << QStringList{"/a.txt"};
    }
    void aRestartSendsNothingAgain() {
        QFETCH(bool, journalLost);
        QFETCH(bool, detected);
        QFETCH(bool, changed);
        QFETCH(QStringList, sentAgain);
        if (detected) {
            // Found by change detection after the folder was chosen empty.
            make({});
            QVERIFY(QDir().mkpath(root()));
            sender().chooseFolder(root());
            QVERIFY(sender().start());
            QVERIFY(makeTreeFile(root() + "/a.txt", "bytes"));
            QVERIFY(makeTreeFile(root() + "/sub/b.txt", "bytes"));
            for (const char* name : {"/a.txt", "/sub/b.txt"})
                QVERIFY(setModified(root() + name, QDateTime::currentSecsSinceEpoch() - 100));
            m_now = QDateTime::currentDateTime().addSecs(3);
            sender().modifyPass();
            QCOMPARE(sender().list().count(), 2);
        } else {
            chosenAndStarted({"a.txt", "sub/b.txt"});
            sender().syncTick();
        }
        // Each outcome starts the next send.
        for (qsizetype k = 0; k < m_jobs.size(); ++k)
            sender().workerFinished(m_jobs[k].files[0].index, sent(m_jobs[k].files[0].index));
        QCOMPARE(m_jobs.size(), 2);
        const QString journal = m_dir->filePath("ombrix/sent.db");
        QVERIFY(QFileInfo::exists(journal));

        m_sender.reset(); // the program ends
        if (journalLost) {
            for (const char* suffix : {"", "-wal", "-shm"})
                QFile::remove(journal + suffix);
        }
        if (changed) {
            QVERIFY(makeTreeFile(root() + "/a.txt", "BYTES, more of them"));
            // Later than anything recorded (a record's time is in whole seconds).
            QVERIFY(setModified(root() + "/a.txt", QDateTime::currentSecsSinceEpoch() + 2));
        }
        m_jobs.clear();
        newSender();
        QCOMPARE(sender().checkFolder().state, AutoSender::FolderState::Reachable);
        QCOMPARE(sender().loadRecords().state, AutoSender::LoadState::Loaded);
        m_now = QDateTime::currentDateTime().addSecs(6);
        sender().modifyPass();
        sender().syncTick();
        QStringList paths;
        for (const SyncSendJob& job : std::as_const(m_jobs))
            paths << job.files[0].record.folder + job.files[0].record.name;
        paths.sort();
        QCOMPARE(paths, sentAgain);
    }

    // A worker's outcome is written on the sender's side, the journal before
    // "log/sync": a program ended between the two (the journal knows the file,
    // its line still waits) neither sends it again nor loses it; the line is
    // mended at the next lap. A failure changes the line and not the journal.
    void theJournalIsWrittenBeforeTheRecordFile() {
        chosenAndStarted({"a.txt", "b.txt"});
        sender().syncTick();
        const QStringList waiting = recordLines();
        sender().workerFinished(0, sent(0));
        sender().workerFinished(1, outcome(kStatusFailed, Msg::SomeFilesFailed));
        QCOMPARE(readSyncRecord(recordLines().at(0))->status, kStatusSent);
        QCOMPARE(readSyncRecord(recordLines().at(1))->status, kStatusFailed);
        SendJournal journal;
        QVERIFY(journal.open(m_dir->filePath("ombrix/sent.db")));
        const QString stored = sender().list().at(0).name, failed = sender().list().at(1).name;
        QVERIFY(journal.find(stored));
        QVERIFY(!journal.find(failed));

        // The crash: the journal written, "log/sync" as it was before.
        m_sender.reset();
        writeTextFile(syncFile(), waiting, TextEncoding::Utf8);
        m_jobs.clear();
        newSender();
        QCOMPARE(sender().loadRecords().state, AutoSender::LoadState::Loaded);
        sender().syncTick();
        QCOMPARE(m_jobs.size(), 1);
        QCOMPARE(m_jobs[0].files[0].record.name, failed);
        QCOMPARE(readSyncRecord(recordLines().at(0))->status, kStatusSent);
    }

    // A second waiting record of a file stored as it stands (a status that
    // never reached "log/sync", an old duplicate) becomes sent without a send.
    void aRecordOfAStoredFileIsNotSentTwice() {
        chosenAndStarted({"a.txt", "b.txt"});
        sender().syncTick();
        sender().workerFinished(0, sent(0));
        sender().workerFinished(1, sent(1));
        SyncRecord again = sender().list().at(0);
        again.status = kStatusWaiting;
        appendRecordLines(syncFile(), {again.line()});
        QCOMPARE(sender().loadRecords().state, AutoSender::LoadState::Loaded);
        m_jobs.clear();
        sender().syncTick();
        QVERIFY(m_jobs.isEmpty());
        QCOMPARE(sender().list().at(2).status, kStatusSent);
        QCOMPARE(readSyncRecord(recordLines().at(2))->status, kStatusSent);
    }

    // Start-up: no folder chosen resets the sending; an unreachable folder
    // keeps its records and running state, tries nothing while away and sends
    // when it is back; an empty list runs and sends files as they appear.
    void startUp_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("records");
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("running");
        QTest::newRow("no folder") << "null" << true << int(AutoSender::FolderState::None) << false;
        QTest::newRow("unreachable")
            << "AWAY" << true << int(AutoSender::FolderState::Unreachable) << true;
        QTest::newRow("empty list")
            << "ROOT" << false << int(AutoSender::FolderState::Reachable) << true;
        QTest::newRow("running") << "ROOT" << true << int(AutoSender::FolderState::Reachable)
                                 << true;
        // Chosen by an earlier version or by hand: refused, nothing runs.
        QTest::newRow("inside the program folder")
            << "INSIDE" << true << int(AutoSender::FolderState::InsideProgram) << false;
    }
    void startUp() {
        QFETCH(QString, folder);
        QFETCH(bool, records);
        QFETCH(int, state);
        QFETCH(bool, running);
        make({"a.txt"}, "[2]\nsync=1\n");
        const QString away = m_dir->filePath("away");
        const QString inside = m_dir->filePath("ombrix/documents");
        QVERIFY(makeTreeFile(inside + "/a.txt", "bytes"));
        m_settings->setWatchedFolder(folder == "null"     ? folder
                                     : folder == "INSIDE" ? inside
                                                          : root());
        if (records)
            writeTextFile(syncFile(),
                          {SyncRecord{kStatusWaiting, "d t a", root(), "/", "a.txt"}.line()},
                          TextEncoding::Utf8);
        if (folder == "AWAY")
            QVERIFY(QDir().rename(root(), away));
        const AutoSender::FolderCheck check = sender().checkFolder();
        QCOMPARE(int(check.state), state);
        if (check.state == AutoSender::FolderState::Reachable)
            QCOMPARE(check.size, 5);
        if (check.state == AutoSender::FolderState::Reachable ||
            check.state == AutoSender::FolderState::Unreachable)
            QCOMPARE(sender().loadRecords().state,
                     records ? AutoSender::LoadState::Loaded : AutoSender::LoadState::Empty);
        QCOMPARE(m_settings->syncOn(), running);
        QCOMPARE(m_timers.sync, running);
        QCOMPARE(sender().start_sync, running ? 1 : 0);
        QCOMPARE(sender().list().count(), records && running ? 1 : 0);
        if (!running)
            return;
        sender().syncTick();
        if (folder == "AWAY") {
            QVERIFY(m_jobs.isEmpty());
            QCOMPARE(m_messages.constLast(), Msg::FolderUnreachable);
            QCOMPARE(sender().list().at(0).status, kStatusWaiting);
            QVERIFY(QDir().rename(away, root()));
            sender().syncTick();
        }
        if (records) {
            QCOMPARE(m_jobs.size(), 1);
            sender().workerFinished(0, sent(0));
        }
        // A file that appears is sent.
        QVERIFY(makeTreeFile(root() + "/appeared.txt", "new"));
        QVERIFY(setModified(root() + "/appeared.txt", 1000));
        sender().modifyPass();
        QCOMPARE(sender().list().records().constLast().name, QStringLiteral("appeared.txt"));
        QCOMPARE(m_jobs.constLast().files[0].record.name, QStringLiteral("appeared.txt"));
    }

    // Starting with an empty folder: it runs, and sends files as they appear.
    void anEmptyFolderStarts() {
        make({});
        QVERIFY(QDir().mkpath(root()));
        QVERIFY(!sender().start()); // no folder chosen yet
        QVERIFY(!sender().chooseFolder(root()).tooLarge);
        QVERIFY(sender().start());
        QVERIFY(makeTreeFile(root() + "/first.txt", "1"));
        QVERIFY(setModified(root() + "/first.txt", 1000));
        sender().modifyPass();
        QCOMPARE(sender().list().count(), 1);
        QCOMPARE(m_jobs.size(), 1);
    }

    // Start-up with "log/sync" gone: it is made again, empty, and nothing runs;
    // one that cannot be read stops the sending without forgetting it was on.
    void startUpWithoutAReadableList() {
        make({"a.txt"}, "[2]\nsync=1\n");
        m_settings->setWatchedFolder(root());
        QVERIFY(QFile::remove(syncFile()));
        QCOMPARE(sender().loadRecords().state, AutoSender::LoadState::Empty);
        QVERIFY(QFileInfo(syncFile()).isFile());
        QCOMPARE(QFileInfo(syncFile()).size(), 0);

        make({"a.txt"}, "[2]\nsync=1\n");
        m_settings->setWatchedFolder(root());
        QVERIFY(QFile::remove(syncFile()));
        QVERIFY(QDir().mkdir(syncFile())); // in the way, and not a file
        QCOMPARE(sender().loadRecords().state, AutoSender::LoadState::Unreadable);
        QVERIFY(m_settings->syncOn());
        QVERIFY(!m_timers.sync);
        QCOMPARE(sender().start_sync, 0);
        QCOMPARE(sender().check_sync, 0);
    }

    // Lines that do not read are counted and left out of the list; the file
    // keeps them byte for byte through an append, and an
    // append after a last line without its break starts a line of its own.
    void unreadLinesStayAsTheyAre() {
        make({"a.txt"}, "[2]\nsync=0\n");
        m_settings->setWatchedFolder(root());
        const QString good = SyncRecord{kStatusWaiting, "d t a", root(), "/", "a.txt"}.line();
        const QByteArray damaged = "OMBRIX,0,15/12/2026 \"/half\"\r\n\xff\xfe garbage\r\n" +
                                   QByteArray(2 * 1024 * 1024, 'x') + "\r\n";
        const QByteArray unfinished = "OMBRIX,2,cut sh";
        QFile file(syncFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(damaged + good.toUtf8() + "\r\n" + unfinished);
        file.close();

        const AutoSender::Load load = sender().loadRecords();
        QCOMPARE(load.state, AutoSender::LoadState::Loaded);
        QCOMPARE(load.unread, 4);
        QCOMPARE(sender().list().count(), 1);

        QVERIFY(sender().start());
        QVERIFY(makeTreeFile(root() + "/b.txt", "later"));
        m_now = QDateTime::currentDateTime().addSecs(3);
        sender().modifyPass();
        QCOMPARE(sender().list().count(), 2);

        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        file.close();
        QByteArray expected = damaged + good.toUtf8() + "\r\n" + unfinished + "\r\n";
        for (qsizetype i = 1; i < sender().list().count(); ++i)
            expected += sender().list().at(i).line().toUtf8() + "\r\n";
        QCOMPARE(bytes, expected);
        // After a restart every record is there again.
        QCOMPARE(sender().loadRecords().unread, 4);
        QCOMPARE(sender().list().count(), 2);
    }
    // The sending as the program runs it: records handed to SyncSend jobs
    // whose client (a stand-in that stores every file, one a run or several
    // from a list) runs beside the others, each file's outcome taken as it is
    // told and the next records started from each run's end, until the lap is
    // over; "log/sync" says sent for each file.
    void jobsCarryTheLap_data() {
        QTest::addColumn<int>("batch");
        QTest::addColumn<int>("runs");
        QTest::newRow("a file a run") << 1 << 5;
        QTest::newRow("files spread over two runs") << 50 << 2;
    }
    void jobsCarryTheLap() {
        QFETCH(int, batch);
        QFETCH(int, runs);
        m_runs = 2;
        m_batch = batch;
        const auto restore = qScopeGuard([this] { m_runs = 1, m_batch = 1; });
        make({"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"});
        const QString program = m_dir->filePath("ombrix");
        QVERIFY(makeTreeFile(program + "/log/file_dirsync", {}));
        QVERIFY(
            makeTreeFile(program + "/mc",
                         "#!/bin/sh\nsay() { printf '`%s` -> `x`\\nTotal: 5 B, Transferred: 5 B, "
                         "Speed: 1 KiB/s\\n' \"$1\"; echo \"$1\" >> sent; }\n"
                         "if [ \"$2\" = --list ]; then tr '\\0' '\\n' < \"$3\" | "
                         "while IFS= read -r src && IFS= read -r dst; do say \"$src\"; done\n"
                         "else say \"$2\"; fi\n"));
        QVERIFY(QFile::setPermissions(program + "/mc",
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QObject owner;
        int ended = 0;
        int outcomes = 0;
        int mostAtOnce = 0;
        m_sender = std::make_unique<AutoSender>(
            [this]() -> Settings& { return *m_settings; }, ProgramFolder(program), m_timers,
            [this] { return m_now; },
            [&](SyncSendJob job) {
                auto* worker = new SyncSend(std::move(job), true, &owner);
                connect(worker, &SyncSend::fileFinished, &owner,
                        [&](qsizetype couns, const SyncSendResult& result) {
                            ++outcomes;
                            sender().fileFinished(couns, result);
                        });
                connect(worker, &SyncSend::finished, &owner, [&, worker](int run) {
                    worker->deleteLater();
                    ++ended;
                    sender().runFinished(run);
                });
                worker->start();
                mostAtOnce = std::max(mostAtOnce, sender().Threads);
            });
        QVERIFY(!sender().chooseFolder(root()).tooLarge);
        QVERIFY(sender().start());

        sender().syncTick();
        QCOMPARE(sender().Threads, 2);
        QTRY_VERIFY_WITH_TIMEOUT(ended == runs && sender().Threads == 0, 20000);
        QCOMPARE(mostAtOnce, 2);
        QCOMPARE(outcomes, 5);
        QStringList statuses;
        for (const QString& line : recordLines())
            statuses << readSyncRecord(line)->status;
        QCOMPARE(statuses, QStringList(5, kStatusSent));
        QCOMPARE(statusesOf(sender().list()), QStringList(5, kStatusSent));
        QCOMPARE(readTextFile(program + "/sent").lines.size(), 5);
        // No list is left in log/.
        QCOMPARE(QDir(program + "/log").entryList({"*.list"}, QDir::Files), QStringList());
        // The lap is over: the next one begins at the first record, at the next tick.
        QCOMPARE(sender().list().cursor(), 0);
        QCOMPARE(sender().start_sync, 1);
    }
    // A long "log/sync" is read away from the caller's thread: the only thread
    // that reads records is held, so the load is still to come while events are handled.
    // Meanwhile nothing is looked for, sent, chosen or written; a file made
    // then is found by the first pass after the load, and every file goes once.
    void aLongListLoadsWhileEventsAreHandled() {
        chosenAndStarted({"a.txt", "b.txt"});
        SyncRecord padding = sender().list().at(0);
        padding.status = kStatusSent;
        QStringList lines = recordLines();
        for (int k = 0; lines.join(u'\n').size() <= 1024 * 1024; ++k) {
            padding.name = QStringLiteral("gone-%1.txt").arg(k);
            lines << padding.line();
        }
        writeTextFile(syncFile(), lines, TextEncoding::Utf8);
        restart();

        HeldRecordReads held;
        std::optional<AutoSender::Load> load;
        beginHeldLoad(load);
        QVERIFY(sender().list().isEmpty());
        verifyNothingGoesWhileLoading(lines);

        held.release();
        QTRY_VERIFY(load.has_value());
        QVERIFY(!sender().loading());
        QCOMPARE(load->state, AutoSender::LoadState::Loaded);
        QCOMPARE(load->unread, 0);
        QCOMPARE(sender().list().count(), lines.size());
        QCOMPARE(sender().start_sync, 1);
        QCOMPARE(sender().check_sync, 1);
        QVERIFY(m_timers.sync);

        sender().modifyPass();
        // The pass sends what it found at once; each worker's end starts the next.
        QStringList sentNames;
        for (qsizetype k = 0; k < m_jobs.size(); ++k) {
            sentNames << m_jobs[k].files[0].record.name;
            sender().workerFinished(m_jobs[k].files[0].index, sent(m_jobs[k].files[0].index));
        }
        sender().modifyPass();
        sender().syncTick();
        QCOMPARE(sender().Threads, 0);
        sentNames.sort();
        QCOMPARE(sentNames, (QStringList{"a.txt", "b.txt", "c.txt"}));
        QCOMPARE(recordLines().size(), lines.size() + 1);
        QCOMPARE(recordLines().filter(QStringLiteral("c.txt")).size(), 1);
    }

    // A journal lost beside a long list is rebuilt away from the caller's
    // thread (held here on the only thread of the record reads): events are
    // handled meanwhile, and nothing is looked for, sent or written until it
    // is in. Then the load ends, the files it found stored stay so, and a file
    // made meanwhile goes once.
    void aLostJournalIsRebuiltWhileEventsAreHandled() {
        chosenAndStarted({"a.txt", "b.txt"});
        sender().syncTick();
        for (qsizetype k = 0; k < m_jobs.size(); ++k)
            sender().workerFinished(m_jobs[k].files[0].index, sent(m_jobs[k].files[0].index));
        QCOMPARE(m_jobs.size(), 2);
        SyncRecord padding = sender().list().at(0);
        QStringList lines = recordLines();
        for (qsizetype k = 0; k <= AwayRebuild::kAtOnceRecords; ++k) {
            padding.name = QStringLiteral("gone-%1.txt").arg(k);
            lines << padding.line();
        }
        writeTextFile(syncFile(), lines, TextEncoding::Utf8);
        m_sender.reset(); // the program ends, and its journal is deleted
        const QString journal = m_dir->filePath("ombrix/sent.db");
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(journal + suffix);
        restart();

        HeldRecordReads held;
        std::optional<AutoSender::Load> load;
        beginHeldLoad(load);
        verifyNothingGoesWhileLoading(lines);
        SendJournal meanwhile;
        QVERIFY(meanwhile.open(journal));
        QCOMPARE(meanwhile.count(), 0);
        meanwhile.close();

        held.release();
        QTRY_VERIFY(load.has_value());
        QVERIFY(!sender().loading());
        QCOMPARE(load->state, AutoSender::LoadState::Loaded);
        QCOMPARE(sender().list().count(), lines.size());
        QCOMPARE(sender().start_sync, 1);
        QVERIFY(m_timers.sync);
        SendJournal rebuilt;
        QVERIFY(rebuilt.open(journal));
        QVERIFY(rebuilt.find("a.txt") && rebuilt.find("b.txt"));
        QCOMPARE(rebuilt.count(), 2);

        sender().modifyPass();
        sender().syncTick();
        QStringList sentNames;
        for (qsizetype k = 0; k < m_jobs.size(); ++k) {
            sentNames << m_jobs[k].files[0].record.name;
            sender().workerFinished(m_jobs[k].files[0].index, sent(m_jobs[k].files[0].index));
        }
        QCOMPARE(sentNames, QStringList{"c.txt"});
    }
};

QTEST_GUILESS_MAIN(TestAutoSender)
#include "tst_autosender.moc"
