#pragma once

#include "MonitorStreams.h"

#include <QDBusVirtualObject>
#include <QHash>
#include <QSet>
#include <QString>

class QDBusConnection;
class QDBusMessage;
class QDBusServiceWatcher;

namespace fakeportal {

struct PortalOptions {
    std::vector<MonitorLayout> monitors;
    uint cursorModes = 7; // hidden, embedded, metadata
    QSet<QString> knownTokens;
    // Streams are described with their "position", as mutter does; KWin gives none.
    bool positions = true;
    // The user's answer to a method that would show the dialog ("SelectSources", "Start"):
    // 1 cancelled, 2 ended otherwise; success where none is given.
    QHash<QString, uint> answers;
};

// The desktop portal's ScreenCast interface as a desktop with cursor metadata offers it (version
// 4: sessions, restore tokens), answering at once as if the user had chosen every monitor, and a
// control interface through which a test moves the pointer, changes the pixels and ends the cast.
class FakeScreenCastPortal final : public QDBusVirtualObject {
    Q_OBJECT
public:
    FakeScreenCastPortal(PortalOptions options, MonitorStreams& streams, QObject* parent);

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    struct Session {
        QString owner;
        bool selected = false;
        bool started = false;
        bool restored = false;
        uint persistMode = 0;
    };

    bool Properties(const QDBusMessage& message, const QDBusConnection& connection);
    bool ScreenCast(const QDBusMessage& message, const QDBusConnection& connection);
    bool Control(const QDBusMessage& message, const QDBusConnection& connection);
    void CreateSession(const QDBusMessage& message, const QDBusConnection& connection);
    void SelectSources(const QDBusMessage& message, const QDBusConnection& connection);
    void Start(const QDBusMessage& message, const QDBusConnection& connection);
    void OpenPipeWireRemote(const QDBusMessage& message, const QDBusConnection& connection);
    // The session a call names, if the caller owns it; otherwise answers with an error.
    Session* CallersSession(const QDBusMessage& message, const QDBusConnection& connection);
    // Answers a call with its request's path, then the request with its response.
    void Respond(const QDBusMessage& message, const QDBusConnection& connection,
                 const QString& token, uint response, const QVariantMap& results);
    void CloseSessions(const QDBusConnection& connection);

    PortalOptions m_options;
    MonitorStreams& m_streams;
    QHash<QString, Session> m_sessions;
    // A caller that leaves the bus leaves its sessions, as with the real portal.
    QDBusServiceWatcher* m_owners = nullptr;
    QSet<QString> m_issuedTokens;
    QString m_lastToken;
    uint m_startCount = 0;
    uint m_restoredStarts = 0;
    uint m_requests = 0;
};

} // namespace fakeportal
