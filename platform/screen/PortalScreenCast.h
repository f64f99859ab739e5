#pragma once

#include <QDBusMessage>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <vector>

class QDBusPendingCallWatcher;

namespace platform {

/// One monitor's stream as the portal started it.
struct PortalStream {
    std::uint32_t node = 0;
    QPoint logicalPosition;
    QSize logicalSize; ///< empty when the portal did not say (then taken as scale 1)
};

/// The desktop portal's screen cast session (org.freedesktop.portal.ScreenCast) of every monitor,
/// with the cursor given as metadata beside the frames. Every step is asynchronous: the first
/// start may wait minutes for the user's answer in the desktop's dialog, and the program works on
/// meanwhile. With a restore token from an earlier start the desktop does not ask again.
class PortalScreenCast final : public QObject {
    Q_OBJECT
public:
    struct Callbacks {
        /// The portal offers no screen cast with cursor metadata (or no portal answered).
        std::function<void()> unavailable;
        /// It does; the session is being set up.
        std::function<void()> starting;
        /// Start gave a new restore token for the next run.
        std::function<void(const QString&)> restoreToken;
        /// The streams are running: `remote` is the PipeWire descriptor (the receiver owns it).
        std::function<void(int remote, const std::vector<PortalStream>&)> started;
        /// The session ended or could not be set up; `why` in English, for standard error.
        std::function<void(const QString& why)> ended;
        /// The user did not allow the share (cancelled the desktop's dialog, or closed it):
        /// nothing was ever shared. `why` in English, for standard error.
        std::function<void(const QString& why)> declined;
    };

    /// Asks the portal at once; the callbacks come later, on the GUI thread.
    PortalScreenCast(QString restoreToken, Callbacks callbacks, QObject* parent = nullptr);
    /// Closes the session, if one is open.
    ~PortalScreenCast() override;
    PortalScreenCast(const PortalScreenCast&) = delete;
    PortalScreenCast& operator=(const PortalScreenCast&) = delete;

    /// Closes the session (the streams have ended on their own); nothing is called any more.
    void Close();

    /// Cursor modes: 1 hidden, 2 embedded, 4 metadata.
    static bool OffersCursorMetadata(const QVariantMap& properties);

private Q_SLOTS:
    void Response(uint response, const QVariantMap& results);
    void SessionClosed(const QVariantMap& details);

private:
    enum class Step { Probe, CreateSession, SelectSources, Start, Remote, Running, Over };

    void Probed(const QDBusMessage& reply);
    /// Calls a portal method that answers on a request object, listening there first.
    void Request(const QString& method, QList<QVariant> arguments, QVariantMap options, Step step);
    void Listen(const QString& requestPath);
    void StopListening();
    void Answered(const QVariantMap& results);
    void OpenRemote();
    void End(const QString& why);
    void Decline(const QString& why);
    /// Runs `body` from a D-Bus answer: nothing is thrown into Qt's event loop; a failure ends
    /// the session.
    void Guarded(const std::function<void()>& body);

    QString m_restoreToken;
    Callbacks m_callbacks;
    Step m_step = Step::Probe;
    uint m_version = 0;
    int m_tokens = 0;
    QString m_requestPath;
    QString m_session;
    std::vector<PortalStream> m_streams;
};

} // namespace platform
