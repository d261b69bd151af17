// Large transfers through the pages with the real client and the local S3
// server: the progress shown reaches the whole size, a cancel during an upload
// leaves nothing on the server, and a download whose client is stopped leaves
// the file it would have replaced as it was.
#include "clientrun.hpp"
#include "core/base/catalog.h"
#include "core/upload/uploadlist.h"
#include "gui/receivefile/ReceiveFile.h"
#include "gui/sendfile/SendFile.h"
#include "locals3server.hpp"
#include "temphome.hpp"
#include "testfiles.hpp"
#include "windowfixture.h"

#include <QMouseEvent>
#include <QWindow>
#include <csignal>

using namespace ombrix;
using namespace ombrix::testsupport;

namespace {

const QString kSecret = QStringLiteral("ali-Secret-7f3c91");
const QByteArray kSettings = "[1]\nmc=1\ndone=1\n[3]\nlan=2\n[5]\nbuc=alimain\n[6]\nday=0\n";
constexpr qint64 kSize = 200 * kMiB;

using Report = QPair<qint64, qint64>;

} // namespace

class TestTransferRoad : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> m_home;
    LocalS3Server m_server;
    WindowSeams m_seams;
    QTemporaryDir m_work;

    std::unique_ptr<TFMain> window(const ProgramDir& folder) {
        auto w = m_seams.start(folder, QStringLiteral(".localhost:%1").arg(m_server.port()));
        w->show();
        if (!QTest::qWaitForWindowExposed(w.get()))
            qWarning() << "the window was not exposed";
        return w;
    }
    // Sends `path` from the upload page, choosing it and confirming.
    static void send(TFMain& w, WindowSeams& seams, const QString& path) {
        TFrame_SendFile& page = *w.Frame_SendFile1;
        w.chooseMenuEntry(3);
        seams.dialogs.fileLists = {{path}};
        page.Image3Click();
        QVERIFY(seams.dialogs.answered());
        page.Image2Click();
        QVERIFY(page.Panel5->isVisible());
        page.Image4Click();
        QVERIFY(settle(page, 120000));
    }
    // Lists the bucket's top on the download page and chooses `name`'s row.
    static void choose(TFMain& w, const QString& name) {
        TFrame_ReceiveFile& page = *w.Frame_ReceiveFile1;
        w.Label7Click();
        page.Image1Click(); // back to the top, listed
        QVERIFY(settle(w));
        for (int row = 1; row < page.StringGrid1->rowCount(); ++row) {
            if (page.cell(0, row) == name) {
                page.StringGrid1->setCurrentCell(row, 0);
                QCOMPARE(page.Edit1->text(), name);
                return;
            }
        }
        QFAIL(qPrintable(name + QStringLiteral(" is not listed")));
    }
    QString listing() { return runRealClient({"ls", "ombrix/alimain/"}); }
    static bool reachedTheWhole(const QList<Report>& reports) {
        return !reports.isEmpty() && reports.constLast() == Report{kSize, kSize};
    }

