// One record's send as the upload worker makes it, over client outputs: the
// verdict on the command's own output, the new status and the status text; the
// worker leaves "log/sync" to the sender, which writes the journal first. The client here is a
// stand-in script that prints a given capture and notes its arguments; the real client against a
// real server is the end-to-end road's.
#include "core/autosend/syncsend.h"
#include "core/base/recordline.h"
#include "core/base/textfile.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "../support/testtree.hpp"

using namespace ombrix;
using namespace ombrix::testsupport;

namespace {

QString read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

class TestSyncSend : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_program;
    QString m_root;

    QString file(const QString& relative) const { return m_program + relative; }

    // The send of `job` as the sender starts it, to its end: each file's
    // outcome, by its record's index, and nothing from inside start().
    static std::optional<QHash<qsizetype, SyncSendResult>> sendAll(const SyncSendJob& job,
                                                                   bool online = true) {
        SyncSend worker(job, online);
        QSignalSpy files(&worker, &SyncSend::fileFinished);
        QSignalSpy finished(&worker, &SyncSend::finished);
        worker.start();
        if (!finished.isEmpty() || !files.isEmpty() || !finished.wait(20000) ||
            finished.size() != 1 || finished.at(0).at(0).toInt() != job.run)
            return std::nullopt;
        QHash<qsizetype, SyncSendResult> results;
        for (const QList<QVariant>& told : std::as_const(files)) {
            const qsizetype index = told.at(0).value<qsizetype>();
            if (results.contains(index))
                return std::nullopt; // told twice
            results.insert(index, told.at(1).value<SyncSendResult>());
        }
        return results;
    }
    // The same for a job of one file, whose outcome is told.
    static std::optional<SyncSendResult> send(const SyncSendJob& job, bool online = true) {
        const auto results = sendAll(job, online);
        if (!results || results->size() != 1 || !results->contains(job.files[0].index))
            return std::nullopt;
        return results->value(job.files[0].index);
    }

    // A program folder whose client prints `reply` (with PATH standing for the
    // local file's path), and a watched folder holding "a/<name>".
    SyncSendJob prepare(const QString& name, const QByteArray& content, const QString& status,
                        const QString& reply) {
        m_dir = std::make_unique<QTemporaryDir>();
        m_program = m_dir->filePath("ombrix");
        m_root = m_dir->filePath("watched");
        makeTreeFile(m_root + "/a/" + name, content);
        makeTreeFile(file("/log/file_dirsync"), "x.txt\nTotal: 4 B, Transferred: 4 B\n");
        // With a file "grow" beside it, the client sees the file written while it reads it.
        makeTreeFile(file("/mc"), "#!/bin/sh\nprintf '%s\\n' \"$@\" > args\n"
                                  "[ -f grow ] && printf ' and more' >> \"$2\"\n"
                                  "[ \"$2\" = --list ] && cp \"$3\" list\ncat reply\n");
        QFile::setPermissions(file("/mc"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        SyncSendJob job{{{4, SyncRecord{status, "15.12.26 20:05:09", m_root, "/a/", name}}},
                        ProgramFolder(m_program),
                        "bucket",
                        0,
                        7};
        const SyncRecord& record = job.files[0].record;
        QString text = reply;
        text.replace("PATH", record.fullPath());
        makeTreeFile(file("/reply"), text.toUtf8());
        const SyncRecord other{kStatusWaiting, "d t a", m_root, "/", "other.txt"};
        writeTextFile(file("/log/sync"), {other.line(), record.line(), other.line()},
                      TextEncoding::Utf8);
        return job;
    }

private slots:
    void verdictOverCaptures_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("newStatus"); // empty: unchanged
        QTest::addColumn<int>("message");

        const QString sent =
            "`PATH` -> `ombrix/bucket/a/x`\nTotal: 4 B, Transferred: 4 B, Speed: 1 KiB/s\n";
        const QString zero =
            "`PATH` -> `ombrix/bucket/a/x`\nTotal: 0 B, Transferred: 0 B, Speed: 0 B/s\n";
        const QString error = "mc: <ERROR> Failed to copy `PATH`. Connection refused.\n";
        const int ok = int(Msg::SentSuccessfully);
        const int failed = int(Msg::SomeFilesFailed);
        QTest::newRow("sent") << "x.txt" << QByteArray("abcd") << "0" << sent << "2" << ok;
        QTest::newRow("failed before, sent now")
            << "x.txt" << QByteArray("abcd") << "1" << sent << "2" << ok;
        QTest::newRow("client error")
            << "x.txt" << QByteArray("abcd") << "0" << error << "1" << failed;
        QTest::newRow("failing again")
            << "x.txt" << QByteArray("abcd") << "1" << error << "" << failed;
        QTest::newRow("nothing moved for a file with bytes")
            << "x.txt" << QByteArray("abcd") << "0" << zero << "1" << failed;
        QTest::newRow("an empty file is sent")
            << "x.txt" << QByteArray() << "0" << zero << "2" << ok;
        // Not known to be stored: the record stays, and nothing says "sent".
        QTest::newRow("no line names the file") << "x.txt" << QByteArray("abcd") << "0"
                                                << "something else\n"
                                                << "" << int(Msg::SomeFilesFailed);
        QTest::newRow("the naming line is the last") << "x.txt" << QByteArray("abcd") << "0"
                                                     << "`PATH` -> `ombrix/bucket/a/x`\n"
                                                     << "" << int(Msg::SomeFilesFailed);
        QTest::newRow("an error line before the transfer line")
            << "x.txt" << QByteArray("abcd") << "0"
            << "mc: <ERROR> Failed to copy `PATH`. Broken.\nTotal: 4 B, Transferred: 4 B\n"
            << "1" << failed;
        QTest::newRow("ERROR inside the name")
            << "ERROR, \"x\".txt" << QByteArray("abcd") << "0" << sent << "2" << ok;
        QTest::newRow("Persian name")
            << QStringLiteral("سند ۱.txt") << QByteArray("abcd") << "0" << sent << "2" << ok;
    }
    void verdictOverCaptures() {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, status);
        QFETCH(QString, reply);
        QFETCH(QString, newStatus);
        QFETCH(int, message);
        const SyncSendJob job = prepare(name, content, status, reply);
        const QStringList before = readTextFile(file("/log/sync")).lines;

        const std::optional<SyncSendResult> sent = send(job);
        QVERIFY(sent);
        const SyncSendResult& result = *sent;

        QCOMPARE(result.newStatus.value_or(QString()), newStatus);
        QCOMPARE(result.message, std::optional<Msg>(Msg(message)));
        // A stored file goes to the journal as it stood when it was sent.
        QCOMPARE(result.sentState, newStatus == kStatusSent
                                       ? fileStateOf(job.files[0].record.fullPath())
                                       : std::nullopt);
        QCOMPARE(readTextFile(file("/log/sync")).lines, before);
        // The client was given the file and its full place in the bucket.
        QCOMPARE(read(file("/args")),
                 "cp\n" + job.files[0].record.fullPath() + "\nombrix/bucket/a/" + name + "\n");
        // The capture holds this command's output only.
        QCOMPARE(read(file("/log/file_dirsync")), read(file("/reply")));
    }

