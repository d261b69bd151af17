#pragma once

#include "shell/buildvalues.h"
#include "shell/inifile.h"
#include "shell/programfolder.h"
#include "storage/commandline.h"
#include "storage/launcher.h"

#include <QStringList>
#include <QWidget>
#include <chrono>
#include <memory>

// The program's one window and its shared state. The pages, timers and the
// upload worker reach the settings, the language and the command line through it.
class TFMain : public QWidget {
    Q_OBJECT
public:
    TFMain(ombrix::ProgramFolder folder, ombrix::BuildValues values,
           std::unique_ptr<ombrix::Launcher> launcher = std::make_unique<ombrix::Launcher>(),
           QWidget* parent = nullptr);
    ~TFMain() override;

    // The start-up sequence; an error ends it where it happened and reaches the
    // caller, and the window opens all the same.
    void FormCreate();

    QString language(int ln, int numberMessage) const;
    void show_language();

    bool ExecuteAndWaitForCompletion(const ombrix::CommandLine& CommandLine, int ShowWindow = 0);
    void SearchAndReplace(const QString& FileName, const QString& SearchStr,
                          const QString& ReplaceStr);
    void ReadFile(const QString& FileName, QStringList& Data);

    const ombrix::ProgramFolder& programFolder() const { return m_folder; }
    ombrix::Launcher& launcher() { return *m_launcher; }

    // How long the first start waits after preparing the bootstrap script.
    std::chrono::milliseconds bootstrapDelay{2000};

    // Shared state of the program.
    int ln = 0;
    int connect = 0;
    int year1 = 0, month1 = 0, day1 = 0;
    int numbers = 0;
    int menu_click = 0;
    int path_Count = 0;
    int start_sync = 0;
    int check_sync = 0;
    int Threads = 0;
    ombrix::CommandLine command;
    QString TempFileName;
    QString Url;
    QString dates;
    QString fileAddress;
    QString address_image00, address_image01, address_image02, address_image03, address_image04,
        address_image05;
    QString nam;
    QString path;
    QString site;
    QString payam;
    std::unique_ptr<ombrix::IniFile> ini;
    QStringList read;
    QStringList CSVData;
    QStringList List;

private:
    void runFirstStartBootstrap();

    ombrix::ProgramFolder m_folder;
    ombrix::BuildValues m_values;
    std::unique_ptr<ombrix::Launcher> m_launcher;
};

// The one main window of the program.
extern TFMain* FMain;
