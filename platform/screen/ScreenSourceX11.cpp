#include "platform/screen/ScreenSourceX11.h"

#include "platform/Exception.h"
#include "platform/XcbReply.h"

#include <QGuiApplication>
#include <QImage>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {

constexpr quint32 AllPlanes = ~0u;
constexpr quint8 ActiveMonitorsOnly = 1;

// The core protocol's error names, by error code.
constexpr std::array<const char*, 18> CoreErrorNames = {
    "",          "BadRequest", "BadValue",    "BadWindow",   "BadPixmap", "BadAtom",
    "BadCursor", "BadFont",    "BadMatch",    "BadDrawable", "BadAccess", "BadAlloc",
    "BadColor",  "BadGC",      "BadIDChoice", "BadName",     "BadLength", "BadImplementation"};

// The failure text of a call that the server refused with `error`, or that could not be made
// at all (the connection is gone) when there is no error.
QString FailureText(const xcb_generic_error_t* error)
{
    if (error == nullptr) {
        return QStringLiteral("A call to an OS function failed");
    }
    const int code = error->error_code;
    const QString name = code > 0 && code < static_cast<int>(CoreErrorNames.size())
                             ? QString::fromLatin1(CoreErrorNames[static_cast<size_t>(code)])
                             : QStringLiteral("X protocol error");
    return QStringLiteral("System Error.  Code: %1.\n%2").arg(code).arg(name);
}

xcb_get_image_cookie_t RequestImage(xcb_connection_t* connection, quint32 root, const QRect& area)
{
    return xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root,
                         static_cast<int16_t>(area.x()), static_cast<int16_t>(area.y()),
                         static_cast<uint16_t>(area.width()), static_cast<uint16_t>(area.height()),
                         AllPlanes);
}

const xcb_visualtype_t* RootVisual(const xcb_screen_t* screen)
{
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem != 0;
         xcb_depth_next(&depths)) {
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem != 0;
             xcb_visualtype_next(&visuals)) {
            if (visuals.data->visual_id == screen->root_visual) {
                return visuals.data;
            }
        }
    }
    return nullptr;
}

// How the root window's pixels arrive; invalid when they cannot be decoded without a colour
// map (indexed visuals) or in an unusual layout.
X11PixelFormat RootPixelFormat(const xcb_setup_t* setup, const xcb_screen_t* screen)
{
    const xcb_visualtype_t* visual = RootVisual(screen);
    if (visual == nullptr || (visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR &&
                              visual->_class != XCB_VISUAL_CLASS_DIRECT_COLOR)) {
        return {};
    }
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem != 0;
         xcb_format_next(&formats)) {
        if (formats.data->depth == screen->root_depth) {
            return {formats.data->bits_per_pixel, formats.data->scanline_pad,
                    setup->image_byte_order,      visual->red_mask,
                    visual->green_mask,           visual->blue_mask};
        }
    }
    return {};
}

const xcb_screen_t* ScreenNumber(const xcb_setup_t* setup, int number)
{
    auto screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < number && screens.rem != 0; ++i) {
        xcb_screen_next(&screens);
    }
    return screens.rem != 0 ? screens.data : nullptr;
}

bool HasMonitors(xcb_connection_t* connection, quint32 root)
{
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection, &xcb_randr_id);
    if (randr == nullptr || randr->present == 0) {
        return false;
    }
    // Servers before RandR 1.5 refuse the request; then the whole root counts as one monitor.
    xcb_generic_error_t* error = nullptr;
    const XcbReply<xcb_randr_get_monitors_reply_t> reply(xcb_randr_get_monitors_reply(
        connection, xcb_randr_get_monitors(connection, root, ActiveMonitorsOnly), &error));
    std::free(error);
    return reply != nullptr;
}

} // namespace

std::unique_ptr<ScreenSourceX11> ScreenSourceX11::Create()
{
    Connection connection = OwnConnection();
    if (connection.handle == nullptr) {
        connection = ApplicationConnection();
        if (connection.handle == nullptr || xcb_connection_has_error(connection.handle) != 0) {
            return nullptr;
        }
    }
    std::vector<RootScreen> screens = Attach(connection);
    if (screens.empty()) {
        if (connection.owned) {
            xcb_disconnect(connection.handle);
        }
        return nullptr;
    }
    return std::unique_ptr<ScreenSourceX11>(new ScreenSourceX11(connection, std::move(screens)));
}

