// The program folder the build assembles: everything the program expects to
// find beside itself, and the first-start bootstrap script.
#include "core/base/catalog.h"
#include "core/base/inifile.h"
#include "core/base/programfolder.h"
#include "core/base/settings.h"
#include "core/base/textfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Two folders are under test: the one the build assembled (m_folder) and the assets in the source
// tree that it is made from. Checks that write or change rights work in a temporary folder of
// their own, so neither is altered and the tests may run in any order.
class TestProgramFolder : public QObject {
    Q_OBJECT

    const QString m_folder = QStringLiteral(OMBRIX_TEST_PROGRAM_DIR);

    // Makes the target first, so that an empty folder is copied too, then calls itself for each
    // folder below. Leaving out "." and ".." is what ends the recursion: with them it would enter
    // the same folder again or climb to the parent. Hidden entries are not listed and so not
    // copied.
    static void copyTree(const QString& from, const QString& to) {
        QDir().mkpath(to);
        const QDir source(from);
        for (const QFileInfo& entry :
             source.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (entry.isDir())
                copyTree(entry.filePath(), to + "/" + entry.fileName());
            else
                QFile::copy(entry.filePath(), to + "/" + entry.fileName());
        }
    }

private slots:
    void programsAndFoldersArePresent_data() {
        QTest::addColumn<QString>("item");
        QTest::addColumn<bool>("isFolder");
        QTest::newRow("program") << "Ombrix_S3" << false;
        QTest::newRow("storage client") << "mc" << false;
        QTest::newRow("settings") << "ombrix.ini" << false;
        QTest::newRow("bootstrap") << "ombrixs3.sh" << false;
        QTest::newRow("exclusion list") << "exclude.txt" << false;
        QTest::newRow("pictures") << "pic" << true;
        QTest::newRow("icons") << "icon" << true;
    }
    void programsAndFoldersArePresent() {
        QFETCH(QString, item);
        QFETCH(bool, isFolder);
        const QFileInfo info(m_folder + "/" + item);
        QVERIFY2(info.exists(), qPrintable(info.filePath()));
        // Existence alone is not enough: a plain file called "pic", or a folder called "mc", fails
        // here.
        QCOMPARE(info.isDir(), isFolder);
    }

