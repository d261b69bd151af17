#pragma once

#include "core/base/buildvalues.h"
#include "core/base/connectivity.h"
#include "core/base/programfolder.h"
#include "core/base/settings.h"
#include "core/storage/commandline.h"
#include "core/storage/launcher.h"
#include "core/webservice/servicerefresh.h"
#include "gui/kit/filedialogs.h"
#include "gui/kit/pagecontext.h"
#include "gui/kit/picture.h"

#include <QAction>
#include <QDateTime>
#include <QMenu>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <array>
#include <chrono>
#include <functional>
#include <memory>

namespace ombrix {
class SingleInstance;
class TPage;
} // namespace ombrix
class TFrame_Home;
class TFrame_Login;
class TFrame_ReceiveFile;
class TFrame_SendFile;
class TFrame_Sync;

// The program's one window and its shared state. The pages, timers and the
// upload worker reach the settings, the language and the command line through it.
class TFMain : public QWidget {
    Q_OBJECT
public:
    TFMain(ombrix::ProgramFolder folder, ombrix::BuildValues values,
           std::unique_ptr<ombrix::Launcher> launcher = std::make_unique<ombrix::Launcher>(),
           std::unique_ptr<ombrix::Connectivity> connectivity =
               std::make_unique<ombrix::SystemConnectivity>(),
           QWidget* parent = nullptr);
    ~TFMain() override;

    // The start-up sequence; an error ends it where it happened and reaches the
    // caller, and the window opens all the same.
    void FormCreate();
    // Removes the tray icon; runs when the window is destroyed.
    void FormDestroy();

    // What the pages reach of the window.
    ombrix::PageContext& context() { return *m_context; }
    void show_language();
    void Persian1Click();
    void Image25Click();

    // Side menu and page switching.
    void hide_button_image();
    void Hide_Frame();
    void shows();
    // Chooses side-menu entry 1 to 10 as a click on its caption or highlight icon does.
    void chooseMenuEntry(int number, bool byCaption = true);
    void Label9Click();
    void Label12Click();

    // Tray icon and its menu; `mouseMessage` is 513 for a left and 516 for a right click.
    void TrayMessage(int mouseMessage);
    void N1Click();
    // Ends the program: its runs are stopped and their outcomes kept first;
    // returns at once, ended() follows.
    void N2Click();
    void N3Click();
    // The program is closing (N2Click), its runs being stopped.
    bool ending() const { return m_ending; }
    // While the window is hidden, the tray icon's tooltip carries the progress
    // of a transfer under way (`text`); an empty text gives back the title.
    void showTransferInTray(const QString& text);
    // The automatic sending's watched folder is away (`text` says so; the tray
    // tells it once and keeps it in the tooltip) or back (an empty text).
    void showSyncNoticeInTray(const QString& text);
    // A later start of the program on this folder brings this window to the front.
    void hearLaterStarts(ombrix::SingleInstance& one);

    // Never throws; safe from the upload worker's thread too.
    bool IsConnectedToInternet() const noexcept;
    void Timer_Connect_internetTimer();

    void show_photo();
    void Timer_photoTimer();

    // Provider web service: one exchange refreshes the web links and pictures.
    // It runs off the window thread: ConnectingWebService is its request (safe
    // from that thread), downloadlink_photo starts it, and what it brought is
    // stored on the window thread when it ends.
    QString ConnectingWebService(const QString& URLS, const QString& FileNames);
    void downloadlink_photo();
    void Timer_download_PhotoLinkTimer();
    // Whether an exchange is under way.
    bool webServiceBusy() const;
    // How long an exchange waits after its request, before its pictures.
    std::chrono::milliseconds webServiceDelay{2000};

    void sync_file_open();

    void SearchAndReplace(const QString& FileName, const QString& SearchStr,
                          const QString& ReplaceStr);

    // Connection page: the top bar's icons open it.
    void Image26Click();
    void Image29Click();
    // What the connection page reports.
    void accountConnected();
    void accountDisconnected();
    // Download page: the side menu's entry, the listing of the current remote folder.
    void Image18Click();
    void Label7Click();
    void Recive_file_open();
    void show_Online_filename();
    void show_recive_file();

    const ombrix::ProgramFolder& programFolder() const { return m_folder; }
    const ombrix::BuildValues& buildValues() const { return m_values; }
    ombrix::Launcher& launcher() { return *m_launcher; }

    // How long the first start waits after preparing the bootstrap script.
    std::chrono::milliseconds bootstrapDelay{2000};
    // Whether the desktop shows a system tray now.
    std::function<bool()> trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    // The clock of the window's dated records.
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
    // The open and save dialogs of the pages.
    std::unique_ptr<ombrix::FileDialogs> fileDialogs = std::make_unique<ombrix::FileDialogs>();