ScreenSourceX11::Connection ScreenSourceX11::OwnConnection()
{
    // A connection of our own: on the application's connection every reply would be read by
    // Qt's event thread and handed over, which costs more than the request itself.
    Connection connection;
    connection.handle = xcb_connect(nullptr, &connection.screen);
    connection.owned = true;
    if (xcb_connection_has_error(connection.handle) != 0) {
        xcb_disconnect(connection.handle);
        return {};
    }
    return connection;
}

std::vector<ScreenSourceX11::RootScreen> ScreenSourceX11::Attach(const Connection& connection)
{
    const xcb_setup_t* setup = xcb_get_setup(connection.handle);
    const xcb_screen_t* screen = ScreenNumber(setup, connection.screen);
    if (screen == nullptr || !RootPixelFormat(setup, screen).IsValid()) {
        return {};
    }
    std::vector<RootScreen> screens;
    for (auto roots = xcb_setup_roots_iterator(setup); roots.rem != 0; xcb_screen_next(&roots)) {
        const xcb_screen_t* each = roots.data;
        if (connection.owned) {
            // The server tells the root's listeners of every change of its size or of the
            // monitors with a ConfigureNotify; until one comes, the layout read last holds.
            const quint32 events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            xcb_change_window_attributes(connection.handle, each->root, XCB_CW_EVENT_MASK, &events);
        }
        screens.push_back({each->root, QSize(each->width_in_pixels, each->height_in_pixels),
                           RootPixelFormat(setup, each),
                           HasMonitors(connection.handle, each->root)});
    }
    return screens;
}

ScreenSourceX11::Connection ScreenSourceX11::ApplicationConnection()
{
    Connection connection;
#if QT_CONFIG(xcb)
    if (const auto* x11 = qGuiApp != nullptr
                              ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                              : nullptr) {
        connection.handle = x11->connection();
        // The screen that DISPLAY names, as Qt uses it.
        char* host = nullptr;
        int display = 0;
        if (xcb_parse_display(nullptr, &host, &display, &connection.screen) == 0) {
            connection.screen = 0;
        }
        std::free(host);
    }
#endif
    return connection;
}

ScreenSourceX11::ScreenSourceX11(Connection connection, std::vector<RootScreen> screens)
{
    Use(connection, std::move(screens));
}

void ScreenSourceX11::Use(Connection connection, std::vector<RootScreen> screens)
{
    m_connection = connection;
    m_screens = std::move(screens);
    m_current = static_cast<size_t>(connection.screen);
    const RootScreen& current = m_screens[m_current];
    m_root = current.root;
    m_rootSize = current.size;
    m_format = current.format;
    m_hasMonitors = current.hasMonitors;
    m_layoutKnown = false;
    m_lastFetched = QRect();
    m_aheadPending = false;
}

bool ScreenSourceX11::Reconnect()
{
    xcb_disconnect(m_connection.handle);
    m_connection = {};
    const Connection connection = OwnConnection();
    if (connection.handle != nullptr) {
        if (std::vector<RootScreen> screens = Attach(connection); !screens.empty()) {
            Use(connection, std::move(screens));
            std::fprintf(stderr, "Swatchhound: the X connection that reads the screen broke; "
                                 "a new one reads it.\n");
            return true;
        }
        xcb_disconnect(connection.handle);
    }
    m_disconnected = true;
    return false;
}

void ScreenSourceX11::SwitchToRoot(quint32 root)
{
    for (size_t index = 0; index < m_screens.size(); ++index) {
        if (m_screens[index].root != root) {
            continue;
        }
        DiscardAhead();
        m_screens[m_current].size = m_rootSize;
        m_current = index;
        m_root = root;
        m_rootSize = m_screens[index].size;
        m_format = m_screens[index].format;
        m_hasMonitors = m_screens[index].hasMonitors;
        // Another root's size and monitors: read with the next pixels.
        m_layoutKnown = false;
        m_lastFetched = QRect();
        return;
    }
}

ScreenSourceX11::~ScreenSourceX11()
{
    if (m_connection.owned && m_connection.handle != nullptr) {
        xcb_disconnect(m_connection.handle);
    }
}

QPoint ScreenSourceX11::PointerPosition()
{
    KeepConnected();
    if (const std::optional<QPoint> pointer = QueryPointer()) {
        return *pointer;
    }
    // Broken during the call: asked once more on a new connection.
    KeepConnected();
    if (const std::optional<QPoint> pointer = QueryPointer()) {
        return *pointer;
    }
    throw Exception(FailureText(nullptr));
}

