// One program per program folder: a second start on the same folder is
// refused and asks the first for its window; another folder, or the folder
// after the first program ended (killed included), starts as usual.
#include "core/base/singleinstance.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace ombrix;

class TestSingleInstance : public QObject {
    Q_OBJECT
private slots:
    void oneProgramPerFolder() {
        QTemporaryDir dir;
        const ProgramFolder folder(dir.path());
        auto first = std::make_unique<SingleInstance>(folder);
        QVERIFY(first->claim());
        QSignalSpy asked(first.get(), &SingleInstance::anotherStart);

        // The same folder by another spelling of its path.
        SingleInstance second{ProgramFolder(dir.path() + "/./")};
        QVERIFY(!second.claim());
        QVERIFY(asked.wait(5000));

        QTemporaryDir other;
        SingleInstance elsewhere{ProgramFolder(other.path())};
        QVERIFY(elsewhere.claim());

        first.reset(); // the first program ends
        SingleInstance third(folder);
        QVERIFY(third.claim());
    }

    // A lock left by a program that was killed does not keep the folder.
    void aKilledProgramsLockIsTakenOver() {
        QTemporaryDir dir;
        QFile lock(dir.filePath("ombrix.lock"));
        QVERIFY(lock.open(QIODevice::WriteOnly));
        // A process of this machine that does not run.
        lock.write("999999999\nOmbrix_S3\n" + QSysInfo::machineHostName().toUtf8() + "\n");
        lock.close();
        SingleInstance next{ProgramFolder(dir.path())};
        QVERIFY(next.claim());
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
