#include "app/SettingsFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/settings/IniFile.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString PositionFileName = QStringLiteral("Swatchhound.ini");
const QString UserFolderName = QStringLiteral("Swatchhound");
const QString IniExtension = QStringLiteral(".ini");

QString& ProgramPathOverride()
{
    static QString path;
    return path;
}

} // namespace

QString SettingsFiles::IniNameFor(const QString& programPath)
{
    const qsizetype separator = programPath.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = programPath.lastIndexOf(QLatin1Char('.'));
    const bool hasExtension = dot > separator;
    return (hasExtension ? programPath.left(dot) : programPath) + IniExtension;
}

namespace {

/// A regular file that can be written: it has a write bit (a read-only file stays read-only, also
/// for root) and this user may write it.
bool IsWritableFile(const QString& path)
{
    struct stat st {};
    const QByteArray name = platform::IniFile::PathBytes(path);
    return ::stat(name.constData(), &st) == 0 && S_ISREG(st.st_mode) &&
           (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 &&
           ::access(name.constData(), W_OK) == 0;
}

bool IsReadableFile(const QString& path)
{
    struct stat st {};
    const QByteArray name = platform::IniFile::PathBytes(path);
    return ::stat(name.constData(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(name.constData(), R_OK) == 0;
}

/// The folder part of a path (the path's own bytes decide; Qt's file classes would lose those
/// that are no UTF-8).
QString FolderOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : path.left(slash);
}

QString RealPath(const QString& path)
{
    char* resolved = ::realpath(platform::IniFile::PathBytes(path).constData(), nullptr);
    if (resolved == nullptr) {
        return {};
    }
    const QString real = platform::IniFile::PathName(resolved);
    std::free(resolved); // NOLINT(cppcoreguidelines-no-malloc): realpath's own buffer
    return real;
}

/// The running program's path as its bytes are (Qt's own gives nothing for a path that is no
/// UTF-8).
QString ThisProgramPath()
{
    QByteArray path(PATH_MAX, Qt::Uninitialized);
    const ssize_t size = ::readlink("/proc/self/exe", path.data(), size_t(path.size()));
    if (size <= 0 || size >= path.size()) {
        return QCoreApplication::applicationFilePath();
    }
    path.truncate(size);
    return platform::IniFile::PathName(path);
}

} // namespace

SettingsFiles SettingsFiles::Locate(const QString& programPath, const QString& configHome,
                                    const QString& installedFolder)
{
    const QString folder = FolderOf(programPath);
    // Real paths: /bin and /usr/bin are one folder on a merged-/usr system.
    const QString installedReal = installedFolder.isEmpty() ? QString() : RealPath(installedFolder);
    const bool installed = !installedReal.isEmpty() && RealPath(folder) == installedReal;
    return Locate(programPath, configHome,
                  !installed &&
                      ::access(platform::IniFile::PathBytes(folder).constData(), W_OK) == 0);
}

SettingsFiles SettingsFiles::Locate(const QString& programPath, const QString& configHome,
                                    bool folderWritable)
{
    const QString beside = IniNameFor(programPath);
    const QString programFile = RealPath(programPath);
    const bool isProgram =
        beside == programPath || (!programFile.isEmpty() && RealPath(beside) == programFile);
    if (!isProgram && folderWritable) {
        // Resolved against the current directory at each access.
        return {beside, QStringLiteral("./") + PositionFileName, {}, {}};
    }
    if (!isProgram && IsWritableFile(beside)) {
        return {beside, beside, {}, {}};
    }
    const QString folder = QDir(configHome).filePath(UserFolderName);
    const QString user = folder + QLatin1Char('/') + PositionFileName;
    return {user, user, folder, !isProgram && IsReadableFile(beside) ? beside : QString()};
}

QString SettingsFiles::ReadName(const QString& file) const
{
    struct stat st {};
    const bool exists = ::stat(platform::IniFile::PathBytes(file).constData(), &st) == 0;
    return startingPoint.isEmpty() || exists ? file : startingPoint;
}

void SettingsFiles::MakeUserFolder() const
{
    if (!userFolder.isEmpty()) {
        QDir().mkpath(userFolder);
    }
}

SettingsFiles SettingsFiles::ForThisProgram()
{
    const QString program =
        ProgramPathOverride().isEmpty() ? ThisProgramPath() : ProgramPathOverride();
    return Locate(program, UserConfigHome(),
                  ProgramPathOverride().isEmpty() ? QStringLiteral(SWATCHHOUND_INSTALLED_BINDIR)
                                                  : QString());
}

QString SettingsFiles::UserConfigHome()
{
    const QString configured = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative value is to be ignored: it would move with the current directory.
    if (!configured.isEmpty() && QDir::isAbsolutePath(configured)) {
        return configured;
    }
    return QDir::homePath() + QStringLiteral("/.config");
}

void SettingsFiles::SetProgramPathForTesting(const QString& path)
{
    ProgramPathOverride() = path;
}
