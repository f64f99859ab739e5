/*
 * Asks the desktop portal for a single colour over D-Bus without ever blocking. The constructor
 * requests the interface's version, and Pick does nothing until that answer shows PickColor is
 * there. A pick then has two answers: the method's reply, which only names a request object, and
 * that object's Response signal, which carries the colour. Listen and Finish keep the subscription
 * to that signal and the state of the one pick under way, and the ends of a pick all pass through
 * Finish.
 */
#include "platform/screen/PortalColorPicker.h"
#include "platform/screen/DesktopPortal.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QtMath>

#include <algorithm>
#include <cstdio>

namespace platform {

namespace {

const QString ScreenshotInterface = QStringLiteral("org.freedesktop.portal.Screenshot");
// PickColor came with the interface's second version.
constexpr uint PickColorVersion = 2;

int Channel(double value)
{
    return qRound(std::clamp(value, 0.0, 1.0) * 255.0);
}

} // namespace

PortalColorPicker::PortalColorPicker(QObject* parent) : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus m_available stays false, so every later Pick returns at once.
    if (!bus.isConnected()) {
        return;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(
        DesktopPortal::Service, DesktopPortal::Path,
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << ScreenshotInterface << QStringLiteral("version");
    // A portal that ends (or restarts) mid-pick never answers that request: F2 must not wait
    // for it forever.
    auto* watcher = new QDBusServiceWatcher(DesktopPortal::Service, bus,
                                            QDBusServiceWatcher::WatchForUnregistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] { Finish(); });
    bus.callWithCallback(get, this, SLOT(VersionReceived(QDBusMessage)),
                         SLOT(VersionFailed(QDBusError)));
}

void PortalColorPicker::VersionReceived(const QDBusMessage& reply)
{
    // Properties.Get wraps its value in a D-Bus variant, hence the double unpacking. A reply
    // without arguments ends as an invalid QVariant, which reads as version 0 and so as not
    // available.
    const QVariant version = reply.arguments().value(0).value<QDBusVariant>().variant();
    m_available = version.toUInt() >= PickColorVersion;
    if (m_available) {
        std::fprintf(stderr, "Swatchhound: F2 picks one colour through the desktop portal's "
                             "colour picker.\n");
    }
}

void PortalColorPicker::VersionFailed(const QDBusError& /*error*/)
{
    m_available = false; // no portal, or one without screenshots
}

void PortalColorPicker::Pick(std::function<void(QRgb)> picked)
{
    if (!m_available || m_picking) {
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The counter gives each pick its own token, and so its own request path; a late Response to
    // an earlier pick cannot be taken for this one's.
    const QString token = QStringLiteral("swatchhound%1").arg(++m_requests);
    m_picking = true;
    m_picked = std::move(picked);
    // The path is worked out from the token and listened to before the call is sent, since the
    // Response could otherwise arrive before anyone listens.
    Listen(DesktopPortal::RequestPath(bus, token));
    QDBusMessage call =
        QDBusMessage::createMethodCall(DesktopPortal::Service, DesktopPortal::Path,
                                       ScreenshotInterface, QStringLiteral("PickColor"));
    call << QString() << QVariantMap{{QStringLiteral("handle_token"), token}};
    bus.callWithCallback(call, this, SLOT(PickStarted(QDBusObjectPath)),
                         SLOT(PickFailed(QDBusError)));
}

void PortalColorPicker::Listen(const QString& requestPath)
{
    // Drops the old subscription only: with `false` the callback and m_picking survive, as the
    // pick is still going on.
    Finish(false);
    m_requestPath = requestPath;
    QDBusConnection::sessionBus().connect(
        DesktopPortal::Service, m_requestPath, DesktopPortal::RequestInterface,
        QStringLiteral("Response"), this, SLOT(Response(uint, QVariantMap)));
}

// If the Response overtook this reply, m_picking is already false and no new subscription is made.
void PortalColorPicker::PickStarted(const QDBusObjectPath& handle)
{
    // Portals older than the request tokens choose the path themselves.
    if (m_picking && handle.path() != m_requestPath) {
        Listen(handle.path());
    }
}

void PortalColorPicker::PickFailed(const QDBusError& /*error*/)
{
    // A refused call never answers on its request.
    Finish();
}

void PortalColorPicker::Response(uint response, const QVariantMap& results)
{
    // The callback is taken out before Finish clears it, and the pick is over before the callback
    // runs, so the callback may itself start another Pick.
    const auto picked = std::move(m_picked);
    Finish();
    const QVariant color = results.value(QStringLiteral("color"));
    if (response != 0 || !color.canConvert<QDBusArgument>() || !picked) {
        return; // cancelled, or no colour came
    }
    double red = 0;
    double green = 0;
    double blue = 0;
    // Must be const: QDBusArgument's const beginStructure reads a structure, while the non-const
    // one starts writing one.
    const QDBusArgument argument = color.value<QDBusArgument>();
    argument.beginStructure();
    argument >> red >> green >> blue;
    argument.endStructure();
    picked(ColorFromPortal(red, green, blue));
}

void PortalColorPicker::Finish(bool ended)
{
    // An empty path means no subscription, so a repeated Finish does no harm.
    if (!m_requestPath.isEmpty()) {
        QDBusConnection::sessionBus().disconnect(
            DesktopPortal::Service, m_requestPath, DesktopPortal::RequestInterface,
            QStringLiteral("Response"), this, SLOT(Response(uint, QVariantMap)));
    }
    m_requestPath.clear();
    if (ended) {
        m_picked = nullptr;
        m_picking = false;
    }
}

QRgb PortalColorPicker::ColorFromPortal(double red, double green, double blue)
{
    return qRgb(Channel(red), Channel(green), Channel(blue));
}

} // namespace platform
