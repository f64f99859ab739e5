#pragma once

#include <QString>
#include <QStringList>

class QProcessEnvironment;

namespace platform {

/// The X display Qt's xcb platform opens: from `-display` or DISPLAY; empty when neither gives
/// one.
QString X11DisplayName(const QStringList& arguments, const QProcessEnvironment& environment);

/// The platforms Qt tries, in turn, until one starts: those `-platform` or QT_QPA_PLATFORM
/// name ("wayland;xcb" is a list, "xcb:nograb" a name with options), else Wayland and then X11
/// in a session that looks like Wayland's, else X11. Names only, without their options.
QStringList PlatformsQtTries(const QStringList& arguments, const QProcessEnvironment& environment);

/// Where Qt's Wayland platform would connect: the socket WAYLAND_DISPLAY names (wayland-0 when
/// unset), in XDG_RUNTIME_DIR unless the name is a path. Empty where WAYLAND_SOCKET hands Qt a
/// connection already made, or where XDG_RUNTIME_DIR is needed and unset.
QString WaylandSocketPath(const QProcessEnvironment& environment);

/// Run before the application object exists: where no platform Qt would try can open its
/// display (an X display, a Wayland compositor), a message for standard error that names each,
/// one line apiece. Qt itself would abort (a core dump) with advice to reinstall. Empty where a
/// display opens or Qt may run on a platform that needs none.
QString DisplayProblem(int argc, char** argv);

} // namespace platform
