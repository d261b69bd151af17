#include "core/base/loginstart.h"
#include "core/base/singleinstance.h"
#include "gui/frame/Main.h"
#include "gui/kit/application.h"

#include <QMessageBox>
#include <QScreen>

int main(int argc, char* argv[]) {
    ombrix::OmbrixApplication app(argc, argv);
    app.setApplicationName(ombrix::applicationTitle(QCoreApplication::applicationFilePath()));
    // Hiding the window, or closing a message box while it is hidden, must not end
    // the program: only the tray menu's close item does.
    app.setQuitOnLastWindowClosed(false);

    const ombrix::ProgramFolder folder = ombrix::ProgramFolder::ofExecutable();
    // Installed where the user cannot write, nothing would work: say so at once.
    if (const QString problem = folder.writeProblem(); !problem.isEmpty()) {
        QMessageBox::critical(nullptr, app.applicationName(), problem);
        return 1;
    }
    // Started at login: the window stays hidden, the tray icon shows the program
    // (and a program already running stays as it is).
    const bool hidden =
        QCoreApplication::arguments().contains(QLatin1String(ombrix::kHiddenOption));
    // Another program on this folder comes to the front instead.
    ombrix::SingleInstance one(folder);
    if (!one.claim(!hidden))
        return 0;
    TFMain window(folder, ombrix::BuildValues::ofThisBuild());
    window.hearLaterStarts(one);
    FMain = &window;
    ombrix::OmbrixApplication::guarded([&] { window.FormCreate(); });
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        window.move(screen->availableGeometry().center() - window.rect().center());
    if (!hidden)
        window.show();
    // Asked by the system to end: as the tray's close item ends it.
    ombrix::OmbrixApplication::onTermination([&window] { window.N2Click(); });
    const int code = app.exec();
    FMain = nullptr;
    return code;
}
