#include "gui/frame/Main.h"

#include "core/base/catalog.h"
#include "core/base/regionaltime.h"
#include "core/base/textfile.h"
#include "core/storage/runner.h"
#include "gui/home/Home.h"
#include "gui/kit/application.h"
#include "gui/kit/controls.h"
#include "gui/kit/qtlanguage.h"
#include "gui/login/Login.h"
#include "gui/receivefile/ReceiveFile.h"
#include "gui/sendfile/SendFile.h"
#include "gui/sync/Sync.h"

#include <QCloseEvent>
#include <QDir>
#include <QScopeGuard>
#include <QThread>
#include <vector>

TFMain* FMain = nullptr;

using namespace ombrix;

namespace {

bool present(const QString& value) {
    return Settings::present(value);
}

// The automatic sending's timers of the window.
class WindowSendTimers final : public SendTimers {
public:
    explicit WindowSendTimers(TFMain& main) : m_main(main) {}

    void startModify() override { m_main.Timer_modify->start(); }
    void stopModify() override { m_main.Timer_modify->stop(); }
    bool modifyActive() const override { return m_main.Timer_modify->isActive(); }
    void startSync() override { m_main.Timer_sync->start(); }
    void stopSync() override { m_main.Timer_sync->stop(); }
    bool syncActive() const override { return m_main.Timer_sync->isActive(); }

private:
    TFMain& m_main;
};

// The window as its pages see it.
class WindowContext final : public PageContext {
public:
    explicit WindowContext(TFMain& main) : m_main(main), m_timers(main) {}

    const Settings& settings() const override { return *m_main.ini; }
    void setBucket(const QString& bucket) override { m_main.ini->setBucket(bucket); }
    void setDone(bool connected) override { m_main.ini->setDone(connected); }
    void setExpiryDays(const QString& days) override { m_main.ini->setExpiryDays(days); }
    void setDownloadFolder(const QString& path, const QString& trail) override {
        m_main.ini->setDownloadFolder(path, trail);
    }
    int ln() const override { return m_main.ln; }
    QString text(Msg message) const override { return ombrix::language(m_main.ln, message); }
    bool connected() const override { return m_main.connect == 1; }
    bool IsConnectedToInternet() const noexcept override { return m_main.IsConnectedToInternet(); }
    const ProgramFolder& programFolder() const override { return m_main.programFolder(); }
    const BuildValues& buildValues() const override { return m_main.buildValues(); }
    Launcher& launcher() override { return m_main.launcher(); }
    FileDialogs& fileDialogs() override { return *m_main.fileDialogs; }
    const StatusIcons& statusIcons() const override { return m_main.statusIcons; }
    QDateTime now() const override { return m_main.now(); }
    void noteCommand(const CommandLine& line) override { m_main.command = line; }
    SendTimers& sendTimers() override { return m_timers; }

private:
    TFMain& m_main;
    WindowSendTimers m_timers;
};

} // namespace