void ScreenSourceX11::KeepConnected()
{
    // Only a connection of our own can be made again; Qt ends the program when its own breaks.
    if (m_disconnected ||
        (m_connection.owned && xcb_connection_has_error(m_connection.handle) != 0)) {
        if (m_disconnected || !Reconnect()) {
            // Reported once: from now on the source says it reads nothing, and no tick asks.
            throw Exception(QStringLiteral("The connection to the X server that reads the screen "
                                           "broke, and a new one could not be made"));
        }
    }
}

std::optional<QPoint> ScreenSourceX11::QueryPointer()
{
    xcb_connection_t* connection = m_connection.handle;
    DiscardAhead();
    const auto pointerCookie = xcb_query_pointer(connection, m_root);
    // Asked after the pointer, so the server reads these pixels after the pointer's position,
    // as a request made once the position is known would.
    if (m_connection.owned && m_layoutKnown && !m_lastFetched.isEmpty()) {
        m_aheadSequence = RequestImage(connection, m_root, m_lastFetched).sequence;
        m_aheadFetched = m_lastFetched;
        m_aheadPending = true;
    }
    xcb_generic_error_t* error = nullptr;
    const XcbReply<xcb_query_pointer_reply_t> reply(
        xcb_query_pointer_reply(connection, pointerCookie, &error));
    const XcbReply<xcb_generic_error_t> failure(error);
    if (reply == nullptr) {
        DiscardAhead();
        if (failure != nullptr || !m_connection.owned) {
            throw Exception(FailureText(failure.get()));
        }
        return std::nullopt; // the connection broke
    }
    // On another screen of the display the position is in that screen's root, whose pixels are
    // read from then on: another screen's pixels at the same place would be a wrong colour.
    if (reply->root != m_root) {
        SwitchToRoot(reply->root);
    }
    return QPoint(reply->root_x, reply->root_y);
}

ScreenUnreadable ScreenSourceX11::Unreadable() const
{
    if (m_disconnected) {
        return ScreenUnreadable::Disconnected;
    }
    if (m_format.IsValid() || m_connection.handle == nullptr) {
        return ScreenUnreadable::None;
    }
    // The pointer may have left that screen since; reading it then switches to its root.
    xcb_connection_t* connection = m_connection.handle;
    const XcbReply<xcb_query_pointer_reply_t> reply(
        xcb_query_pointer_reply(connection, xcb_query_pointer(connection, m_root), nullptr));
    if (reply != nullptr && reply->root != m_root) {
        for (const RootScreen& screen : m_screens) {
            if (screen.root == reply->root && screen.format.IsValid()) {
                return ScreenUnreadable::None;
            }
        }
    }
    return ScreenUnreadable::ScreenDepth;
}

void ScreenSourceX11::DiscardAhead()
{
    if (m_aheadPending) {
        m_aheadPending = false;
        xcb_discard_reply(m_connection.handle, m_aheadSequence);
    }
}

bool ScreenSourceX11::LayoutChanged()
{
    bool changed = false;
    while (xcb_generic_event_t* event = xcb_poll_for_queued_event(m_connection.handle)) {
        changed = changed || (event->response_type & ~0x80) == XCB_CONFIGURE_NOTIFY;
        std::free(event);
    }
    return changed;
}

void ScreenSourceX11::CopyBlock(const QRect& source, QImage& target, const QPoint& at)
{
    xcb_connection_t* connection = m_connection.handle;
    if (source.isEmpty() || connection == nullptr || xcb_connection_has_error(connection) != 0 ||
        !m_format.IsValid()) {
        DiscardAhead();
        return;
    }
    // Events read with the pointer's reply: a change made before the pointer was read.
    if (m_connection.owned && LayoutChanged()) {
        m_layoutKnown = false;
    }
    if (!m_layoutKnown) {
        DiscardAhead();
        CopyBlockAndLayout(source, target, at);
        return;
    }
    // The layout is known and unchanged: the pixels alone, one reply, and none to wait for when
    // they were asked for with the pointer.
    const QRect fetched = source.intersected(QRect(QPoint(0, 0), m_rootSize));
    m_lastFetched = fetched;
    if (fetched.isEmpty()) {
        DiscardAhead();
        return;
    }
    xcb_get_image_cookie_t cookie{};
    if (m_aheadPending && m_aheadFetched == fetched) {
        m_aheadPending = false;
        cookie.sequence = m_aheadSequence;
    } else {
        DiscardAhead();
        cookie = RequestImage(connection, m_root, fetched);
    }
    xcb_generic_error_t* error = nullptr;
    const XcbReply<xcb_get_image_reply_t> image(xcb_get_image_reply(connection, cookie, &error));
    std::free(error);
    if (LayoutChanged()) {
        // Changed before the pixels were read, as a read of the layout with them would have
        // shown: read both again.
        m_layoutKnown = false;
        CopyBlockAndLayout(source, target, at);
        return;
    }
    if (image != nullptr) {
        CopyOnMonitors(*image, fetched, source, target, at);
    }
}

