/*
 * Walks the desktop portal through setting up a screen cast and reports by callbacks. The order is
 * fixed: probe the properties, create a session, select sources, start, open the PipeWire
 * descriptor, run. Request sends the middle three calls and Response hands their results to
 * Answered, which sends the next one. m_step is the shared state: each late or stray answer is
 * checked against it, and Step::Over is final. Work started by D-Bus runs inside Guarded, so a
 * thrown error also ends in Over.
 */
#include "platform/screen/PortalScreenCast.h"
#include "platform/screen/DesktopPortal.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>

#include <fcntl.h>

#include <exception>

namespace platform {

namespace {

const QString ScreenCastInterface = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString SessionInterface = QStringLiteral("org.freedesktop.portal.Session");

constexpr uint CursorMetadata = 4;
constexpr uint MonitorSource = 1;
constexpr uint PersistUntilRevoked = 2;
// Restore tokens and persistence came with the interface's fourth version.
constexpr uint PersistVersion = 4;

// The session handle may arrive as a plain string or as an object path; both give the same text.
QString PathText(const QVariant& value)
{
    if (value.canConvert<QDBusObjectPath>() && value.userType() == qMetaTypeId<QDBusObjectPath>()) {
        return value.value<QDBusObjectPath>().path();
    }
    return value.toString();
}

// Reads a D-Bus structure of two integers, such as a position or size. A property that is missing
// gives (0, 0).
QPoint IntPair(const QVariant& value)
{
    if (!value.canConvert<QDBusArgument>()) {
        return {};
    }
    const QDBusArgument argument = value.value<QDBusArgument>();
    int first = 0;
    int second = 0;
    argument.beginStructure();
    argument >> first >> second;
    argument.endStructure();
    return {first, second};
}

// Unpacks an array of (node id, properties) structures, keeping the portal's order. Anything that
// is not a D-Bus argument gives an empty list, which Answered treats as no monitor shared.
std::vector<PortalStream> StreamsOf(const QVariant& value)
{
    std::vector<PortalStream> streams;
    if (!value.canConvert<QDBusArgument>()) {
        return streams;
    }
    // Const, so that the reading overloads of beginArray and beginStructure are chosen.
    const QDBusArgument argument = value.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        uint node = 0;
        QVariantMap properties;
        argument.beginStructure();
        argument >> node >> properties;
        argument.endStructure();
        const QPoint size = IntPair(properties.value(QStringLiteral("size")));
        streams.push_back(PortalStream{node, IntPair(properties.value(QStringLiteral("position"))),
                                       QSize(size.x(), size.y())});
    }
    argument.endArray();
    return streams;
}

} // namespace

PortalScreenCast::PortalScreenCast(QString restoreToken, Callbacks callbacks, QObject* parent)
    : QObject(parent), m_restoreToken(std::move(restoreToken)), m_callbacks(std::move(callbacks))
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // A direct callback would run inside the constructor, before the creator holds the finished
    // object. As `this` is the context, the queued call is dropped if the object is destroyed
    // first.
    if (!bus.isConnected()) {
        // Answered from the event loop, as a portal's answer would be.
        QMetaObject::invokeMethod(
            this,
            [this] {
                Guarded([this] {
                    m_step = Step::Over;
                    m_callbacks.unavailable();
                });
            },
            Qt::QueuedConnection);
        return;
    }
    // A portal that ends never answers what it was asked, and its sessions end with it.
    auto* watcher = new QDBusServiceWatcher(DesktopPortal::Service, bus,
                                            QDBusServiceWatcher::WatchForUnregistration, this);
    // While still probing, End turns this into `unavailable`; later it becomes `ended`.
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this,
            [this] { Guarded([this] { End(QStringLiteral("the desktop portal ended")); }); });
    QDBusMessage get = QDBusMessage::createMethodCall(
        DesktopPortal::Service, DesktopPortal::Path,
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
    get << ScreenCastInterface;
    // The watcher is a child of this object, so destroying the object also drops the pending
    // answer.
    auto* call = new QDBusPendingCallWatcher(bus.asyncCall(get), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        Guarded([this, done] { Probed(done->reply()); });
    });
}

PortalScreenCast::~PortalScreenCast()
{
    Close();
}

// Ends the cast without calling back. The portal's session is closed by a message that waits for
// no reply, and Step::Over makes answers still on their way count for nothing. A second call finds
// no session and sends nothing.
void PortalScreenCast::Close()
{
    if (!m_session.isEmpty()) {
        QDBusConnection::sessionBus().send(QDBusMessage::createMethodCall(
            DesktopPortal::Service, m_session, SessionInterface, QStringLiteral("Close")));
        m_session.clear();
    }
    m_step = Step::Over;
    StopListening();
}

// Both properties are bit masks. Cursor modes 7 contain 4 and pass (7 & 4 = 4), while 3 does not
// (3 & 4 = 0). A missing property reads as 0, so it counts as not offered.
bool PortalScreenCast::OffersCursorMetadata(const QVariantMap& properties)
{
    return (properties.value(QStringLiteral("AvailableCursorModes")).toUInt() & CursorMetadata) !=
               0 &&
           (properties.value(QStringLiteral("AvailableSourceTypes")).toUInt() & MonitorSource) != 0;
}

