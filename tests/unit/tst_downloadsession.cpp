// The download page's work without a window: a listing and a download run as
// jobs of the stand-in client, their ends told by signals.
#include "core/download/downloadsession.h"
#include "core/storage/commands.h"
#include "core/storage/runner.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "testfiles.hpp"

using namespace ombrix;
using namespace ombrix::testsupport;
using End = DownloadSession::End;

Q_DECLARE_METATYPE(ombrix::DownloadSession::End)
Q_DECLARE_METATYPE(ombrix::DownloadOutcome)

class TestDownloadSession : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir; // the program folder, the stand-in as its client
    ProgramFolder folder() const { return ProgramFolder(m_dir.path()); }
    QString go() const { return m_dir.filePath("go"); }
    QStringList endings() const {
        return QString::fromUtf8(fileBytes(m_dir.filePath("endings")))
            .split(u'\n', Qt::SkipEmptyParts);
    }
    bool m_online = true;

    struct Session {
        DownloadSession session;
        QSignalSpy listed;
        QSignalSpy downloaded;
        QSignalSpy progress;
        explicit Session(TestDownloadSession& test)
            : session(test.folder(), [&test] { return test.m_online; }),
              listed(&session, &DownloadSession::listingFinished),
              downloaded(&session, &DownloadSession::downloadFinished),
              progress(&session, &DownloadSession::downloadProgress) {}
        End listEnd() const { return listed.at(0).at(0).value<End>(); }
        QStringList listLines() const { return listed.at(0).at(1).toStringList(); }
        End downloadEnd() const { return downloaded.at(0).at(0).value<End>(); }
        DownloadOutcome outcome() const { return downloaded.at(0).at(1).value<DownloadOutcome>(); }
    };

