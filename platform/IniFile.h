#pragma once

#include "platform/Exception.h"
#include "platform/IniText.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringView>

#include <optional>
#include <utility>
#include <vector>

/// A settings file could not be written. The message is "<file name> に書き込めません", with the
/// name the settings object was opened on.
class EIniFileException final : public Exception {
public:
    using Exception::Exception;
};

/// A settings file of sections and key=value lines (see IniText for the text rules).
///
/// Opening stores the name and touches no file; a relative name is resolved against the current
/// directory at each access. Reads give the default when the file, the section or the key is
/// missing or the file cannot be read, and see this object's own pending writes.
///
/// Writes are pending until UpdateFile(), which applies all of them together, under a lock, to the
/// file as it is on disk at that moment (keys that another program wrote meanwhile are kept) and
/// replaces the file in one step: the file is always either the old or the new complete text.
/// Its mode is kept; a symbolic link is followed and its target replaced. A read-only file, an
/// unreadable one or a folder that cannot be written fails the update and stays untouched.
class IniFile final {
public:
    explicit IniFile(QString fileName);
    /// Updates the file with writes not yet given to UpdateFile(); as a destructor cannot report
    /// a failure to its caller, that one goes to standard error. Call UpdateFile() to see it.
    ~IniFile();

    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    const QString& FileName() const { return m_fileName; }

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
    /// created). Throws EIniFileException when the file cannot be written; the pending values are
    /// dropped either way, so a retry writes them again.
    void UpdateFile();

    /// A whole number within the 32-bit signed range: optional "-" or "+" and decimal digits, or
    /// "0x"/"0X" and at least one hexadecimal digit.
    static std::optional<int> ParseInteger(QStringView text);

private:
    struct PendingWrite {
        QString section;
        QString key;
        QString value;
    };

    /// The file's text as on disk, re-read only when the file has changed; null when missing.
    const IniText* DiskText() const;

    QString m_fileName;
    std::vector<PendingWrite> m_pending;
    QHash<std::pair<QByteArray, QByteArray>, qsizetype> m_pendingIndex;
    mutable std::optional<IniText> m_cache;
    mutable QByteArray m_cacheStamp;
};
