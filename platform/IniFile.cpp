#include "platform/IniFile.h"

#include <QtGlobal>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>

#ifdef Q_OS_UNIX
#include <QFile>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#else
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#endif

namespace {

/// Turns the text on disk into the text to write.
using Change = std::function<QByteArray(const QByteArray& current)>;

constexpr std::chrono::milliseconds LockWait{5000};
constexpr int DecimalBase = 10;
constexpr int HexBase = 16;
constexpr QStringView HexPrefixLower{u"0x"};
constexpr QStringView HexPrefixUpper{u"0X"};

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

#ifdef Q_OS_UNIX

// POSIX: an exclusive flock on "<target>.lock" serialises writers and dies with its holder, so a
// crashed writer never blocks later saves; the new text goes to "<target>.tmp" (a fixed name is
// safe under the lock, and a crashed writer's leftover is simply replaced), is synced and renamed
// over the target, so readers and a crash see either the old or the new complete file.

constexpr int MaxLinkHops = 40;
constexpr std::chrono::milliseconds LockPoll{10};
constexpr mode_t NewFileMode = 0666; // the umask applies
constexpr mode_t PermissionBits = 07777;
constexpr mode_t AnyWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

class FileDescriptor final {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    /// Closes now, so that a failing close (a late write error) is seen.
    bool Close()
    {
        const int fd = std::exchange(m_fd, -1);
        return ::close(fd) == 0;
    }

private:
    int m_fd = -1;
};

int OpenRetrying(const char* path, int flags, mode_t mode = 0)
{
    int fd = -1;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool ReadAll(int fd, QByteArray& bytes)
{
    constexpr qsizetype Chunk = 64 * 1024;
    bytes.clear();
    for (;;) {
        const qsizetype used = bytes.size();
        bytes.resize(used + Chunk);
        const ssize_t got = ::read(fd, bytes.data() + used, Chunk);
        if (got < 0 && errno == EINTR) {
            bytes.resize(used);
            continue;
        }
        bytes.resize(used + (got > 0 ? got : 0));
        if (got <= 0) {
            return got == 0;
        }
    }
}

bool WriteAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        done += put;
    }
    return true;
}

/// What changes when the file is replaced or rewritten.
QByteArray StampOf(const struct stat& st)
{
    const std::int64_t fields[] = {
        std::int64_t(st.st_dev),          std::int64_t(st.st_ino),
        std::int64_t(st.st_size),         std::int64_t(st.st_mtim.tv_sec),
        std::int64_t(st.st_mtim.tv_nsec), std::int64_t(st.st_ctim.tv_sec),
        std::int64_t(st.st_ctim.tv_nsec)};
    return QByteArray(reinterpret_cast<const char*>(fields), sizeof fields);
}

QByteArray FileStamp(const QString& fileName)
{
    struct stat st {};
    if (::stat(QFile::encodeName(fileName).constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return {};
    }
    return StampOf(st);
}

/// The contents of a regular file; nothing for a missing or unreadable file or anything else.
std::optional<QByteArray> ReadRegularFile(const QByteArray& path, QByteArray* stamp)
{
    // O_NONBLOCK: a FIFO in the file's place must not hang the program.
    FileDescriptor fd(OpenRetrying(path.constData(), O_RDONLY | O_NONBLOCK));
    struct stat st {};
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    QByteArray bytes;
    if (!ReadAll(fd.Get(), bytes)) {
        return std::nullopt;
    }
    if (stamp != nullptr) {
        *stamp = StampOf(st);
    }
    return bytes;
}

/// The file a chain of symbolic links ends at (which may not exist yet); empty for a loop.
QByteArray ResolveLinks(QByteArray path)
{
    for (int hop = 0; hop < MaxLinkHops; ++hop) {
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return path;
        }
        QByteArray link(PATH_MAX, Qt::Uninitialized);
        const ssize_t size = ::readlink(path.constData(), link.data(), size_t(link.size()));
        if (size <= 0 || size >= link.size()) {
            return {};
        }
        link.truncate(size);
        const qsizetype slash = path.lastIndexOf('/');
        path = (link.startsWith('/') || slash < 0) ? link : path.first(slash + 1) + link;
    }
    return {};
}

QByteArray DirectoryOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArrayLiteral(".")
                     : (slash == 0 ? QByteArrayLiteral("/") : path.first(slash));
}

/// An exclusive lock on a separate lock file, released by close() or by the holder's death.
/// The holder removes the file before releasing it; a waiter that then holds a lock on the
/// removed file notices it by its inode and locks the current one.
class WriteLock final {
public:
    ~WriteLock()
    {
        if (m_fd >= 0) {
            ::unlink(m_path.constData());
            ::close(m_fd);
        }
    }

    bool Acquire(const QByteArray& path)
    {
        const auto deadline = std::chrono::steady_clock::now() + LockWait;
        while (std::chrono::steady_clock::now() < deadline) {
            const int fd =
                OpenRetrying(path.constData(), O_RDONLY | O_CREAT | O_NOFOLLOW, NewFileMode);
            if (fd < 0) {
                return false;
            }
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                struct stat held {};
                struct stat named {};
                if (::fstat(fd, &held) == 0 && ::stat(path.constData(), &named) == 0 &&
                    held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
                    m_fd = fd;
                    m_path = path;
                    return true;
                }
                ::close(fd);
                continue;
            }
            const int error = errno;
            ::close(fd);
            if (error != EWOULDBLOCK && error != EINTR) {
                return false;
            }
            std::this_thread::sleep_for(LockPoll);
        }
        return false;
    }

    WriteLock() = default;
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

