#include "app/SettingsFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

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

SettingsFiles SettingsFiles::Locate(const QString& programPath, const QString& configHome,
                                    const QString& installedFolder)
{
    const QFileInfo program(programPath);
    const QFileInfo folder(program.absolutePath());
    // Canonical paths: /bin and /usr/bin are one folder on a merged-/usr system.
    const bool installed =
        !installedFolder.isEmpty() && folder.exists() &&
        folder.canonicalFilePath() == QFileInfo(installedFolder).canonicalFilePath();
    if (!installed && folder.isWritable()) {
        // Resolved against the current directory at each access.
        return {IniNameFor(programPath), QStringLiteral("./") + PositionFileName};
    }
    const QString user =
        QDir(configHome).filePath(UserFolderName + QLatin1Char('/') + PositionFileName);
    return {user, user};
}

SettingsFiles SettingsFiles::ForThisProgram()
{
    const QString program = ProgramPathOverride().isEmpty()
                                ? QCoreApplication::applicationFilePath()
                                : ProgramPathOverride();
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
