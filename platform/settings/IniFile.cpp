#include "platform/settings/IniFile.h"

#include "platform/settings/FileReplacement.h"
#include "platform/settings/InPlaceJournal.h"
#include "platform/settings/PosixFile.h"
#include "platform/settings/Utf8Cut.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace platform {

// One implementation for every build: POSIX calls (Linux, macOS, the BSDs). A QSaveFile and
// QLockFile version was dropped: QLockFile reads a lock file planted in its place (a FIFO hangs
// it) and needs a new file beside the target, and QSaveFile resolves symbolic links by hand, out
// of the kernel's protections; neither can update a file in a folder that cannot be written.

namespace {

/// Turns the text on disk into the text to write.
using Change = std::function<QByteArray(const QByteArray& current)>;

constexpr std::chrono::milliseconds LockPoll{10};
constexpr int DecimalBase = 10;
constexpr int HexBase = 16;
constexpr QStringView HexPrefixLower{u"0x"};
constexpr QStringView HexPrefixUpper{u"0X"};
constexpr mode_t AnyWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

int DigitValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') {
        return u - u'0';
    }
    if (u >= u'a' && u <= u'f') {
        return u - u'a' + DecimalBase;
    }
    if (u >= u'A' && u <= u'F') {
        return u - u'A' + DecimalBase;
    }
    return HexBase; // no digit in any base used here
}

void ReportTooLarge(const QByteArray& path)
{
    std::fprintf(stderr,
                 "Swatchhound: %s is larger than %lld MB, far more than any settings file; it is "
                 "neither read nor changed\n",
                 path.constData(), static_cast<long long>(IniFile::MaxFileBytes >> 20));
}

/// What changes when the file is replaced or rewritten.
QByteArray StampOf(const struct stat& st)
{
#ifdef __APPLE__
    const auto& mtime = st.st_mtimespec;
    const auto& ctime = st.st_ctimespec;
#else
    const auto& mtime = st.st_mtim;
    const auto& ctime = st.st_ctim;
#endif
    const std::int64_t fields[] = {std::int64_t(st.st_dev),     std::int64_t(st.st_ino),
                                   std::int64_t(st.st_size),    std::int64_t(mtime.tv_sec),
                                   std::int64_t(mtime.tv_nsec), std::int64_t(ctime.tv_sec),
                                   std::int64_t(ctime.tv_nsec)};
    return QByteArray(reinterpret_cast<const char*>(fields), sizeof fields);
}

QByteArray FileStamp(const QString& fileName)
{
    struct stat st {};
    if (::stat(IniFile::PathBytes(fileName).constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return {};
    }
    return StampOf(st);
}

/// The contents of a regular file; nothing for a missing, unreadable or too large file or
/// anything else. The stamp is that of the file opened, whatever came of reading it.
std::optional<QByteArray> ReadRegularFile(const QByteArray& path, QByteArray& stamp)
{
    const FileDescriptor fd(OpenRetrying(path.constData(), O_RDONLY));
    struct stat st {};
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    stamp = StampOf(st);
    QByteArray bytes;
    if (!ReadAll(fd.Get(), st.st_size, bytes) ||
        (bytes = SettingsText(std::move(bytes))).size() > IniFile::MaxFileBytes) {
        if (st.st_size > IniFile::MaxFileBytes) {
            ReportTooLarge(path);
        }
        return std::nullopt;
    }
    return bytes;
}

/// The path of the open file itself, every link resolved by the kernel; empty when unknown.
QByteArray RealPathOf(int fd, const QByteArray& openedAs, const struct stat& held)
{
    QByteArray path(PATH_MAX, Qt::Uninitialized);
#ifdef F_GETPATH
    if (::fcntl(fd, F_GETPATH, path.data()) == 0) {
        path.truncate(qsizetype(qstrlen(path.constData())));
    } else {
        path.clear();
    }
#else
    const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t size = ::readlink(proc.constData(), path.data(), size_t(path.size()));
    path.truncate(size > 0 && size < path.size() ? size : 0);
#endif
    if (path.isEmpty()) {
        // No /proc: the name as the C library resolves it, taken only when it is the same file.
        char* resolved = ::realpath(openedAs.constData(), nullptr);
        if (resolved != nullptr) {
            path = resolved;
            std::free(resolved); // NOLINT(cppcoreguidelines-no-malloc): realpath's own buffer
        }
    }
    struct stat named {};
    if (path.isEmpty() || ::lstat(path.constData(), &named) != 0 || !S_ISREG(named.st_mode) ||
        !SameFile(named, held)) {
        return {};
    }
    return path;
}

enum class Outcome { Saved, Busy, Failed };

/// The settings file opened for the lock: read-write where allowed (an in-place update needs
/// it), else read-only; created (empty) when missing. The kernel follows any link.
int OpenTarget(const QByteArray& path)
{
    int fd = OpenRetrying(path.constData(), O_RDWR);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == ETXTBSY)) {
        fd = OpenRetrying(path.constData(), O_RDONLY);
    }
    if (fd < 0 && errno == ENOENT) {
        fd = OpenRetrying(path.constData(), O_RDWR | O_CREAT, NewFileMode);
    }
    return fd;
}

