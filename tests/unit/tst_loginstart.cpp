// Sending from login: the autostart entry's text, its Exec line for odd program
// paths, the choice of the package's launcher, and adding and removing the entry
// without ever touching a file of that name that the program did not write.
#include "core/base/error.h"
#include "core/base/loginstart.h"
#include "core/base/textfile.h"
#include "temphome.hpp"
#include "testfiles.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

using namespace ombrix;

namespace {

using testsupport::fileBytes;

void put(const QString& path, const QByteArray& bytes, QFile::Permissions mode = {}) {
    QDir().mkpath(QFileInfo(path).path());
    QVERIFY(testsupport::putFile(path, bytes));
    if (mode)
        QVERIFY(QFile::setPermissions(path, mode));
}

constexpr auto kRunnable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

} // namespace

class TestLoginStart : public QObject {
    Q_OBJECT
private slots:
    void execArgumentsAsDesktopEntriesReadThem_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "/home/u/ombrix/Ombrix_S3"
                               << "/home/u/ombrix/Ombrix_S3";
        QTest::newRow("space") << "/home/u/my programs/Ombrix_S3"
                               << "\"/home/u/my programs/Ombrix_S3\"";
        QTest::newRow("percent") << "/home/u/50%/Ombrix_S3"
                                 << "/home/u/50%%/Ombrix_S3";
        QTest::newRow("percent and space") << "/home/u/a b%f/O"
                                           << "\"/home/u/a b%%f/O\"";
        QTest::newRow("dollar") << "/home/u/$HOME/O"
                                << "\"/home/u/\\\\$HOME/O\"";
        QTest::newRow("double quote") << "/home/u/\"q\"/O"
                                      << "\"/home/u/\\\\\"q\\\\\"/O\"";
        QTest::newRow("single quote") << "/home/u/it's/O"
                                      << "\"/home/u/it's/O\"";
        QTest::newRow("backslash") << "/home/u/a\\b/O"
                                   << "\"/home/u/a\\\\\\\\b/O\"";
        QTest::newRow("backtick") << "/home/u/x`id`/O"
                                  << "\"/home/u/x\\\\`id\\\\`/O\"";
        QTest::newRow("shell signs") << "/home/u/a;b&c|d/O"
                                     << "\"/home/u/a;b&c|d/O\"";
        QTest::newRow("tilde and hash") << "/home/u/~#1/O"
                                        << "\"/home/u/~#1/O\"";
        QTest::newRow("line break") << "/home/u/a\nb/O"
                                    << "\"/home/u/a\\nb/O\"";
        QTest::newRow("tab") << "/home/u/a\tb/O"
                             << "\"/home/u/a\\tb/O\"";
        QTest::newRow("persian") << "/home/u/برنامه ها/O"
                                 << "\"/home/u/برنامه ها/O\"";
    }
    void execArgumentsAsDesktopEntriesReadThem() {
        QFETCH(QString, path);
        QFETCH(QString, exec);
        QCOMPARE(execArgument(path), exec);
    }

    // The entry file follows XDG_CONFIG_HOME when it is an absolute path.
    void theEntryFileFollowsTheConfigFolder() {
        testsupport::TempHome home;
        qputenv("XDG_CONFIG_HOME", "/elsewhere/config");
        QCOMPARE(loginStartFile(), QStringLiteral("/elsewhere/config/autostart/ombrix.desktop"));
        for (const QByteArray& unusable : {QByteArray(), QByteArray("relative/config")}) {
            qputenv("XDG_CONFIG_HOME", unusable);
            QCOMPARE(loginStartFile(),
                     home.path() + QStringLiteral("/.config/autostart/ombrix.desktop"));
        }
    }

    // The launcher's own per-user copy starts through the launcher (which brings
    // it up to date); any other folder, or a copy without the launcher, starts itself.
    void theLaunchersCopyStartsThroughIt() {
        testsupport::TempHome home;
        QTemporaryDir other;
        const QString launcher = other.filePath(QStringLiteral("bin/ombrix"));
        put(launcher, "#!/bin/sh\n", kRunnable);
        const QString copy = home.path() + QStringLiteral("/.local/share/ombrix/Ombrix_S3");
        put(copy, "program", kRunnable);
        qunsetenv("XDG_DATA_HOME");
        QCOMPARE(loginStartExec(copy, launcher), launcher + QStringLiteral(" --hidden"));
        // Another spelling of the same folder.
        QCOMPARE(loginStartExec(home.path() + QStringLiteral("/.local/share/./ombrix/Ombrix_S3"),
                                launcher),
                 launcher + QStringLiteral(" --hidden"));

        // The launcher copies to XDG_DATA_HOME when it is set.
        qputenv("XDG_DATA_HOME", QFile::encodeName(other.filePath(QStringLiteral("data"))));
        QCOMPARE(loginStartExec(copy, launcher), copy + QStringLiteral(" --hidden"));
        const QString dataCopy = other.filePath(QStringLiteral("data/ombrix/Ombrix_S3"));
        put(dataCopy, "program", kRunnable);
        QCOMPARE(loginStartExec(dataCopy, launcher), launcher + QStringLiteral(" --hidden"));
        qunsetenv("XDG_DATA_HOME");

        // A folder of its own, a missing launcher, one that cannot run.
        const QString own = other.filePath(QStringLiteral("my ombrix/Ombrix_S3"));
        QCOMPARE(loginStartExec(own, launcher), execArgument(own) + QStringLiteral(" --hidden"));
        QCOMPARE(loginStartExec(copy, launcher + QStringLiteral("-gone")),
                 copy + QStringLiteral(" --hidden"));
        QVERIFY(QFile::setPermissions(launcher, QFile::ReadOwner | QFile::WriteOwner));
        QCOMPARE(loginStartExec(copy, launcher), copy + QStringLiteral(" --hidden"));

        // A path an entry cannot hold gives no command.
        QCOMPARE(loginStartExec(QStringLiteral("/home/u/a\x01"
                                               "b/Ombrix_S3"),
                                launcher),
                 QString());
    }

    // Added: the whole entry, the folder made; removed: gone; removed again: nothing.
    void addAndRemove() {
        QTemporaryDir dir;
        const QString entry = dir.filePath(QStringLiteral("config/autostart/ombrix.desktop"));
        QCOMPARE(loginStartState(entry), LoginStartState::Absent);
        const QString exec = execArgument(QStringLiteral("/opt/my ombrix/Ombrix_S3")) + " --hidden";
        addLoginStart(entry, exec);
        const QByteArray written = fileBytes(entry);
        QCOMPARE(written, loginStartEntry(exec).toUtf8());
        QVERIFY(written.startsWith("[Desktop Entry]\nType=Application\n"));
        QVERIFY(written.contains("\nExec=\"/opt/my ombrix/Ombrix_S3\" --hidden\n"));
        QVERIFY(written.contains("\nName=Ombrix\n"));
        QVERIFY(written.contains("\nName[fa]=امبریکس\n"));
        QVERIFY(!written.contains("Hidden=true"));
        QCOMPARE(QFileInfo(entry).permissions() & (QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
        QCOMPARE(loginStartState(entry), LoginStartState::On);
        QCOMPARE(QDir(QFileInfo(entry).path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("ombrix.desktop")});

        removeLoginStart(entry);
        QCOMPARE(loginStartState(entry), LoginStartState::Absent);
        removeLoginStart(entry);
        QCOMPARE(loginStartState(entry), LoginStartState::Absent);
    }

    // Turned off in the desktop's session settings, the entry is off; added again it is on.
    void anEntryTurnedOffByTheDesktop_data() {
        QTest::addColumn<QByteArray>("added");
        QTest::newRow("gnome") << QByteArray("X-GNOME-Autostart-enabled=false\n");
        QTest::newRow("hidden") << QByteArray("Hidden=true\n");
    }
    void anEntryTurnedOffByTheDesktop() {
        QFETCH(QByteArray, added);
        QTemporaryDir dir;
        const QString entry = dir.filePath(QStringLiteral("ombrix.desktop"));
        const QString exec = QStringLiteral("/opt/ombrix/Ombrix_S3 --hidden");
        put(entry,
            loginStartEntry(exec).toUtf8().replace("X-GNOME-Autostart-enabled=true\n", "") + added);
        QCOMPARE(loginStartState(entry), LoginStartState::Off);
        addLoginStart(entry, exec);
        QCOMPARE(loginStartState(entry), LoginStartState::On);
    }

    // A file of that name that the program did not write is never replaced or removed.
    void anotherProgramsEntryIsLeftAlone_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("the menu entry copied") << QByteArray(
            "[Desktop Entry]\nType=Application\nName=Ombrix\nExec=ombrix\nIcon=ombrix\n");
        QTest::newRow("our key elsewhere")
            << QByteArray("[Desktop Entry]\nExec=other\n[Other]\nX-Ombrix-LoginStart=true\n");
        QTest::newRow("our key off")
            << QByteArray("[Desktop Entry]\nExec=other\nX-Ombrix-LoginStart=false\n");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("too long") << QByteArray("[Desktop Entry]\nX-Ombrix-LoginStart=true\n") +
                                         QByteArray(70 * 1024, '#');
    }
    void anotherProgramsEntryIsLeftAlone() {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString entry = dir.filePath(QStringLiteral("ombrix.desktop"));
        put(entry, content);
        QCOMPARE(loginStartState(entry), LoginStartState::Foreign);
        QVERIFY_THROWS_EXCEPTION(Error, addLoginStart(entry, QStringLiteral("/opt/o --hidden")));
        removeLoginStart(entry);
        QCOMPARE(fileBytes(entry), content);
    }

    // A folder in the entry's place is not the program's either.
    void aFolderInItsPlaceIsForeign() {
        QTemporaryDir dir;
        const QString entry = dir.filePath(QStringLiteral("ombrix.desktop"));
        QVERIFY(QDir().mkpath(entry));
        QCOMPARE(loginStartState(entry), LoginStartState::Foreign);
        removeLoginStart(entry);
        QVERIFY(QFileInfo(entry).isDir());
    }

    // A write that fails leaves the entry as it was and says which file.
    void aFailedWriteKeepsTheOldEntry() {
        QTemporaryDir dir;
        const QString entry = dir.filePath(QStringLiteral("ombrix.desktop"));
        addLoginStart(entry, QStringLiteral("/opt/old/Ombrix_S3 --hidden"));
        const QByteArray before = fileBytes(entry);
        setWriteFault([](const QString&) { return EIO; });
        try {
            addLoginStart(entry, QStringLiteral("/opt/new/Ombrix_S3 --hidden"));
            setWriteFault({});
            QFAIL("the write did not fail");
        } catch (const Error& error) {
            setWriteFault({});
            QCOMPARE(error.message(), std::optional<Msg>(Msg::CannotWrite));
            QCOMPARE(error.subject(), entry);
        }
        QCOMPARE(fileBytes(entry), before);
        // No command (a path an entry cannot hold): nothing is written.
        QVERIFY_THROWS_EXCEPTION(Error, addLoginStart(entry, QString()));
        QCOMPARE(fileBytes(entry), before);
    }
};

QTEST_GUILESS_MAIN(TestLoginStart)
#include "tst_loginstart.moc"
