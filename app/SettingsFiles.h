#pragma once

#include <QString>

/// Where the two settings files live.
struct SettingsFiles {
    /// The format history: beside the program, named after it with the extension ".ini".
    QString history;
    /// The window position: "Swatchhound.ini" in the current directory.
    QString position;
    /// The per-user folder when the files live there: the only folder the program ever creates
    /// (never the program's own, which may have been moved away while it ran). Empty otherwise.
    QString userFolder;
    /// A file read instead of either of the two while that one does not exist yet: the history
    /// file beside a program whose folder became unwritable, so that nothing the user had there
    /// is lost. Empty when there is none.
    QString startingPoint;

    /// A program whose folder cannot be written (installed system-wide) keeps both in the
    /// per-user configuration folder instead, or no close could ever save the history; so does
    /// a program in `installedFolder`, the folder the build installs it to, even where that
    /// folder is writable (root running /usr/bin/swatchhound must not write into /usr/bin). A
    /// writable history file beside the program is still used for both (it is updated in place),
    /// and a read-only one is the starting point. A program file that itself has the history
    /// file's name never has settings written into it: they go to the per-user folder.
    static SettingsFiles Locate(const QString& programPath, const QString& configHome,
                                const QString& installedFolder = QString());
    /// The same, with the program's folder's writability given (tests run as root, who can
    /// write every folder).
    static SettingsFiles Locate(const QString& programPath, const QString& configHome,
                                bool folderWritable);
    /// For the running program: its own path, the user's configuration folder and the folder
    /// this build installs the program to.
    static SettingsFiles ForThisProgram();

    /// The file to read for one of the two: the starting point while that file does not exist.
    QString ReadName(const QString& file) const;
    /// Creates the per-user folder where the files live there; never any other folder.
    void MakeUserFolder() const;

    /// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
    static QString UserConfigHome();

    /// The program's path with its extension replaced by ".ini" (or ".ini" appended).
    static QString IniNameFor(const QString& programPath);

    /// Tests run the window as if the program were at this path; empty means the real one.
    static void SetProgramPathForTesting(const QString& path);
};