void PortalScreenCast::Probed(const QDBusMessage& reply)
{
    // The portal may have gone, or Close been called, while the question was out.
    if (m_step != Step::Probe) {
        return;
    }
    QVariantMap properties;
    // An error reply leaves the map empty, which then fails the check below just as an old portal
    // would.
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        const QVariant all = reply.arguments().constFirst();
        // The map may come still packed as a D-Bus argument or already as a QVariantMap.
        if (all.canConvert<QDBusArgument>()) {
            all.value<QDBusArgument>() >> properties;
        } else {
            properties = all.toMap();
        }
    }
    if (!OffersCursorMetadata(properties)) {
        m_step = Step::Over;
        m_callbacks.unavailable();
        return;
    }
    // Kept for later: it decides in Answered whether persistence may be asked for.
    m_version = properties.value(QStringLiteral("version")).toUInt();
    m_callbacks.starting();
    const QString sessionToken = QStringLiteral("swatchhound_session%1").arg(++m_tokens);
    Request(QStringLiteral("CreateSession"), {},
            {{QStringLiteral("session_handle_token"), sessionToken}}, Step::CreateSession);
}

// Sends one portal call whose real answer comes as a Response signal on a request object. The
// caller gives the leading arguments; the options, with the handle token added, go last, where
// these portal methods expect them.
void PortalScreenCast::Request(const QString& method, QList<QVariant> arguments,
                               QVariantMap options, Step step)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Session and request tokens draw on the same counter, so no number is used twice by this
    // object.
    const QString token = QStringLiteral("swatchhound_cast%1").arg(++m_tokens);
    options.insert(QStringLiteral("handle_token"), token);
    // Step and subscription are in place before the call goes out, so even a Response that
    // overtakes the method's reply finds both ready.
    m_step = step;
    Listen(DesktopPortal::RequestPath(bus, token));
    QDBusMessage call = QDBusMessage::createMethodCall(DesktopPortal::Service, DesktopPortal::Path,
                                                       ScreenCastInterface, method);
    arguments.append(options);
    call.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, step](QDBusPendingCallWatcher* done) {
                done->deleteLater();
                Guarded([this, step, done] {
                    // A Response that came first has moved m_step on. Listening to this reply's
                    // path now would replace the subscription of the next request.
                    if (m_step != step) {
                        return; // already answered, or over
                    }
                    const QDBusPendingReply<QDBusObjectPath> reply = *done;
                    if (reply.isError()) {
                        End(QStringLiteral("the desktop portal refused the screen cast (%1)")
                                .arg(reply.error().message()));
                    } else if (reply.value().path() != m_requestPath) {
                        // Portals older than the request tokens choose the path themselves.
                        Listen(reply.value().path());
                    }
                });
            });
}

void PortalScreenCast::Listen(const QString& requestPath)
{
    StopListening();
    m_requestPath = requestPath;
    QDBusConnection::sessionBus().connect(
        DesktopPortal::Service, m_requestPath, DesktopPortal::RequestInterface,
        QStringLiteral("Response"), this, SLOT(Response(uint, QVariantMap)));
}

void PortalScreenCast::StopListening()
{
    // Safe to repeat: an empty path means there is no subscription to take down.
    if (!m_requestPath.isEmpty()) {
        QDBusConnection::sessionBus().disconnect(
            DesktopPortal::Service, m_requestPath, DesktopPortal::RequestInterface,
            QStringLiteral("Response"), this, SLOT(Response(uint, QVariantMap)));
    }
    m_requestPath.clear();
}

void PortalScreenCast::Response(uint response, const QVariantMap& results)
{
    Guarded([&] {
        // A request answers once. Its subscription goes before Answered runs, since that may
        // subscribe to the next request.
        StopListening();
        // 1: the user cancelled; 2: the dialog ended otherwise (closed, or the desktop gave up
        // on it). Either way at the sources' choice or the start nothing was ever shared.
        const bool asking = m_step == Step::SelectSources || m_step == Step::Start;
        if (response == 1) {
            Decline(QStringLiteral("the user cancelled the desktop's dialog"));
        } else if (response == 2 && asking) {
            Decline(QStringLiteral("the desktop's dialog ended without a choice"));
        } else if (response != 0) {
            End(QStringLiteral("the desktop portal could not start the screen cast"));
        } else {
            Answered(results);
        }
    });
}

