#pragma once

#include "platform/screen/ScreenSource.h"

#include <QStringList>

#include <functional>

class QProcessEnvironment;
class QString;

namespace platform {

/// Whether the desktop session is a Wayland one, from what such a session tells its programs:
/// a Wayland display or socket, or the session type "wayland". Holds for X11 programs started
/// in it too, which then run through XWayland.
bool IsWaylandSession(const QProcessEnvironment& environment);

/// The Qt platforms to try, in order, where the program does better than Qt's own choice: in
/// GNOME's Wayland session the X11 one through XWayland first, then Wayland. mutter draws no title
/// bar for Wayland clients, and the one Qt draws itself centres the title on the whole bar and
/// cuts it at the window icon and the buttons; through XWayland mutter draws the title bar, and
/// the desktop says where the window is. Empty elsewhere, and where the user chose a platform
/// (QT_QPA_PLATFORM) or no X server is offered (DISPLAY).
QString PreferredQtPlatforms(const QProcessEnvironment& environment);

/// Whether Qt's Wayland platform is to leave window frames to the compositor
/// (QT_WAYLAND_DISABLE_WINDOWDECORATION=1), decided before the application object exists: where Qt
/// may start on Wayland (`platforms`, the ones it tries), the user has not set the variable either
/// way, and the compositor draws window frames itself, which it says by offering xdg-decoration
/// among its globals (asked for only then: KWin, sway and the other wlroots desktops do, mutter
/// does not). Qt 6.4 otherwise loads EGL, Mesa's driver and LLVM at its first window only to
/// learn whether it could draw a decoration of its own, which the compositor's frame then makes
/// unnecessary.
bool LeaveFramesToCompositor(const QStringList& platforms, const QProcessEnvironment& environment,
                             const std::function<QStringList()>& globals);

/// What keeps a program on Qt platform `platform` from reading the screen of its session.
/// `xwaylandServer`: the X server announces itself as XWayland.
ScreenUnreadable SessionUnreadable(const QString& platform, bool waylandSession,
                                   bool xwaylandServer);

/// One line for standard error: why the screen cannot be read and what would make it readable.
const char* UnreadableAdvice(ScreenUnreadable why);

} // namespace platform