    // A file written while it was sent is not taken for stored: what reached
    // the bucket may be a part of it. The record stays waiting and goes again.
    void aFileChangedWhileSentStaysWaiting() {
        const SyncSendJob job = prepare(
            "x.txt", "abcd", "0",
            "`PATH` -> `ombrix/bucket/a/x`\nTotal: 4 B, Transferred: 4 B, Speed: 1 KiB/s\n");
        QVERIFY(makeTreeFile(file("/grow")));
        const std::optional<SyncSendResult> sent = send(job);
        QVERIFY(sent);
        const SyncSendResult& result = *sent;
        QCOMPARE(read(job.files[0].record.fullPath()), QString("abcd and more"));
        QCOMPARE(result.newStatus, std::nullopt);
        QCOMPARE(result.sentState, std::nullopt);
        QVERIFY(result.message != std::optional<Msg>(Msg::SentSuccessfully));
    }

    // Several files in one client run with a list: each judged on the lines
    // that name it, a failure among successes, a file no line tells of left as
    // it was, one gone before its turn told so without a place in the list;
    // the list names each file and its folder in the bucket, and goes after the run.
    void aBatchTellsEachFileOnItsOwn() {
        SyncSendJob job = prepare("x.txt", "abcd", "0", "");
        for (const char* name : {"y.txt", "z `x.txt` -> `w.txt", "gone.txt"})
            QVERIFY(makeTreeFile(m_root + "/a/" + name, "efgh"));
        for (const char* name : {"y.txt", "z `x.txt` -> `w.txt", "gone.txt"})
            job.files.append(
                {job.files.size() + 10, SyncRecord{"1", "15.12.26 20:05:09", m_root, "/a/", name}});
        QVERIFY(QFile::remove(job.files[3].record.fullPath()));
        const QString x = job.files[0].record.fullPath(), y = job.files[1].record.fullPath(),
                      z = job.files[2].record.fullPath();
        QVERIFY(makeTreeFile(file("/reply"),
                             ("`" + z + "` -> `ombrix/bucket/a/z`\n`" + x +
                              "` -> `ombrix/bucket/a/x.txt`\nTotal: 4 B, Transferred: 4 B\n"
                              "mc: <ERROR> Failed to copy `" +
                              y + "`. Access Denied.\n")
                                 .toUtf8()));
        const auto results = sendAll(job);
        QVERIFY(results);
        QCOMPARE(results->size(), 4);
        const SyncSendResult sent = results->value(4), failed = results->value(11),
                             unknown = results->value(12), gone = results->value(13);
        QCOMPARE(sent.newStatus, std::optional<QString>(kStatusSent));
        QCOMPARE(sent.sentState, fileStateOf(x));
        QCOMPARE(failed.newStatus, std::nullopt); // failed before, failed again
        QCOMPARE(failed.message, std::optional<Msg>(Msg::SomeFilesFailed));
        QCOMPARE(unknown.newStatus, std::nullopt);
        QCOMPARE(unknown.sentState, std::nullopt);
        QCOMPARE(unknown.message, std::optional<Msg>(Msg::SomeFilesFailed));
        QCOMPARE(gone.newStatus, std::optional<QString>(kStatusGone));
        const QString listFile = file("/log/file_dirsync.list");
        QCOMPARE(read(file("/args")), "cp\n--list\n" + listFile + "\n");
        QByteArray list;
        for (const QString& path : {x, y, z})
            list += path.toUtf8() + '\0' + QByteArray("ombrix/bucket/a/") + '\0';
        QCOMPARE(read(file("/list")).toUtf8(), list);
        QVERIFY(!QFile::exists(listFile));
    }

