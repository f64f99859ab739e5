#include "platform/settings/FileReplacement.h"

#include "platform/settings/PosixFile.h"

#include <QByteArrayView>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

constexpr mode_t PermissionBits = 07777;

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

bool CannotCreateHere(int error)
{
    return error == EACCES || error == EPERM || error == EROFS || error == EEXIST;
}

} // namespace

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

Replacement ReplaceFile(const QByteArray& real, const struct stat& st, const QByteArray& text)
{
    return ReplaceFileUsing(real, st, text, TemporaryName(real));
}

Replacement ReplaceFileUsing(const QByteArray& real, const struct stat& st, const QByteArray& text,
                             const QByteArray& temp)
{
    // O_EXCL with O_NOFOLLOW never opens anything already there.
    FileDescriptor out(
        OpenRetrying(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, NewFileMode));
    if (!out.Valid()) {
        return CannotCreateHere(errno) ? Replacement::NotHere : Replacement::Failed;
    }
    if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) &&
        ::fchown(out.Get(), st.st_uid, st.st_gid) != 0) {
        // A group this user is no member of cannot be given back: the file is changed in place.
        out.Close();
        ::unlink(temp.constData());
        return Replacement::NotHere;
    }
    bool ok = ::fchmod(out.Get(), st.st_mode & PermissionBits) == 0;
    ok = ok && WriteAll(out.Get(), text) && ::fsync(out.Get()) == 0;
    ok = out.Close() && ok;
    if (ok && ::rename(temp.constData(), real.constData()) != 0) {
        // A sticky folder lets only the file's owner replace it; the file itself may be writable.
        const int error = errno;
        ::unlink(temp.constData());
        return error == EPERM || error == EACCES ? Replacement::NotHere : Replacement::Failed;
    }
    if (!ok) {
        ::unlink(temp.constData());
        return Replacement::Failed;
    }
    // Make the rename itself durable.
    const FileDescriptor directory(OpenRetrying(DirectoryOf(real).constData(), O_RDONLY));
    if (directory.Valid()) {
        ::fsync(directory.Get());
    }
    return Replacement::Done;
}

} // namespace platform
