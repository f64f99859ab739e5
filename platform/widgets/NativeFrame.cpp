#include "platform/widgets/NativeFrame.h"

#include <QWidget>

#ifdef SWATCHHOUND_SCREEN_X11
#include "platform/XcbReply.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <vector>
#endif

namespace platform {

#ifdef SWATCHHOUND_SCREEN_X11

namespace {

xcb_connection_t* Connection()
{
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

/// Up to `count` 32-bit numbers of a window's property; fewer when it holds fewer.
std::vector<std::uint32_t> Cardinals(xcb_connection_t* connection, xcb_window_t window,
                                     xcb_atom_t property, xcb_atom_t type, std::uint32_t count)
{
    if (property == XCB_ATOM_NONE) {
        return {};
    }
    const XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, type, 0, count), nullptr));
    if (reply == nullptr || reply->format != 32) {
        return {};
    }
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    return {values, values + xcb_get_property_value_length(reply.get()) / 4};
}

/// Whether the window manager takes requests to move a window by message, where the request
/// itself says which point of the window it places.
bool MovesByMessage(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t message)
{
    constexpr std::uint32_t Enough = 1024;
    const std::vector<std::uint32_t> supported = Cardinals(
        connection, root, InternAtom(connection, "_NET_SUPPORTED", true), XCB_ATOM_ATOM, Enough);
    return message != XCB_ATOM_NONE &&
           std::find(supported.begin(), supported.end(), message) != supported.end();
}

} // namespace

std::optional<NativeFrame> NativeFrame::Read(const QWidget* window)
{
    xcb_connection_t* connection = Connection();
    if (connection == nullptr || !window->testAttribute(Qt::WA_WState_Created)) {
        return std::nullopt;
    }
    const auto id = static_cast<xcb_window_t>(window->winId());
    const XcbReply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr));
    if (geometry == nullptr) {
        return std::nullopt;
    }
    const XcbReply<xcb_get_geometry_reply_t> root(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, geometry->root), nullptr));
    const XcbReply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, id, geometry->root, 0, 0), nullptr));
    if (root == nullptr || origin == nullptr) {
        return std::nullopt;
    }
    NativeFrame frame;
    frame.client = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
    frame.screen = QSize(root->width, root->height);
    // left, right, top, bottom, as the window manager publishes them
    const std::vector<std::uint32_t> extents = Cardinals(
        connection, id, InternAtom(connection, "_NET_FRAME_EXTENTS", true), XCB_ATOM_CARDINAL, 4);
    if (extents.size() == 4) {
        frame.extents =
            QMargins(int(extents[0]), int(extents[2]), int(extents[1]), int(extents[3]));
    }
    return frame;
}

void NativeFrame::MoveClient(const QWidget* window, QPoint client)
{
    xcb_connection_t* connection = Connection();
    if (connection == nullptr || !window->testAttribute(Qt::WA_WState_Created)) {
        return;
    }
    const auto id = static_cast<xcb_window_t>(window->winId());
    const XcbReply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr));
    if (geometry == nullptr) {
        return;
    }
    const xcb_atom_t message = InternAtom(connection, "_NET_MOVERESIZE_WINDOW", true);
    if (MovesByMessage(connection, geometry->root, message)) {
        // A plain request is read by the window's gravity hint, which Qt changes as the window
        // is placed and resized: the message names the point it places, the client area's own.
        constexpr std::uint32_t HasX = 1u << 8;
        constexpr std::uint32_t HasY = 1u << 9;
        constexpr std::uint32_t FromApplication = 1u << 12;
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = id;
        event.type = message;
        event.data.data32[0] = XCB_GRAVITY_STATIC | HasX | HasY | FromApplication;
        event.data.data32[1] = std::uint32_t(client.x());
        event.data.data32[2] = std::uint32_t(client.y());
        xcb_send_event(connection, 0, geometry->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
    } else {
        // No window manager that takes the message; without any, the request is carried out
        // as it stands, on the client area.
        const std::uint32_t values[] = {std::uint32_t(client.x()), std::uint32_t(client.y())};
        xcb_configure_window(connection, id, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    }
    xcb_flush(connection);
}

#else

std::optional<NativeFrame> NativeFrame::Read(const QWidget*)
{
    return std::nullopt;
}

void NativeFrame::MoveClient(const QWidget*, QPoint) {}

#endif

} // namespace platform
