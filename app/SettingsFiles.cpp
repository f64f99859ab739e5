#include "app/SettingsFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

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
    const QByteArray name = QFile::encodeName(path);
    return ::stat(name.constData(), &st) == 0 && S_ISREG(st.st_mode) &&
           (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 &&
           ::access(name.constData(), W_OK) == 0;
}

bool IsReadableFile(const QString& path)
{
    const QFileInfo file(path);
    return file.isFile() && file.isReadable();
}

} // namespace

SettingsFiles SettingsFiles::Locate(const QString& programPath, const QString& configHome)
{
    return Locate(programPath, configHome,
                  QFileInfo(QFileInfo(programPath).absolutePath()).isWritable());
}

SettingsFiles SettingsFiles::Locate(const QString& programPath, const QString& configHome,
                                    bool folderWritable)
{
    const QString beside = IniNameFor(programPath);
    const QString programFile = QFileInfo(programPath).canonicalFilePath();
    const bool isProgram =
        beside == programPath ||
        (!programFile.isEmpty() && QFileInfo(beside).canonicalFilePath() == programFile);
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
    return startingPoint.isEmpty() || QFileInfo::exists(file) ? file : startingPoint;
}

void SettingsFiles::MakeUserFolder() const
{
    if (!userFolder.isEmpty()) {
        QDir().mkpath(userFolder);
    }
}

SettingsFiles SettingsFiles::ForThisProgram()
{
    const QString program = ProgramPathOverride().isEmpty()
                                ? QCoreApplication::applicationFilePath()
                                : ProgramPathOverride();
    return Locate(program, UserConfigHome());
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
