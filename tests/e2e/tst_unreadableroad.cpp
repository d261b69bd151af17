// Files of the watched tree that the system will not let the user read, with
// the real client and the local S3 server on loopback: a file without read
// rights and a file in a folder whose rights were taken away are each named
// once on the automatic-sending page, kept in the list as failed and never
// handed to the client while they stay so; a folder that cannot be read at
// all is named once. Given their rights back, they go.
//
// The kernel must refuse the reads. A test run by root would be let through,
// so this process first gives up, for itself and every program it starts, the
// two capabilities that let root pass over rights (CAP_DAC_OVERRIDE and
// CAP_DAC_READ_SEARCH): from then on it is held to the rights of files as any
// user is. The product is not told; it meets the kernel's own EACCES.
#include "clientrun.hpp"
#include "core/autosend/syncrecord.h"
#include "core/base/catalog.h"
#include "core/base/recordline.h"
#include "core/base/textfile.h"
#include "gui/kit/controls.h"
#include "gui/sync/Sync.h"
#include "locals3server.hpp"
#include "temphome.hpp"
#include "testfiles.hpp"
#include "testtree.hpp"
#include "windowfixture.h"

#include <QSignalSpy>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace ombrix;
using namespace ombrix::testsupport;

namespace {

const QString kBucket = QStringLiteral("alimain");
const QByteArray kSettings =
    "[1]\nmc=1\ndone=1\n[3]\nlan=2\n[5]\nbuc=alimain\n[6]\nday=0\n[10]\nsize=5\n";

// This process and its children held to the rights of files, as root is not;
// true when they are (for another user, at once).
bool holdToRights() {
    if (::geteuid() != 0)
        return true;
    const int passes[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH};
    // Out of the bounding set first: a program started later cannot have them back.
    for (const int cap : passes)
        if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0)
            return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    for (const int cap : passes) {
        const quint32 bit = 1u << (cap % 32);
        data[cap / 32].effective &= ~bit;
        data[cap / 32].permitted &= ~bit;
        data[cap / 32].inheritable &= ~bit;
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

bool held = false;

QStringList statusesIn(const QString& syncFile) {
    QStringList statuses;
    for (const QString& line : readTextFile(syncFile).lines) {
        const std::optional<SyncRecord> r = readSyncRecord(line);
        statuses << (r ? r->status + u' ' + r->folder + r->name : QStringLiteral("?"));
    }
    statuses.sort();
    return statuses;
}

} // namespace

class TestUnreadableRoad : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> m_home;
    LocalS3Server m_server;
    WindowSeams m_seams;
    QTemporaryDir m_work;

    QByteArray object(const QString& key) {
        return programObject("ombrix/" + kBucket + "/" + key, m_work.filePath("fetched"));
    }

    // A timer tick of the page, then every worker it started to its end.
    void tickToTheEnd(TFrame_Sync& page) {
        page.Timer_syncTimer();
        QVERIFY2(settle(page), "a worker did not finish");
    }

    // The client runs so far that were given the file at `path` to send.
    static int runsSending(const ProgramDir& folder, const QString& path) {
        return int(QString::fromUtf8(readBytes(folder.argsLog())).count(path + u'\n'));
    }

