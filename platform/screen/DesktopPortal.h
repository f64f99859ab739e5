#pragma once

#include <QString>

class QDBusConnection;

namespace platform {

/// The desktop portal's bus name and object, shared by its interfaces.
namespace DesktopPortal {

inline const QString Service = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString Path = QStringLiteral("/org/freedesktop/portal/desktop");
inline const QString RequestInterface = QStringLiteral("org.freedesktop.portal.Request");

/// The portal names a request's object after the caller's unique name and the token it chose,
/// so the answer can be listened for before the call that starts it.
QString RequestPath(const QDBusConnection& bus, const QString& token);

} // namespace DesktopPortal

} // namespace platform