void ScreenSourceX11::CopyBlockAndLayout(const QRect& source, QImage& target, const QPoint& at)
{
    xcb_connection_t* connection = m_connection.handle;
    // One round trip: the root's size, the monitors and the pixels are asked for together.
    // Asking for pixels outside the root fails the whole request, so ask only for its part.
    const auto geometryCookie = xcb_get_geometry(connection, m_root);
    xcb_randr_get_monitors_cookie_t monitorsCookie{};
    if (m_hasMonitors) {
        monitorsCookie = xcb_randr_get_monitors(connection, m_root, ActiveMonitorsOnly);
    }
    QRect fetched = source.intersected(QRect(QPoint(0, 0), m_rootSize));
    xcb_get_image_cookie_t imageCookie{};
    if (!fetched.isEmpty()) {
        imageCookie = RequestImage(connection, m_root, fetched);
    }

    // The replies come in the order asked; waiting for the last one first reads all three with
    // fewer wake-ups than waiting for each in turn.
    xcb_generic_error_t* error = nullptr;
    XcbReply<xcb_get_image_reply_t> image(
        fetched.isEmpty() ? nullptr : xcb_get_image_reply(connection, imageCookie, &error));
    std::free(error);
    error = nullptr;
    const XcbReply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection, geometryCookie, &error));
    std::free(error);
    error = nullptr;
    const XcbReply<xcb_randr_get_monitors_reply_t> monitors(
        m_hasMonitors ? xcb_randr_get_monitors_reply(connection, monitorsCookie, &error) : nullptr);
    std::free(error);
    if (geometry != nullptr && QSize(geometry->width, geometry->height) != m_rootSize) {
        // The screen was resized since the last tick: ask again for the right part.
        m_rootSize = QSize(geometry->width, geometry->height);
        const QRect refetch = source.intersected(QRect(QPoint(0, 0), m_rootSize));
        if (refetch != fetched) {
            fetched = refetch;
            image.reset();
            if (!fetched.isEmpty()) {
                error = nullptr;
                image.reset(xcb_get_image_reply(connection,
                                                RequestImage(connection, m_root, fetched), &error));
                std::free(error);
            }
        }
    }
    m_monitors.clear();
    if (monitors != nullptr) {
        for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem != 0;
             xcb_randr_monitor_info_next(&it)) {
            m_monitors.emplace_back(it.data->x, it.data->y, it.data->width, it.data->height);
        }
    }
    // Kept only where the server reports changes to this connection, and only when both were
    // read; otherwise they are read again on every tick.
    m_layoutKnown =
        m_connection.owned && geometry != nullptr && (monitors != nullptr || !m_hasMonitors);
    m_lastFetched = fetched;
    if (fetched.isEmpty() || image == nullptr) {
        return;
    }
    CopyOnMonitors(*image, fetched, source, target, at);
}

void ScreenSourceX11::CopyOnMonitors(const xcb_get_image_reply_t& image, const QRect& fetched,
                                     const QRect& source, QImage& target, const QPoint& at) const
{
    auto* reply = const_cast<xcb_get_image_reply_t*>(&image);
    const uchar* data = xcb_get_image_data(reply);
    const int length = xcb_get_image_data_length(reply);
    const QPoint offset = at - source.topLeft();
    if (m_monitors.empty()) {
        m_format.Copy(data, length, fetched, fetched, target, offset);
        return;
    }
    // Only pixels on a monitor are shown; the rest of the root may hold anything.
    for (const QRect& monitor : m_monitors) {
        m_format.Copy(data, length, fetched, fetched.intersected(monitor), target, offset);
    }
}

} // namespace platform
