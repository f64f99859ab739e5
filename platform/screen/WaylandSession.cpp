/*
 * Decides from environment variables, Qt platform names and a compositor's list of globals how the
 * program starts on a Wayland desktop, and why reading the screen would fail there. The session
 * test feeds the choice of the platform list. Its result can also be passed on, with what the X
 * server says of itself, to find the reason the screen is unreadable, and that reason then selects
 * a message. Nothing is kept between calls: the same arguments give the same answer, as long as
 * the callback that lists the globals does.
 */
#include "platform/screen/WaylandSession.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <algorithm>

namespace platform {

bool IsWaylandSession(const QProcessEnvironment& environment)
{
    return !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty() ||
           !environment.value(QStringLiteral("WAYLAND_SOCKET")).isEmpty() ||
           environment.value(QStringLiteral("XDG_SESSION_TYPE"))
                   .compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0;
}

QString PreferredQtPlatforms(const QProcessEnvironment& environment)
{
    // An unset variable reads as an empty string here, so QT_QPA_PLATFORM set to nothing does not
    // count as the user's choice.
    if (!environment.value(QStringLiteral("QT_QPA_PLATFORM")).isEmpty() ||
        environment.value(QStringLiteral("DISPLAY")).isEmpty() || !IsWaylandSession(environment)) {
        return {};
    }
    // A list such as "ubuntu:GNOME" or "GNOME-Classic:GNOME".
    const QStringList desktops =
        environment.value(QStringLiteral("XDG_CURRENT_DESKTOP")).split(QLatin1Char(':'));
    // Whole entries are compared: "ubuntu:GNOME" splits into "ubuntu" and "GNOME" and matches,
    // while "GNOME-Classic" on its own would not.
    if (!desktops.contains(QStringLiteral("GNOME"), Qt::CaseInsensitive)) {
        return {};
    }
    return QStringLiteral("xcb;wayland");
}

bool LeaveFramesToCompositor(const QStringList& platforms, const QProcessEnvironment& environment,
                             const std::function<QStringList()>& globals)
{
    const bool wayland = std::any_of(platforms.begin(), platforms.end(), [](const QString& name) {
        return name.startsWith(QLatin1String("wayland"));
    });
    // Presence alone counts, unlike the emptiness tests above: the variable set to "0" or to
    // nothing still returns false before the compositor is asked.
    if (!wayland || environment.contains(QStringLiteral("QT_WAYLAND_DISABLE_WINDOWDECORATION"))) {
        return false;
    }
    return globals().contains(QStringLiteral("zxdg_decoration_manager_v1"));
}

ScreenUnreadable SessionUnreadable(const QString& platform, bool waylandSession,
                                   bool xwaylandServer)
{
    // Qt names its Wayland plugins "wayland", "wayland-egl" and so on.
    if (platform.startsWith(QLatin1String("wayland"))) {
        return ScreenUnreadable::Wayland;
    }
    // Either sign is enough: where the session variables are missing, an X server that announces
    // XWayland still gives this answer. A platform such as "offscreen" falls through to None.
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
               "xdg-desktop-portal-gnome, -kde or -wlr). Live colours come from a desktop portal "
               "whose screen cast reports the pointer, as GNOME's and KDE's do "
               "(xdg-desktop-portal-gnome or -kde, with PipeWire running), or from an X11 session "
               "(for example \"GNOME on Xorg\" chosen at login).";
    case ScreenUnreadable::Wayland:
        return "Swatchhound: the screen cannot be read: a Wayland client is shown no other "
               "program's pixels. F2 freezes the screen and takes the exact pixel where the "
               "compositor offers wlroots' screen copy (sway and other wlroots desktops); "
               "elsewhere it picks one colour at a time where the desktop portal offers its "
               "colour picker (install xdg-desktop-portal with the desktop's backend: "
               "xdg-desktop-portal-gnome, -kde or -wlr). Live colours come from a desktop portal "
               "whose screen cast reports the pointer, as GNOME's and KDE's do "
               "(xdg-desktop-portal-gnome or -kde, with PipeWire running), or from an X11 session "
               "(for example \"GNOME on Xorg\" chosen at login).";
    // Listed without a default, so a compiler's switch warning can point at an enumerator added
    // later. These reasons yield an empty string, not a null pointer.
    case ScreenUnreadable::CastStarting:
    case ScreenUnreadable::CastEnded:
    case ScreenUnreadable::CastDeclined:
    case ScreenUnreadable::CastWithoutPointer:
    case ScreenUnreadable::ScreenDepth:
    case ScreenUnreadable::Disconnected:
    case ScreenUnreadable::None:
        break;
    }
    return "";
}

} // namespace platform
