#pragma once

#include <QString>

// Sending from login: the desktop's autostart entry (a desktop entry in
// $XDG_CONFIG_HOME/autostart) that starts the program at login with its window
// hidden, in the tray, so that automatic sending goes on without a start by hand.
namespace ombrix {

// The command-line option that starts the program with its window hidden.
inline constexpr char kHiddenOption[] = "--hidden";
// The package's launcher, which keeps each user's copy of the program up to date.
inline constexpr char kLauncher[] = "/usr/bin/ombrix";

// The entry file: $XDG_CONFIG_HOME/autostart/ombrix.desktop, with
// ~/.config when XDG_CONFIG_HOME is unset, empty or relative.
QString loginStartFile();

// One argument of an entry's Exec key as desktop entries read it: quoted when
// it holds a reserved character, `"` `` ` `` `$` `\` escaped inside the quotes,
// `%` doubled, and the whole escaped again as a string value (so a backslash
// becomes four, a line break "\n").
QString execArgument(const QString& argument);

// What the entry runs: `launcher` when the program is the launcher's per-user
// copy (the launcher then brings that copy up to date first), else the program
// itself; either with the hidden option.
QString loginStartExec(const QString& program, const QString& launcher);

// True when `programFolder` is the folder the package's launcher copies the
// program to ($XDG_DATA_HOME/ombrix, ~/.local/share/ombrix when it is unset,
// empty or relative) and that launcher exists as an executable at `launcher`.
bool startedByLauncher(const QString& programFolder, const QString& launcher);

// The whole entry for `exec`, in the program's three languages.
QString loginStartEntry(const QString& exec);

enum class LoginStartState {
    Absent,  // no entry file
    On,      // the program's own entry, enabled
    Off,     // the program's own entry, disabled by the desktop's session settings
    Foreign, // a file of that name that the program did not write
};

// The entry at `path` as it stands (an unreadable file counts as foreign).
LoginStartState loginStartState(const QString& path);

// Writes the entry for `exec` whole (replacing the program's own entry, making
// the autostart folder when it is missing). Throws ombrix::Error when it cannot
// be written; a foreign file is never replaced (the caller checks the state).
void addLoginStart(const QString& path, const QString& exec);

// Removes the program's own entry; a foreign file or none is left as it is.
// Throws ombrix::Error when the entry cannot be removed.
void removeLoginStart(const QString& path);

} // namespace ombrix