private:
    int m_fd = -1;
    QByteArray m_path;
};

bool SaveFile(const QString& fileName, const Change& change)
{
    const QByteArray target = ResolveLinks(QFile::encodeName(fileName));
    if (target.isEmpty()) {
        return false;
    }
    WriteLock lock;
    if (!lock.Acquire(target + ".lock")) {
        return false;
    }
    struct stat st {};
    const bool exists = ::stat(target.constData(), &st) == 0;
    if (!exists && errno != ENOENT) {
        return false;
    }
    QByteArray current;
    if (exists) {
        // A read-only file stays as it is, also for a user whom permissions would not stop.
        if (!S_ISREG(st.st_mode) || (st.st_mode & AnyWriteBits) == 0 ||
            ::access(target.constData(), W_OK) != 0) {
            return false;
        }
        // Replacing a file that cannot be read would lose every key in it.
        std::optional<QByteArray> bytes = ReadRegularFile(target, nullptr);
        if (!bytes) {
            return false;
        }
        current = std::move(*bytes);
    }
    const QByteArray text = change(current);

    const QByteArray temp = target + ".tmp";
    ::unlink(temp.constData()); // a crashed writer's leftover
    FileDescriptor fd(
        OpenRetrying(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, NewFileMode));
    if (!fd.Valid()) {
        return false;
    }
    bool ok = true;
    if (exists) {
        ok = ::fchmod(fd.Get(), st.st_mode & PermissionBits) == 0;
        if (ok && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
            // Only root may hand the file back to another owner; failing that, the mode holds.
            [[maybe_unused]] const int kept = ::fchown(fd.Get(), st.st_uid, st.st_gid);
        }
    }
    ok = ok && WriteAll(fd.Get(), text) && ::fsync(fd.Get()) == 0;
    ok = fd.Close() && ok;
    ok = ok && ::rename(temp.constData(), target.constData()) == 0;
    if (!ok) {
        ::unlink(temp.constData());
        return false;
    }
    // Make the rename itself durable.
    FileDescriptor directory(OpenRetrying(DirectoryOf(target).constData(), O_RDONLY | O_DIRECTORY));
    if (directory.Valid()) {
        ::fsync(directory.Get());
    }
    return true;
}

#else

// Elsewhere: QLockFile detects a crashed holder by its process id, QSaveFile writes a temporary
// file and renames it over the target on commit.

QByteArray FileStamp(const QString& fileName)
{
    const QFileInfo info(fileName);
    if (!info.isFile()) {
        return {};
    }
    const qint64 fields[] = {info.size(), info.lastModified().toMSecsSinceEpoch(),
                             info.metadataChangeTime().toMSecsSinceEpoch()};
    return QByteArray(reinterpret_cast<const char*>(fields), sizeof fields);
}

std::optional<QByteArray> ReadRegularFile(const QByteArray& path, QByteArray* stamp)
{
    const QString name = QFile::decodeName(path);
    QFile file(name);
    if (!QFileInfo(name).isFile() || !file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    if (stamp != nullptr) {
        *stamp = FileStamp(name);
    }
    return file.readAll();
}

bool SaveFile(const QString& fileName, const Change& change)
{
    const QFileInfo link(fileName);
    const QString target = link.isSymLink() ? link.symLinkTarget() : fileName;
    QLockFile lock(target + QStringLiteral(".lock"));
    if (!lock.tryLock(int(LockWait.count()))) {
        return false;
    }
    const QFileInfo info(target);
    QByteArray current;
    if (info.exists()) {
        if (!info.isFile() || !info.isWritable()) {
            return false;
        }
        std::optional<QByteArray> bytes = ReadRegularFile(QFile::encodeName(target), nullptr);
        if (!bytes) {
            return false;
        }
        current = std::move(*bytes);
    }
    QSaveFile out(target);
    return out.open(QIODevice::WriteOnly) && out.write(change(current)) >= 0 && out.commit();
}

#endif

} // namespace

IniFile::IniFile(QString fileName) : m_fileName(std::move(fileName)) {}

IniFile::~IniFile()
{
    if (m_pending.empty()) {
        return;
    }
    try {
        UpdateFile();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(m_fileName));
    }
}

const IniText* IniFile::DiskText() const
{
    const QByteArray stamp = FileStamp(m_fileName);
    if (stamp.isEmpty()) {
        m_cache.reset();
        return nullptr;
    }
    if (m_cache && stamp == m_cacheStamp) {
        return &*m_cache;
    }
    QByteArray readStamp;
    std::optional<QByteArray> bytes = ReadRegularFile(QFile::encodeName(m_fileName), &readStamp);
    if (!bytes) {
        m_cache.reset();
        return nullptr;
    }
    m_cache.emplace(std::move(*bytes));
    m_cacheStamp = readStamp;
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

void IniFile::UpdateFile()
{
    if (m_pending.empty()) {
        return;
    }
    const std::vector<PendingWrite> pending = std::exchange(m_pending, {});
    m_pendingIndex.clear();
    m_cache.reset();
    const bool saved = SaveFile(m_fileName, [&pending](const QByteArray& current) {
        IniText text(current);
        for (const PendingWrite& write : pending) {
            text.SetValue(write.section, write.key, write.value);
        }
        return text.ToBytes();
    });
    if (!saved) {
        throw EIniFileException(QStringLiteral("%1 に書き込めません").arg(m_fileName));
    }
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
