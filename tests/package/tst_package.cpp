// The Debian package as a user gets it: made by CPack from this build, unpacked
// into a scratch root (never installed on the system), its desktop entry and icon
// checked, and the program started through its launcher under a display of its
// own, with HOME and XDG_DATA_HOME in temporary folders.
#include "clientrun.hpp"
#include "core/base/catalog.h"
#include "core/base/inifile.h"
#include "core/base/loginstart.h"
#include "testfiles.hpp"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

#include <csignal>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ombrix;
using ombrix::testsupport::finishClient;
using ombrix::testsupport::McRun;
using ombrix::testsupport::readAll;
using ombrix::testsupport::startClient;
using ombrix::testsupport::writeFile;

namespace {

// Runs a program to its end (stdout and stderr together).
McRun run(const QString& program, const QStringList& arguments,
          const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    return finishClient(startClient(nullptr, program, arguments, {}, {}, environment));
}

QString text(const QString& path) {
    return QString::fromUtf8(readAll(path));
}

QFileDevice::Permissions modeOf(const QString& path) {
    return QFileInfo(path).permissions() &
           (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
            QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
}

constexpr auto kPrivateFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr auto kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// How long a start may take to show the window (the sanitizers' build is slow).
constexpr int kShown = 60000;

ino_t inode(const QString& path) {
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_ino : 0;
}

// A process started by the test ends with it, however the test ends (a
// failed case, a crash, a kill by CTest's time limit): no display or program
// of a killed run is left behind to be found by the next one.
void endsWithTheTest(QProcess& process) {
    const pid_t test = ::getpid();
    process.setChildProcessModifier([test] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != test)
            ::_exit(1);
    });
}

// An X display of the test's own: Xvfb chooses a free number and says it once
// it accepts clients; only those that hold its random cookie may connect, so no
// other run's program can reach it and the test's programs reach no other.
class OwnDisplay {
public:
    ~OwnDisplay() { stop(); }

    // Empty when the display runs and has answered a client, else what failed.
    QString start(const QString& folder) {
        m_auth = folder + QStringLiteral("/Xauthority");
        QByteArray cookie(16, '\0');
        QRandomGenerator::system()->generate(cookie.begin(), cookie.end());
        // One entry of any address and display (family 0xffff), MIT-MAGIC-COOKIE-1.
        const auto field = [](const QByteArray& bytes) {
            return QByteArray(1, char(bytes.size() >> 8)) + char(bytes.size() & 0xff) + bytes;
        };
        if (!writeFile(m_auth, QByteArray("\xff\xff", 2) + field({}) + field({}) +
                                   field("MIT-MAGIC-COOKIE-1") + field(cookie)))
            return QStringLiteral("cannot write ") + m_auth;
        QFile::setPermissions(m_auth, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

        m_server.setStandardErrorFile(folder + QStringLiteral("/Xvfb.log"));
        endsWithTheTest(m_server);
        // Not started over when its last client leaves (a program stopped
        // between two cases): the next program never meets it halfway through.
        m_server.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-auth", m_auth, "-nolisten",
                                                "tcp", "-noreset", "-screen", "0", "1280x1024x24"});
        if (!m_server.waitForStarted(30000))
            return QStringLiteral("Xvfb did not start");
        QByteArray number;
        while (!number.contains('\n') && m_server.state() == QProcess::Running &&
               m_server.waitForReadyRead(60000))
            number += m_server.readAllStandardOutput();
        if (!number.contains('\n'))
            return QStringLiteral("Xvfb gave no display: ") +
                   QString::fromUtf8(readAll(folder + QStringLiteral("/Xvfb.log")));
        m_name = u':' + QString::fromLatin1(number.trimmed());
        // A client with the cookie is answered; one without it is turned away.
        const McRun with = run(QStringLiteral("xdpyinfo"), {}, environment());
        if (with.exitCode != 0)
            return QStringLiteral("the display does not answer: ") + with.output;
        QProcessEnvironment without = environment();
        without.insert(QStringLiteral("XAUTHORITY"), folder + QStringLiteral("/none"));
        if (run(QStringLiteral("xdpyinfo"), {}, without).exitCode == 0)
            return QStringLiteral("the display lets in a client without its cookie");
        return {};
    }

    void stop() {
        if (m_server.state() == QProcess::NotRunning)
            return;
        m_server.terminate();
        if (!m_server.waitForFinished(30000)) {
            m_server.kill();
            m_server.waitForFinished(30000);
        }
    }

    // The system's environment with the display and its cookie.
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_name);
        env.insert(QStringLiteral("XAUTHORITY"), m_auth);
        return env;
    }
    const QString& name() const { return m_name; }

