#include "app/CommandLine.h"
#include "app/main.h"

#include "platform/screen/WaylandSession.h"
#include "platform/session/Application.h"
#include "platform/session/BrokenPipe.h"
#include "platform/session/DisplayCheck.h"
#include "platform/session/QtTranslations.h"
#include "platform/session/SessionBusProbe.h"
#include "platform/session/WaylandGlobals.h"
#include "platform/widgets/ResourceIcon.h"

#include <QProcessEnvironment>
#include <QScreen>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

using namespace platform;

namespace {

// Qt's X11 back end paints only on true-colour displays of 15 bits per pixel or more; on an
// 8-bit (palette) display it has no image format for the window, every painter fails and the
// program would crash drawing its first group box.
constexpr int MinimumScreenDepth = 15;

// How long the session bus may take to answer before the program goes on without it.
constexpr std::chrono::milliseconds SessionBusPatience{5000};

// How long the Wayland compositor may take to list what it offers before Qt is left to its own
// choice of window frames.
constexpr std::chrono::milliseconds CompositorPatience{2000};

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

// What Qt cannot survive or would wait on for good, settled before the application object exists.
bool ProcessCanStart(int argc, char** argv)
{
    KeepBrokenPipesHarmless();
    if (const QString problem = DisplayProblem(argc, argv); !problem.isEmpty()) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(problem));
        return false;
    }
    SetAsideSilentSessionBus(SessionBusPatience);
    return true;
}

// Where the compositor draws window frames, Qt draws none of its own: Qt 6.4's Wayland platform
// would load EGL, Mesa's driver and LLVM (tens of megabytes) at the first window only to learn
// whether it could draw one, and the program paints with the raster engine and never uses EGL.
// Qt reads the variable when it makes its first window, so it stays set; programs started from
// here on the same desktop get the compositor's frames all the same.
void LeaveWindowFramesToCompositor(int argc, char** argv)
{
    QStringList arguments;
    for (int index = 0; index < argc; ++index) {
        arguments.append(QString::fromLocal8Bit(argv[index]));
    }
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (LeaveFramesToCompositor(PlatformsQtTries(arguments, environment), environment, [&] {
            return WaylandGlobals(WaylandSocketPath(environment), CompositorPatience);
        })) {
        qputenv("QT_WAYLAND_DISABLE_WINDOWDECORATION", "1");
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (const std::optional<int> status = CommandLine::Answer(argc, argv)) {
        return *status;
    }
    if (!ProcessCanStart(argc, argv)) {
        return EXIT_FAILURE;
    }
    // Chosen before Qt picks its platform, and taken back once it has, so that programs started
    // from here (the manual's browser) make their own choice.
    const QString platforms = PreferredQtPlatforms(QProcessEnvironment::systemEnvironment());
    if (!platforms.isEmpty()) {
        qputenv("QT_QPA_PLATFORM", platforms.toLatin1());
    }
    LeaveWindowFramesToCompositor(argc, argv);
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
    QApplication::setWindowIcon(ResourceIcon({QStringLiteral(":/icons/swatchhound-32.png"),
                                              QStringLiteral(":/icons/swatchhound-16.png")}));
    // The caption of the default error report; no window shows it.
    Application::SetTitle(QStringLiteral("Swatchhound"));
    application.WatchTerminationSignals();

    TfrmSwatchhound frmSwatchhound;
    frmSwatchhound.show();
    return QApplication::exec();
}