/// Whether the file is the running program itself (a program file that happens to carry the
/// settings file's name).
bool IsThisProgram(const struct stat& st)
{
    struct stat self {};
    return ::stat("/proc/self/exe", &self) == 0 && SameFile(self, st);
}

/// The update of a locked regular file, known by its real path.
bool Rewrite(int fd, const QByteArray& real, const struct stat& st, const Change& change)
{
    // A read-only file stays as it is, also for a user whom permissions would not stop; so does
    // the program's own file.
    if ((st.st_mode & AnyWriteBits) == 0 || ::access(real.constData(), W_OK) != 0 ||
        IsThisProgram(st)) {
        return false;
    }
    // Replacing a file that cannot be read would lose every key in it.
    QByteArray bytes;
    if (!ReadAll(fd, st.st_size, bytes) || SettingsText(bytes).size() > IniFile::MaxFileBytes) {
        if (st.st_size > IniFile::MaxFileBytes) {
            ReportTooLarge(real);
        }
        return false;
    }
    RemoveLeftovers(real);
    std::optional<QByteArray> current = FinishJournal(fd, std::move(bytes));
    if (!current) {
        return false;
    }
    const QByteArray text = change(*current);
    current.reset(); // only the new text from here on

    // A file with other names keeps them only when it is changed in place; so does a file
    // whose owner this user cannot give a new file back to.
    const bool foreignOwner = st.st_uid != ::geteuid() && ::geteuid() != 0;
    if (st.st_nlink > 1 || foreignOwner) {
        return WriteInPlace(fd, text);
    }
    switch (ReplaceFile(real, st, text)) {
    case Replacement::Done:
        return true;
    case Replacement::NotHere:
        return WriteInPlace(fd, text);
    case Replacement::Failed:
        break;
    }
    return false;
}

Outcome SaveFile(const QString& fileName, const Change& change, std::chrono::milliseconds wait)
{
    const QByteArray path = IniFile::PathBytes(fileName);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const FileDescriptor fd(OpenTarget(path));
        struct stat held {};
        if (!fd.Valid() || ::fstat(fd.Get(), &held) != 0 || !S_ISREG(held.st_mode)) {
            return Outcome::Failed;
        }
        if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno != EWOULDBLOCK) {
                return Outcome::Failed;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return Outcome::Busy;
            }
            std::this_thread::sleep_for(LockPoll);
            continue;
        }
        // The holder before us may have renamed a new file over the one we locked: then the
        // name gives another file, and that one is to be locked.
        struct stat named {};
        if (::stat(path.constData(), &named) != 0 || !SameFile(named, held)) {
            continue;
        }
        const QByteArray real = RealPathOf(fd.Get(), path, held);
        if (real.isEmpty()) {
            return Outcome::Failed;
        }
        return Rewrite(fd.Get(), real, held, change) ? Outcome::Saved : Outcome::Failed;
    }
}

} // namespace

IniFile::IniFile(QString fileName) : m_fileName(std::move(fileName)) {}

IniFile::~IniFile()
{
    if (m_pending.empty()) {
        return;
    }
    try {
        UpdateFile(DefaultLockWait);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(m_fileName));
    }
}

void IniFile::RemoveLeftovers() const noexcept
{
    try {
        const QByteArray path = IniFile::PathBytes(m_fileName);
        const FileDescriptor fd(OpenRetrying(path.constData(), O_RDONLY));
        struct stat held {};
        if (!fd.Valid() || ::fstat(fd.Get(), &held) != 0 || !S_ISREG(held.st_mode) ||
            ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
            return;
        }
        const QByteArray real = RealPathOf(fd.Get(), path, held);
        if (!real.isEmpty()) {
            platform::RemoveLeftovers(real);
        }
    } catch (...) {
    }
}

const IniText* IniFile::DiskText() const
{
    const QByteArray stamp = FileStamp(m_fileName);
    if (stamp.isEmpty()) {
        m_cache.reset();
        m_cacheStamp.clear();
        return nullptr;
    }
    // A file found unusable is not read (nor reported) again until it changes.
    if (stamp == m_cacheStamp) {
        return m_cache ? &*m_cache : nullptr;
    }
    m_cache.reset();
    std::optional<QByteArray> bytes = ReadRegularFile(IniFile::PathBytes(m_fileName), m_cacheStamp);
    if (!bytes) {
        return nullptr;
    }
    m_cache.emplace(std::move(*bytes));
    return &*m_cache;
}