TFMain::TFMain(ProgramFolder folder, BuildValues values, std::unique_ptr<Launcher> launcher,
               std::unique_ptr<Connectivity> connectivity, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_folder(std::move(folder)), m_values(std::move(values)), m_launcher(std::move(launcher)),
      m_connectivity(std::move(connectivity)), m_context(std::make_unique<WindowContext>(*this)) {
    setObjectName(QStringLiteral("FMain"));
    setFixedSize(936, 648);
    setLayoutDirection(Qt::RightToLeft);
    QFont windowFont(QStringLiteral("IRANSans"));
    // IRANSans is not shipped: fall back to a font with Persian glyphs.
    windowFont.setFamilies({QStringLiteral("IRANSans"), QStringLiteral("Noto Sans Arabic"),
                            QStringLiteral("Noto Sans")});
    windowFont.setPixelSize(13);
    setFont(windowFont);
    setWindowIcon(windowPicture(QStringLiteral("ombrix")));

    Panel2 = placed(new QWidget(this), "Panel2", 0, 0, 936, 648);
    buildTopBar();
    buildSideMenu();
    // Stacked in this order: a page covers every page created before it.
    Frame_Home1 = new TFrame_Home(*m_context, Panel2);
    Frame_Login1 = new TFrame_Login(*m_context, Panel2);
    Frame_ReceiveFile1 = new TFrame_ReceiveFile(*m_context, Panel2);
    Frame_SendFile1 = new TFrame_SendFile(*m_context, Panel2);
    Frame_Sync1 = new TFrame_Sync(*m_context, Panel2);
    for (TPage* page : pages()) {
        page->setGeometry(0, 80, 736, 568);
        page->hide();
    }
    buildMenus();
    buildTimers();
    buildWebService();

    QObject::connect(Image26, &TLabel::clicked, this, &TFMain::Image26Click);
    QObject::connect(Image29, &TLabel::clicked, this, &TFMain::Image29Click);
    QObject::connect(Frame_Login1, &TFrame_Login::accountConnected, this,
                     &TFMain::accountConnected);
    QObject::connect(Frame_Login1, &TFrame_Login::accountDisconnected, this,
                     &TFMain::accountDisconnected);
    QObject::connect(Frame_Login1, &TFrame_Login::leftForHome, this,
                     [this] { Frame_Home1->show(); });
    const auto toTray = [this](qint64, qint64, const QString& text) { showTransferInTray(text); };
    const auto trayTitle = [this] { showTransferInTray(QString()); };
    QObject::connect(Frame_ReceiveFile1, &TFrame_ReceiveFile::transferProgress, this, toTray);
    QObject::connect(Frame_ReceiveFile1, &TFrame_ReceiveFile::transferEnded, this, trayTitle);
    QObject::connect(Frame_SendFile1, &TFrame_SendFile::transferProgress, this, toTray);
    QObject::connect(Frame_SendFile1, &TFrame_SendFile::transferEnded, this, trayTitle);
    QObject::connect(Frame_Sync1, &TFrame_Sync::transferProgress, this, toTray);
    QObject::connect(Frame_Sync1, &TFrame_Sync::transferEnded, this, trayTitle);
    QObject::connect(Frame_Sync1, &TFrame_Sync::folderNotice, this, &TFMain::showSyncNoticeInTray);
}

std::array<TPage*, 5> TFMain::pages() const {
    return {Frame_Home1, Frame_Login1, Frame_ReceiveFile1, Frame_SendFile1, Frame_Sync1};
}

// The members go before the QWidget base deletes the pages and timers, so a page's destructor must
// not reach for the context or the settings.
TFMain::~TFMain() {
    // An exchange under way ends first: its thread asks the connectivity.
    m_webService.reset();
    FormDestroy();
}

void TFMain::buildTopBar() {
    Panel3 = placed(new QWidget(Panel2), "Panel3", 0, 0, 936, 80);
    Image24 = newImage(Panel3, "Image24", Panel3->rect(), QStringLiteral("topbar"), true);
    // A first place only: placeDeletionText later moves the label so that it ends at 746, whatever
    // its width.
    Label9 = newLabel(Panel3, "Label9", QRect(475, 29, 282, 21), true);
    Label9->setTextColor(Qt::white);
    QFont bold = Label9->font();
    bold.setBold(true);
    Label9->setFont(bold);
    // The window is laid out right to left, where Qt would mirror AlignRight to the left edge;
    // AlignAbsolute keeps it at the true right.
    Label9->setAlignment(Qt::AlignRight | Qt::AlignVCenter | Qt::AlignAbsolute);
    Image25 = newImage(Panel3, "Image25", QRect(876, 23, 30, 30), QStringLiteral("language"), false,
                       true);
    Image26 =
        newImage(Panel3, "Image26", QRect(831, 23, 30, 30), QStringLiteral("connect"), false, true);
    Image26->hide();
    Image29 = newImage(Panel3, "Image29", QRect(829, 23, 35, 30), QStringLiteral("disconnect"),
                       false, true);
    Image29->hide();
    Image27 = newImage(Panel3, "Image27", QRect(786, 23, 30, 30), QStringLiteral("online"));
    Image27->hide();
    Image28 = newImage(Panel3, "Image28", QRect(786, 23, 30, 30), QStringLiteral("offline"));
    Image28->hide();
    Label12 = newLabel(Panel3, "Label12", QRect(28, 29, 140, 21), true);
    Label12->setTextColor(Qt::white);
    Label12->setText(QStringLiteral("امبریکس نگارش : 1.3"));
    Label12->adjustSize();

    QObject::connect(Label9, &TLabel::clicked, this, &TFMain::Label9Click);
    QObject::connect(Label12, &TLabel::clicked, this, &TFMain::Label12Click);
    QObject::connect(Image25, &TLabel::clicked, this, &TFMain::Image25Click);
    // With this policy a right click arrives as the signal below and opens the language menu,
    // instead of travelling up as an ordinary context menu event.
    Image25->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(Image25, &QWidget::customContextMenuRequested, this,
                     [this] { PM_Lan->popup(QCursor::pos()); });
}

void TFMain::buildTimers() {
    const auto timer = [this](const char* name, int interval, bool running, auto handler) {
        auto* made = new QTimer(this);
        made->setObjectName(QString::fromLatin1(name));
        made->setInterval(interval);
        QObject::connect(made, &QTimer::timeout, this, handler);
        if (running)
            made->start();
        return made;
    };
    Timer_Connect_internet =
        timer("Timer_Connect_internet", 10000, true, [this] { Timer_Connect_internetTimer(); });
    Timer_photo = timer("Timer_photo", 15000, false, [this] { Timer_photoTimer(); });
    Timer_download_PhotoLink = timer("Timer_download_PhotoLink", 3600000, false,
                                     [this] { Timer_download_PhotoLinkTimer(); });
    // Automatic sending's timers: the window owns them, its page does their work.
    Timer_modify = timer("Timer_modify", 15000, true, [this] { Frame_Sync1->Timer_modifyTimer(); });
    Timer_sync = timer("Timer_sync", 5000, false, [this] { Frame_Sync1->Timer_syncTimer(); });
}

void TFMain::FormCreate() {
    ini = std::make_unique<Settings>(m_folder.settingsFile());
    // Captures and records name the user's files and bucket: theirs alone.
    m_folder.keepLogPrivate();
    command = CommandLine{};
    command.program = m_folder.bootstrapScript();
    if (ini->bootstrapPending())
        runFirstStartBootstrap();
    site = m_values.site;
    Label12->move(20, Label12->y());
    Frame_SendFile1->Finish = 1;
    Frame_SendFile1->no_del_update = 1;
    Frame_SendFile1->StringGrid2->setColumnCount(2);
    Frame_SendFile1->StringGrid2->setRowCount(1);
    Frame_SendFile1->no_del_update = 0;
    QDir().mkpath(m_folder.file(QStringLiteral("pic")));
    Image28->show();
    Image26->hide();
    Image29->hide();
    // The opposite of the stored state: shows() below toggles it back.
    const bool storedCollapsed = ini->menuCollapsed();
    Panel1->resize(storedCollapsed ? 200 : 62, Panel1->height());
    connect = ini->done();
    if (connect == 0) {
        // The reasons the network layer gives are Qt's words: its translation
        // is put in place before the exchange starts rather than when the
        // language is shown below, which also reports a language it cannot read.
        try {
            useQtLanguage(ini->language());
        } catch (const Error&) {
        }
        // An unreachable provider must not keep the user from connecting: its
        // error is shown and start-up goes on.
        OmbrixApplication::guarded([this] { downloadlink_photo(); });
        ini->setLastServiceRefresh(formatStoredDateTime(now()));
        Image26->show();
    }
    if (connect == 1)
        Image29->show();
    shows();
    show_language();
    if (present(ini->picture(1)))
        numbers = 1;
    // A picture that does not load is reported and start-up goes on: the
    // timers, the status pictures and the tray below must not depend on it.
    OmbrixApplication::guarded([this] { show_photo(); });
    Timer_photo->start();
    Timer_download_PhotoLink->start();
    const QStringList icons{
        QStringLiteral("icon_delete.bmp"),  QStringLiteral("icon_preparation.bmp"),
        QStringLiteral("icon_refresh.bmp"), QStringLiteral("icon_cancel.bmp"),
        QStringLiteral("icon_ok.bmp"),      QStringLiteral("icon_folder.bmp")};
    QString* const addresses[] = {&statusIcons.address_image00, &statusIcons.address_image01,
                                  &statusIcons.address_image02, &statusIcons.address_image03,
                                  &statusIcons.address_image04, &statusIcons.address_image05};
    for (qsizetype k = 0; k < icons.size(); ++k)
        *addresses[k] = m_folder.file(QStringLiteral("icon/") + icons[k]);
    // The tray menu is drawn by the window, in the window's font.
    PM_Hide_Soft->setFont(font());
    sync_file_open();
    addTrayIcon();
}

// Puts the client's full path into the bootstrap script, runs it once, hidden
// and not waited for, and remembers that it ran.
void TFMain::runFirstStartBootstrap() {
    SearchAndReplace(m_folder.bootstrapScript(), QStringLiteral("replace"), m_folder.client());
    QThread::msleep(static_cast<unsigned long>(bootstrapDelay.count()));
    CommandLine script;
    script.program = QStringLiteral("/bin/sh");
    script.arguments = {m_folder.bootstrapScript()};
    script.workingDirectory = m_folder.path();
    m_launcher->runDetached(script);
    // Set last: if a step above throws, the bootstrap stays pending and the next start tries
    // again.
    ini->setBootstrapDone();
}

void TFMain::sync_file_open() {
    Frame_Sync1->sync_file_open();
}

bool TFMain::IsConnectedToInternet() const noexcept {
    try {
        // A check that throws counts as offline, so false covers both a missing connection and a
        // failed check.
        return m_connectivity->isConnected();
    } catch (...) {
        return false;
    }
}

void TFMain::Timer_Connect_internetTimer() {
    const bool online = IsConnectedToInternet();
    Image28->setVisible(!online);
    Image27->setVisible(online);
}

// The entry is appended to the folder path with nothing between, so the separator must come from
// one of the two. An absent entry gives the built-in picture.
void TFMain::show_photo() {
    const QString entry = ini->picture(numbers);
    if (present(entry))
        Frame_Home1->showPicture(m_folder.path() + entry);
    else
        Frame_Home1->showBuiltInPicture();
}

// Moves on only when the present number has a picture, then shows what the new number holds. With
// pictures 1 to 3 stored, the ticks after 1 go 2, 3, 4, 1: number 4 is empty, so the built-in
// picture gets one interval of 15 seconds before the round restarts. A gap ends the round early,
// and the pictures after it are not reached. With none stored, the number stays at 1.
void TFMain::Timer_photoTimer() {
    if (present(ini->picture(numbers)))
        ++numbers;
    else
        numbers = 1;
    show_photo();
}

void TFMain::SearchAndReplace(const QString& FileName, const QString& SearchStr,
                              const QString& ReplaceStr) {
    // The ombrix qualifier is needed: without it the name would find this method, which would then
    // call itself without end.
    ombrix::SearchAndReplace(FileName, SearchStr, ReplaceStr);
}
