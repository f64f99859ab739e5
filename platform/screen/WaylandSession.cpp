#include "platform/screen/WaylandSession.h"

#include <QProcessEnvironment>
#include <QString>

namespace platform {

bool IsWaylandSession(const QProcessEnvironment& environment)
{
    return !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty() ||
           !environment.value(QStringLiteral("WAYLAND_SOCKET")).isEmpty() ||
           environment.value(QStringLiteral("XDG_SESSION_TYPE"))
                   .compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0;
}

ScreenUnreadable SessionUnreadable(const QString& platform, bool waylandSession,
                                   bool xwaylandServer)
{
    // Qt names its Wayland plugins "wayland", "wayland-egl" and so on.
    if (platform.startsWith(QLatin1String("wayland"))) {
        return ScreenUnreadable::Wayland;
    }
    if (platform == QLatin1String("xcb") && (waylandSession || xwaylandServer)) {
        return ScreenUnreadable::XWayland;
    }
    return ScreenUnreadable::None;
}

const char* UnreadableAdvice(ScreenUnreadable why)
{
    switch (why) {
    case ScreenUnreadable::XWayland:
        return "Swatchhound: the screen cannot be read: the program runs through XWayland in a "
               "Wayland session, where the X root window shows only X programs' windows, or "
               "black. F2 picks one colour at a time where the desktop portal offers its colour "
               "picker (install xdg-desktop-portal with the desktop's backend: "
               "xdg-desktop-portal-gnome, -kde or -wlr); live colours need an X11 session (for "
               "example \"GNOME on Xorg\" chosen at login).";
    case ScreenUnreadable::Wayland:
        return "Swatchhound: the screen cannot be read: a Wayland client is shown no other "
               "program's pixels. F2 picks one colour at a time where the desktop portal offers "
               "its colour picker (install xdg-desktop-portal with the desktop's backend: "
               "xdg-desktop-portal-gnome, -kde or -wlr); live colours need an X11 session (for "
               "example \"GNOME on Xorg\" chosen at login).";
    case ScreenUnreadable::CastStarting:
    case ScreenUnreadable::CastEnded:
    case ScreenUnreadable::CastDeclined:
    case ScreenUnreadable::CastWithoutPointer:
    case ScreenUnreadable::None:
        break;
    }
    return "";
}

} // namespace platform
