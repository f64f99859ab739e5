#include "platform/settings/IniFile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <sys/file.h>
#include <sys/random.h>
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

/// The most a file may hold on disk: an in-place update's journal keeps up to two texts of the
/// largest size in it until it is finished.
constexpr qint64 MaxStoredBytes = 2 * IniFile::MaxFileBytes + 1024;

/// The whole file from its start, when it holds no more than MaxStoredBytes (also when it grows
/// while being read); the buffer is sized once from the file's size.
bool ReadAll(int fd, qint64 sizeHint, QByteArray& bytes)
{
    if (sizeHint > MaxStoredBytes) {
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
        if (offset > MaxStoredBytes) {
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
    if (::stat(IniFile::PathBytes(fileName).constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return {};
    }
    return StampOf(st);
}

QByteArray SettingsText(QByteArray bytes);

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

// ---- The in-place update ----------------------------------------------------------------------
//
// Where the file cannot be replaced by a new one, it is rewritten in place with its own journal:
// the new text is first written after the old one, then the old one is overwritten. A record at
// the very end of the file, the journal's trailer, says which of the two texts counts:
//
//   1. the trailer "pending" goes to the end of the file, past a gap big enough for both copies;
//   2. the room for the whole update is allocated, then the new text is written after the old
//      text (at the journal offset, not before the old text's end) and synced: a full disk fails
//      here, with the old text untouched;
//   3. the trailer becomes "committed" (one small write that never crosses a sector);
//   4. the new text is copied to the start of the file, and the file cut to its length.
//
// A crash before 3 leaves the old text (a reader ignores what follows it; the next save cuts it
// off), a crash after it the new one (a reader takes the journal's copy; the next save finishes
// the copy). Whatever the moment, the file reads as the old or the new text.

constexpr qsizetype TrailerSize = 128; ///< the trailer sits alone in an aligned slot of this size
constexpr char TrailerMagic[] = "\n;swatchhound in-place save ";
constexpr char TrailerPending = 'P';
constexpr char TrailerCommitted = 'C';

struct Journal {
    char state = TrailerPending;
    qint64 oldSize = 0; ///< the old text: bytes 0 to oldSize
    qint64 newAt = 0;   ///< the journal's copy of the new text
    qint64 newSize = 0;
    quint64 newHash = 0;
};

quint64 Fnv1a(QByteArrayView bytes)
{
    constexpr quint64 Offset = 14695981039346656037ULL;
    constexpr quint64 Prime = 1099511628211ULL;
    quint64 hash = Offset;
    for (const char c : bytes) {
        hash = (hash ^ static_cast<unsigned char>(c)) * Prime;
    }
    return hash;
}

/// The trailer as written: a comment line for anyone who opens the file, padded to its slot.
QByteArray TrailerText(const Journal& journal)
{
    QByteArray text = QByteArray(TrailerMagic) + journal.state + ' ' +
                      QByteArray::number(journal.oldSize, 16) + ' ' +
                      QByteArray::number(journal.newAt, 16) + ' ' +
                      QByteArray::number(journal.newSize, 16) + ' ' +
                      QByteArray::number(journal.newHash, 16) + ' ';
    text += QByteArray::number(Fnv1a(text), 16);
    text += QByteArray(TrailerSize - 1 - text.size(), ' ');
    text += '\n';
    return text;
}

/// The journal whose trailer ends these bytes, if any.
std::optional<Journal> JournalOf(QByteArrayView bytes)
{
    if (bytes.size() < TrailerSize || bytes.size() % TrailerSize != 0) {
        return std::nullopt;
    }
    const QByteArrayView trailer = bytes.last(TrailerSize);
    if (!trailer.startsWith(QByteArrayView(TrailerMagic))) {
        return std::nullopt;
    }
    const QList<QByteArray> fields =
        trailer.sliced(qstrlen(TrailerMagic)).toByteArray().simplified().split(' ');
    constexpr qsizetype FieldCount = 6;
    if (fields.size() != FieldCount || fields[0].size() != 1) {
        return std::nullopt;
    }
    Journal journal;
    journal.state = fields[0][0];
    // The last field, the trailer's own checksum, is checked by comparing the whole trailer.
    bool ok[4] = {};
    journal.oldSize = fields[1].toLongLong(&ok[0], 16);
    journal.newAt = fields[2].toLongLong(&ok[1], 16);
    journal.newSize = fields[3].toLongLong(&ok[2], 16);
    journal.newHash = fields[4].toULongLong(&ok[3], 16);
    if (!std::all_of(std::begin(ok), std::end(ok), [](bool b) { return b; }) ||
        TrailerText(journal) != trailer ||
        (journal.state != TrailerPending && journal.state != TrailerCommitted) ||
        journal.oldSize < 0 || journal.newSize < 0 || journal.newAt < journal.oldSize ||
        journal.newAt + journal.newSize > bytes.size() - TrailerSize) {
        return std::nullopt;
    }
    return journal;
}

/// The text a file's bytes stand for: the old or the new one of an in-place update that did not
/// finish, else the bytes themselves.
QByteArray SettingsText(QByteArray bytes)
{
    const std::optional<Journal> journal = JournalOf(bytes);
    if (!journal) {
        return bytes;
    }
    if (journal->state == TrailerPending) {
        bytes.truncate(qsizetype(journal->oldSize));
        return bytes;
    }
    const QByteArrayView copy =
        QByteArrayView(bytes).sliced(qsizetype(journal->newAt), qsizetype(journal->newSize));
    if (Fnv1a(copy) != journal->newHash) {
        return bytes; // not ours after all: left as it is
    }
    return copy.toByteArray();
}

bool SyncedWrite(int fd, const QByteArray& bytes, off_t at)
{
    return WriteAll(fd, bytes, at) && ::fdatasync(fd) == 0;
}

/// Ends an in-place update that a crash interrupted, as its trailer says. The bytes are the
/// file's; gives the text that counts, or nothing when the file could not be put right.
std::optional<QByteArray> FinishJournal(int fd, QByteArray bytes)
{
    const std::optional<Journal> journal = JournalOf(bytes);
    if (!journal) {
        return bytes;
    }
    QByteArray text = SettingsText(bytes);
    if (journal->state == TrailerCommitted &&
        (text.size() != journal->newSize || !SyncedWrite(fd, text, 0))) {
        return std::nullopt;
    }
    if (::ftruncate(fd, off_t(text.size())) != 0 || ::fsync(fd) != 0) {
        return std::nullopt;
    }
    return text;
}

qint64 RoundUp(qint64 value, qint64 step)
{
    return (value + step - 1) / step * step;
}

/// Rewrites the locked file in place, journalled as described above: for a folder that allows no
/// new file or no rename, and for files that a replacement would change otherwise.
bool WriteInPlace(int fd, const QByteArray& text)
{
    const int mode = ::fcntl(fd, F_GETFL);
    struct stat st {};
    if (mode < 0 || (mode & O_ACCMODE) != O_RDWR || ::fstat(fd, &st) != 0) {
        return false;
    }
    Journal journal;
    journal.oldSize = st.st_size;
    journal.newSize = text.size();
    // After the old text, and after the place the new text will take: the copy at the start
    // never overwrites the journal's copy.
    journal.newAt = std::max(journal.oldSize, journal.newSize);
    journal.newHash = Fnv1a(text);
    const qint64 trailerAt = RoundUp(journal.newAt + journal.newSize, TrailerSize);
    const auto rollBack = [&] {
        // The old text was never touched: cutting off what was added is all there is to undo.
        // Best effort: where even this fails, no committed journal names the new text, so the
        // old text still counts and the next save cuts the rest off.
        if (::ftruncate(fd, off_t(journal.oldSize)) == 0) {
            ::fsync(fd);
        }
        return false;
    };
    if (!SyncedWrite(fd, TrailerText(journal), off_t(trailerAt))) {
        return rollBack();
    }
    // Every block the update will write is allocated now, while nothing can be lost yet.
    const int reserved =
        ::posix_fallocate(fd, off_t(journal.oldSize), off_t(trailerAt - journal.oldSize));
    if (reserved != 0 && reserved != EOPNOTSUPP && reserved != EINVAL) {
        return rollBack();
    }
    if (!SyncedWrite(fd, text, off_t(journal.newAt))) {
        return rollBack();
    }
    journal.state = TrailerCommitted;
    if (!SyncedWrite(fd, TrailerText(journal), off_t(trailerAt))) {
        return rollBack(); // the trailer may still say "pending": the old text counts
    }
    // From here the new text counts; a failure leaves it to the next save to finish the copy.
    return SyncedWrite(fd, text, 0) && ::ftruncate(fd, off_t(text.size())) == 0 && ::fsync(fd) == 0;
}

bool CannotCreateHere(int error)
{
    return error == EACCES || error == EPERM || error == EROFS || error == EEXIST;
}

// ---- The replacement ---------------------------------------------------------------------------

/// The name of a save's temporary file: the real file's name, a random part and ".tmp", so that
/// nothing anyone else keeps beside the file is ever taken or removed.
QByteArray TemporaryName(const QByteArray& real)
{
    constexpr int RandomBytes = 8;
    unsigned char random[RandomBytes] = {};
    if (::getrandom(random, sizeof random, 0) != qsizetype(sizeof random)) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        std::memcpy(random, &now, sizeof random);
    }
    return real + '.' + QByteArray(reinterpret_cast<const char*>(random), RandomBytes).toHex() +
           ".tmp";
}

/// Whether a name in the file's folder is a temporary file a save of it left: its name as
/// TemporaryName makes it, a plain file of this user's with no other link.
bool IsLeftover(const QByteArray& folder, const QByteArray& base, const QByteArray& name)
{
    constexpr qsizetype RandomDigits = 16;
    const QByteArray suffix = ".tmp";
    if (name.size() != base.size() + 1 + RandomDigits + suffix.size() || !name.startsWith(base) ||
        name[base.size()] != '.' || !name.endsWith(suffix)) {
        return false;
    }
    const QByteArrayView digits = QByteArrayView(name).sliced(base.size() + 1, RandomDigits);
    if (!std::all_of(digits.begin(), digits.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
        return false;
    }
    struct stat st {};
    const QByteArray path = folder + '/' + name;
    return ::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
           st.st_uid == ::geteuid();
}

/// Removes what saves of this file that were killed left behind. Runs under the file's lock, so
/// no save that is still running has a temporary file.
void RemoveLeftovers(const QByteArray& real)
{
    const QByteArray folder = DirectoryOf(real);
    const QByteArray base = real.sliced(real.lastIndexOf('/') + 1);
    DIR* listing = ::opendir(folder.constData());
    if (listing == nullptr) {
        return;
    }
    std::vector<QByteArray> found;
    while (const dirent* entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (IsLeftover(folder, base, name)) {
            found.push_back(folder + '/' + name);
        }
    }
    ::closedir(listing);
    for (const QByteArray& path : found) {
        ::unlink(path.constData());
    }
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
    // O_EXCL with O_NOFOLLOW never opens anything already there.
    const QByteArray temp = TemporaryName(real);
    FileDescriptor out(
        OpenRetrying(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, NewFileMode));
    if (!out.Valid()) {
        return CannotCreateHere(errno) && WriteInPlace(fd, text);
    }
    if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) &&
        ::fchown(out.Get(), st.st_uid, st.st_gid) != 0) {
        // A group this user is no member of cannot be given back: the file is changed in place.
        out.Close();
        ::unlink(temp.constData());
        return WriteInPlace(fd, text);
    }
    bool ok = ::fchmod(out.Get(), st.st_mode & PermissionBits) == 0;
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
            name += QString::fromUtf8(piece);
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
