/*
 * Stands in for the desktop's ScreenCast portal on D-Bus, so that a client can be taken through a
 * whole screen-sharing conversation without a user or a dialog. QtDBus hands each call to
 * handleMessage, which picks a handler by object path and interface. A client has to go through
 * CreateSession, SelectSources, Start and OpenPipeWireRemote in that order, and the flags of its
 * entry in m_sessions, keyed by the session's object path, hold it to that. A second object path
 * takes control calls that steer the streams, close the sessions and read back counters the portal
 * handlers have kept.
 */
#include "FakeScreenCastPortal.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace fakeportal {

namespace {

const QString PortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString ControlPath = QStringLiteral("/org/swatchhound/test/FakeScreenCast");
const QString ScreenCastInterface = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString RequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString SessionInterface = QStringLiteral("org.freedesktop.portal.Session");
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString ControlInterface = QStringLiteral("org.swatchhound.test.FakeScreenCast");
const QString InvalidArgument = QStringLiteral("org.freedesktop.portal.Error.InvalidArgument");
const QString NotAllowed = QStringLiteral("org.freedesktop.portal.Error.NotAllowed");
const QString Failed = QStringLiteral("org.freedesktop.portal.Error.Failed");

// The constants that go into replies are uint on purpose: a QVariant takes its D-Bus type from the
// C++ type, so these travel as "u", while a plain int would travel as "i" and not match the
// introspection data.
constexpr uint Version = 4;
constexpr uint SourceTypes = 3; // monitor, window
constexpr uint MonitorSource = 1;
constexpr uint Success = 0;
constexpr uint PersistUntilRevoked = 2;

// Travels as the structure (ii), and serves both as a stream's size (width, height) and as its
// position (x, y).
struct Point {
    qint32 x = 0;
    qint32 y = 0;
};

// The order and the types of the fields streamed here make up the D-Bus signature, so a change
// must be made in the reading operator as well.
QDBusArgument& operator<<(QDBusArgument& argument, const Point& point)
{
    argument.beginStructure();
    argument << point.x << point.y;
    argument.endStructure();
    return argument;
}

// Nothing here reads a Point back, but qDBusRegisterMetaType needs both operators to register the
// type.
const QDBusArgument& operator>>(const QDBusArgument& argument, Point& point)
{
    argument.beginStructure();
    argument >> point.x >> point.y;
    argument.endStructure();
    return argument;
}

// One entry of the "streams" result of Start. It travels as (ua{sv}): the PipeWire node id, then
// the properties of that stream.
struct StreamDescription {
    quint32 node = 0;
    QVariantMap properties;
};

// Point values inside the properties are wrapped in variants, so they are marshalled through their
// own registration and not by this operator.
QDBusArgument& operator<<(QDBusArgument& argument, const StreamDescription& stream)
{
    argument.beginStructure();
    argument << stream.node << stream.properties;
    argument.endStructure();
    return argument;
}

// Needed for registration, like the reading operator of Point.
const QDBusArgument& operator>>(const QDBusArgument& argument, StreamDescription& stream)
{
    argument.beginStructure();
    argument >> stream.node >> stream.properties;
    argument.endStructure();
    return argument;
}

} // namespace

} // namespace fakeportal

// The macro specialises a Qt template and so has to stand outside every namespace, which is why
// fakeportal is closed above and opened again below.
Q_DECLARE_METATYPE(fakeportal::Point)
Q_DECLARE_METATYPE(fakeportal::StreamDescription)