    static bool setMode(const QString& path, mode_t mode) {
        return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
    }

private slots:
    void initTestCase() {
        QVERIFY2(held, "the rights of files could not be made to hold for this test");
        // The kernel refuses now what it would have let root read.
        const QString probe = m_work.filePath("probe");
        QVERIFY(makeTreeFile(probe, "probe"));
        QVERIFY(setMode(probe, 0));
        const int fd = ::open(QFile::encodeName(probe).constData(), O_RDONLY);
        QCOMPARE(fd, -1);
        QCOMPARE(errno, EACCES);

        m_home = std::make_unique<TempHome>();
        QVERIFY(m_home->isValid());
        const QString error =
            startAliAccount(m_server, QStringLiteral("unread-Secret-7c2"),
                            QStringLiteral(OMBRIX_TEST_PROGRAM_DIR "/mc"), m_home->mcConfigDir());
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void cleanupTestCase() {
        m_server.stop();
        m_home.reset();
    }

    void unreadableFilesAreNamedOnceAndGoWhenReadable() {
        const QString root = m_work.filePath("watched");
        QVERIFY(makeTreeFile(root + "/open.txt", "open\n"));
        QVERIFY(makeTreeFile(root + "/locked.txt", "locked\n"));
        QVERIFY(makeTreeFile(root + "/shut/inside.txt", "inside\n"));
        QVERIFY(makeTreeFile(root + "/closed/hidden.txt", "hidden\n"));
        QVERIFY(setMode(root + "/locked.txt", 0));
        QVERIFY(setMode(root + "/closed", 0));
        const auto restore = qScopeGuard([&root] {
            setMode(root + "/locked.txt", 0644);
            setMode(root + "/shut", 0755);
            setMode(root + "/closed", 0755);
        });

        ProgramDir folder(kSettings);
        auto w = m_seams.start(folder, QStringLiteral(".localhost:%1").arg(m_server.port()));
        w->Timer_modify->setInterval(3600000);
        w->Timer_sync->setInterval(3600000);
        TFrame_Sync& page = *w->Frame_Sync1;
        QSignalSpy notices(&page, &TFrame_Sync::folderNotice);
        m_seams.dialogs.answers = {root};
        page.Image2Click();
        QVERIFY(m_seams.dialogs.answered());
        QCOMPARE(page.syncList().count(), 3);
        // Its folder's rights taken away once it is listed.
        QVERIFY(setMode(root + "/shut", 0));
        page.Image3Click();
        QCOMPARE(page.sender().start_sync, 1);
        page.Timer_modifyTimer(); // watched from now on

        const QString lockedText = language(2, Msg::FileUnreadable) + isolatedName("/locked.txt");
        const QString insideText =
            language(2, Msg::FileUnreadable) + isolatedName("/shut/inside.txt");
        const QString closedText = language(2, Msg::FolderUnreadable) + isolatedName("/closed/");
        const auto told = [&notices](const QString& text) {
            int times = 0;
            for (const QList<QVariant>& notice : std::as_const(notices))
                times += notice.at(0).toString() == text ? 1 : 0;
            return times;
        };
        // Laps well past each wait before the next attempt: still not read, still
        // not handed to the client, still named once.
        for (int lap = 1; lap <= 4; ++lap) {
            w->now = [lap] { return QDateTime::currentDateTime().addSecs(lap * 700); };
            tickToTheEnd(page);
            QCOMPARE(statusesIn(folder.capture("sync")),
                     (QStringList{"1 /locked.txt", "1 /shut/inside.txt", "2 /open.txt"}));
            QCOMPARE(told(lockedText), 1);
            QCOMPARE(told(insideText), 1);
            QCOMPARE(told(closedText), 1);
            QCOMPARE(runsSending(folder, root + "/locked.txt"), 0);
            QCOMPARE(runsSending(folder, root + "/shut/inside.txt"), 0);
        }
        QCOMPARE(object("open.txt"), QByteArray("open\n"));
        for (qsizetype row = 0; row < page.syncList().count(); ++row)
            if (page.syncList().at(row).name != "open.txt")
                QCOMPARE(page.syncList().at(row).status, kStatusFailed);
        QVERIFY(m_seams.errors.isEmpty());

        // Their rights given back: they go at the next tick, without waiting
        // for the end of the last wait.
        QVERIFY(setMode(root + "/locked.txt", 0644));
        QVERIFY(setMode(root + "/shut", 0755));
        tickToTheEnd(page);
        QCOMPARE(statusesIn(folder.capture("sync")),
                 (QStringList{"2 /locked.txt", "2 /open.txt", "2 /shut/inside.txt"}));
        // The closed folder's files are found by the kernel's word that its
        // rights changed, with no pass of the timer.
        QVERIFY(setMode(root + "/closed", 0755));
        QTRY_COMPARE_WITH_TIMEOUT(page.syncList().count(), 4, 30000);
        tickToTheEnd(page);
        QCOMPARE(object("closed/hidden.txt"), QByteArray("hidden\n"));
        QCOMPARE(told(closedText), 1);
        QCOMPARE(object("locked.txt"), QByteArray("locked\n"));
        QCOMPARE(object("shut/inside.txt"), QByteArray("inside\n"));
        QCOMPARE(runsSending(folder, root + "/locked.txt"), 1);
        QCOMPARE(told(lockedText), 1);
        QVERIFY(m_seams.errors.isEmpty());
    }
};

int main(int argc, char** argv) {
    held = holdToRights();
    QApplication app(argc, argv);
    TestUnreadableRoad test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_unreadableroad.moc"
