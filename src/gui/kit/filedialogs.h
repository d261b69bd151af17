#pragma once

#include <QFileDialog>
#include <QString>
#include <QStringList>
#include <functional>

namespace ombrix {

// The program's open, save and folder dialogs. The open and folder dialogs start
// in the user's home, never in the program folder the program runs in. Each opens
// window-modal over its parent's window and returns at once: the window thread
// goes on with the application's one event loop, and `then` hears the chosen
// path(s) once the user has answered, an empty answer when the user cancelled
// (never when the parent has gone meanwhile). While one of them is open no
// other opens: the call answers false and `then` is never called. Tests put
// their own answers in.
//
// They are Qt's own dialogs, not the desktop's: those speak the desktop's
// language, these the program's. A dialog reads in the direction of the
// program's language (the application's direction), not in the right-to-left
// design of the window it opens over; inside a right-to-left dialog each file
// name, size and path reads in its own direction (".bashrc", "-rf.tar.gz",
// "/home/u" as they are written).
class FileDialogs {
public:
    using Answer = std::function<void(const QString& path)>;
    using Answers = std::function<void(const QStringList& paths)>;

    virtual ~FileDialogs() = default;

    bool getOpenFileName(QWidget* parent, const QString& caption, const QString& filter,
                         Answer then);
    // Several files at once, in the order the dialog gives them.
    bool getOpenFileNames(QWidget* parent, const QString& caption, const QString& filter,
                          Answers then);
    // An existing folder.
    bool getExistingDirectory(QWidget* parent, const QString& caption, Answer then);
    // Opens in `folder` with `proposedName` filled in. No filter, no default
    // extension; replacing an existing file is asked first (a listed name comes
    // from the server, and one Enter must not replace a file of the user's).
    bool getSaveFileName(QWidget* parent, const QString& caption, const QString& folder,
                         const QString& proposedName, Answer then);

    // A dialog of these is open, waiting for the user.
    bool asking() const { return m_asking; }

    // The question before an existing file is replaced: Qt's own words in the
    // language, the name in them reading in its own direction.
    static QString replaceQuestion(const QString& fileName);
    // Sets up a dialog as the program shows it (exposed for tests and screenshots).
    static void prepare(QFileDialog& dialog);

protected:
    enum class Kind { OpenFile, OpenFiles, Folder, Save };
    struct Request {
        Kind kind = Kind::OpenFile;
        QString caption;
        QString filter;       // open dialogs
        QString folder;       // the save dialog's
        QString proposedName; // the save dialog's
    };
    // Shows the dialog `request` asks for and returns at once; `answer` is
    // called once, from the event loop, with what the user chose (empty:
    // cancelled).
    virtual void ask(QWidget* parent, const Request& request, Answers answer);

private:
    bool open(QWidget* parent, const Request& request, Answers then);

    bool m_asking = false;
};

} // namespace ombrix
