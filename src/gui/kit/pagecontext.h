#pragma once

#include "core/autosend/autosender.h"
#include "core/base/buildvalues.h"
#include "core/base/messages.h"
#include "core/base/programfolder.h"
#include "core/base/recordline.h"
#include "core/base/settings.h"
#include "core/storage/commandline.h"
#include "core/storage/launcher.h"
#include "gui/kit/filedialogs.h"

#include <QDateTime>
#include <QString>

namespace ombrix {

// Paths of the six status pictures of the grids, under the program folder's icon/.
struct StatusIcons {
    QString address_image00; // delete
    QString address_image01; // preparation
    QString address_image02; // waiting
    QString address_image03; // failed
    QString address_image04; // sent
    QString address_image05; // folder

    // The picture of a record's status digit: waiting, failed or sent; none for another.
    QString forStatus(const QString& status) const {
        if (status == kStatusWaiting)
            return address_image02;
        if (status == kStatusFailed)
            return address_image03;
        if (status == kStatusSent)
            return address_image04;
        return {};
    }
};

// What a page may reach of the program: the settings, the language, the
// connection state, the storage client's runner and the seams. A page works
// through this and its own controls only; it never touches the window's or
// another page's controls, and says what happened through its signals.
class PageContext {
public:
    virtual ~PageContext() = default;

    // The settings, to read. What pages store goes through the calls below.
    virtual const Settings& settings() const = 0;
    // The connection page: the account's bucket, whether it is connected
    // ([1] done), the automatic deletion's days.
    virtual void setBucket(const QString& bucket) = 0;
    virtual void setDone(bool connected) = 0;
    virtual void setExpiryDays(const QString& days) = 0;
    // The download page: the local folder and the remote folder trail.
    virtual void setDownloadFolder(const QString& path, const QString& trail) = 0;
    // The language number, as [3] lan was last applied.
    virtual int ln() const = 0;
    // The catalog's text of `message` in the present language.
    virtual QString text(Msg message) const = 0;
    // The account is connected (the window's `connect`).
    virtual bool connected() const = 0;
    // Never throws; safe from any thread.
    virtual bool IsConnectedToInternet() const noexcept = 0;

    virtual const ProgramFolder& programFolder() const = 0;
    virtual const BuildValues& buildValues() const = 0;
    virtual Launcher& launcher() = 0;
    virtual FileDialogs& fileDialogs() = 0;
    virtual const StatusIcons& statusIcons() const = 0;
    // The clock of the program's dated records.
    virtual QDateTime now() const = 0;

    // A command line of the storage client has started: it is kept as the window's `command`.
    virtual void noteCommand(const CommandLine& line) = 0;

    // The automatic sending's two timers; they belong to the window.
    virtual SendTimers& sendTimers() = 0;
};

} // namespace ombrix