private slots:
    void initTestCase() {
        QVERIFY(QDir(m_dir.path()).mkpath("log"));
        QVERIFY(putFile(m_dir.filePath("mc"), "#!/bin/sh\nexec '" STANDIN_MC "' \"$@\"\n"));
        QFile::setPermissions(m_dir.filePath("mc"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("OMBRIX_STANDIN_GO", go().toUtf8());
        qputenv("OMBRIX_STANDIN_LOG", m_dir.filePath("endings").toUtf8());
        qputenv("OMBRIX_STANDIN_LS_WAIT", "1");
    }
    void init() {
        m_online = true;
        for (const char* name : {"log/ombrix", "log/filename", "endings"})
            QVERIFY(putFile(m_dir.filePath(name), {}));
        QFile::remove(go());
        qunsetenv("OMBRIX_STANDIN_TIMEOUT_MS");
        qputenv("OMBRIX_STANDIN_LISTING", "[2024-06-11 10:00:00 UTC]  17B STANDARD a, b.pdf\n"
                                          "\n"
                                          "[2024-03-19 23:59:59 UTC]   0B photos/\n");
    }

    // A listing runs while its caller goes on; its lines come with its end, a
    // second command meanwhile is refused, and the rows read as the grid shows them.
    void listingTellsItsLines() {
        Session s(*this);
        QStringList shown;
        s.session.commandShown = [&shown](const CommandLine& line) { shown << line.arguments; };
        QVERIFY(s.session.list(QStringLiteral("umain"), QStringLiteral("a/")));
        QVERIFY(s.session.busy());
        QVERIFY(!s.session.list(QStringLiteral("umain"), QString()));
        QVERIFY(
            !s.session.download(QStringLiteral("umain"), QStringLiteral("x"), m_dir.filePath("x")));
        QCOMPARE(shown, (QStringList{"ls", "--encoded-names", "ombrix/umain/a/"}));
        QVERIFY(putFile(go(), "go"));
        QTRY_COMPARE_WITH_TIMEOUT(s.listed.size(), 1, 10000);
        QVERIFY(!s.session.busy());
        QCOMPARE(s.listEnd(), End::Done);
        const ListingRows rows = readListing(s.listLines());
        QVERIFY(!rows.failed);
        QCOMPARE(rows.rows.size(), std::size_t{3});
        QCOMPARE(rows.rows[0]->name, QStringLiteral("a, b.pdf"));
        QVERIFY(!rows.rows[1]);
        QVERIFY(rows.rows[2]->isFolder);
        QCOMPARE(fileBytes(m_dir.filePath("log/filename")), qgetenv("OMBRIX_STANDIN_LISTING"));
    }

    // A listing the client refuses reads as failed: no rows.
    void failedListingHasNoRows() {
        const ListingRows rows = readListing({"[2024-06-11 10:00:00 UTC]  17B STANDARD ERRORS.txt",
                                              "mc: <ERROR> Unable to list folder. Access Denied."});
        QVERIFY(rows.failed);
        QVERIFY(rows.rows.empty());
        QVERIFY(!readListing({"[2024-06-11 10:00:00 UTC]  17B STANDARD mc: <ERROR> x"}).failed);
    }

    // A cancelled listing stops the client at once and keeps nothing of what it wrote.
    void cancelledListingLeavesNothing() {
        Session s(*this);
        QVERIFY(s.session.list(QStringLiteral("umain"), QString()));
        QTRY_VERIFY_WITH_TIMEOUT(!fileBytes(m_dir.filePath("log/filename")).isEmpty(), 10000);
        s.session.cancel();
        QTRY_COMPARE_WITH_TIMEOUT(s.listed.size(), 1, 10000);
        QCOMPARE(s.listEnd(), End::Cancelled);
        QVERIFY(s.listLines().isEmpty());
        QCOMPARE(fileBytes(m_dir.filePath("log/filename")), QByteArray());
        QCOMPARE(endings(), QStringList{"stopped"});
    }

    // A download tells its progress and how it went: arrived, or failed when
    // the client gave up; cancelled when the user stopped it.
    void downloadEnds_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<End>("end");
        QTest::addColumn<DownloadOutcome>("outcome");
        QTest::addColumn<QString>("ending");
        QTest::newRow("arrived") << "go" << End::Done << DownloadOutcome::Arrived << "done";
        QTest::newRow("client gives up")
            << "timeout" << End::Done << DownloadOutcome::Failed << "timeout";
        QTest::newRow("cancelled")
            << "cancel" << End::Cancelled << DownloadOutcome::Unknown << "stopped";
    }
    void downloadEnds() {
        QFETCH(QString, how);
        QFETCH(End, end);
        QFETCH(DownloadOutcome, outcome);
        QFETCH(QString, ending);
        if (how == "timeout")
            qputenv("OMBRIX_STANDIN_TIMEOUT_MS", "50");
        Session s(*this);
        QVERIFY(s.session.download(QStringLiteral("umain"), QStringLiteral("a/r.bin"),
                                   m_dir.filePath("r.bin")));
        if (how != "timeout") {
            // The client's first report: it runs and hears a stop.
            QTRY_VERIFY_WITH_TIMEOUT(!s.progress.isEmpty(), 10000);
            if (how == "go")
                QVERIFY(putFile(go(), "go"));
            else
                s.session.cancel();
        }
        QTRY_COMPARE_WITH_TIMEOUT(s.downloaded.size(), 1, 10000);
        QCOMPARE(s.downloadEnd(), end);
        QCOMPARE(s.outcome(), outcome);
        QCOMPARE(endings(), QStringList{ending});
        if (how == "go")
            QCOMPARE(s.progress.constLast(), (QVariantList{qint64(1000), qint64(1000)}));
    }

    // Offline, nothing starts; a client that cannot start is told as such.
    // Either way the end comes from the event loop, not from inside the call.
    void offlineOrNoClient() {
        {
            m_online = false;
            Session s(*this);
            QVERIFY(s.session.download(QStringLiteral("umain"), QStringLiteral("r"),
                                       m_dir.filePath("r")));
            QVERIFY(s.session.list(QStringLiteral("umain"), QString()));
            QCOMPARE(s.downloaded.size(), 0);
            QTRY_VERIFY(s.downloaded.size() == 1 && s.listed.size() == 1);
            QCOMPARE(s.downloadEnd(), End::Offline);
            QCOMPARE(s.listEnd(), End::Offline);
        }
        m_online = true;
        QVERIFY(QFile::rename(m_dir.filePath("mc"), m_dir.filePath("mc.away")));
        Session s(*this);
        QVERIFY(
            s.session.download(QStringLiteral("umain"), QStringLiteral("r"), m_dir.filePath("r")));
        QTRY_COMPARE_WITH_TIMEOUT(s.downloaded.size(), 1, 10000);
        QVERIFY(QFile::rename(m_dir.filePath("mc.away"), m_dir.filePath("mc")));
        QCOMPARE(s.downloadEnd(), End::NotStarted);
        QVERIFY(endings().isEmpty());
        QVERIFY(!s.session.busy());
    }
};

QTEST_GUILESS_MAIN(TestDownloadSession)
#include "tst_downloadsession.moc"