QString IniFile::ReadString(const QString& section, const QString& key,
                            const QString& defaultValue) const
{
    const auto pending =
        m_pendingIndex.constFind(std::pair(IniText::NameKey(section), IniText::NameKey(key)));
    if (pending != m_pendingIndex.cend()) {
        return IniText::ReadBack(m_pending[*pending].value);
    }
    const IniText* text = DiskText();
    if (text == nullptr) {
        return defaultValue;
    }
    return text->Value(section, key).value_or(defaultValue);
}

int IniFile::ReadInteger(const QString& section, const QString& key, int defaultValue) const
{
    return ParseInteger(ReadString(section, key, QString())).value_or(defaultValue);
}

bool IniFile::ReadBool(const QString& section, const QString& key, bool defaultValue) const
{
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void IniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    const auto names = std::pair(IniText::NameKey(section), IniText::NameKey(key));
    const auto found = m_pendingIndex.constFind(names);
    if (found != m_pendingIndex.cend()) {
        m_pending[*found].value = value;
        return;
    }
    m_pendingIndex.insert(names, qsizetype(m_pending.size()));
    m_pending.push_back(PendingWrite{section, key, value});
}

void IniFile::WriteInteger(const QString& section, const QString& key, int value)
{
    WriteString(section, key, QString::number(value));
}

void IniFile::UpdateFile(std::chrono::milliseconds lockWait)
{
    if (m_pending.empty()) {
        return;
    }
    const std::vector<PendingWrite> pending = std::exchange(m_pending, {});
    m_pendingIndex.clear();
    m_cache.reset();
    const auto change = [&pending](const QByteArray& current) {
        IniText text(current);
        for (const PendingWrite& write : pending) {
            text.SetValue(write.section, write.key, write.value);
        }
        return text.ToBytes();
    };
    const Outcome outcome = SaveFile(m_fileName, change, lockWait);
    const QString message = QStringLiteral("%1 に書き込めません").arg(m_fileName);
    if (outcome == Outcome::Busy) {
        throw EIniFileBusy(message);
    }
    if (outcome == Outcome::Failed) {
        throw EIniFileException(message);
    }
}

QString IniFile::PathName(const QByteArray& bytes)
{
    constexpr char16_t Escape = 0xDC00;
    QString name;
    name.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size();) {
        // The longest valid UTF-8 piece from here, else one byte kept as an escape.
        qsizetype length = 1;
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead >= 0x80) {
            length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        }
        const QByteArrayView piece =
            QByteArrayView(bytes).sliced(i, std::min(length, bytes.size() - i));
        if (lead < 0x80 || (piece.size() == length && length > 1 && piece.isValidUtf8())) {
            name += Utf8ToText(piece);
            i += piece.size();
        } else {
            name += QChar(char16_t(Escape + lead));
            ++i;
        }
    }
    return name;
}

QByteArray IniFile::PathBytes(const QString& name)
{
    constexpr char16_t EscapeFirst = 0xDC80;
    constexpr char16_t EscapeEnd = 0xDD00;
    QByteArray bytes;
    bytes.reserve(name.size());
    qsizetype from = 0;
    for (qsizetype i = 0; i <= name.size(); ++i) {
        const bool escape = i < name.size() && name[i].unicode() >= EscapeFirst &&
                            name[i].unicode() < EscapeEnd &&
                            (i == 0 || !name[i - 1].isHighSurrogate());
        if (i == name.size() || escape) {
            bytes += QStringView(name).sliced(from, i - from).toUtf8();
            if (escape) {
                bytes += char(name[i].unicode() - 0xDC00);
            }
            from = i + 1;
        }
    }
    return bytes;
}

std::optional<int> IniFile::ParseInteger(QStringView text)
{
    int base = DecimalBase;
    bool negative = false;
    if (text.size() > HexPrefixLower.size() &&
        (text.startsWith(HexPrefixLower) || text.startsWith(HexPrefixUpper))) {
        base = HexBase;
        text = text.sliced(HexPrefixLower.size());
    } else if (!text.isEmpty() && (text.front() == u'-' || text.front() == u'+')) {
        negative = text.front() == u'-';
        text = text.sliced(1);
    }
    if (text.isEmpty()) {
        return std::nullopt;
    }
    // The magnitude may reach 2^31 only for a negative number.
    const std::int64_t limit = std::int64_t(std::numeric_limits<int>::max()) + (negative ? 1 : 0);
    std::int64_t value = 0;
    for (const QChar c : text) {
        const int digit = DigitValue(c);
        if (digit >= base) {
            return std::nullopt;
        }
        value = value * base + digit;
        if (value > limit) {
            return std::nullopt;
        }
    }
    return int(negative ? -value : value);
}

} // namespace platform