namespace fakeportal {

namespace {

// The portal names objects after the caller's unique name and a token it chose.
QString CallerElement(const QDBusMessage& message)
{
    // A unique name such as ":1.42" becomes "1_42": the leading colon is cut off and the dots are
    // replaced, as neither may appear in an element of an object path.
    QString sender = message.service().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return sender;
}

// Tokens become the last element of an object path, where D-Bus allows just these characters. The
// pattern wants at least one of them, so a token missing from the options, which reads as an empty
// string, is refused too.
bool ValidToken(const QString& token)
{
    static const QRegularExpression element(QStringLiteral("^[A-Za-z0-9_]+$"));
    return element.match(token).hasMatch();
}

// An a{sv} argument arrives still packed in a QDBusArgument, and qdbus_cast unpacks it. The index
// is safe to use because ScreenCast has matched the full signature before a handler runs.
QVariantMap OptionsAt(const QDBusMessage& message, int index)
{
    return qdbus_cast<QVariantMap>(message.arguments().value(index));
}

// Sends signals as well as replies: Respond and CloseSessions pass theirs through here. The result
// of the send is ignored.
void Reply(const QDBusConnection& connection, const QDBusMessage& reply)
{
    QDBusConnection(connection).send(reply);
}

} // namespace

FakeScreenCastPortal::FakeScreenCastPortal(PortalOptions options, MonitorStreams& streams,
                                           QObject* parent)
    : QDBusVirtualObject(parent), m_options(std::move(options)), m_streams(streams)
{
    // QtDBus can marshal a custom type only once it is registered, so this has to happen before
    // Start builds its first result. The list needs its own registration, because Start puts the
    // whole list into one variant.
    qDBusRegisterMetaType<Point>();
    qDBusRegisterMetaType<StreamDescription>();
    qDBusRegisterMetaType<QList<StreamDescription>>();
}

// A virtual object has no meta-object from which QtDBus could derive a description, so the XML is
// written by hand. It must be kept in step with the member names and signatures that Control,
// ScreenCast and Properties compare against. Other paths, those of sessions and requests included,
// get an empty description.
QString FakeScreenCastPortal::introspect(const QString& path) const
{
    if (path == ControlPath) {
        return QStringLiteral(
            "<interface name=\"org.swatchhound.test.FakeScreenCast\">"
            "<method name=\"SetCursor\"><arg type=\"u\" direction=\"in\"/>"
            "<arg type=\"i\" direction=\"in\"/><arg type=\"i\" direction=\"in\"/></method>"
            "<method name=\"HideCursor\"/>"
            "<method name=\"SetPatternShift\"><arg type=\"i\" direction=\"in\"/></method>"
            "<method name=\"StopStreams\"/><method name=\"CloseSession\"/>"
            "<method name=\"StartCount\"><arg type=\"u\" direction=\"out\"/></method>"
            "<method name=\"RestoredStarts\"><arg type=\"u\" direction=\"out\"/></method>"
            "<method name=\"LastRestoreToken\"><arg type=\"s\" direction=\"out\"/></method>"
            "<method name=\"BuffersSent\"><arg type=\"u\" direction=\"out\"/></method>"
            "<method name=\"NegotiatedRates\"><arg type=\"s\" direction=\"out\"/></method>"
            "</interface>");
    }
    if (path == PortalPath) {
        return QStringLiteral(
            "<interface name=\"org.freedesktop.portal.ScreenCast\">"
            "<method name=\"CreateSession\"><arg type=\"a{sv}\" direction=\"in\"/>"
            "<arg type=\"o\" direction=\"out\"/></method>"
            "<method name=\"SelectSources\"><arg type=\"o\" direction=\"in\"/>"
            "<arg type=\"a{sv}\" direction=\"in\"/><arg type=\"o\" direction=\"out\"/></method>"
            "<method name=\"Start\"><arg type=\"o\" direction=\"in\"/>"
            "<arg type=\"s\" direction=\"in\"/><arg type=\"a{sv}\" direction=\"in\"/>"
            "<arg type=\"o\" direction=\"out\"/></method>"
            "<method name=\"OpenPipeWireRemote\"><arg type=\"o\" direction=\"in\"/>"
            "<arg type=\"a{sv}\" direction=\"in\"/><arg type=\"h\" direction=\"out\"/></method>"
            "<property name=\"AvailableSourceTypes\" type=\"u\" access=\"read\"/>"
            "<property name=\"AvailableCursorModes\" type=\"u\" access=\"read\"/>"
            "<property name=\"version\" type=\"u\" access=\"read\"/>"
            "</interface>");
    }
    return {};
}

// Returning true means that a reply, possibly an error, has been sent. Returning false leaves the
// message to QtDBus, so a handler must not reply and then return false, nor return true without
// having replied.
bool FakeScreenCastPortal::handleMessage(const QDBusMessage& message,
                                         const QDBusConnection& connection)
{
    if (message.type() != QDBusMessage::MethodCallMessage) {
        return false;
    }
    const QString path = message.path();
    if (path == ControlPath && message.interface() == ControlInterface) {
        return Control(message, connection);
    }
    if (path == PortalPath && message.interface() == PropertiesInterface) {
        return Properties(message, connection);
    }
    if (path == PortalPath && message.interface() == ScreenCastInterface) {
        return ScreenCast(message, connection);
    }
    // Session and request objects exist only as path strings, so their calls can't be matched
    // against a fixed path as above. A session is closed only for the client that created it; for
    // another caller the call goes unhandled. The client gets a plain reply and no Closed signal,
    // which is kept for closing from the portal's side in CloseSessions.
    if (message.member() == QStringLiteral("Close")) {
        if (message.interface() == SessionInterface && m_sessions.contains(path) &&
            m_sessions.value(path).owner == message.service()) {
            m_sessions.remove(path);
            Reply(connection, message.createReply());
            return true;
        }
        // Every request has been answered by the time its caller could close it.
        if (message.interface() == RequestInterface) {
            Reply(connection, message.createReply());
            return true;
        }
    }
    return false;
}

bool FakeScreenCastPortal::Properties(const QDBusMessage& message,
                                      const QDBusConnection& connection)
{
    // The cursor modes come from the same option that SelectSources checks a request against, so
    // what is advertised and what is accepted agree.
    const QVariantMap properties{
        {QStringLiteral("version"), Version},
        {QStringLiteral("AvailableCursorModes"), m_options.cursorModes},
        {QStringLiteral("AvailableSourceTypes"), SourceTypes},
    };
    const QString interface = message.arguments().value(0).toString();
    // An interface other than ScreenCast yields an empty map here, whereas Get below answers an
    // unknown interface or name with an error.
    if (message.member() == QStringLiteral("GetAll") &&
        message.signature() == QStringLiteral("s")) {
        Reply(connection, interface == ScreenCastInterface
                              ? message.createReply(QVariant(properties))
                              : message.createReply(QVariant(QVariantMap())));
        return true;
    }
    if (message.member() == QStringLiteral("Get") && message.signature() == QStringLiteral("ss")) {
        const QString name = message.arguments().value(1).toString();
        if (interface != ScreenCastInterface || !properties.contains(name)) {
            Reply(connection, message.createErrorReply(
                                  QDBusError::UnknownProperty,
                                  QStringLiteral("no property %1.%2").arg(interface, name)));
            return true;
        }
        // Get is declared to return a variant, so the value is wrapped in QDBusVariant. Without
        // the wrapper the reply would carry a bare "u" and clients expecting "v" would reject it.
        Reply(connection,
              message.createReply(QVariant::fromValue(QDBusVariant(properties.value(name)))));
        return true;
    }
    return false;
}

// Matching the signature together with the name lets the handlers index their arguments without
// checking count or type. The result is true even if a handler refuses the call, since it has then
// sent the error itself.
bool FakeScreenCastPortal::ScreenCast(const QDBusMessage& message,
                                      const QDBusConnection& connection)
{
    const QString member = message.member();
    const QString signature = message.signature();
    if (member == QStringLiteral("CreateSession") && signature == QStringLiteral("a{sv}")) {
        CreateSession(message, connection);
    } else if (member == QStringLiteral("SelectSources") && signature == QStringLiteral("oa{sv}")) {
        SelectSources(message, connection);
    } else if (member == QStringLiteral("Start") && signature == QStringLiteral("osa{sv}")) {
        Start(message, connection);
    } else if (member == QStringLiteral("OpenPipeWireRemote") &&
               signature == QStringLiteral("oa{sv}")) {
        OpenPipeWireRemote(message, connection);
    } else {
        return false;
    }
    return true;
}

// Finishes a call the portal's way, in two messages: first the method reply with the path of a
// request object, then that object's Response signal, sent to the caller alone. For caller ":1.42"
// and token "t1" the path ends in "/request/1_42/t1". The signal follows at once, so a client has
// to subscribe to the path it can work out from its own token before it calls. Malformed or
// disallowed calls don't come here; they get a D-Bus error and no request.
void FakeScreenCastPortal::Respond(const QDBusMessage& message, const QDBusConnection& connection,
                                   const QString& token, uint response, const QVariantMap& results)
{
    const QString request =
        QStringLiteral("%1/request/%2/%3").arg(PortalPath, CallerElement(message), token);
    Reply(connection, message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
    QDBusMessage signal = QDBusMessage::createTargetedSignal(
        message.service(), request, RequestInterface, QStringLiteral("Response"));
    signal << response << results;
    Reply(connection, signal);
}

void FakeScreenCastPortal::CreateSession(const QDBusMessage& message,
                                         const QDBusConnection& connection)
{
    const QVariantMap options = OptionsAt(message, 0);
    // The fallback is an argument and so is evaluated on every call: m_requests goes up even when
    // the client brings its own token. Generated names may therefore skip numbers but don't
    // repeat; if the third such call is the first without a token, it gets "fake3".
    const QString token =
        options.value(QStringLiteral("handle_token"), QStringLiteral("fake%1").arg(++m_requests))
            .toString();
    const QString sessionToken = options.value(QStringLiteral("session_handle_token")).toString();
    if (!ValidToken(token) || !ValidToken(sessionToken)) {
        Reply(connection, message.createErrorReply(InvalidArgument,
                                                   QStringLiteral("invalid or missing token")));
        return;
    }
    const QString session =
        QStringLiteral("%1/session/%2/%3").arg(PortalPath, CallerElement(message), sessionToken);
    // The path is made of caller and token, so this refuses only a client that reuses a token
    // while its earlier session is still open. Two clients may use the same token.
    if (m_sessions.contains(session)) {
        Reply(connection,
              message.createErrorReply(InvalidArgument, QStringLiteral("session exists")));
        return;
    }
    // The watcher needs a connection, and the first one to hand is that of the first
    // CreateSession. One watcher then serves all owners. When a client drops off the bus without
    // closing, its sessions are removed here, so they don't linger in the map.
    if (m_owners == nullptr) {
        m_owners = new QDBusServiceWatcher(QString(), connection,
                                           QDBusServiceWatcher::WatchForUnregistration, this);
        connect(m_owners, &QDBusServiceWatcher::serviceUnregistered, this,
                [this](const QString& owner) {
                    m_sessions.removeIf(
                        [&](const auto& entry) { return entry.value().owner == owner; });
                    m_owners->removeWatchedService(owner);
                });
    }
    m_owners->addWatchedService(message.service());
    m_sessions.insert(session, Session{message.service()});
    // The handle goes out as a string, though later calls pass it back as an object path.
    Respond(message, connection, token, Success, {{QStringLiteral("session_handle"), session}});
}

// Returns the session named by the first argument, or null after the error has already been sent,
// so a caller just returns on null. An unknown session and one that belongs to another client get
// the same error. The pointer leads into m_sessions and holds only until that container changes.
FakeScreenCastPortal::Session*
FakeScreenCastPortal::CallersSession(const QDBusMessage& message, const QDBusConnection& connection)
{
    const QString path = qdbus_cast<QDBusObjectPath>(message.arguments().value(0)).path();
    auto found = m_sessions.find(path);
    if (found == m_sessions.end() || found->owner != message.service()) {
        Reply(connection, message.createErrorReply(
                              NotAllowed, QStringLiteral("no such session: %1").arg(path)));
        return nullptr;
    }
    return &*found;
}

void FakeScreenCastPortal::SelectSources(const QDBusMessage& message,
                                         const QDBusConnection& connection)
{
    Session* session = CallersSession(message, connection);
    if (session == nullptr) {
        return;
    }
    const QVariantMap options = OptionsAt(message, 1);
    const QString token =
        options.value(QStringLiteral("handle_token"), QStringLiteral("fake%1").arg(++m_requests))
            .toString();
    // An option left out takes its default: monitors only, cursor mode 1 and no persistence.
    const uint types = options.value(QStringLiteral("types"), MonitorSource).toUInt();
    const uint cursorMode = options.value(QStringLiteral("cursor_mode"), 1u).toUInt();
    const uint persistMode = options.value(QStringLiteral("persist_mode"), 0u).toUInt();
    // As the real portal does: a mode the desktop does not offer is refused outright.
    QString refused;
    // The first failing test gives the message. Types must be a non-empty subset of the mask 3: 5
    // is refused because 5 & ~3 leaves 4. The cursor mode must be a single bit that is on offer: 6
    // fails because 6 & 5 is 4, and 0 passes that test but shares no bit with the offered modes.
    if (!ValidToken(token)) {
        refused = QStringLiteral("invalid token");
    } else if (session->selected) {
        refused = QStringLiteral("sources already selected");
    } else if (types == 0 || (types & ~SourceTypes) != 0) {
        refused = QStringLiteral("unsupported source types %1").arg(types);
    } else if ((cursorMode & (cursorMode - 1)) != 0 || (cursorMode & m_options.cursorModes) == 0) {
        refused = QStringLiteral("unavailable cursor mode %1").arg(cursorMode);
    } else if (persistMode > PersistUntilRevoked) {
        refused = QStringLiteral("invalid persist mode %1").arg(persistMode);
    }
    if (!refused.isEmpty()) {
        Reply(connection, message.createErrorReply(InvalidArgument, refused));
        return;
    }
    // An answer other than Success set in the options reaches the client as a Response code with
    // empty results, not as a D-Bus error. The session is still untouched at this point, so the
    // client may call SelectSources on it again.
    if (const uint answer = m_options.answers.value(QStringLiteral("SelectSources"), Success);
        answer != Success) {
        Respond(message, connection, token, answer, {});
        return;
    }
    const QString restoreToken = options.value(QStringLiteral("restore_token")).toString();
    session->selected = true;
    session->persistMode = persistMode;
    // An unknown restore token is not refused; the session merely doesn't count as restored.
    // Tokens are not used up either, so one token can restore several sessions.
    session->restored = !restoreToken.isEmpty() && (m_issuedTokens.contains(restoreToken) ||
                                                    m_options.knownTokens.contains(restoreToken));
    Respond(message, connection, token, Success, {});
}

void FakeScreenCastPortal::Start(const QDBusMessage& message, const QDBusConnection& connection)
{
    Session* session = CallersSession(message, connection);
    if (session == nullptr) {
        return;
    }
    const QVariantMap options = OptionsAt(message, 2);
    const QString token =
        options.value(QStringLiteral("handle_token"), QStringLiteral("fake%1").arg(++m_requests))
            .toString();
    // A session can be started once, and only after its sources were selected.
    if (!ValidToken(token) || !session->selected || session->started) {
        Reply(connection, message.createErrorReply(
                              InvalidArgument, QStringLiteral("invalid token or session state")));
        return;
    }
    // Checked before the flag and the counters change, so a declined Start is not counted and may
    // be tried again on the same session.
    if (const uint answer = m_options.answers.value(QStringLiteral("Start"), Success);
        answer != Success) {
        Respond(message, connection, token, answer, {});
        return;
    }
    session->started = true;
    ++m_startCount;
    if (session->restored) {
        ++m_restoredStarts;
    }
    QList<StreamDescription> streams;
    // Node ids and monitors are paired by index, so NodeIds must list the streams in the order of
    // m_options.monitors and must not return more entries than there are monitors.
    const std::vector<std::uint32_t> nodes = m_streams.NodeIds();
    for (std::size_t index = 0; index < nodes.size(); ++index) {
        const MonitorLayout& monitor = m_options.monitors[index];
        // Every stream is reported as a monitor, whatever source types the client selected.
        QVariantMap properties{
            {QStringLiteral("size"), QVariant::fromValue(Point{monitor.width, monitor.height})},
            {QStringLiteral("source_type"), MonitorSource}};
        if (m_options.positions) {
            properties.insert(QStringLiteral("position"),
                              QVariant::fromValue(Point{monitor.x, monitor.y}));
        }
        streams.append({nodes[index], properties});
    }
    QVariantMap results{{QStringLiteral("streams"), QVariant::fromValue(streams)}};
    // Each successful start with persistence issues a new token, even for a session that was
    // itself restored. Tokens are only ever added to the set, so its size plus one gives a fresh
    // number: "fake-token-1", then "fake-token-2".
    if (session->persistMode != 0) {
        m_lastToken = QStringLiteral("fake-token-%1").arg(m_issuedTokens.size() + 1);
        m_issuedTokens.insert(m_lastToken);
        results.insert(QStringLiteral("restore_token"), m_lastToken);
    }
    Respond(message, connection, token, Success, results);
}

// Unlike the other three calls, this one answers directly with the descriptor in the method reply,
// without a request object or a Response signal.
void FakeScreenCastPortal::OpenPipeWireRemote(const QDBusMessage& message,
                                              const QDBusConnection& connection)
{
    Session* session = CallersSession(message, connection);
    if (session == nullptr) {
        return;
    }
    if (!session->started) {
        Reply(connection,
              message.createErrorReply(NotAllowed, QStringLiteral("session not started")));
        return;
    }
    // The real portal hands out a connection limited to the chosen nodes; a plain one will do.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray socketPath = runtime + "/pipewire-0";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The comparison is >= because sun_path must also hold the terminating zero: with an array of
    // 108 bytes, as on Linux, the longest path accepted has 107.
    if (runtime.isEmpty() || socketPath.size() >= static_cast<int>(sizeof(address.sun_path)) ||
        fd < 0) {
        // The socket is opened before the path is checked, so it may be valid here and has to be
        // closed on this way out.
        if (fd >= 0) {
            ::close(fd);
        }
        Reply(connection, message.createErrorReply(Failed, QStringLiteral("no PipeWire socket")));
        return;
    }
    // Copies no terminator; the zero after the path comes from the address having been
    // zero-initialised.
    std::memcpy(address.sun_path, socketPath.constData(), static_cast<size_t>(socketPath.size()));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        // Saved before close, which may overwrite errno.
        const int error = errno;
        ::close(fd);
        Reply(connection, message.createErrorReply(
                              Failed, QStringLiteral("cannot reach PipeWire: %1")
                                          .arg(QString::fromLocal8Bit(std::strerror(error)))));
        return;
    }
    // The message keeps its own copy of the descriptor.
    Reply(connection, message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(fd))));
    ::close(fd);
}

