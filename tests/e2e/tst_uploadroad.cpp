// The upload road with the real client and a real S3 server on loopback: files
// chosen on the upload page, confirmed, sent one by one and judged, as the user
// does it; what arrives is read back from the bucket.
#include "clientrun.hpp"
#include "core/base/catalog.h"
#include "core/base/shownname.h"
#include "core/storage/commands.h"
#include "core/upload/uploadlist.h"
#include "core/upload/uploadrun.h"
#include "gui/kit/application.h"
#include "gui/sendfile/SendFile.h"
#include "locals3server.hpp"
#include "standinclient.h"
#include "temphome.hpp"
#include "windowfixture.h"

#include <QScopeGuard>
#include <QSignalSpy>

using namespace ombrix;
using namespace ombrix::testsupport;

namespace {

const QString kSecret = QStringLiteral("ali-Secret-7f3c91");

QByteArray settings(const QString& bucketLine) {
    return "[1]\nmc=1\ndone=1\n[3]\nlan=1\n" + bucketLine.toUtf8() + "[6]\nday=0\n";
}
const QString kBucket = QStringLiteral("[5]\nbuc=alimain\n");

QString m(Msg message) {
    return language(1, message);
}

} // namespace

class TestUploadRoad : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> m_home;
    LocalS3Server m_server;
    WindowSeams m_seams;
    QTemporaryDir m_work;

    QString mc(const QStringList& args) { return runRealClient(args); }
    // The object's bytes as the bucket holds it, or a null array.
    QByteArray object(const QString& key) {
        const QString local = m_work.filePath("downloaded");
        QFile::remove(local);
        const QString out = mc({"cp", "ombrix/alimain/" + key, local});
        return out.contains("Transferred") ? readBytes(local) : QByteArray();
    }
    QString file(const QString& name, const QByteArray& bytes) {
        const QString path = m_work.filePath("local/" + name);
        QDir().mkpath(m_work.filePath("local"));
        writeBytes(path, bytes);
        return path;
    }

    std::unique_ptr<TFMain> openPage(const ProgramDir& folder) {
        auto w = m_seams.start(folder, QStringLiteral(".localhost:%1").arg(m_server.port()));
        w->show();
        w->chooseMenuEntry(3);
        return w;
    }
    // The folder's client holds a file whose name ends in `held` before it
    // notes its arguments: it says so in the file "held" of the work folder and
    // goes on once "go" is there (or ends when stopped).
    void holdFile(const ProgramDir& folder, const QString& held) {
        const QByteArray marker = m_work.filePath("held").toUtf8();
        const QByteArray go = m_work.filePath("go").toUtf8();
        QFile::remove(QString::fromUtf8(marker));
        QFile::remove(QString::fromUtf8(go));
        const QString mc = folder.path() + QStringLiteral("/mc");
        QByteArray script = readBytes(mc);
        script.replace("#!/bin/sh\n", "#!/bin/sh\ncase \"$2\" in *" + held.toUtf8() + ") : >'" +
                                          marker + "'; while [ ! -e '" + go +
                                          "' ]; do sleep 0.02; done;; esac\n");
        QVERIFY(writeBytes(mc, script));
    }
    bool heldFileWaits() { return QFileInfo::exists(m_work.filePath("held")); }
    void releaseHeldFile() { QVERIFY(writeBytes(m_work.filePath("go"), "go")); }

    // Presses send and confirms; the run goes on.
    void startSending(TFrame_SendFile& page, const QStringList& files) {
        m_seams.dialogs.fileLists = {files};
        QTest::mouseClick(page.Label4, Qt::LeftButton);
        QVERIFY(m_seams.dialogs.answered());
        QTest::mouseClick(page.Label7, Qt::LeftButton);
        QVERIFY(page.Panel5->isVisible());
        QTest::mouseClick(page.Label9, Qt::LeftButton);
    }

    // Chooses `files`, presses send and confirms.
    void send(TFrame_SendFile& page, const QStringList& files) {
        if (!files.isEmpty()) {
            m_seams.dialogs.fileLists = {files};
            QTest::mouseClick(page.Label4, Qt::LeftButton);
            QVERIFY(m_seams.dialogs.answered());
        }
        QTest::mouseClick(page.Label7, Qt::LeftButton);
        QVERIFY(page.Panel5->isVisible());
        QTest::mouseClick(page.Label9, Qt::LeftButton);
        QVERIFY(settle(page));
    }
    static QStringList statuses(const QList<UploadEntry>& entries) {
        QStringList found;
        for (const UploadEntry& entry : entries)
            found << entry.status;
        return found;
    }
    // The record file's lines as they stand.
    static QStringList recordLines(const ProgramDir& folder) {
        return QString::fromUtf8(readBytes(folder.capture("file_sync")))
            .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }
    static QStringList expectedLines(const QList<UploadEntry>& entries) {
        QStringList lines;
        for (const UploadEntry& entry : entries)
            lines << uploadRecordLine(entry);
        return lines;
    }
    // No list of a batch is left in log/.
    static QStringList leftLists(const ProgramDir& folder) {
        return QDir(folder.path() + "/log").entryList({"*.list"}, QDir::Files);
    }
    static QString icon(const TFrame_SendFile& page, int row) {
        const QTableWidgetItem* item = page.StringGrid2->item(row, 1);
        return item ? item->text() : QString();
    }

