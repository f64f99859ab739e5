#pragma once

#include "platform/screen/ScreenSource.h"

class QProcessEnvironment;
class QString;

namespace platform {

/// Whether the desktop session is a Wayland one, from what such a session tells its programs:
/// a Wayland display or socket, or the session type "wayland". Holds for X11 programs started
/// in it too, which then run through XWayland.
bool IsWaylandSession(const QProcessEnvironment& environment);

/// What keeps a program on Qt platform `platform` from reading the screen of its session.
/// `xwaylandServer`: the X server announces itself as XWayland.
ScreenUnreadable SessionUnreadable(const QString& platform, bool waylandSession,
                                   bool xwaylandServer);

/// One line for standard error: why the screen cannot be read and what would make it readable.
const char* UnreadableAdvice(ScreenUnreadable why);

} // namespace platform
