// The upload road with the real client and a real S3 server on loopback: files
// chosen on the upload page, confirmed, sent one by one and judged, as the user
// does it; what arrives is read back from the bucket.
#include "clientrun.hpp"
#include "core/base/catalog.h"
#include "core/upload/uploadlist.h"
#include "gui/sendfile/SendFile.h"
#include "locals3server.hpp"
#include "standinclient.h"
#include "temphome.hpp"
#include "windowfixture.h"

using namespace ombrix;
using namespace ombrix::testsupport;

namespace {

const QString kSecret = QStringLiteral("ali-Secret-7f3c91");

QByteArray settings(const QString& bucketLine) {
    return "[1]\nmc=1\ndone=1\n[3]\nlan=1\n" + bucketLine.toUtf8() + "[6]\nday=0\n";
}
const QString kBucket = QStringLiteral("[5]\nbuc=alimain\n");

QString m(Msg message) { return language(1, message); }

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
        script.replace("#!/bin/sh\n", "#!/bin/sh\ncase \"$2\" in *" + held.toUtf8() +
                                          ") : >'" + marker + "'; while [ ! -e '" + go +
                                          "' ]; do sleep 0.02; done;; esac\n");
        QVERIFY(writeBytes(mc, script));
    }
    bool heldFileWaits() { return QFileInfo::exists(m_work.filePath("held")); }
    void releaseHeldFile() { QVERIFY(writeBytes(m_work.filePath("go"), "go")); }

    // Presses send and confirms; the run goes on.
    void startSending(TFrame_SendFile& page, const QStringList& files) {
        m_seams.dialogs.fileLists = {files};
        QTest::mouseClick(page.Label4, Qt::LeftButton);
        QTest::mouseClick(page.Label7, Qt::LeftButton);
        QVERIFY(page.Panel5->isVisible());
        QTest::mouseClick(page.Label9, Qt::LeftButton);
    }

    // Chooses `files`, presses send and confirms.
    void send(TFrame_SendFile& page, const QStringList& files) {
        if (!files.isEmpty()) {
            m_seams.dialogs.fileLists = {files};
            QTest::mouseClick(page.Label4, Qt::LeftButton);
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
    static QString icon(const TFrame_SendFile& page, int row) {
        const QTableWidgetItem* item = page.StringGrid2->item(row, 1);
        return item ? item->text() : QString();
    }

private slots:
    void initTestCase() {
        m_home = std::make_unique<TempHome>();
        QVERIFY(m_home->isValid());
        const QString error = startAliAccount(m_server, kSecret,
                                              QStringLiteral(OMBRIX_TEST_PROGRAM_DIR "/mc"),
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

    // The server goes away after the first file (one run at a time): the files
    // after it fail, the first stays sent; the next run, several at once, sends
    // only what was not sent.
    void serverStoppedBeforeTheSecondFile() {
        ProgramDir folder(settings(kBucket) + "[10]\nruns=1\n");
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

    // Cancel pressed while the first file goes (one run at a time): nothing
    // more is sent, both files are empty.
    void cancelBetweenTwoFiles() {
        ProgramDir folder(settings(kBucket) + "[10]\nruns=1\n");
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

QTEST_MAIN(TestUploadRoad)
#include "tst_uploadroad.moc"
