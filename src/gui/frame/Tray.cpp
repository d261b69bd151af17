// The tray icon, its menu and the window's hiding: the program ends only
// through the tray menu's close item.
#include "gui/frame/Main.h"

#include "core/base/singleinstance.h"
#include "core/storage/runner.h"
#include "gui/sendfile/SendFile.h"
#include "gui/sync/Sync.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QTimer>
#include <utility>

using namespace ombrix;

QString ombrix::applicationTitle(const QString& executablePath) {
    const QString stem = QFileInfo(executablePath).fileName().section(u'.', 0, 0);
    return (stem.left(1) + stem.mid(1).toLower()).left(127);
}

void TFMain::buildMenus() {
    PM_Lan = new QMenu(this);
    PM_Lan->setObjectName(QStringLiteral("PM_Lan"));
    Persian1 = PM_Lan->addAction(QStringLiteral("فارسی"));
    Persian1->setObjectName(QStringLiteral("Persian1"));
    QObject::connect(Persian1, &QAction::triggered, this, &TFMain::Persian1Click);

    PM_Hide_Soft = new QMenu(this);
    PM_Hide_Soft->setObjectName(QStringLiteral("PM_Hide_Soft"));
    PM_Hide_Soft->setLayoutDirection(Qt::RightToLeft);
    N1 = PM_Hide_Soft->addAction(QStringLiteral("امبریکس"));
    N1->setObjectName(QStringLiteral("N1"));
    N3 = PM_Hide_Soft->addAction(QStringLiteral("پنهان"));
    N3->setObjectName(QStringLiteral("N3"));
    N3->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
    // The shortcut works while the window has the focus, not only in the open menu.
    addAction(N3);
    N4 = PM_Hide_Soft->addSeparator();
    N4->setObjectName(QStringLiteral("N4"));
    N2 = PM_Hide_Soft->addAction(QStringLiteral("بستن"));
    N2->setObjectName(QStringLiteral("N2"));
    QObject::connect(N1, &QAction::triggered, this, &TFMain::N1Click);
    QObject::connect(N3, &QAction::triggered, this, &TFMain::N3Click);
    QObject::connect(N2, &QAction::triggered, this, &TFMain::N2Click);
}

// The icon is made even while the desktop has no tray: it appears when a tray comes.
void TFMain::addTrayIcon() {
    TrayIconData = std::make_unique<QSystemTrayIcon>(windowIcon());
    QObject::connect(TrayIconData.get(), &QSystemTrayIcon::activated, this,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger)
                             TrayMessage(513);
                         else if (reason == QSystemTrayIcon::Context)
                             TrayMessage(516);
                     });
    TrayIconData->show();
    // A notice of start-up, before the icon was made, is told now.
    const QString notice = std::exchange(m_syncNotice, QString());
    showSyncNoticeInTray(notice);
}

void TFMain::FormDestroy() {
    TrayIconData.reset();
}

void TFMain::TrayMessage(int mouseMessage) {
    if (mouseMessage == 513) {
        N1Click();
    } else if (mouseMessage == 516) {
        activateWindow();
        PM_Hide_Soft->popup(QCursor::pos());
    }
}

void TFMain::showTransferInTray(const QString& text) {
    m_transferText = text;
    if (!TrayIconData)
        return;
    QString tip = applicationTitle(QCoreApplication::applicationFilePath());
    if (!text.isEmpty() && !isVisible())
        tip += u'\n' + text;
    // Whether the window is shown or not: nothing is sent while the folder is away.
    if (!m_syncNotice.isEmpty())
        tip += u'\n' + m_syncNotice;
    TrayIconData->setToolTip(tip);
}

void TFMain::showSyncNoticeInTray(const QString& text) {
    const bool news = !text.isEmpty() && m_syncNotice.isEmpty();
    m_syncNotice = text;
    showTransferInTray(m_transferText);
    if (news && TrayIconData)
        TrayIconData->showMessage(applicationTitle(QCoreApplication::applicationFilePath()), text,
                                  QSystemTrayIcon::Warning);
}

void TFMain::hearLaterStarts(SingleInstance& one) {
    QObject::connect(&one, &SingleInstance::anotherStart, this, [this] { N1Click(); });
}

void TFMain::N1Click() {
    showTransferInTray(QString());
    show();
    raise();
    activateWindow();
}

// Hidden, the window comes back through the tray; without a tray nothing could
// bring it back, so closing ends the program as the close item does.
void TFMain::N3Click() {
    if (!trayAvailable())
        N2Click();
    else
        hide();
}

// The program ends without waiting on the window thread: nothing new begins,
// the window goes, every client run is asked to stop (the upload run as its
// own cancel stops it, its list kept for the next start) and the web service's
// exchange too; each outcome is kept as its owner hears it, and the program
// ends once all have ended (a client that does not stop is killed on the way).
void TFMain::N2Click() {
    if (m_ending)
        return;
    m_ending = true;
    for (QTimer* timer :
         {Timer_Connect_internet, Timer_photo, Timer_download_PhotoLink, Timer_modify, Timer_sync})
        timer->stop();
    hide();
    Frame_Sync1->sender().setClosing();
    Frame_SendFile1->stopForClosing();
    m_webService->cancel();
    endClientJobs(this, std::chrono::milliseconds(kEndingGraceMs), [this] {
        m_clientsEnded = true;
        endWhenIdle();
    });
    // Should the exchange's thread not end, the program ends all the same.
    QTimer::singleShot(kEndingGraceMs + kExchangeEndingMs, this, &TFMain::programEnds);
}

void TFMain::endWhenIdle() {
    if (m_ending && m_clientsEnded && !m_webService->busy())
        programEnds();
}

void TFMain::programEnds() {
    if (m_ended)
        return;
    m_ended = true;
    emit ended();
    QApplication::quit();
}

// Alt+F4 and the window manager's close hide the window; only the tray menu ends
// the program (or the close itself, while there is no tray).
void TFMain::closeEvent(QCloseEvent* event) {
    if (m_ending) {
        event->accept();
        return;
    }
    event->ignore();
    N3Click();
}

void TFMain::contextMenuEvent(QContextMenuEvent* event) {
    PM_Hide_Soft->popup(event->globalPos());
}
