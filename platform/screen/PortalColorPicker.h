#pragma once

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QRgb>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace platform {

/// The desktop portal's one-shot colour picker (org.freedesktop.portal.Screenshot, PickColor):
/// the desktop's own picker takes the click, where the program itself may not read the screen.
/// Whether the portal offers it is learnt in the background, so starting never waits on it.
class PortalColorPicker final : public QObject {
    Q_OBJECT
public:
    explicit PortalColorPicker(QObject* parent = nullptr);

    /// The portal answered and offers PickColor.
    bool Available() const { return m_available; }

    /// Asks the portal for one colour; `picked` gets it later, on the GUI thread. A cancelled or
    /// failed pick calls nothing. While one pick is under way another request is ignored.
    void Pick(std::function<void(QRgb)> picked);

    /// A portal colour, three channels from 0 to 1, as 8-bit channels.
    static QRgb ColorFromPortal(double red, double green, double blue);

private Q_SLOTS:
    void VersionReceived(const QDBusMessage& reply);
    void VersionFailed(const QDBusError& error);
    void PickStarted(const QDBusObjectPath& handle);
    void PickFailed(const QDBusError& error);
    void Response(uint response, const QVariantMap& results);

private:
    void Listen(const QString& requestPath);
    /// Stops listening to the request; `ended`: the pick is over.
    void Finish(bool ended = true);

    bool m_available = false;
    bool m_picking = false;
    QString m_requestPath;
    std::function<void(QRgb)> m_picked;
    int m_requests = 0;
};

} // namespace platform
