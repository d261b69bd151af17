#pragma once

#include "core/base/inifile.h"

#include <QString>

namespace ombrix {

// The settings file by meaning: each section and key of "ombrix.ini" is named
// here once, and every page reads and writes through these accessors. Reads go to
// the file each time (a hand edit is seen at once), exactly as IniFile does.
class Settings {
public:
    explicit Settings(QString path) : m_ini(std::move(path)) {}

    // A stored value counts as absent when it is empty or "null".
    static bool present(const QString& value) {
        return !value.isEmpty() && value != QStringLiteral("null");
    }

    IniFile& file() { return m_ini; }
    const QString& path() const { return m_ini.path(); }

    // [1] mc: "0" until the first-start bootstrap has run.
    bool bootstrapPending() const { return read("1", "mc") == QStringLiteral("0"); }
    void setBootstrapDone() { write("1", "mc", QStringLiteral("1")); }

    // [1] done, strictly: start-up stops on a value that is not a whole number.
    int done() const { return m_ini.readInteger(QStringLiteral("1"), QStringLiteral("done")); }
    // [1] done as the connection page reads it: anything not a whole number is 0.
    int doneOrZero() const;
    void setDone(bool connected) { write("1", "done", connected ? "1" : "0"); }

    // [2] sync: automatic sending is on only for exactly "1".
    bool syncOn() const { return read("2", "sync") == QStringLiteral("1"); }
    void setSyncOn(bool on) { write("2", "sync", on ? "1" : "0"); }

    // [3] lan, strictly: 1 Persian, 2 English, 3 Arabic.
    int language() const { return m_ini.readInteger(QStringLiteral("3"), QStringLiteral("lan")); }
    void setLanguage(int ln) { write("3", "lan", QString::number(ln)); }

    // [4] link: the web service's page below the site.
    QString serviceLink() const { return read("4", "link"); }

    // [5] buc: the bucket; "0" after a disconnect, "null" before any connect.
    QString bucket() const { return read("5", "buc"); }
    void setBucket(const QString& bucket) { write("5", "buc", bucket); }

    // [6] day: the automatic-deletion period ("-1" unknown, "0" none).
    QString expiryDays() const { return read("6", "day"); }
    void setExpiryDays(const QString& days) { write("6", "day", days); }

    // [7] dir, dir2, dir3: the watched folder; the download page's path text and folder trail.
    QString watchedFolder() const { return read("7", "dir"); }
    void setWatchedFolder(const QString& folder) { write("7", "dir", folder); }
    QString downloadPath() const { return read("7", "dir2"); }
    QString downloadTrail() const { return read("7", "dir3"); }
    void setDownloadFolder(const QString& path, const QString& trail) {
        write("7", "dir2", path);
        write("7", "dir3", trail);
    }

    // [8] menu: "1" when the side menu is collapsed.
    bool menuCollapsed() const { return read("8", "menu") == QStringLiteral("1"); }
    void setMenuCollapsed(bool collapsed) { write("8", "menu", collapsed ? "1" : "0"); }

    // [10] size: the allowed volume of the watched folder, in units of 1000 MB.
    QString allowedVolume() const { return read("10", "size"); }

    // [10] runs: how many client runs the upload run and the automatic sending
    // make at once, 1 to kMostClientRuns; kDefaultClientRuns when absent or not
    // a whole number. 8 by measurement (bench/smallfiles.sh): nearly all of the
    // gain on 200 small files, directly and through the link model, at half the
    // processes and server connections of 16.
    int clientRunsAtOnce() const;
    static constexpr int kDefaultClientRuns = 8;
    static constexpr int kMostClientRuns = 16;

    // [10] batch: the most files one client run of the upload run or the
    // automatic sending carries,
    // 1 to kMostBatchFiles; kDefaultBatchFiles when absent or not a whole number.
    // The run spreads its files over the runs at once first (200 files: 25 a
    // run, 1,000: 125), which measured best (bench/smallfiles.sh, BATCH=10 to
    // 250); the cap keeps one run's list, and what a stop leaves to send again,
    // within bounds on larger lists.
    int uploadBatchFiles() const;
    static constexpr int kDefaultBatchFiles = 250;
    static constexpr int kMostBatchFiles = 1000;

    // [11] date and datesync: the scan date, the last web service refresh.
    QString scanDate() const { return read("11", "date"); }
    void setScanDate(const QString& text) { write("11", "date", text); }
    QString lastServiceRefresh() const { return read("11", "datesync"); }
    void setLastServiceRefresh(const QString& text) { write("11", "datesync", text); }

    // [12] help, buy, rules, del: the provider's pages below the site.
    QString webPage(const QString& key) const {
        return m_ini.readString(QStringLiteral("12"), key);
    }
    void setWebPage(const QString& key, const QString& path) {
        m_ini.writeString(QStringLiteral("12"), key, path);
    }

    // [13] n: dashboard picture n, relative to the program folder.
    QString picture(int number) const {
        return m_ini.readString(QStringLiteral("13"), QString::number(number));
    }
    void setPicture(int number, const QString& path) {
        m_ini.writeString(QStringLiteral("13"), QString::number(number), path);
    }

private:
    QString read(const char* section, const char* key) const {
        return m_ini.readString(QLatin1String(section), QLatin1String(key));
    }
    void write(const char* section, const char* key, const QString& value) {
        m_ini.writeString(QLatin1String(section), QLatin1String(key), value);
    }
    void write(const char* section, const char* key, const char* value) {
        write(section, key, QLatin1String(value));
    }

    IniFile m_ini;
};

} // namespace ombrix
