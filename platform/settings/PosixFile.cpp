/*
 * Turns single POSIX calls, which may be interrupted or transfer only part of the data, into whole
 * operations that report plain success or failure. Descriptors stay the caller's to close. Reads
 * pass explicit offsets, so they leave the descriptor's position alone.
 */
#include "platform/settings/PosixFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

int OpenRetrying(const char* path, int flags, mode_t mode)
{
    int fd = -1;
    do {
        fd = ::open(path, flags | OpenFlags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool ReadAll(int fd, qint64 sizeHint, QByteArray& bytes)
{
    if (sizeHint > MaxStoredBytes) {
        return false;
    }
    constexpr qsizetype Chunk = 64 * 1024;
    bytes.clear();
    // With a hint of 100, at least 101 bytes are reserved, so after 100 are read the probe still
    // has room.
    bytes.reserve(qsizetype(sizeHint) + 1);
    off_t offset = 0;
    for (;;) {
        const qsizetype used = bytes.size();
        // Up to the size known, then a probe for the end: the buffer never grows twice.
        const qsizetype room = bytes.capacity() > used ? bytes.capacity() - used : Chunk;
        bytes.resize(used + room);
        const ssize_t got = ::pread(fd, bytes.data() + used, size_t(room), offset);
        if (got < 0 && errno == EINTR) {
            // Drops the unfilled room, which the next pass would otherwise count as data.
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

bool WriteAll(int fd, const QByteArray& bytes, off_t at)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const char* from = bytes.constData() + done;
        const auto count = size_t(bytes.size() - done);
        // With `at` 50 and 30 bytes done, the next pwrite goes to 80; write advances by itself.
        const ssize_t put =
            at < 0 ? ::write(fd, from, count) : ::pwrite(fd, from, count, at + off_t(done));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        // Zero progress counts as failure, so the loop cannot spin.
        if (put <= 0) {
            return false;
        }
        done += put;
    }
    return true;
}

bool SyncedWrite(int fd, const QByteArray& bytes, off_t at)
{
    return WriteAll(fd, bytes, at) && ::fdatasync(fd) == 0;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    // Inode numbers are unique only within one device.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

QByteArray DirectoryOf(const QByteArray& path)
{
    // "/a.ini" gives "/", where first(0) would be empty.
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArrayLiteral(".")
                     : (slash == 0 ? QByteArrayLiteral("/") : path.first(slash));
}

} // namespace platform
