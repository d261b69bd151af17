#pragma once

#include <QApplication>
#include <QString>
#include <functional>

namespace ombrix {

// The one place an error thrown by a handler ends up: its text is shown in a
// message box and the program goes on with the next event. Tests set a reporter
// to read the text instead of a box.
class OmbrixApplication : public QApplication {
    Q_OBJECT
public:
    using ErrorReporter = std::function<void(const QString& text)>;

    OmbrixApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // Shows `text` as the program shows every uncaught error: a box that the
    // call leaves open (it returns at once) until the user closes it.
    static void reportError(const QString& text);
    // Replaces the message box (an empty reporter restores it).
    static void setErrorReporter(ErrorReporter reporter);
    // The language errors are told in (the catalog's number; 0 until the
    // settings have given one: the texts as they are, the program's file name
    // as the box's title).
    static void setErrorLanguage(int ln);

    // `end` runs on the window thread when the system asks the program to end
    // (SIGTERM, SIGINT, SIGHUP): the program ends as its own close item ends it,
    // the runs in flight stopped and their outcomes recorded, instead of at once.
    static void onTermination(std::function<void()> end);

    // Runs `work`, sending whatever it throws to reportError. Returns false
    // when it threw.
    static bool guarded(const std::function<void()>& work);

private:
    // Reports the exception being handled; call only inside a catch block.
    static void reportCurrentException();
};

} // namespace ombrix