private slots:
    void initTestCase() {
        m_home = std::make_unique<TempHome>();
        QVERIFY(m_home->isValid());
        const QString error =
            startAliAccount(m_server, kSecret, QStringLiteral(OMBRIX_TEST_PROGRAM_DIR "/mc"),
                            m_home->mcConfigDir());
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    void cleanupTestCase() {
        m_server.stop();
        m_home.reset();
    }
    void init() {
        m_seams.reset();
        if (!m_server.isRunning()) {
            LocalS3ServerOptions again = m_server.options();
            again.port = m_server.port();
            QCOMPARE(m_server.start(again), QString());
        }
    }

    // Three awkward files arrive whole at the bucket's top under their own names.
    void filesArriveByteIdentical() {
        ProgramDir folder(settings(kBucket));
        auto w = openPage(folder);
        TFrame_SendFile& page = *w->Frame_SendFile1;
        const QList<QPair<QString, QByteArray>> files{
            {QStringLiteral("گزارش سالانه ۱۴۰۳.txt"), QByteArray("Persian name\n").repeated(500)},
            {"a,b  c.txt", "comma and two blanks\n"},
            {"empty.txt", QByteArray()},
        };
        QStringList paths;
        for (const auto& [name, bytes] : files)
            paths << file(name, bytes);
        send(page, paths);

        QCOMPARE(page.Panel1->text(), m(Msg::SentSuccessfully));
        QCOMPARE(statuses(readUploadRecords(folder.capture("file_sync"))),
                 (QStringList{"2", "2", "2"}));
        const QString listing = mc({"ls", "ombrix/alimain/"});
        for (int k = 0; k < files.size(); ++k) {
            QCOMPARE(icon(page, k), w->statusIcons.address_image04);
            QVERIFY2(listing.contains("STANDARD " + files[k].first + "\n"), qPrintable(listing));
            const QByteArray arrived = object(files[k].first);
            QCOMPARE(arrived.size(), files[k].second.size());
            QCOMPARE(arrived, files[k].second);
        }
        const QString capture = QString::fromUtf8(readBytes(folder.capture("send")));
        QCOMPARE(capture.count("Transferred"), 3);
        QVERIFY(m_seams.errors.isEmpty());
    }

    // The record file deleted by hand while the program was closed and the
    // upload capture while it runs: both are made again, the user's alone, and
    // the files arrive whole, without an error.
    void aCaptureDeletedByHandIsMadeAgain() {
        ProgramDir folder(settings(kBucket));
        QVERIFY(QFile::remove(folder.capture("file_sync")));
        auto w = openPage(folder);
        TFrame_SendFile& page = *w->Frame_SendFile1;
        QVERIFY(QFile::remove(folder.capture("send")));
        const QStringList paths{file("capture gone 1.txt", "first\n"),
                                file("capture gone 2.txt", QByteArray(70000, 'z'))};
        send(page, paths);
        QVERIFY2(m_seams.errors.isEmpty(), qPrintable(m_seams.errors.join('\n')));
        QCOMPARE(page.Panel1->text(), m(Msg::SentSuccessfully));
        QCOMPARE(statuses(readUploadRecords(folder.capture("file_sync"))), (QStringList{"2", "2"}));
        for (const QString& path : paths)
            QCOMPARE(object(QFileInfo(path).fileName()), readBytes(path));
        for (const char* made : {"send", "file_sync"})
            QCOMPARE(QFile::permissions(folder.capture(made)) & 0x0FFF,
                     QFile::ReadUser | QFile::WriteUser);
        QCOMPARE(QString::fromUtf8(readBytes(folder.capture("send"))).count("Transferred"), 2);
    }

    // A capture that cannot be written (a folder put in its place while the
    // client runs) ends the run with the program's own message in the user's
    // language, naming the file; with no output read back, the record keeps
    // the file waiting rather than calling it sent.
    void aCaptureThatCannotBeMadeIsToldInTheLanguage() {
        ProgramDir folder(settings(kBucket));
        auto w = openPage(folder);
        TFrame_SendFile& page = *w->Frame_SendFile1;
        holdFile(folder, "no-capture.txt");
        startSending(page, {file("no-capture.txt", "waits\n")});
        QTRY_VERIFY(heldFileWaits());
        QVERIFY(QFile::remove(folder.capture("send")));
        QVERIFY(QDir().mkdir(folder.capture("send")));
        releaseHeldFile();
        QVERIFY(settle(page));
        QCOMPARE(m_seams.errors,
                 QStringList{m(Msg::CannotWrite).arg(isolatedPath(folder.capture("send")))});
        QCOMPARE(statuses(readUploadRecords(folder.capture("file_sync"))), QStringList{"0"});
    }

    // The server goes away after the first file (one run at a time, a file a
    // run): the files after it fail, the first stays sent; the next run,
    // several at once, sends only what was not sent.
    void serverStoppedBeforeTheSecondFile() {
        ProgramDir folder(settings(kBucket) + "[10]\nruns=1\nbatch=1\n");
        auto w = openPage(folder);
        TFrame_SendFile& page = *w->Frame_SendFile1;
        const QStringList paths{file("stop-1.txt", "one"), file("stop-2.txt", "two"),
                                file("stop-3.txt", "three")};
        // The server stops between the first file and the second.
        holdFile(folder, QStringLiteral("stop-2.txt"));
        startSending(page, paths);
        QTRY_VERIFY_WITH_TIMEOUT(heldFileWaits(), 60000);
        QCOMPARE(page.list().at(0).status, kStatusSent);
        m_server.stop();
        releaseHeldFile();
        QVERIFY(settle(page));
        QVERIFY(!m_server.isRunning());
        QCOMPARE(page.Panel1->text(), m(Msg::SomeFilesFailed));
        QCOMPARE(statuses(page.list().entries()), (QStringList{"2", "1", "1"}));
        QCOMPARE(statuses(readUploadRecords(folder.capture("file_sync"))),
                 (QStringList{"2", "1", "1"}));
        QCOMPARE(icon(page, 0), w->statusIcons.address_image04);
        QCOMPARE(icon(page, 1), w->statusIcons.address_image03);
        QCOMPARE(icon(page, 2), w->statusIcons.address_image03);
        QVERIFY(readBytes(folder.capture("send")).contains("mc: <ERROR> Failed to copy"));

        init();
        QVERIFY(writeBytes(folder.argsLog(), {}));
        folder.setSetting("10", "runs", "4");
        send(page, {});
        QStringList runs = clientRuns(folder);
        runs.sort();
        QCOMPARE(runs, (QStringList{"cp\n" + paths[1] + "\nombrix/alimain\n",
                                    "cp\n" + paths[2] + "\nombrix/alimain\n"}));
        QCOMPARE(page.Panel1->text(), m(Msg::SentSuccessfully));
        QCOMPARE(statuses(readUploadRecords(folder.capture("file_sync"))),
                 (QStringList{"2", "2", "2"}));
        QCOMPARE(object("stop-2.txt"), QByteArray("two"));
        QCOMPARE(object("stop-3.txt"), QByteArray("three"));

        // Reopened, the page shows the stored list with its statuses.
        w->chooseMenuEntry(2);
        w->chooseMenuEntry(3);
        QCOMPARE(page.list().size(), 3);
        QCOMPARE(icon(page, 1), w->statusIcons.address_image04);
    }

    // Cancel pressed while the first file goes (one run at a time, a file a
    // run): nothing more is sent, both files are empty.
    void cancelBetweenTwoFiles() {
        ProgramDir folder(settings(kBucket) + "[10]\nruns=1\nbatch=1\n");
        auto w = openPage(folder);
        TFrame_SendFile& page = *w->Frame_SendFile1;
        const QStringList paths{file("cancel-1.txt", "one"), file("cancel-2.txt", "two")};
        // Cancel is clicked once the first file is stored, as the second is to go.
        holdFile(folder, QStringLiteral("cancel-2.txt"));
        startSending(page, paths);
        QTRY_VERIFY_WITH_TIMEOUT(heldFileWaits(), 60000);
        QTest::mouseClick(page.Label5, Qt::LeftButton);
        QVERIFY(settle(page));
        QCOMPARE(clientRuns(folder).size(), 1);
        QCOMPARE(readBytes(folder.capture("send")), QByteArray());
        QCOMPARE(readBytes(folder.capture("file_sync")), QByteArray());
        QCOMPARE(page.list().size(), 0);
        QCOMPARE(object("cancel-1.txt"), QByteArray("one"));
        QVERIFY(object("cancel-2.txt").isNull());
        QVERIFY(!mc({"ls", "ombrix/alimain/"}).contains("cancel-2.txt"));
    }

    // Small files go several to a client run with a list: a file that cannot
    // be sent (removed before its turn, a folder in its place) fails alone
    // among the others, which are stored byte for byte; each file's status,
    // icon and record line are its own, and no list is left behind.
    void batchWithAFailureAmongSuccesses_data() {
        QTest::addColumn<int>("runs");
        QTest::addColumn<bool>("folderInItsPlace");
        QTest::newRow("removed, one run") << 1 << false;
        QTest::newRow("removed, two runs at once") << 2 << false;
        QTest::newRow("a folder in its place, one run") << 1 << true;
    }
    void batchWithAFailureAmongSuccesses() {
        QFETCH(int, runs);
        QFETCH(bool, folderInItsPlace);
        ProgramDir folder(settings(kBucket) + "[10]\nruns=" + QByteArray::number(runs) + "\n");
        auto w = openPage(folder);
        TFrame_SendFile& page = *w->Frame_SendFile1;
        const QString tag = QString::number(runs) + (folderInItsPlace ? "f" : "r");
        QStringList paths;
        QList<QByteArray> contents;
        for (int k = 0; k < 8; ++k) {
            contents << QByteArray("batch file ") + QByteArray::number(k) + '\n';
            paths << file(QStringLiteral("batch-%1-%2.txt").arg(tag).arg(k), contents.last());
        }
        const int broken = 3;
        m_seams.dialogs.fileLists = {paths};
        QTest::mouseClick(page.Label4, Qt::LeftButton);
        QVERIFY(m_seams.dialogs.answered());
        QVERIFY(QFile::remove(paths[broken]));
        if (folderInItsPlace)
            QVERIFY(QDir().mkdir(paths[broken]));
        send(page, {});

        const QStringList launched = clientRuns(folder);
        QCOMPARE(launched.size(), runs);
        for (const QString& run : launched)
            QVERIFY2(run.startsWith("cp\n--list\n" + folder.path() + "/log/send"), qPrintable(run));
        QStringList expected(paths.size(), kStatusSent);
        expected[broken] = kStatusFailed;
        QCOMPARE(statuses(page.list().entries()), expected);
        QCOMPARE(recordLines(folder), expectedLines(page.list().entries()));
        QCOMPARE(page.Panel1->text(), m(Msg::SomeFilesFailed));
        for (int k = 0; k < paths.size(); ++k) {
            QCOMPARE(icon(page, k),
                     k == broken ? w->statusIcons.address_image03 : w->statusIcons.address_image04);
            const QByteArray stored = object(QFileInfo(paths[k]).fileName());
            if (k == broken)
                QVERIFY(stored.isNull());
            else
                QCOMPARE(stored, contents[k]);
        }
        const QByteArray capture = readBytes(folder.capture("send"));
        QCOMPARE(capture.count("Transferred"), paths.size() - 1);
        QCOMPARE(capture.count("mc: <ERROR> Failed to copy"), 1);
        QCOMPARE(leftLists(folder), QStringList());
        QVERIFY(m_seams.errors.isEmpty());
    }

    // Names that a shell or the client's own lines would take apart go in one
    // list unchanged and are each judged on their own lines (a name inside
    // another's, a backquote and the client's own separators in a name); a
    // path with a line break is refused when it is chosen, as before.
    void namesThatNeedEscapingInAList() {
        ProgramDir folder(settings(kBucket) + "[10]\nruns=1\n");
        auto w = openPage(folder);
        TFrame_SendFile& page = *w->Frame_SendFile1;
        const QStringList names{
            "a b  c.txt",    "say \"hi\".txt", "it's.txt",  "back`tick.txt",   "arrow` -> `x.txt",
            "dot`. y.txt",   "$(echo no).txt", "-dash.txt", "back\\slash.txt", "گزارش ۱.txt",
            "a,b;c&d|e.txt", "data.txt",       "a.txt",     "*?[x].txt",       "tab\there.txt",
            "~home.txt",
        };
        QStringList paths;
        for (const QString& name : names)
            paths << file(name, "bytes of " + name.toUtf8());
        const QString broken = m_work.filePath("local/line\nbreak.txt");
        QVERIFY(writeBytes(broken, "x"));
        m_seams.dialogs.fileLists = {QStringList(paths) << broken};
        QTest::mouseClick(page.Label4, Qt::LeftButton);
        QVERIFY(m_seams.dialogs.answered());
        QCOMPARE(page.Panel1->text(), m(Msg::PathWithLineBreak));
        QCOMPARE(page.list().size(), names.size());
        send(page, {});

        QCOMPARE(clientRuns(folder).size(), 1);
        QCOMPARE(page.Panel1->text(), m(Msg::SentSuccessfully));
        QCOMPARE(statuses(page.list().entries()), QStringList(names.size(), kStatusSent));
        QCOMPARE(recordLines(folder), expectedLines(page.list().entries()));
        for (const QString& name : names)
            QCOMPARE(object(name), "bytes of " + name.toUtf8());
        QVERIFY(object("line\nbreak.txt").isNull());
        QCOMPARE(leftLists(folder), QStringList());
    }

    // A cancel in the middle of a batch (the run itself, so that the list
    // stays to be looked at): the client is stopped, and exactly the files it
    // told as stored are "sent", each stored byte for byte; every other file
    // is not on the server and keeps its status.
    void cancelInTheMiddleOfABatch() {
        ProgramDir folder(settings(kBucket));
        // One file at a time, each taking about a second: the cancel comes
        // while the second goes, long before the last.
        qputenv("OMBRIX_MC_FILES_IN_FLIGHT", "1");
        qputenv("OMBRIX_MC_LIMIT_UPLOAD", "16384");
        const auto restore = qScopeGuard([] {
            qunsetenv("OMBRIX_MC_FILES_IN_FLIGHT");
            qunsetenv("OMBRIX_MC_LIMIT_UPLOAD");
        });
        UploadList list;
        QList<QByteArray> contents;
        for (int k = 0; k < 10; ++k) {
            contents << QByteArray(16384, char('a' + k));
            list.append(newUploadEntry(file(QStringLiteral("mid-%1.bin").arg(k), contents.last())));
        }
        UploadRun run(list, ProgramFolder(folder.path()), "alimain", [] { return true; });
        run.setBatching(50, kBatchBytes);
        run.record();
        QStringList shown;
        run.events.statusShown = [&](qsizetype k, const QString& status) {
            shown << QString::number(k) + u':' + status;
            if (status == kStatusSent)
                run.cancel();
        };
        QSignalSpy finished(&run, &UploadRun::finished);
        run.start();
        QVERIFY(finished.wait(120000));
        QCOMPARE(finished.at(0).at(0).value<UploadRun::End>(), UploadRun::End::Cancelled);

        QCOMPARE(clientRuns(folder).size(), 1);
        QVERIFY(!shown.isEmpty());
        QCOMPARE(shown.constFirst(), QStringLiteral("0:2"));
        int sent = 0;
        for (int k = 0; k < list.size(); ++k) {
            const QByteArray stored = object(list.at(k).name);
            if (list.at(k).status == kStatusSent) {
                ++sent;
                QCOMPARE(stored, contents[k]);
                QVERIFY(shown.contains(QString::number(k) + ":2"));
            } else {
                QCOMPARE(list.at(k).status, kStatusWaiting);
                QVERIFY2(stored.isNull(), qPrintable(list.at(k).name));
            }
        }
        QVERIFY(sent >= 1);
        QCOMPARE(list.at(list.size() - 1).status, kStatusWaiting);
        QCOMPARE(recordLines(folder), expectedLines(list.entries()));
        QCOMPARE(readBytes(folder.capture("send")), QByteArray());
        QCOMPARE(leftLists(folder), QStringList());
    }

    // No bucket stored: the target is "null", which the account does not have.
    void noBucketStored() {
        ProgramDir folder(settings(QString()));
        auto w = openPage(folder);
        TFrame_SendFile& page = *w->Frame_SendFile1;
        const QString path = file("nobucket.txt", "x");
        send(page, {path});
        QCOMPARE(clientRuns(folder), QStringList{"cp\n" + path + "\nombrix/null\n"});
        QCOMPARE(page.list().at(0).status, QStringLiteral("1"));
        QCOMPARE(icon(page, 0), w->statusIcons.address_image03);
        QCOMPARE(page.Panel1->text(), m(Msg::SomeFilesFailed));
    }
};

// The program's own application, whose error boundary turns an error that ends
// a run into its message box.
int main(int argc, char** argv) {
    OmbrixApplication app(argc, argv);
    TestUploadRoad test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_uploadroad.moc"
