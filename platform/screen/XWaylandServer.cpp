/*
 * Tells whether Qt's X connection leads to XWayland by looking for a RandR output with the telling
 * name prefix. Each screen's root window is queried in turn and the first match ends the search;
 * the queries wait for their replies, so the caller blocks meanwhile. A query without a reply
 * counts as no match.
 */
#include "platform/screen/XWaylandServer.h"

#include "platform/XcbReply.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstring>

namespace platform {

namespace {

bool HasXWaylandOutput(xcb_connection_t* connection, xcb_window_t root)
{
    // Fails (no reply) where RandR is missing: such a server is no XWayland.
    const auto resources = OwnReply(xcb_randr_get_screen_resources_current_reply(
        connection, xcb_randr_get_screen_resources_current(connection, root), nullptr));
    if (!resources) {
        return false;
    }
    const xcb_randr_output_t* outputs =
        xcb_randr_get_screen_resources_current_outputs(resources.get());
    const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
    static constexpr char Prefix[] = "XWAYLAND";
    for (int index = 0; index < count; ++index) {
        const auto info = OwnReply(xcb_randr_get_output_info_reply(
            connection,
            xcb_randr_get_output_info(connection, outputs[index], resources->config_timestamp),
            nullptr));
        if (!info) {
            // One output that cannot be queried does not rule out the others.
            continue;
        }
        const int length = xcb_randr_get_output_info_name_length(info.get());
        const auto* name =
            reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get()));
        // The name comes with a length and no terminating zero, so the length is checked before
        // eight bytes are compared: "XWAYLAND0" passes, a six-character "HDMI-1" is never
        // compared.
        if (length >= static_cast<int>(sizeof Prefix - 1) &&
            std::memcmp(name, Prefix, sizeof Prefix - 1) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

bool IsXWaylandServer()
{
    // Null before the application object exists or when Qt runs on another platform. The
    // connection stays Qt's and is not closed here.
    const auto* x11 =
        qApp != nullptr ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr) {
        return false;
    }
    for (auto screen = xcb_setup_roots_iterator(xcb_get_setup(connection)); screen.rem > 0;
         xcb_screen_next(&screen)) {
        if (HasXWaylandOutput(connection, screen.data->root)) {
            return true;
        }
    }
    return false;
}

} // namespace platform
