/*
 * Builds a request's object path; the unique name loses its colon and its dots become underscores,
 * so ":1.42" gives "1_42".
 */
#include "platform/screen/DesktopPortal.h"

#include <QDBusConnection>

namespace platform::DesktopPortal {

QString RequestPath(const QDBusConnection& bus, const QString& token)
{
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

} // namespace platform::DesktopPortal