    // Shared state of the program.
    std::unique_ptr<QSystemTrayIcon> TrayIconData;
    int ln = 0;
    int connect = 0;
    int numbers = 0;
    int menu_click = 0;
    ombrix::CommandLine command;
    // address_image00 to address_image05.
    ombrix::StatusIcons statusIcons;
    QString site;
    // The settings file, opened by start-up.
    std::unique_ptr<ombrix::Settings> ini;

    // Controls of the window.
    QWidget* Panel2;
    QWidget* Panel3; // top bar
    ombrix::TImage* Image24;
    ombrix::TLabel* Label9;
    ombrix::TImage* Image25;
    ombrix::TImage* Image26;
    ombrix::TImage* Image29;
    ombrix::TImage* Image27;
    ombrix::TImage* Image28;
    ombrix::TLabel* Label12;
    QWidget* Panel1; // side menu
    ombrix::TImage* Image1;
    ombrix::TImage* Image2;
    ombrix::TImage* Image3;
    TFrame_Home* Frame_Home1;
    TFrame_Login* Frame_Login1;
    TFrame_ReceiveFile* Frame_ReceiveFile1;
    TFrame_SendFile* Frame_SendFile1;
    TFrame_Sync* Frame_Sync1;
    QMenu* PM_Lan;
    QAction* Persian1;
    QMenu* PM_Hide_Soft;
    QAction* N1;
    QAction* N3;
    QAction* N4;
    QAction* N2;
    QTimer* Timer_Connect_internet;
    QTimer* Timer_photo;
    QTimer* Timer_download_PhotoLink;
    QTimer* Timer_modify;
    QTimer* Timer_sync;

    // One side-menu entry: its normal icon, the highlight icon over it and its caption.
    struct MenuEntry {
        ombrix::TImage* icon;
        ombrix::TImage* highlight;
        ombrix::TLabel* caption;
    };
    // Entries 1 to 10 at their numbers.
    std::array<MenuEntry, 11> menuEntries{};

signals:
    // The close has ended every run; the application is told to quit.
    void ended();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void buildTopBar();
    void buildSideMenu();
    void buildMenus();
    void buildTimers();
    void buildWebService();
    void runFirstStartBootstrap();
    void addTrayIcon();
    // Puts the menu on its side at its width and the pages beside it.
    void placeMenuAndPages();
    void layOutPages();
    // The five pages, in the order they are stacked.
    std::array<ombrix::TPage*, 5> pages() const;
    // The side menu's parts for its width and the language (entries keep their tops).
    void placeMenuParts();
    // Label9's place and font for its text in the present language.
    void placeDeletionText();
    void openConnectionPage(ombrix::TImage* icon, bool inputs);
    void highlightEntry(int number);
    void openWebLink(const QString& key);
    // Stores what an exchange brought and tells its problem.
    void webServiceEnded(const ombrix::WebServiceUpdate& update);
    // A message for the user once the window is on screen (at once when it is).
    void tellWhenShown(const QString& text);

    ombrix::ProgramFolder m_folder;
    ombrix::BuildValues m_values;
    std::unique_ptr<ombrix::Launcher> m_launcher;
    std::unique_ptr<ombrix::Connectivity> m_connectivity;
    std::unique_ptr<ombrix::PageContext> m_context;
    bool m_menuOnLeft = false;
    bool m_ending = false;
    bool m_clientsEnded = false; // the close's clients have all ended
    bool m_ended = false;
    // How long the close waits, after its clients, for the web service's exchange.
    static constexpr int kExchangeEndingMs = 5000;
    // The close goes on once its clients and the exchange have ended.
    void endWhenIdle();
    void programEnds();
    QString m_syncNotice;   // the automatic sending's notice in the tray's tooltip
    QString m_transferText; // the transfer's progress in the tray's tooltip
    QStringList m_untold;   // messages waiting for the window to be shown
    // Last, so that it ends (and waits for its thread) before the rest goes.
    std::unique_ptr<ombrix::WebServiceRefresh> m_webService;
    // Its cancel flag, read by the exchange's thread (never through m_webService).
    const std::atomic<bool>* m_webCancelled = nullptr;
};

// The one main window of the program.
extern TFMain* FMain;

namespace ombrix {

// The automatic-deletion text of the top bar for the stored [6] "day" value;
// "0" (no automatic deletion) shows a dash.
QString automaticDeletionText(int ln, const QString& day);

// The application's title: the executable's file name up to its first dot, every
// letter after the first in lower case, at most 127 characters.
QString applicationTitle(const QString& executablePath);

} // namespace ombrix
