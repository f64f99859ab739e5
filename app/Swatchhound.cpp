#include "app/main.h"

#include "platform/Application.h"
#include "platform/QtTranslations.h"
#include "platform/ResourceIcon.h"
#include "platform/screen/WaylandSession.h"

#include <QProcessEnvironment>
#include <QScreen>

#include <cstdio>

using namespace platform;

namespace {

// Qt's X11 back end paints only on true-colour displays of 15 bits per pixel or more; on an
// 8-bit (palette) display it has no image format for the window, every painter fails and the
// program would crash drawing its first group box.
constexpr int MinimumScreenDepth = 15;

bool ScreenCanShowTheWindow()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr || screen->depth() >= MinimumScreenDepth) {
        return true;
    }
    std::fprintf(stderr, "%s\n",
                 qUtf8Printable(QStringLiteral("Swatchhound: この画面の色数 (%1 ビット) "
                                               "ではウィンドウを表示できません。%2 ビット以上の"
                                               "画面で起動してください。")
                                    .arg(screen->depth())
                                    .arg(MinimumScreenDepth)));
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    // Chosen before Qt picks its platform, and taken back once it has, so that programs started
    // from here (the manual's browser) make their own choice.
    const QString platforms = PreferredQtPlatforms(QProcessEnvironment::systemEnvironment());
    if (!platforms.isEmpty()) {
        qputenv("QT_QPA_PLATFORM", platforms.toLatin1());
    }
    Application application(argc, argv);
    if (!platforms.isEmpty()) {
        qunsetenv("QT_QPA_PLATFORM");
    }
    if (!ScreenCanShowTheWindow()) {
        return 1;
    }
    QtTranslations::Install();
    QApplication::setApplicationName(QStringLiteral("Swatchhound"));
    QGuiApplication::setDesktopFileName(QStringLiteral(SWATCHHOUND_APP_ID));
    QApplication::setWindowIcon(ResourceIcon(QStringLiteral(":/icons/swatchhound-32.png")));
    // The caption of the default error report; no window shows it.
    Application::SetTitle(QStringLiteral("Swatchhound"));
    application.WatchTerminationSignals();

    TfrmSwatchhound frmSwatchhound;
    frmSwatchhound.show();
    return QApplication::exec();
}
