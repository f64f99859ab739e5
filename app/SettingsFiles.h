#pragma once

#include <QString>

/// Where the two settings files live.
struct SettingsFiles {
    /// The format history: beside the program, named after it with the extension ".ini".
    QString history;
    /// The window position: "Swatchhound.ini" in the current directory.
    QString position;

    /// A program whose folder cannot be written (installed system-wide) keeps both in the
    /// per-user configuration folder instead, or no close could ever save the history. So does
    /// a program in `installedFolder`, the folder the build installs it to, even where that
    /// folder is writable (root running /usr/bin/swatchhound must not write into /usr/bin).
    static SettingsFiles Locate(const QString& programPath, const QString& configHome,
                                const QString& installedFolder = QString());
    /// For the running program: its own path, the user's configuration folder and the folder
    /// this build installs the program to.
    static SettingsFiles ForThisProgram();

    /// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
    static QString UserConfigHome();

    /// The program's path with its extension replaced by ".ini" (or ".ini" appended).
    static QString IniNameFor(const QString& programPath);

    /// Tests run the window as if the program were at this path; empty means the real one.
    static void SetProgramPathForTesting(const QString& path);
};