// Takes the results of the step just finished and starts the next one; m_step still names the
// finished step here.
void PortalScreenCast::Answered(const QVariantMap& results)
{
    switch (m_step) {
    case Step::CreateSession: {
        m_session = PathText(results.value(QStringLiteral("session_handle")));
        if (m_session.isEmpty()) {
            End(QStringLiteral("the desktop portal gave no screen cast session"));
            return;
        }
        // Revoking the permission (or the desktop stopping the share) closes the session.
        QDBusConnection::sessionBus().connect(DesktopPortal::Service, m_session, SessionInterface,
                                              QStringLiteral("Closed"), this,
                                              SLOT(SessionClosed(QVariantMap)));
        QVariantMap options{{QStringLiteral("types"), QVariant::fromValue(MonitorSource)},
                            {QStringLiteral("multiple"), true},
                            {QStringLiteral("cursor_mode"), QVariant::fromValue(CursorMetadata)}};
        // Below version 4 neither option is sent, and a saved token is left unused. From 4 on, the
        // token lets the portal restore an earlier choice of monitors.
        if (m_version >= PersistVersion) {
            options.insert(QStringLiteral("persist_mode"),
                           QVariant::fromValue(PersistUntilRevoked));
            if (!m_restoreToken.isEmpty()) {
                options.insert(QStringLiteral("restore_token"), m_restoreToken);
            }
        }
        Request(QStringLiteral("SelectSources"), {QVariant::fromValue(QDBusObjectPath(m_session))},
                options, Step::SelectSources);
        return;
    }
    // Choosing the sources returns nothing that is needed here; its success alone allows Start.
    case Step::SelectSources:
        Request(QStringLiteral("Start"),
                {QVariant::fromValue(QDBusObjectPath(m_session)), QString()}, {}, Step::Start);
        return;
    case Step::Start: {
        const QString token = results.value(QStringLiteral("restore_token")).toString();
        // Passed on only when it differs from the one already known, so the owner need not store
        // the same token again.
        if (!token.isEmpty() && token != m_restoreToken) {
            m_restoreToken = token;
            m_callbacks.restoreToken(token);
        }
        // Read before the descriptor is asked for: the streams wait in m_streams until `started`
        // can deliver both together.
        m_streams = StreamsOf(results.value(QStringLiteral("streams")));
        if (m_streams.empty()) {
            End(QStringLiteral("the desktop portal shares no monitor"));
            return;
        }
        OpenRemote();
        return;
    }
    // None of these steps waits for a Response, so one that turns up is ignored.
    case Step::Probe:
    case Step::Remote:
    case Step::Running:
    case Step::Over:
        return;
    }
}

// OpenPipeWireRemote returns its descriptor in the method's own reply, with no request object, so
// this call does not go through Request.
void PortalScreenCast::OpenRemote()
{
    m_step = Step::Remote;
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusMessage call =
        QDBusMessage::createMethodCall(DesktopPortal::Service, DesktopPortal::Path,
                                       ScreenCastInterface, QStringLiteral("OpenPipeWireRemote"));
    call << QVariant::fromValue(QDBusObjectPath(m_session)) << QVariantMap();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* done) {
                done->deleteLater();
                Guarded([this, done] {
                    if (m_step != Step::Remote) {
                        return;
                    }
                    const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *done;
                    if (reply.isError() || !reply.value().isValid()) {
                        End(QStringLiteral("the desktop portal gave no PipeWire connection"));
                        return;
                    }
                    // The message's descriptor closes with it; PipeWire takes a copy of its own.
                    const int remote = fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 3);
                    if (remote < 0) {
                        End(QStringLiteral("the PipeWire connection could not be kept"));
                        return;
                    }
                    // The step changes first, so a callback that closes the cast is not overruled
                    // afterwards. The descriptor passes to the receiver; nothing here closes it.
                    m_step = Step::Running;
                    m_callbacks.started(remote, m_streams);
                });
            });
}

void PortalScreenCast::SessionClosed(const QVariantMap& /*details*/)
{
    Guarded([this] {
        m_session.clear(); // closed already: nothing to close at the end
        End(QStringLiteral("the desktop closed the screen cast session"));
    });
}

// Calls back at most once, as the first end wins. While probing, no cast had begun, so the owner
// hears `unavailable` and the reason is dropped. m_session is left as it is, so that Close can
// still close it at the portal.
void PortalScreenCast::End(const QString& why)
{
    if (m_step == Step::Over) {
        return;
    }
    const bool probing = m_step == Step::Probe;
    // Over before the callback, so that a callback leading back to End or Decline changes nothing.
    m_step = Step::Over;
    StopListening();
    if (probing) {
        m_callbacks.unavailable();
    } else {
        m_callbacks.ended(why);
    }
}

// Like End, but for a choice of the user's, which the owner can tell from a failure by the
// separate callback.
void PortalScreenCast::Decline(const QString& why)
{
    if (m_step == Step::Over) {
        return;
    }
    m_step = Step::Over;
    StopListening();
    m_callbacks.declined(why);
}

// Keeps exceptions, including those from the owner's callbacks, out of Qt's event handling. The
// error's text becomes the reason given to End; if End throws too, or the exception is of another
// kind, the cast goes to Over without a further callback.
void PortalScreenCast::Guarded(const std::function<void()>& body)
{
    try {
        body();
    } catch (const std::exception& error) {
        try {
            End(QString::fromUtf8(error.what()));
        } catch (...) {
            m_step = Step::Over;
        }
    } catch (...) {
        m_step = Step::Over;
    }
}

} // namespace platform
