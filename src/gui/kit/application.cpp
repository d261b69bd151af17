#include "gui/kit/application.h"

#include "core/base/catalog.h"
#include "core/base/error.h"

#include <QMessageBox>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace ombrix {

namespace {

OmbrixApplication::ErrorReporter& reporterSlot() {
    static OmbrixApplication::ErrorReporter reporter;
    return reporter;
}

int& errorLanguage() {
    static int ln = 0;
    return ln;
}

void showMessageBox(const QString& text) {
    // The box takes the application's direction, which follows the language;
    // its title is the program's name in the language, as the window's.
    const QString title = language(errorLanguage(), Msg::WindowTitle);
    // Shown and left: the window thread goes on with the application's one
    // event loop, the runs under way are still heard, and the box goes when
    // the user closes it. Until then no window of the program takes input.
    auto* box = new QMessageBox(QMessageBox::Critical,
                                title.isEmpty() ? QApplication::applicationName() : title, text,
                                QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
}

} // namespace

OmbrixApplication::OmbrixApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // Persian until the settings choose the language (TFMain::show_language).
    setLayoutDirection(Qt::RightToLeft);
}

bool OmbrixApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        reportCurrentException();
        return false;
    }
}

void OmbrixApplication::reportError(const QString& text) {
    if (const auto& reporter = reporterSlot())
        reporter(text);
    else
        showMessageBox(text);
}

void OmbrixApplication::setErrorReporter(ErrorReporter reporter) {
    reporterSlot() = std::move(reporter);
}

namespace {

int terminationPipe[2] = {-1, -1};

// Only what a signal handler may do: one byte into the pipe.
void noteTermination(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(terminationPipe[0], &byte, 1);
}

} // namespace

void OmbrixApplication::onTermination(std::function<void()> end) {
    if (terminationPipe[0] < 0 &&
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, terminationPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(terminationPipe[1], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [end = std::move(end)] {
        char bytes[16];
        while (::read(terminationPipe[1], bytes, sizeof bytes) > 0) {
        }
        end();
    });
    struct sigaction action {};
    action.sa_handler = noteTermination;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

void OmbrixApplication::setErrorLanguage(int ln) {
    errorLanguage() = ln;
}

bool OmbrixApplication::guarded(const std::function<void()>& work) {
    try {
        work();
        return true;
    } catch (...) {
        reportCurrentException();
        return false;
    }
}

void OmbrixApplication::reportCurrentException() {
    try {
        throw;
    } catch (const Error& error) {
        reportError(error.textIn(errorLanguage()));
    } catch (const std::exception& error) {
        reportError(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        reportError(QStringLiteral("Unknown error"));
    }
}

} // namespace ombrix
