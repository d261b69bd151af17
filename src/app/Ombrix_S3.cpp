#include "gui/shell/Main.h"
#include "gui/shell/application.h"

#include <QScreen>

int main(int argc, char* argv[]) {
    ombrix::OmbrixApplication app(argc, argv);
    app.setApplicationName(ombrix::applicationTitle(QCoreApplication::applicationFilePath()));
    // Hiding the window, or closing a message box while it is hidden, must not end
    // the program: only the tray menu's close item does.
    app.setQuitOnLastWindowClosed(false);

    TFMain window(ombrix::ProgramFolder::ofExecutable(), ombrix::BuildValues::ofThisBuild());
    FMain = &window;
    ombrix::OmbrixApplication::guarded([&] { window.FormCreate(); });
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        window.move(screen->availableGeometry().center() - window.rect().center());
    window.show();
    const int code = app.exec();
    FMain = nullptr;
    return code;
}