private:
    QProcess m_server;
    QString m_name;
    QString m_auth;
};

} // namespace

class TestPackage : public QObject {
    Q_OBJECT

    QTemporaryDir m_work;
    QString m_deb;
    QString m_root;
    OwnDisplay m_display;

    QString template_(const QString& relative, const QString& root = {}) const {
        return (root.isEmpty() ? m_root : root) + QStringLiteral("/usr/lib/ombrix/") + relative;
    }

    // A home of its own for one start (or a pair of starts) of the program.
    struct Home {
        QString home;
        QString data; // empty: XDG_DATA_HOME unset
        QString runtime;
        QString folder() const {
            return (data.isEmpty() ? home + QStringLiteral("/.local/share") : data) +
                   QStringLiteral("/ombrix");
        }
    };

    Home makeHome(const QString& name, bool withDataHome) const {
        Home h;
        h.home = m_work.filePath(name + QStringLiteral("/home"));
        h.runtime = m_work.filePath(name + QStringLiteral("/runtime"));
        QDir().mkpath(h.home);
        QDir().mkpath(h.runtime);
        QFile::setPermissions(h.runtime, kPrivateFolder);
        if (withDataHome)
            h.data = m_work.filePath(name + QStringLiteral("/data"));
        return h;
    }

    QProcessEnvironment environmentFor(const Home& h) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), h.home);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), h.runtime);
        env.remove(QStringLiteral("XDG_CONFIG_HOME"));
        env.remove(QStringLiteral("OMBRIX_MC_CONFIG_DIR"));
        if (h.data.isEmpty())
            env.remove(QStringLiteral("XDG_DATA_HOME"));
        else
            env.insert(QStringLiteral("XDG_DATA_HOME"), h.data);
        env.insert(QStringLiteral("DISPLAY"), m_display.name());
        env.insert(QStringLiteral("XAUTHORITY"), m_display.environment().value("XAUTHORITY"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return env;
    }

    // The program's main window on the display: mapped, its size, its caption.
    QString shownCaption() const {
        const QProcessEnvironment env = m_display.environment();
        const McRun tree = run(QStringLiteral("xwininfo"), {"-root", "-tree"}, env);
        static const QRegularExpression window(
            QStringLiteral(R"((0x[0-9a-f]+) .*\("Ombrix_S3" "Ombrix_s3"\)\s+936x648\+)"));
        for (auto it = window.globalMatch(tree.output); it.hasNext();) {
            const QString id = it.next().captured(1);
            if (!run(QStringLiteral("xwininfo"), {"-id", id}, env)
                     .output.contains(QStringLiteral("Map State: IsViewable")))
                continue;
            const QString name =
                run(QStringLiteral("xprop"), {"-id", id, "_NET_WM_NAME"}, env).output;
            static const QRegularExpression quoted(QStringLiteral(R"re(= "(.*)")re"));
            return quoted.match(name).captured(1);
        }
        return {};
    }

    // Starts the program through the launcher of `root` (the launcher becomes the program).
    std::unique_ptr<QProcess> start(const Home& h, const QString& root,
                                    const QStringList& arguments = {}) const {
        auto program = std::make_unique<QProcess>();
        program->setProcessChannelMode(QProcess::ForwardedChannels);
        program->setProcessEnvironment(environmentFor(h));
        endsWithTheTest(*program);
        program->start(root + QStringLiteral("/usr/bin/ombrix"), arguments);
        if (!program->waitForStarted(30000))
            return {};
        return program;
    }

    // The program ends only through its tray menu; the test ends it as the
    // system does at logout.
    static void stop(QProcess& program) {
        program.terminate();
        QVERIFY(program.waitForFinished(60000));
    }

    // A copy of the scratch root as the next version of the package would lay
    // it down: another status picture, a settings key more, a new first-start script.
    QString newerRoot() const {
        const QString root = m_work.filePath(QStringLiteral("root-newer"));
        if (!QFileInfo::exists(root)) {
            if (run(QStringLiteral("cp"), {"-a", m_root, root}).exitCode != 0)
                return {};
            QFile::remove(template_("icon/icon_ok.bmp", root));
            QFile::copy(template_("icon/icon_cancel.bmp", root),
                        template_("icon/icon_ok.bmp", root));
            QFile ini(template_("ombrix.ini", root));
            QFile script(template_("ombrixs3.sh", root));
            if (!ini.open(QIODevice::Append) || !script.open(QIODevice::Append))
                return {};
            ini.write("[14]\nnext=1\n");
            script.write("# the next version\n");
        }
        return root;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_work.isValid());
        const QString out = m_work.filePath(QStringLiteral("out"));
        const McRun made =
            run(QStringLiteral(OMBRIX_CPACK),
                {"-G", "DEB", "--config", QStringLiteral(OMBRIX_CPACK_CONFIG), "-B", out});
        QVERIFY2(made.exitCode == 0, qPrintable(made.output));
        const QStringList debs = QDir(out).entryList({QStringLiteral("ombrix_*.deb")}, QDir::Files);
        QCOMPARE(debs.size(), 1);
        m_deb = out + u'/' + debs.first();
        m_root = m_work.filePath(QStringLiteral("root"));
        const McRun unpacked = run(QStringLiteral("dpkg-deb"), {"-x", m_deb, m_root});
        QVERIFY2(unpacked.exitCode == 0, qPrintable(unpacked.output));

        const QString error = m_display.start(m_work.path());
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void cleanupTestCase() { m_display.stop(); }

    void declaresWhatItNeeds_data() {
        QTest::addColumn<QString>("package");
        QTest::newRow("Qt's widgets (from the linked libraries)") << "libqt6widgets6";
        QTest::newRow("libcurl of the storage client") << "libcurl4";
        QTest::newRow("SQLite of the journal") << "libsqlite3-0";
        QTest::newRow("Qt's dialogs in Persian and Arabic") << "qt6-translations-l10n";
        QTest::newRow("a font with Arabic script") << "fonts-noto-core";
        QTest::newRow("the system's certificate authorities") << "ca-certificates";
        QTest::newRow("the icon theme the icon is in") << "hicolor-icon-theme";
    }

    void declaresWhatItNeeds() {
        QFETCH(QString, package);
        const McRun depends = run(QStringLiteral("dpkg-deb"), {"-f", m_deb, "Depends"});
        QCOMPARE(depends.exitCode, 0);
        QStringList names;
        for (const QString& item : depends.output.trimmed().split(u','))
            names << item.trimmed().section(u' ', 0, 0);
        QVERIFY2(names.contains(package), qPrintable(depends.output));
    }

    // Everything lies below /usr; the template is the program folder as shipped.
    void installsTheProgramFolderAndTheDesktopFiles_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("executable");
        QTest::newRow("launcher") << "usr/bin/ombrix" << true;
        QTest::newRow("program") << "usr/lib/ombrix/Ombrix_S3" << true;
        QTest::newRow("storage client") << "usr/lib/ombrix/mc" << true;
        QTest::newRow("settings") << "usr/lib/ombrix/ombrix.ini" << false;
        QTest::newRow("first-start script") << "usr/lib/ombrix/ombrixs3.sh" << false;
        QTest::newRow("exclusion list") << "usr/lib/ombrix/exclude.txt" << false;
        for (const char* icon : {"delete", "preparation", "refresh", "cancel", "ok", "folder"})
            QTest::addRow("status picture %s", icon)
                << QStringLiteral("usr/lib/ombrix/icon/icon_%1.bmp").arg(QLatin1String(icon))
                << false;
        for (const char* capture :
             {"ombrix", "filename", "send", "file_dirsync", "file_sync", "sync"})
            QTest::addRow("log/%s", capture)
                << QStringLiteral("usr/lib/ombrix/log/%1").arg(QLatin1String(capture)) << false;
        QTest::newRow("desktop entry") << "usr/share/applications/ombrix.desktop" << false;
        QTest::newRow("icon") << "usr/share/icons/hicolor/64x64/apps/ombrix.png" << false;
    }

    void installsTheProgramFolderAndTheDesktopFiles() {
        QFETCH(QString, path);
        QFETCH(bool, executable);
        const QFileInfo file(m_root + u'/' + path);
        QVERIFY2(file.isFile(), qPrintable(path));
        QCOMPARE(file.isExecutable(), executable);
        const McRun contents = run(QStringLiteral("dpkg-deb"), {"-c", m_deb});
        QCOMPARE(contents.exitCode, 0);
        for (const QString& line : contents.output.split(u'\n', Qt::SkipEmptyParts))
            QVERIFY2(line.section(u' ', -1).startsWith(QStringLiteral("./usr/")), qPrintable(line));
        QCOMPARE(readAll(template_("ombrix.ini")),
                 readAll(QStringLiteral(OMBRIX_TEST_SOURCE_DIR "/assets/folder/ombrix.ini")));
        QVERIFY(QFileInfo(template_("pic")).isDir());
    }

    void theDesktopEntryIsValidAndNamesTheLauncherAndTheIcon() {
        const QString entry = m_root + QStringLiteral("/usr/share/applications/ombrix.desktop");
        const McRun validated = run(QStringLiteral("desktop-file-validate"), {entry});
        QVERIFY2(validated.exitCode == 0 && validated.output.trimmed().isEmpty(),
                 qPrintable(validated.output));
        const QStringList lines = text(entry).split(u'\n');
        QVERIFY(lines.contains(QStringLiteral("Exec=ombrix")));
        QVERIFY(lines.contains(QStringLiteral("Icon=ombrix")));
        QVERIFY(lines.contains(QStringLiteral("Name=Ombrix")));
        QVERIFY(lines.contains(QStringLiteral("Name[fa]=امبریکس")));
        for (const char* key :
             {"GenericName[fa]=", "GenericName[ar]=", "Comment[fa]=", "Comment[ar]="})
            QVERIFY2(std::any_of(lines.begin(), lines.end(),
                                 [&](const QString& l) {
                                     return l.startsWith(QLatin1String(key)) &&
                                            l.size() > qsizetype(qstrlen(key));
                                 }),
                     qPrintable(key));
        // The window says which entry it belongs to by its class.
        QVERIFY(lines.contains(QStringLiteral("StartupWMClass=Ombrix_s3")));
    }

    // The icon the desktop's launcher finds by the entry's name in the hicolor
    // theme is the picture of the program's own window. The theme's index is
    // the system's (the package depends on it), its folders the scratch root's too.
    void theIconIsFoundInTheThemeAndIsTheWindowsOwn() {
        QVERIFY(QFileInfo::exists(QStringLiteral("/usr/share/icons/hicolor/index.theme")));
        QIcon::setThemeSearchPaths(
            {m_root + QStringLiteral("/usr/share/icons"), QStringLiteral("/usr/share/icons")});
        QIcon::setThemeName(QStringLiteral("hicolor"));
        const QIcon icon = QIcon::fromTheme(QStringLiteral("ombrix"));
        QVERIFY(!icon.isNull());
        QVERIFY(icon.availableSizes().contains(QSize(64, 64)));
        const QString file =
            m_root + QStringLiteral("/usr/share/icons/hicolor/64x64/apps/ombrix.png");
        QCOMPARE(QImage(file).size(), QSize(64, 64));
        QCOMPARE(readAll(file),
                 readAll(QStringLiteral(OMBRIX_TEST_SOURCE_DIR "/assets/pictures/ombrix.png")));
    }

    // The first start copies the template to the user's folder and runs the
    // program there; the installed template stays as it was.
    void theFirstStartMakesTheUsersFolderAndShowsTheWindow_data() {
        QTest::addColumn<bool>("withDataHome");
        QTest::newRow("XDG_DATA_HOME set") << true;
        QTest::newRow("XDG_DATA_HOME unset: ~/.local/share") << false;
    }

    void theFirstStartMakesTheUsersFolderAndShowsTheWindow() {
        QFETCH(bool, withDataHome);
        const Home h = makeHome(QStringLiteral("first-%1").arg(withDataHome), withDataHome);
        const auto program = start(h, m_root);
        QVERIFY(program);
        QTRY_COMPARE_WITH_TIMEOUT(shownCaption(), language(Persian, Msg::WindowTitle), kShown);
        const QString folder = h.folder();

        QCOMPARE(readAll(folder + QStringLiteral("/Ombrix_S3")), readAll(template_("Ombrix_S3")));
        QCOMPARE(readAll(folder + QStringLiteral("/mc")), readAll(template_("mc")));
        QVERIFY(QFileInfo(folder + QStringLiteral("/mc")).isExecutable());
        QCOMPARE(modeOf(folder), kPrivateFolder);
        QCOMPARE(modeOf(folder + QStringLiteral("/log")), kPrivateFolder);
        for (const QFileInfo& capture :
             QDir(folder + QStringLiteral("/log")).entryInfoList(QDir::Files))
            QCOMPARE(modeOf(capture.filePath()), kPrivateFile);
        // The program's first start ran in the user's folder: the client's path
        // is in its script, which prepared the client's private configuration.
        QCOMPARE(IniFile(folder + QStringLiteral("/ombrix.ini")).readString("1", "mc"),
                 QStringLiteral("1"));
        const QString client = QFileInfo(folder).canonicalFilePath() + QStringLiteral("/mc");
        QVERIFY(text(folder + QStringLiteral("/ombrixs3.sh")).split(u'\n').contains(client));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(h.home + QStringLiteral("/.config/ombrix/mc")).isDir(),
                                 60000);
        QCOMPARE(modeOf(h.home + QStringLiteral("/.config/ombrix/mc")), kPrivateFolder);
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/ombrix.lock")));

        QCOMPARE(readAll(template_("ombrix.ini")),
                 readAll(QStringLiteral(OMBRIX_TEST_SOURCE_DIR "/assets/folder/ombrix.ini")));
        QVERIFY(text(template_("ombrixs3.sh")).split(u'\n').contains(QStringLiteral("replace")));
        QVERIFY(!QFileInfo::exists(template_("ombrix.lock")));
        QVERIFY(!QFileInfo::exists(template_("sent.db")));
        stop(*program);
    }

    // A second start, of the same package or of a newer one, keeps what is the
    // user's; a newer one brings its program files and its settings keys.
    void aSecondStartKeepsTheUsersFiles_data() {
        QTest::addColumn<bool>("newer");
        QTest::newRow("the same package") << false;
        QTest::newRow("a newer package") << true;
    }

    void aSecondStartKeepsTheUsersFiles() {
        QFETCH(bool, newer);
        const Home h = makeHome(QStringLiteral("second-%1").arg(newer), true);
        const QString folder = h.folder();
        {
            const auto first = start(h, m_root);
            QVERIFY(first);
            QTRY_COMPARE_WITH_TIMEOUT(shownCaption(), language(Persian, Msg::WindowTitle), kShown);
            stop(*first);
        }
        // What the user made of it meanwhile: English, a watched folder, a record,
        // an own exclusion, a provider's picture.
        IniFile settings(folder + QStringLiteral("/ombrix.ini"));
        settings.writeString("3", "lan", "2");
        settings.writeString("7", "dir", h.home);
        QVERIFY(writeFile(folder + QStringLiteral("/log/sync"), "record of the user's\r\n"));
        QFile exclusions(folder + QStringLiteral("/exclude.txt"));
        QVERIFY(exclusions.open(QIODevice::Append));
        exclusions.write("*.mine\n");
        exclusions.close();
        QVERIFY(writeFile(folder + QStringLiteral("/pic/1.png"), "picture"));
        const QByteArray keptExclusions = readAll(folder + QStringLiteral("/exclude.txt"));
        const ino_t script = inode(folder + QStringLiteral("/ombrixs3.sh"));
        const ino_t executable = inode(folder + QStringLiteral("/Ombrix_S3"));

        const QString root = newer ? newerRoot() : m_root;
        QVERIFY(!root.isEmpty());
        const auto second = start(h, root);
        QVERIFY(second);
        // The caption in English: the program read the user's settings.
        QTRY_COMPARE_WITH_TIMEOUT(shownCaption(), language(English, Msg::WindowTitle), kShown);

        QCOMPARE(settings.readString("3", "lan"), QStringLiteral("2"));
        QCOMPARE(settings.readString("7", "dir"), h.home);
        QCOMPARE(readAll(folder + QStringLiteral("/log/sync")),
                 QByteArray("record of the user's\r\n"));
        QCOMPARE(readAll(folder + QStringLiteral("/exclude.txt")), keptExclusions);
        QCOMPARE(readAll(folder + QStringLiteral("/pic/1.png")), QByteArray("picture"));
        QCOMPARE(modeOf(folder + QStringLiteral("/log/sync")), kPrivateFile);
        QCOMPARE(readAll(folder + QStringLiteral("/icon/icon_ok.bmp")),
                 readAll(template_("icon/icon_ok.bmp", root)));
        if (!newer) {
            // Nothing of the same package is put in place again: the program and
            // the prepared script are the very files of the first start.
            QCOMPARE(inode(folder + QStringLiteral("/Ombrix_S3")), executable);
            QCOMPARE(inode(folder + QStringLiteral("/ombrixs3.sh")), script);
            QCOMPARE(settings.readString("14", "next"), QStringLiteral("null"));
        } else {
            QCOMPARE(settings.readString("14", "next"), QStringLiteral("1"));
            // The new script was prepared and run by the program again.
            QCOMPARE(settings.readString("1", "mc"), QStringLiteral("1"));
            const QStringList lines = text(folder + QStringLiteral("/ombrixs3.sh")).split(u'\n');
            QVERIFY(lines.contains(QStringLiteral("# the next version")));
            QVERIFY(lines.contains(QFileInfo(folder).canonicalFilePath() + QStringLiteral("/mc")));
            QCOMPARE(readAll(folder + QStringLiteral("/Ombrix_S3")),
                     readAll(template_("Ombrix_S3", root)));
        }
        stop(*second);
    }

    // Started from login (the autostart entry's --hidden): the program runs in
    // the user's folder with no window on the display; another hidden start
    // leaves it so, and a start from the menu brings the window.
    void aHiddenStartShowsNoWindow() {
        const Home h = makeHome(QStringLiteral("hidden"), true);
        const auto program = start(h, m_root, {QString::fromLatin1(kHiddenOption)});
        QVERIFY(program);
        const QString folder = h.folder();
        // The window's creation has run (it prepared the first-start script) and
        // the program holds its folder.
        QTRY_COMPARE_WITH_TIMEOUT(
            IniFile(folder + QStringLiteral("/ombrix.ini")).readString("1", "mc"),
            QStringLiteral("1"), kShown);
        QTRY_COMPARE_WITH_TIMEOUT(
            readAll(folder + QStringLiteral("/ombrix.lock")).split('\n').value(0),
            QByteArray::number(program->processId()), kShown);
        QCOMPARE(shownCaption(), QString());

        const McRun again = run(m_root + QStringLiteral("/usr/bin/ombrix"),
                                {QString::fromLatin1(kHiddenOption)}, environmentFor(h));
        QCOMPARE(again.exitCode, 0);
        QCOMPARE(shownCaption(), QString());
        QCOMPARE(program->state(), QProcess::Running);

        const McRun shown = run(m_root + QStringLiteral("/usr/bin/ombrix"), {}, environmentFor(h));
        QCOMPARE(shown.exitCode, 0);
        QTRY_COMPARE_WITH_TIMEOUT(shownCaption(), language(Persian, Msg::WindowTitle), kShown);
        stop(*program);
        QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    }

    // The autostart entry the program writes is a valid desktop entry, for the
    // launcher and for a folder of the user's own with an odd path.
    void theAutostartEntryIsValid_data() {
        QTest::addColumn<QString>("program");
        QTest::newRow("the launcher") << QString::fromLatin1(kLauncher);
        QTest::newRow("an odd folder")
            << QStringLiteral("/home/u/my \"ombrix\" $1 50%/a\\b/Ombrix_S3");
    }
    void theAutostartEntryIsValid() {
        QFETCH(QString, program);
        const QString entry = m_work.filePath(QStringLiteral("autostart/ombrix.desktop"));
        QFile::remove(entry);
        addLoginStart(entry, execArgument(program) + QStringLiteral(" --hidden"));
        const McRun validated = run(QStringLiteral("desktop-file-validate"), {entry});
        QVERIFY2(validated.exitCode == 0 && validated.output.trimmed().isEmpty(),
                 qPrintable(validated.output));
    }

    // While the program runs, a start of a newer package changes nothing under
    // it: the running window comes forward, the update waits for the next start.
    void aStartWhileTheProgramRunsUpdatesNothing() {
        const Home h = makeHome(QStringLiteral("running"), true);
        const auto first = start(h, m_root);
        QVERIFY(first);
        QTRY_COMPARE_WITH_TIMEOUT(shownCaption(), language(Persian, Msg::WindowTitle), kShown);
        const QString root = newerRoot();
        QVERIFY(!root.isEmpty());
        const QByteArray settings = readAll(h.folder() + QStringLiteral("/ombrix.ini"));
        const McRun again = run(root + QStringLiteral("/usr/bin/ombrix"), {}, environmentFor(h));
        QCOMPARE(again.exitCode, 0);
        QCOMPARE(readAll(h.folder() + QStringLiteral("/icon/icon_ok.bmp")),
                 readAll(template_("icon/icon_ok.bmp")));
        QCOMPARE(readAll(h.folder() + QStringLiteral("/ombrix.ini")), settings);
        QCOMPARE(first->state(), QProcess::Running);
        stop(*first);
    }
};

QTEST_MAIN(TestPackage)
#include "tst_package.moc"