    // A file gone before its turn (or its folder gone) gets a status of its
    // own; one that is no longer a file it can read fails as unreadable. The
    // client runs for neither. (A file refused by its rights, which root is
    // not, is tried by tst_unreadableroad.)
    void aFileThatCannotGoIsNotSent_data() {
        QTest::addColumn<QString>("in"); // what stands where the file was
        QTest::addColumn<QString>("status");
        QTest::newRow("nothing") << "nothing" << kStatusGone;
        QTest::newRow("its folder a file now") << "folder a file" << kStatusGone;
        QTest::newRow("a folder") << "folder" << kStatusFailed;
        QTest::newRow("a link that leads nowhere") << "dangling link" << kStatusFailed;
    }
    void aFileThatCannotGoIsNotSent() {
        QFETCH(QString, in);
        QFETCH(QString, status);
        const SyncSendJob job = prepare("x.txt", "abcd", "0", "");
        const QString path = job.files[0].record.fullPath();
        QVERIFY(QFile::remove(path));
        if (in == "folder a file") {
            QVERIFY(QDir(m_root + "/a").removeRecursively());
            QVERIFY(makeTreeFile(m_root + "/a", "a file"));
        } else if (in == "folder") {
            QVERIFY(QDir().mkpath(path));
        } else if (in == "dangling link") {
            QVERIFY(QFile::link(m_root + "/nowhere", path));
        }
        const std::optional<SyncSendResult> sent = send(job);
        QVERIFY(sent);
        const SyncSendResult& result = *sent;
        QCOMPARE(result.newStatus, std::optional<QString>(status));
        QCOMPARE(result.unreadable, status == kStatusFailed);
        QCOMPARE(result.sentState, std::nullopt);
        QVERIFY(!QFile::exists(file("/args")));
    }

    void noCommandRuns_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("client");
        QTest::addColumn<int>("message");
        QTest::newRow("a sent record is passed over")
            << "2" << true << true << int(Msg::SentSuccessfully);
        QTest::newRow("no internet") << "0" << false << true << int(Msg::NoInternet);
        QTest::newRow("the client cannot start")
            << "0" << true << false << int(Msg::ClientNotStarted);
    }
    void noCommandRuns() {
        QFETCH(QString, status);
        QFETCH(bool, online);
        QFETCH(bool, client);
        QFETCH(int, message);
        const SyncSendJob job = prepare("x.txt", "abcd", status, "");
        if (!client)
            QVERIFY(QFile::remove(file("/mc")));
        const QByteArray list = read(file("/log/sync")).toUtf8();
        const std::optional<SyncSendResult> ended = send(job, online);
        QVERIFY(ended);
        const SyncSendResult& result = *ended;
        QCOMPARE(result.message, std::optional<Msg>(Msg(message)));
        QVERIFY(!result.newStatus);
        QVERIFY(!QFile::exists(file("/args")));
        QCOMPARE(read(file("/log/sync")).toUtf8(), list);
    }

    // The send needs no sync list; a capture deleted by hand is made again,
    // the user's alone, and the file is sent.
    void missingFilesDoNotStopTheSend() {
        SyncSendJob job =
            prepare("x.txt", "abcd", "0", "`PATH` -> `x`\nTotal: 4 B, Transferred: 4 B\n");
        QVERIFY(QFile::remove(file("/log/sync")));
        std::optional<SyncSendResult> ended = send(job);
        QVERIFY(ended);
        SyncSendResult result = *ended;
        QCOMPARE(result.newStatus, std::optional<QString>(kStatusSent));
        QVERIFY(result.sentState);
        QCOMPARE(result.message, std::optional<Msg>(Msg::SentSuccessfully));
        job = prepare("x.txt", "abcd", "0", "`PATH` -> `x`\nTotal: 4 B, Transferred: 4 B\n");
        QVERIFY(QFile::remove(file("/log/file_dirsync")));
        ended = send(job);
        QVERIFY(ended);
        result = *ended;
        QCOMPARE(result.newStatus, std::optional<QString>(kStatusSent));
        QCOMPARE(QFileInfo(file("/log/file_dirsync")).permissions(),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    }
};

QTEST_GUILESS_MAIN(TestSyncSend)
#include "tst_syncsend.moc"
