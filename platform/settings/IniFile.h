#pragma once

#include "platform/Exception.h"
#include "platform/settings/IniText.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringView>

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

namespace platform {

/// A settings file could not be written. The message is "<file name> に書き込めません", with the
/// name the settings object was opened on.
class EIniFileException : public Exception {
public:
    using Exception::Exception;
};

/// The same failure when another program held the file's lock for longer than the update was
/// told to wait: a later try may get through.
class EIniFileBusy final : public EIniFileException {
public:
    using EIniFileException::EIniFileException;
};

/// A settings file of sections and key=value lines (see IniText for the text rules).
///
/// Opening stores the name and touches no file; a relative name is resolved against the current
/// directory at each access. Reads give the default when the file, the section or the key is
/// missing or the file cannot be read, and see this object's own pending writes.
///
/// Writes are pending until UpdateFile(), which applies all of them together, under a lock, to the
/// file as it is on disk at that moment (keys that another program wrote meanwhile are kept).
///
/// The lock is an exclusive flock() on the settings file itself, so it needs no file of its own
/// and dies with its holder: a crashed writer never blocks later saves. The file is opened through
/// its name, so the kernel follows any symbolic link (and applies its own protections, such as
/// fs.protected_symlinks); the real file is then found from the open descriptor, and only a
/// regular file is used (nothing else in its place can block or be written). The new text goes
/// to a new file beside it, named after it with a random part, created exclusively, synced and
/// renamed over the real file, so readers and a crash see either the old or the new complete
/// file; its mode, owner and group are kept. Where that is not possible without changing the
/// file's other names or its owner or group (a file with several links; another user's file; a
/// group this user cannot give), or the folder does not allow it (it cannot be written, or its
/// sticky bit forbids the rename), the file is rewritten in place under the same lock, with a
/// journal at its end, so that a crash or a full disk at any moment still leaves the old or the
/// new text. A read-only or unreadable file, the running program's own file, or a missing folder
/// fails the update and stays untouched; no folder is ever created.
class IniFile final {
public:
    /// How long a save waits for another program's lock: the one limit for every save of the
    /// program. Another copy holds the lock for the milliseconds its own save takes, so the limit
    /// is reached only when that copy hangs. The wait blocks the calling thread, so where the
    /// window is still in use (a close) the save tries with no wait and BusyRetry tries again
    /// from the event loop up to this limit; at the session's end, when told to terminate and as
    /// the window goes, nobody uses the window any more and the save blocks for it.
    static constexpr std::chrono::milliseconds DefaultLockWait{5000};

    /// The largest settings file that is read or updated. The program's own files stay far below
    /// it (10,000 history entries of 254 bytes take 2.7 MB), and the text model needs a few
    /// times a file's size while it works, so a larger file is taken for what it must be: not
    /// one of ours (or a planted one). Reads then give the defaults and say so on standard
    /// error; updates fail without reading it.
    static constexpr qint64 MaxFileBytes = qint64(64) << 20;

    explicit IniFile(QString fileName);
    /// Updates the file with writes not yet given to UpdateFile(); as a destructor cannot report
    /// a failure to its caller, that one goes to standard error. Call UpdateFile() to see it.
    ~IniFile();

    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    /// The stored value, also when it is empty; at most IniText::MaxValueBytes bytes of UTF-8.
    QString ReadString(const QString& section, const QString& key,
                       const QString& defaultValue) const;
    /// Decimal, or hexadecimal after "0x"/"0X"; anything else gives the default.
    int ReadInteger(const QString& section, const QString& key, int defaultValue) const;
    /// ReadInteger with 1 or 0 as default; true when the number is not 0.
    bool ReadBool(const QString& section, const QString& key, bool defaultValue) const;

    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int value);

    /// Writes the pending values to the file. Does nothing when nothing is pending (no file is
    /// created). Throws EIniFileBusy when another program held the lock for all of lockWait (zero:
    /// one try that never waits), EIniFileException when the file cannot be written; the pending
    /// values are dropped either way, so a retry writes them again. The file is read and parsed
    /// once per update.
    void UpdateFile(std::chrono::milliseconds lockWait = DefaultLockWait);

    /// Removes the temporary files that saves of this file left when they were killed (names
    /// made of the file's own, a random part and ".tmp", this user's), while no save runs: only
    /// when the file's lock is free at once. Never fails.
    void RemoveLeftovers() const noexcept;

    /// A path's bytes as a name, and back: a file name is bytes, and one that is no UTF-8 keeps
    /// each of its other bytes as a lone surrogate (U+DC80 to U+DCFF), so that it comes back
    /// exactly. Every path this class opens goes through PathBytes.
    static QString PathName(const QByteArray& bytes);
    static QByteArray PathBytes(const QString& name);

    /// A whole number within the 32-bit signed range: optional "-" or "+" and decimal digits, or
    /// "0x"/"0X" and at least one hexadecimal digit.
    static std::optional<int> ParseInteger(QStringView text);

private:
    struct PendingWrite {
        QString section;
        QString key;
        QString value;
    };

    /// The file's text as on disk, read and parsed once and again only when the file has
    /// changed; null when missing.
    const IniText* DiskText() const;

    QString m_fileName;
    std::vector<PendingWrite> m_pending;
    QHash<std::pair<QByteArray, QByteArray>, qsizetype> m_pendingIndex;
    mutable std::optional<IniText> m_cache;
    mutable QByteArray m_cacheStamp; ///< of the file m_cache was read from, or found unusable in
};

} // namespace platform
