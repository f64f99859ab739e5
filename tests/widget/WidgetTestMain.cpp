#include "app/SettingsFiles.h"
#include "platform/session/Application.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace platform;

// Widget tests run on Qt's offscreen platform with the program's own application object, so
// exceptions escaping handlers reach the default error report as in the program.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    Application application(argc, argv);
    Application::SetTitle(QStringLiteral("Swatchhound"));
    // Windows read and write their settings in a folder of the run's own, never in the build.
    const QTemporaryDir folder;
    QDir::setCurrent(folder.path());
    SettingsFiles::SetProgramPathForTesting(folder.filePath(QStringLiteral("Swatchhound")));
    return RUN_ALL_TESTS();
}
