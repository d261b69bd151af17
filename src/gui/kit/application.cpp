#include "gui/kit/application.h"

#include "core/base/catalog.h"
#include "core/base/error.h"

#include <QMessageBox>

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
    QMessageBox box(QMessageBox::Critical, title.isEmpty() ? QApplication::applicationName() : title,
                    text, QMessageBox::Ok);
    box.exec();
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
