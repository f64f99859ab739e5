#pragma once

#include "platform/settings/IniFile.h"

#include <QByteArray>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <utility>

// The POSIX calls every save and read of a settings file is made of, each retried where a
// signal interrupts it. One implementation for every build: Linux, macOS, the BSDs.

namespace platform {

/// Every open of a settings path adds these: nothing in the file's place (a FIFO, a device) may
/// block, and no descriptor leaks into a started program.
constexpr int OpenFlags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
constexpr mode_t NewFileMode = 0666; // the umask applies

/// An open file descriptor, closed when it goes.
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

/// open() with OpenFlags added.
int OpenRetrying(const char* path, int flags, mode_t mode = 0);

/// The most a file may hold on disk: an in-place update's journal keeps up to two texts of the
/// largest size in it until it is finished.
constexpr qint64 MaxStoredBytes = 2 * IniFile::MaxFileBytes + 1024;

/// The whole file from its start, when it holds no more than MaxStoredBytes (also when it grows
/// while being read); the buffer is sized once from the file's size.
bool ReadAll(int fd, qint64 sizeHint, QByteArray& bytes);

/// All the bytes, at the file's offset, or at `at` when it is not negative.
bool WriteAll(int fd, const QByteArray& bytes, off_t at = -1);

/// WriteAll at `at`, then the data synced to the disk.
bool SyncedWrite(int fd, const QByteArray& bytes, off_t at);

bool SameFile(const struct stat& a, const struct stat& b);

/// The folder part of a path: "." for a bare name.
QByteArray DirectoryOf(const QByteArray& path);

} // namespace platform