private slots:
    void initTestCase() {
        m_home = std::make_unique<TempHome>();
        QVERIFY(m_home->isValid());
        QVERIFY(m_work.isValid());
        const QString error =
            startAliAccount(m_server, kSecret, QStringLiteral(OMBRIX_TEST_PROGRAM_DIR "/mc"),
                            m_home->mcConfigDir());
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    void cleanupTestCase() {
        m_server.stop();
        m_home.reset();
    }
    void init() { m_seams.reset(); }

    // 200 MiB up and down again through the pages: each shows its progress up
    // to the whole size, and the file comes back whole.
    void largeUploadAndDownloadShowProgress() {
        ProgramDir folder(kSettings);
        auto w = window(folder);
        const QString local = m_work.filePath(QStringLiteral("big.bin"));
        const QByteArray hash = makeFile(local, kSize, 12);
        QVERIFY(!hash.isEmpty());

        QList<Report> up;
        connect(w->Frame_SendFile1, &TFrame_SendFile::transferProgress, this,
                [&](qint64 done, qint64 total, const QString&) {
                    up << Report{done, total};
                });
        send(*w, m_seams, local);
        QFile::remove(local);
        QCOMPARE(w->Frame_SendFile1->Panel1->text(), language(2, Msg::SentSuccessfully));
        QVERIFY2(reachedTheWhole(up), qPrintable(QString::number(up.size())));
        QVERIFY(up.size() >= 2); // its start, its end and what came between
        QVERIFY(listing().contains(QStringLiteral("STANDARD big.bin")));

        QList<Report> down;
        connect(w->Frame_ReceiveFile1, &TFrame_ReceiveFile::transferProgress, this,
                [&](qint64 done, qint64 total, const QString&) {
                    down << Report{done, total};
                });
        choose(*w, QStringLiteral("big.bin"));
        const QString saved = m_work.filePath(QStringLiteral("big-again.bin"));
        m_seams.dialogs.answers = {saved};
        w->Frame_ReceiveFile1->Image2Click();
        QVERIFY(settle(*w, 120000));
        QCOMPARE(w->Frame_ReceiveFile1->Panel1->text(), language(2, Msg::ReceivedSuccessfully));
        QVERIFY2(reachedTheWhole(down), qPrintable(QString::number(down.size())));
        QCOMPARE(w->Frame_ReceiveFile1->ProgressBar1->value(), 1000);
        QCOMPARE(fileHash(saved), hash);
        QFile::remove(saved);
        QVERIFY(m_seams.errors.isEmpty());
    }

    // Eight files in two client runs of four at once, the last one (3 MiB) held
    // by the server with its body unread: the page counts the seven stored,
    // names the one in flight, and its bar stays short of the whole (the bytes
    // the server's socket took may show, not the file's end); once the server
    // stores it, all eight are done.
    void theProgressClaimsOnlyWhatIsStored() {
        ProgramDir folder(kSettings + "[10]\nruns=2\nbatch=4\n");
        auto w = window(folder);
        TFrame_SendFile& page = *w->Frame_SendFile1;
        QStringList paths;
        qint64 small = 0;
        for (int k = 1; k <= 7; ++k) {
            paths << m_work.filePath(QStringLiteral("small-%1.txt").arg(k));
            const QByteArray bytes = QByteArray::number(k).repeated(1000 * k);
            QVERIFY(writeBytes(paths.constLast(), bytes));
            small += bytes.size();
        }
        paths << m_work.filePath(QStringLiteral("last.bin"));
        QVERIFY(!makeFile(paths.constLast(), 3 * kMiB, 15).isEmpty());
        const qint64 total = small + 3 * kMiB;
        QCOMPARE(m_server.clearRequests(), QString());
        QCOMPARE(
            m_server.holdUntilReleased(QStringLiteral("PUT"), QStringLiteral("/alimain/last.bin")),
            QString());
        QList<Report> reports;
        connect(&page, &TFrame_SendFile::transferProgress, this,
                [&](qint64 done, qint64 all, const QString&) {
                    reports << Report{done, all};
                });

        w->chooseMenuEntry(3);
        m_seams.dialogs.fileLists = {paths};
        page.Image3Click();
        QVERIFY(m_seams.dialogs.answered());
        page.Image2Click();
        page.Image4Click();
        const auto held = [&] {
            for (const LoggedRequest& r : m_server.requests().requests)
                if (r.fault == QStringLiteral("held"))
                    return true;
            return false;
        };
        const auto storedBefore = [&](qsizetype count) {
            for (qsizetype k = 0; k < count; ++k)
                if (page.list().at(k).status != kStatusSent)
                    return false;
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(held() && storedBefore(7), 60000);
        QCOMPARE(page.list().at(7).status, kStatusWaiting);
        QVERIFY(page.running());
        QVERIFY(page.Panel7->isVisible());
        QVERIFY2(page.Label10->text().contains(language(2, Msg::FileOfFiles).arg(7).arg(8)),
                 qPrintable(page.Label10->text()));
        QVERIFY(page.Label10->text().contains(QStringLiteral("last.bin")));
        QVERIFY(page.ProgressBar1->value() < page.ProgressBar1->maximum());
        for (const Report& shown : std::as_const(reports))
            QVERIFY2(shown.first < total && shown.second == total,
                     qPrintable(QStringLiteral("%1 of %2").arg(shown.first).arg(shown.second)));
        QVERIFY(!page.Panel1->text().contains(language(2, Msg::SentSuccessfully)));

        QCOMPARE(m_server.releaseHeld(), QString());
        QVERIFY(settle(page, 60000));
        QCOMPARE(page.Panel1->text(), language(2, Msg::SentSuccessfully));
        QCOMPARE(page.list().at(7).status, kStatusSent);
        QCOMPARE(reports.constLast(), (Report{total, total}));
        QVERIFY(page.Label10->text().contains(language(2, Msg::FileOfFiles).arg(8).arg(8)));
        QVERIFY(listing().contains(QStringLiteral("STANDARD last.bin")));
        QVERIFY(m_seams.errors.isEmpty());
    }

    // Cancel while a 200 MiB file goes: the client aborts its upload in parts,
    // the server keeps neither the object nor the upload, and the list and both
    // files are empty.
    void cancelDuringAnUpload() {
        ProgramDir folder(kSettings);
        auto w = window(folder);
        TFrame_SendFile& page = *w->Frame_SendFile1;
        const QString local = m_work.filePath(QStringLiteral("cancelled.bin"));
        QVERIFY(!makeFile(local, kSize, 13).isEmpty());
        Report clickedAt{-1, -1};
        Report last{-1, -1};
        connect(&page, &TFrame_SendFile::transferProgress, this,
                [&](qint64 done, qint64 total, const QString&) {
                    last = {done, total};
                    if (clickedAt.first < 0 && done > 0 && done < total) {
                        clickedAt = last;
                        queueClick(page.Label5);
                    }
                });
        send(*w, m_seams, local);
        QFile::remove(local);

        QVERIFY2(clickedAt.first > 0, "no progress within the file was shown");
        QVERIFY(last.first < kSize);
        QVERIFY(!listing().contains(QStringLiteral("cancelled.bin")));
        const MultipartUploads uploads = m_server.multipartUploadsInProgress();
        QVERIFY2(uploads.error.isEmpty(), qPrintable(uploads.error));
        QCOMPARE(uploads.uploads.size(), 0);
        QCOMPARE(page.can, 1);
        QCOMPARE(page.list().size(), 0);
        QCOMPARE(folder.read("log/send"), QByteArray());
        QCOMPARE(folder.read("log/file_sync"), QByteArray());
        QVERIFY(m_seams.errors.isEmpty());
    }

    // The client of a download is stopped from outside while it receives: the
    // file it would have replaced keeps its bytes, nothing else is left beside
    // it, and the page reports the failure.
    void stoppedDownloadLeavesTheTargetIntact() {
        const QString source = m_work.filePath(QStringLiteral("kept.bin"));
        QVERIFY(!makeFile(source, kSize, 14).isEmpty());
        QVERIFY(runRealClient({"cp", source, "ombrix/alimain/kept.bin"}).contains("Transferred"));
        QFile::remove(source);

        ProgramDir folder(kSettings);
        // The client notes its process number before it starts.
        const QString pidFile = m_work.filePath(QStringLiteral("client.pid"));
        QVERIFY(writeBytes(folder.path() + QStringLiteral("/mc"),
                           "#!/bin/sh\necho $$ >'" + pidFile.toUtf8() +
                               "'\nexec '" OMBRIX_TEST_PROGRAM_DIR "/mc' \"$@\"\n"));
        auto w = window(folder);
        TFrame_ReceiveFile& page = *w->Frame_ReceiveFile1;
        choose(*w, QStringLiteral("kept.bin"));
        QDir().mkpath(m_work.filePath(QStringLiteral("target")));
        const QString target = m_work.filePath(QStringLiteral("target/kept.bin"));
        const QByteArray before = "the user's own file, which must stay\n";
        QVERIFY(writeBytes(target, before));
        bool stopped = false;
        connect(&page, &TFrame_ReceiveFile::transferProgress, this,
                [&](qint64 done, qint64 total, const QString&) {
                    if (stopped || done <= 0 || done >= total)
                        return;
                    stopped = true;
                    const qint64 pid = readBytes(pidFile).trimmed().toLongLong();
                    QVERIFY(pid > 0);
                    QCOMPARE(::kill(pid_t(pid), SIGTERM), 0);
                });
        m_seams.dialogs.answers = {target};
        page.Image2Click();
        QVERIFY(settle(*w, 120000));

        QVERIFY2(stopped, "no progress within the file was shown");
        QCOMPARE(readBytes(target), before);
        QCOMPARE(
            QDir(m_work.filePath(QStringLiteral("target"))).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("kept.bin")});
        QCOMPARE(page.Panel1->text(), language(2, Msg::DownloadFailed));
        QCOMPARE(page.cell(4, page.StringGrid1->currentRow()), w->statusIcons.address_image03);
        QVERIFY(!page.ProgressBar1->isVisible());
    }
};

QTEST_MAIN(TestTransferRoad)
#include "tst_transferroad.moc"
