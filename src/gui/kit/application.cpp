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

int& languageSlot() {
    static int ln = Persian;
    return ln;
}

void showMessageBox(const QString& text) {
    // The box takes the application's direction, which follows the language.
    QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), text, QMessageBox::Ok);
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

void OmbrixApplication::setLanguage(int ln) {
    languageSlot() = ln;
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
        const QString told =
            error.message() ? language(languageSlot(), *error.message()) : QString();
        reportError(told.isEmpty() ? error.text() : QString(told).replace(QStringLiteral("%1"), error.subject()));
    } catch (const std::exception& error) {
        reportError(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        reportError(QStringLiteral("Unknown error"));
    }
}

} // namespace ombrix
