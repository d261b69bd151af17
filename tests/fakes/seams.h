// Stand-ins for the window's launcher and connectivity that record what the
// program asked of them, shared by every window test.
#pragma once

#include "core/base/connectivity.h"
#include "core/storage/launcher.h"

#include <QList>
#include <QStringList>
#include <QUrl>
#include <functional>

namespace ombrix::testsupport {

struct Launches {
    QList<QUrl> urls;
    QStringList folders;
    QList<CommandLine> detached;
    QStringList captures; // "<file>: <text>"
};

// Notes every launch; capture texts are still written, as the program reads them back.
class RecordingLauncher : public Launcher {
public:
    explicit RecordingLauncher(Launches& record) : m_record(record) {}
    void openUrl(const QUrl& url) override { m_record.urls.append(url); }
    void openFolder(const QString& folder) override { m_record.folders.append(folder); }
    void runDetached(const CommandLine& command) override { m_record.detached.append(command); }
    void writeCapture(const QString& captureFile, const QString& text) override {
        m_record.captures.append(captureFile + QStringLiteral(": ") + text);
        Launcher::writeCapture(captureFile, text);
    }

private:
    Launches& m_record;
};

// Answers what the test's function answers at the moment of the question (it
// may also throw, as a broken system call would).
class SwitchConnectivity : public Connectivity {
public:
    explicit SwitchConnectivity(std::function<bool()> answer) : m_answer(std::move(answer)) {}
    bool isConnected() const override { return m_answer(); }

private:
    std::function<bool()> m_answer;
};

} // namespace ombrix::testsupport
