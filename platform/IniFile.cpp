#include "platform/IniFile.h"

#include <QFile>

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
constexpr mode_t NewFileMode = 0666; // the umask applies
constexpr mode_t PermissionBits = 07777;
constexpr mode_t AnyWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
// Every open of a settings path: nothing in the file's place (a FIFO, a device) may block.
constexpr int OpenFlags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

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

class FileDescriptor final {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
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
        fd = ::open(path, flags | OpenFlags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

void ReportTooLarge(const QByteArray& path)
{
    std::fprintf(stderr,
                 "Swatchhound: %s is larger than %lld MB, far more than any settings file; it is "
                 "neither read nor changed\n",
                 path.constData(), static_cast<long long>(IniFile::MaxFileBytes >> 20));
}

/// The whole file from its start, when it holds no more than IniFile::MaxFileBytes (also when it
/// grows while being read); the buffer is sized once from the file's size.
bool ReadAll(int fd, qint64 sizeHint, QByteArray& bytes)
{
    if (sizeHint > IniFile::MaxFileBytes) {
        return false;
    }
    constexpr qsizetype Chunk = 64 * 1024;
    bytes.clear();
    bytes.reserve(qsizetype(sizeHint) + 1);
    off_t offset = 0;
    for (;;) {
        const qsizetype used = bytes.size();
        // Up to the size known, then a probe for the end: the buffer never grows twice.
        const qsizetype room = bytes.capacity() > used ? bytes.capacity() - used : Chunk;
        bytes.resize(used + room);
        const ssize_t got = ::pread(fd, bytes.data() + used, size_t(room), offset);
        if (got < 0 && errno == EINTR) {
            bytes.resize(used);
            continue;
        }
        bytes.resize(used + (got > 0 ? got : 0));
        if (got <= 0) {
            return got == 0;
        }
        offset += got;
        if (offset > IniFile::MaxFileBytes) {
            return false;
        }
    }
}

bool WriteAll(int fd, const QByteArray& bytes, off_t at = -1)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const char* from = bytes.constData() + done;
        const auto count = size_t(bytes.size() - done);
        const ssize_t put =
            at < 0 ? ::write(fd, from, count) : ::pwrite(fd, from, count, at + off_t(done));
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

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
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
    if (::stat(QFile::encodeName(fileName).constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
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
    if (!ReadAll(fd.Get(), st.st_size, bytes)) {
        if (st.st_size > IniFile::MaxFileBytes || bytes.size() > IniFile::MaxFileBytes) {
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

QByteArray DirectoryOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArrayLiteral(".")
                     : (slash == 0 ? QByteArrayLiteral("/") : path.first(slash));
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

/// Rewrites the locked file in place: for a folder that allows no new file or no rename.
bool WriteInPlace(int fd, const QByteArray& text)
{
    const int mode = ::fcntl(fd, F_GETFL);
    return mode >= 0 && (mode & O_ACCMODE) == O_RDWR && WriteAll(fd, text, 0) &&
           ::ftruncate(fd, off_t(text.size())) == 0 && ::fsync(fd) == 0;
}

bool CannotCreateHere(int error)
{
    return error == EACCES || error == EPERM || error == EROFS || error == EEXIST;
}

/// The update of a locked regular file, known by its real path.
bool Rewrite(int fd, const QByteArray& real, const struct stat& st, const Change& change)
{
    // A read-only file stays as it is, also for a user whom permissions would not stop.
    if ((st.st_mode & AnyWriteBits) == 0 || ::access(real.constData(), W_OK) != 0) {
        return false;
    }
    // Replacing a file that cannot be read would lose every key in it.
    QByteArray current;
    if (!ReadAll(fd, st.st_size, current)) {
        if (st.st_size > IniFile::MaxFileBytes || current.size() > IniFile::MaxFileBytes) {
            ReportTooLarge(real);
        }
        return false;
    }
    const QByteArray text = change(current);
    current = QByteArray(); // only the new text from here on

    // Safe under the lock: no other writer of this file uses the name; a crashed one's leftover
    // is replaced. O_EXCL with O_NOFOLLOW never opens anything already there.
    const QByteArray temp = real + ".tmp";
    ::unlink(temp.constData());
    FileDescriptor out(
        OpenRetrying(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, NewFileMode));
    if (!out.Valid()) {
        return CannotCreateHere(errno) && WriteInPlace(fd, text);
    }
    bool ok = ::fchmod(out.Get(), st.st_mode & PermissionBits) == 0;
    if (ok && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
        // Only root may hand the file back to another owner; failing that, the mode holds.
        [[maybe_unused]] const int kept = ::fchown(out.Get(), st.st_uid, st.st_gid);
    }
    ok = ok && WriteAll(out.Get(), text) && ::fsync(out.Get()) == 0;
    ok = out.Close() && ok;
    if (ok && ::rename(temp.constData(), real.constData()) != 0) {
        // A sticky folder lets only the file's owner replace it; the file itself may be writable.
        const int error = errno;
        ::unlink(temp.constData());
        return (error == EPERM || error == EACCES) && WriteInPlace(fd, text);
    }
    if (!ok) {
        ::unlink(temp.constData());
        return false;
    }
    // Make the rename itself durable.
    const FileDescriptor directory(OpenRetrying(DirectoryOf(real).constData(), O_RDONLY));
    if (directory.Valid()) {
        ::fsync(directory.Get());
    }
    return true;
}

Outcome SaveFile(const QString& fileName, const Change& change, std::chrono::milliseconds wait)
{
    const QByteArray path = QFile::encodeName(fileName);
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
    std::optional<QByteArray> bytes = ReadRegularFile(QFile::encodeName(m_fileName), m_cacheStamp);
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