    // Each name is looked up twice, in the source tree and in the built folder.
    void captureAndRecordFilesShipEmpty_data() {
        QTest::addColumn<QString>("name");
        for (const char* name : {"ombrix", "filename", "send", "file_dirsync", "file_sync", "sync"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void captureAndRecordFilesShipEmpty() {
        // Emptiness is asked of the source file only; the built one must be there as a plain file
        // with the right permissions, whatever its size.
        QFETCH(QString, name);
        const QFileInfo shipped(QStringLiteral(OMBRIX_TEST_SOURCE_DIR) + "/assets/folder/log/" +
                                name);
        QVERIFY(shipped.isFile());
        QCOMPARE(shipped.size(), qint64(0));
        QVERIFY(QFileInfo(m_folder + "/log/" + name).isFile());
        // The user's alone before the program first starts.
        QCOMPARE(QFileInfo(m_folder + "/log/" + name).permissions() & 0x0FFF,
                 QFile::ReadUser | QFile::WriteUser);
        // The mask 0x0FFF drops the owner bits (0x7000) and keeps those of the current user, the
        // group and others. The folder must come to exactly 0x0700 and each file above to 0x0600;
        // one group or other bit more fails. The folder needs its execute bit, or the files in it
        // could not be opened.
        QCOMPARE(QFileInfo(m_folder + "/log").permissions() & 0x0FFF,
                 QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
    }

    // Values are compared as text, so "-1" and "5" must stand in the file just so.
    void settingsAsShipped_data() {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("bootstrap not run") << "1"
                                           << "mc"
                                           << "0";
        QTest::newRow("not connected") << "1"
                                       << "done"
                                       << "0";
        QTest::newRow("persian") << "3"
                                 << "lan"
                                 << "1";
        QTest::newRow("no deletion period yet") << "6"
                                                << "day"
                                                << "-1";
        QTest::newRow("allowed volume") << "10"
                                        << "size"
                                        << "5";
        // The download page shows the bucket's top, not "null", before its first move.
        QTest::newRow("download path at the top") << "7"
                                                  << "dir2"
                                                  << "Ombrix:";
        QTest::newRow("empty folder trail") << "7"
                                            << "dir3"
                                            << "";
    }
    void settingsAsShipped() {
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, value);
        const ombrix::IniFile ini(QStringLiteral(OMBRIX_TEST_SOURCE_DIR) +
                                  "/assets/folder/ombrix.ini");
        QCOMPARE(ini.readString(section, key), value);
        // Does not depend on the row: the link is checked again with every one. It must hold
        // something, not the word "null", and not begin with a slash.
        const QString link = ini.readString("4", "link");
        QVERIFY(!link.isEmpty() && link != "null" && !link.startsWith('/'));
    }

    // Six distinct pictures, each 27 x 27, so a status can be told at a glance.
    void statusPicturesAreDistinct() {
        const QStringList names{"icon_delete", "icon_preparation", "icon_refresh",
                                "icon_cancel", "icon_ok",          "icon_folder"};
        QList<QImage> images;
        for (const QString& name : names) {
            QImage image(m_folder + "/icon/" + name + ".bmp", "BMP");
            QVERIFY2(!image.isNull(), qPrintable(name));
            QCOMPARE(image.size(), QSize(27, 27));
            // QImage compares the format as well as the pixels, so the same picture saved at two
            // colour depths would pass as different. One common format leaves only the colours to
            // tell them apart.
            images.append(image.convertToFormat(QImage::Format_RGB32));
        }
        // Each pair is compared once, 15 pairs for six pictures; a failure names both.
        for (int i = 0; i < images.size(); ++i)
            for (int j = i + 1; j < images.size(); ++j)
                QVERIFY2(images[i] != images[j], qPrintable(names[i] + " = " + names[j]));
    }

    // The bootstrap script gets the client's path in place of "replace"; run
    // twice it prepares the client's configuration folder the same way.
    // A program folder the program cannot write to is named before anything runs.
    void unwritableFolderIsNamed() {
        // Three states are tried in turn: a folder with its log folder (no problem, an empty
        // text), a folder that does not exist (its own path is named), and one whose log folder is
        // gone (the log path is named).
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("log"));
        QCOMPARE(ombrix::ProgramFolder(dir.path()).writeProblem(), QString());
        const QString missing = dir.filePath("not-there");
        QVERIFY(ombrix::ProgramFolder(missing).writeProblem().contains(missing));
        QVERIFY(QDir(dir.path()).rmdir("log"));
        QVERIFY(ombrix::ProgramFolder(dir.path()).writeProblem().contains(dir.filePath("log")));
        // Told in the settings file's language; Persian without one. Inside a
        // right-to-left text the paths read left to right.
        const ombrix::ProgramFolder folder(dir.path());
        // Builds the expected text from the catalogue: the log folder's path, then the home
        // folder's. In the languages other than English each path stands between U+2066 and
        // U+2069, the marks that open and close a left-to-right stretch. Both are filled in by one
        // arg() call, so a "%2" within the first path would not be replaced by the second.
        const auto told = [&](int ln) {
            const QString lri = ln == ombrix::English ? QString() : QStringLiteral("\u2066");
            const QString pdi = ln == ombrix::English ? QString() : QStringLiteral("\u2069");
            return ombrix::language(ln, ombrix::Msg::FolderNotWritable)
                .arg(lri + dir.filePath("log") + pdi, lri + QDir::homePath() + pdi);
        };
        QCOMPARE(folder.writeProblem(), told(ombrix::Persian));
        // The log folder is still missing, so the problem stays and only the language changes. The
        // same ProgramFolder object must answer in the new language, so the choice cannot be fixed
        // when it is constructed.
        ombrix::Settings(folder.settingsFile()).setLanguage(ombrix::Arabic);
        QCOMPARE(folder.writeProblem(), told(ombrix::Arabic));
        ombrix::Settings(folder.settingsFile()).setLanguage(ombrix::English);
        QCOMPARE(folder.writeProblem(), told(ombrix::English));
    }

    // The captures and records name the user's files and bucket: the log folder
    // and its files become the user's alone, whatever they were made with.
    void logIsKeptPrivate() {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("log"));
        for (const char* name : {"ombrix", "send", "sync"}) {
            QFile f(dir.filePath(QStringLiteral("log/") + name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Starts from rights that are too wide, 0644 for the files and 0705 for the folder, so
            // the call has something to take away.
            QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                     QFile::ReadOther));
        }
        QVERIFY(QFile::setPermissions(dir.filePath("log"), QFile::ReadOwner | QFile::WriteOwner |
                                                               QFile::ExeOwner | QFile::ReadOther |
                                                               QFile::ExeOther));
        ombrix::ProgramFolder(dir.path()).keepLogPrivate();
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                          QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        const QFile::Permissions folder = QFileInfo(dir.filePath("log")).permissions();
        QCOMPARE(folder & others, QFile::Permissions());
        // Narrowing must not go too far: the owner still has to list, enter and write the folder.
        QVERIFY(folder.testFlags(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // The whole set is compared here, not only the group and other bits. The user bits repeat
        // the owner bits because the test runs as the owner of the files.
        for (const char* name : {"ombrix", "send", "sync"})
            QCOMPARE(QFileInfo(dir.filePath(QStringLiteral("log/") + name)).permissions(),
                     QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    }

    // Follows a first start: a fresh folder, the client's path put into the script, then the
    // script run by the shell. The blanks, single quotes and "$(" in the folder's name would break
    // a script that did not keep the path as plain text.
    void bootstrapScriptPreparesTheClient() {
        QTemporaryDir dir;
        const QString folder = dir.filePath("Ombrix folder with 'quotes' and $(blanks)");
        copyTree(QStringLiteral(OMBRIX_TEST_SOURCE_DIR) + "/assets/folder", folder);
        // The client comes from the built folder. QFile::copy never overwrites, so this also fails
        // if the assets already brought a file named "mc".
        QVERIFY(QFile::copy(m_folder + "/mc", folder + "/mc"));
        // The execute right is taken away so that the check after the run shows the script gave it
        // back.
        QFile::setPermissions(folder + "/mc", QFile::ReadOwner | QFile::WriteOwner);
        QDir().mkpath(folder + "/certs");
        QFile ca(folder + "/certs/demo-ca.crt");
        QVERIFY(ca.open(QIODevice::WriteOnly));
        ca.write("-----BEGIN CERTIFICATE-----\n");
        ca.close();

        const QString script = folder + "/ombrixs3.sh";
        // Without this check a script that had lost its placeholder would pass the one after the
        // replacement for nothing.
        QVERIFY(ombrix::ReadFile(script).join('\n').contains("replace"));
        ombrix::SearchAndReplace(script, "replace", folder + "/mc");
        QVERIFY(!ombrix::ReadFile(script).join('\n').contains("replace"));

        const QString config = dir.filePath("home/.config/ombrix/mc");
        // The script sees a home folder inside the temporary one, so the real user's configuration
        // is not touched. An inherited OMBRIX_MC_CONFIG_DIR is removed so that it cannot influence
        // where the configuration goes.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", dir.filePath("home"));
        env.remove("OMBRIX_MC_CONFIG_DIR");
        // The second run meets the folder and certificate the first one left, and must end just as
        // quietly: exit code 0 and not a word on standard error.
        for (int run = 1; run <= 2; ++run) {
            QProcess sh;
            sh.setProcessEnvironment(env);
            sh.setWorkingDirectory(folder);
            sh.start("/bin/sh", {script});
            QVERIFY(sh.waitForFinished(30000));
            QCOMPARE(sh.exitCode(), 0);
            QCOMPARE(sh.readAllStandardError(), QByteArray());
            QVERIFY(QFileInfo(folder + "/mc").isExecutable());
            // 0x0077 covers the group and other bits; a folder made with 0755 would leave 0x0055
            // and fail. A missing folder would show no rights either, but the certificate looked
            // for below it rules that out.
            QCOMPARE(QFileInfo(config).permissions() & 0x0077, QFileDevice::Permissions());
            QVERIFY(QFileInfo(config + "/certs/CAs/demo-ca.crt").isFile());
        }
    }
};

// QImage works on pixels in memory and needs no display, so a core application is enough.
QTEST_GUILESS_MAIN(TestProgramFolder)
#include "tst_programfolder.moc"