// Ends every session from the portal's side, as when the user stops sharing: each owner is sent
// Closed on its session's path, and the map is emptied only after the loop, since the signals need
// its entries. The streams themselves are left running; StopStreams is a separate control call.
void FakeScreenCastPortal::CloseSessions(const QDBusConnection& connection)
{
    for (auto session = m_sessions.cbegin(); session != m_sessions.cend(); ++session) {
        QDBusMessage closed = QDBusMessage::createTargetedSignal(
            session->owner, session.key(), SessionInterface, QStringLiteral("Closed"));
        closed << QVariantMap();
        Reply(connection, closed);
    }
    m_sessions.clear();
}

// Works like ScreenCast: name and signature must both match, and false means that nothing was
// sent. The steering calls reply only after the change has been passed on to m_streams or the
// sessions have been closed.
bool FakeScreenCastPortal::Control(const QDBusMessage& message, const QDBusConnection& connection)
{
    const QString member = message.member();
    const QString signature = message.signature();
    const QVariantList arguments = message.arguments();
    if (member == QStringLiteral("SetCursor") && signature == QStringLiteral("uii")) {
        const uint monitor = arguments.value(0).toUInt();
        // The index is unsigned, so one comparison covers the whole range: with two monitors, 0
        // and 1 pass and 2 is refused. It also keeps the cast to int below within the known
        // monitors.
        if (monitor >= m_options.monitors.size()) {
            Reply(connection,
                  message.createErrorReply(InvalidArgument, QStringLiteral("no such monitor")));
            return true;
        }
        m_streams.SetCursor(static_cast<int>(monitor), arguments.value(1).toInt(),
                            arguments.value(2).toInt());
        Reply(connection, message.createReply());
    } else if (member == QStringLiteral("HideCursor") && signature.isEmpty()) {
        m_streams.HideCursor();
        Reply(connection, message.createReply());
    } else if (member == QStringLiteral("SetPatternShift") && signature == QStringLiteral("i")) {
        m_streams.SetPatternShift(arguments.value(0).toInt());
        Reply(connection, message.createReply());
    } else if (member == QStringLiteral("StopStreams") && signature.isEmpty()) {
        m_streams.StopStreams();
        Reply(connection, message.createReply());
    } else if (member == QStringLiteral("CloseSession") && signature.isEmpty()) {
        // Closes the sessions of all clients, despite the singular name.
        CloseSessions(connection);
        Reply(connection, message.createReply());
    } else if (member == QStringLiteral("StartCount") && signature.isEmpty()) {
        Reply(connection, message.createReply(m_startCount));
    } else if (member == QStringLiteral("RestoredStarts") && signature.isEmpty()) {
        Reply(connection, message.createReply(m_restoredStarts));
    } else if (member == QStringLiteral("LastRestoreToken") && signature.isEmpty()) {
        Reply(connection, message.createReply(m_lastToken));
    } else if (member == QStringLiteral("BuffersSent") && signature.isEmpty()) {
        // The cast fixes the D-Bus type of the reply as "u", which is what introspect declares.
        Reply(connection, message.createReply(static_cast<uint>(m_streams.BuffersSent())));
    } else if (member == QStringLiteral("NegotiatedRates") && signature.isEmpty()) {
        Reply(connection, message.createReply(QString::fromStdString(m_streams.NegotiatedRates())));
    } else {
        return false;
    }
    return true;
}

} // namespace fakeportal
