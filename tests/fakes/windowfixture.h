// What the connection and download page tests share: a program folder in a
// temporary directory, the window built on it with its seams replaced, and a
// storage client that notes every argument list it is started with.
#pragma once

#include "gui/frame/Main.h"
#include "gui/kit/application.h"
#include "gui/login/Login.h"
#include "gui/receivefile/ReceiveFile.h"
#include "gui/sendfile/SendFile.h"
#include "gui/sync/Sync.h"
#include "seams.h"
#include "temphome.hpp"

#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <utility>

namespace ombrix::testsupport {

// The user's answers to the open, save and folder dialogs, in order; an empty
// answer cancels. Dialogs that choose several files take theirs from `fileLists`.
// As the program's dialogs do, each answers from the event loop, after the call
// that opened it has returned: a test waits for it (answered()), or, with
// `hold`, keeps it open until it calls release().
struct DialogAnswers {
    std::deque<QString> answers;
    std::deque<QStringList> fileLists;
    QStringList captions;
    QStringList filters;       // open dialogs
    QStringList proposedNames; // save dialogs
    QStringList proposedFolders;
    bool hold = false;
    int opened = 0;  // dialogs shown
    int pending = 0; // shown and not yet answered

    // Waits until every dialog shown has been answered and its step has run.
    [[nodiscard]] bool answered(int timeoutMs = 10000) {
        return QTest::qWaitFor([this] { return pending == 0; }, timeoutMs);
    }
    // The held dialog answers now (its answer taken from the lists then).
    void release() {
        if (auto answer = std::exchange(m_held, {}))
            answer();
    }
    bool holding() const { return bool(m_held); }

private:
    friend class ScriptedDialogs;
    std::function<void()> m_held;
};

class ScriptedDialogs : public FileDialogs {
public:
    explicit ScriptedDialogs(DialogAnswers& record) : m_record(record) {}

protected:
    void ask(QWidget* parent, const Request& request, Answers answer) override {
        m_record.captions.append(request.caption);
        if (request.kind == Kind::Save) {
            m_record.proposedFolders.append(request.folder);
            m_record.proposedNames.append(request.proposedName);
        } else if (request.kind != Kind::Folder) {
            m_record.filters.append(request.filter);
        }
        ++m_record.opened;
        ++m_record.pending;
        const bool several = request.kind == Kind::OpenFiles;
        auto give = [this, several, answer] {
            const QStringList paths = several ? nextList() : QStringList{next()};
            answer(paths.value(0).isEmpty() && !several ? QStringList() : paths);
            --m_record.pending;
        };
        if (m_record.hold)
            m_record.m_held = give;
        else
            QMetaObject::invokeMethod(parent ? static_cast<QObject*>(parent) : qApp, give,
                                      Qt::QueuedConnection);
    }

private:
    QString next() {
        if (m_record.answers.empty())
            return {};
        QString answer = m_record.answers.front();
        m_record.answers.pop_front();
        return answer;
    }
    QStringList nextList() {
        if (m_record.fileLists.empty())
            return {};
        QStringList answer = m_record.fileLists.front();
        m_record.fileLists.pop_front();
        return answer;
    }
    DialogAnswers& m_record;
};

inline QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// Shell lines that append the script's arguments, one a line, and "--" to
// `log` in one write, so that runs at once do not mix their lists.
inline QByteArray noteArguments(const QString& log) {
    return "block=$(for a in \"$@\"; do printf '%s\\n' \"$a\"; done; printf -- '--')\n"
           "printf '%s\\n' \"$block\" >>'" +
           log.toUtf8() + "'\n";
}

// A program folder as the build assembles it: settings, capture files, the
// status pictures, and `mc` as a wrapper that appends each argument list to
// args.log beside the folder before it runs the real client.
class ProgramDir {
public:
    // In a temporary folder of its own, below `under` when given (a disk of the test's).
    explicit ProgramDir(const QByteArray& settings, const QString& under = {})
        : m_dir(under.isEmpty() ? std::make_unique<QTemporaryDir>()
                                : std::make_unique<QTemporaryDir>(under + "/program-XXXXXX")) {
        const QString dir = path();
        QDir().mkpath(dir + QStringLiteral("/log"));
        QDir().mkpath(dir + QStringLiteral("/icon"));
        writeBytes(dir + QStringLiteral("/ombrix.ini"), settings);
        // The client's path goes where "replace" stands on the first start.
        writeBytes(dir + QStringLiteral("/ombrixs3.sh"), "#!/bin/sh\nclient='replace'\n");
        for (const char* capture :
             {"ombrix", "filename", "send", "file_sync", "file_dirsync", "sync"})
            writeBytes(dir + QStringLiteral("/log/") + QLatin1String(capture), {});
        const QDir icons(QStringLiteral(OMBRIX_TEST_PROGRAM_DIR "/icon"));
        for (const QString& icon : icons.entryList(QDir::Files))
            QFile::copy(icons.filePath(icon), dir + QStringLiteral("/icon/") + icon);
        // One write per run, so that runs at once do not mix their lists.
        const QByteArray wrapper = "#!/bin/sh\n" + noteArguments(argsLog()) +
                                   "exec '" OMBRIX_TEST_PROGRAM_DIR "/mc' \"$@\"\n";
        writeBytes(dir + QStringLiteral("/mc"), wrapper);
        QFile::setPermissions(dir + QStringLiteral("/mc"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString path() const { return m_dir->path() + QStringLiteral("/ombrix"); }
    QString argsLog() const { return m_dir->path() + QStringLiteral("/args.log"); }
    QString capture(const QString& name) const { return path() + QStringLiteral("/log/") + name; }
    void write(const QString& name, const QByteArray& bytes) const {
        QVERIFY(writeBytes(path() + u'/' + name, bytes));
    }
    QByteArray read(const QString& name) const { return readBytes(path() + u'/' + name); }
    QString setting(const QString& section, const QString& key) const {
        return IniFile(path() + QStringLiteral("/ombrix.ini")).readString(section, key);
    }
    void setSetting(const QString& section, const QString& key, const QString& value) const {
        IniFile(path() + QStringLiteral("/ombrix.ini")).writeString(section, key, value);
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

// The window on a program folder, its seams recording into the fixture.
struct WindowSeams {
    Launches launches;
    DialogAnswers dialogs;
    std::atomic<bool> online{true};
    QStringList errors;

    // Before each test: nothing recorded, no answers waiting, online.
    void reset() {
        launches = {};
        dialogs = {};
        errors.clear();
        online = true;
    }

    std::unique_ptr<TFMain> start(const ProgramDir& folder, const QString& storageDomain) {
        auto window = std::make_unique<TFMain>(
            ProgramFolder(folder.path()),
            BuildValues{QStringLiteral("https://provider.test/"), storageDomain},
            std::make_unique<RecordingLauncher>(launches),
            std::make_unique<SwitchConnectivity>([this] { return online.load(); }));
        window->bootstrapDelay = std::chrono::milliseconds(0);
        window->webServiceDelay = std::chrono::milliseconds(0);
        window->fileDialogs = std::make_unique<ScriptedDialogs>(dialogs);
        OmbrixApplication::setErrorReporter([this](const QString& text) { errors << text; });
        // Start-up asks the provider's web service only when online; it is not here.
        const bool wasOnline = online.exchange(false);
        if (!OmbrixApplication::guarded([&] { window->FormCreate(); }))
            qWarning() << "start-up failed:" << errors;
        online = wasOnline;
        return window;
    }
};

// A temporary home (HOME and the client's configuration) for the whole test run.
inline void useTemporaryHome() {
    static TempHome home;
}

// A picture of the window as it is drawn now, for the hand-run screenshot programs.
inline void saveShot(TFMain& window, const QString& file) {
    QCoreApplication::processEvents();
    window.grab().save(file);
}

// The settings of a program folder for page tests: language `ln`, [1] done
// `done`, bucket "umain", no expiry rule.
inline QByteArray pageSettings(int ln, int done) {
    return QStringLiteral("[1]\nmc=1\ndone=%1\n[3]\nlan=%2\n[5]\nbuc=umain\n[6]\nday=0\n")
        .arg(done)
        .arg(ln)
        .toUtf8();
}

// A click queued for the window as the window system's input is: taken by the
// next round of events (a click made while the window waits on a client run).
inline void queueClick(QWidget* target) {
    QWidget* top = target->window();
    const QPoint centre = target->rect().center();
    const QPointF local = target->mapTo(top, centre);
    const QPointF global = target->mapToGlobal(centre);
    QCoreApplication::postEvent(top->windowHandle(),
                                new QMouseEvent(QEvent::MouseButtonPress, local, global,
                                                Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(top->windowHandle(),
                                new QMouseEvent(QEvent::MouseButtonRelease, local, global,
                                                Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

// No page of the window has a client run under way.
inline bool clientIdle(const TFMain& window) {
    return !window.Frame_Login1->connecting() && !window.Frame_ReceiveFile1->busy() &&
           !window.Frame_SendFile1->running();
}

// Waits until every client run of the window's pages has ended (a connect,
// its listing, a download, an upload run) and says whether they did.
[[nodiscard]] inline bool settle(const TFMain& window, int timeoutMs = 60000) {
    return QTest::qWaitFor([&window] { return clientIdle(window); }, timeoutMs);
}

// Waits until the upload page's run has ended.
[[nodiscard]] inline bool settle(const TFrame_SendFile& page, int timeoutMs = 60000) {
    return QTest::qWaitFor([&page] { return !page.running(); }, timeoutMs);
}

// Waits until no worker of the automatic sending runs any more (each result
// may start the next).
[[nodiscard]] inline bool settle(TFrame_Sync& page, int timeoutMs = 120000) {
    return QTest::qWaitFor([&page] { return page.sender().Threads == 0; }, timeoutMs);
}

// The short name of language `ln` in the screenshots' and the tests' names.
inline QString languageTag(int ln) {
    return ln == 1 ? QStringLiteral("fa") : ln == 2 ? QStringLiteral("en") : QStringLiteral("ar");
}

// A storage domain no server listens on, for tests that run no command.
inline const QString kNoServer = QStringLiteral(".localhost:9");

} // namespace ombrix::testsupport
