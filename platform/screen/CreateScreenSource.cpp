#include "platform/screen/ScreenSource.h"
#include "platform/screen/ScreenSourceQt.h"
#include "platform/screen/ScreenSourceUnreadable.h"
#include "platform/screen/WaylandSession.h"

#include <QGuiApplication>
#include <QProcessEnvironment>

#include <cstdio>

#ifdef SWATCHHOUND_PORTAL
#include "platform/screen/PortalColorPicker.h"
#endif

#ifdef SWATCHHOUND_SCREENCAST
#include "platform/screen/ScreenSourcePortal.h"
#endif

#ifdef SWATCHHOUND_SCREEN_X11
#include "platform/screen/ScreenSourceX11.h"
#include "platform/screen/XWaylandServer.h"
#endif

namespace platform {

namespace {

std::unique_ptr<PortalColorPicker> CreatePicker()
{
#ifdef SWATCHHOUND_PORTAL
    return std::make_unique<PortalColorPicker>();
#else
    return nullptr;
#endif
}

bool OnXWaylandServer()
{
#ifdef SWATCHHOUND_SCREEN_X11
    return QGuiApplication::platformName() == QLatin1String("xcb") && IsXWaylandServer();
#else
    return false;
#endif
}

} // namespace

std::unique_ptr<ScreenSource> CreateScreenSource(ScreenCastToken token)
{
    // In a Wayland session neither the X root nor Qt's grabs show the screen: black, or only
    // X programs' windows, which must never pass for the colour under the pointer.
    const ScreenUnreadable why = SessionUnreadable(
        QGuiApplication::platformName(), IsWaylandSession(QProcessEnvironment::systemEnvironment()),
        OnXWaylandServer());
    if (why != ScreenUnreadable::None) {
#ifdef SWATCHHOUND_SCREENCAST
        // The cast reads device pixels whatever the program's own windowing; where the portal
        // gives no cursor place it tells standard error and keeps to the state below.
        return std::make_unique<ScreenSourcePortal>(why, std::move(token));
#else
        static_cast<void>(token);
#endif
        std::fprintf(stderr, "%s\n", UnreadableAdvice(why));
        return std::make_unique<ScreenSourceUnreadable>(why, CreatePicker());
    }
#ifdef SWATCHHOUND_SCREEN_X11
    // Qt's own grabs work in logical pixels and lose odd device coordinates under scaling.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        if (auto native = ScreenSourceX11::Create()) {
            return native;
        }
    }
#endif
    return std::make_unique<ScreenSourceQt>();
}

} // namespace platform
