#include "platform/widgets/NativeMoves.h"

#include <QCoreApplication>

#include <cstdint>
#include <utility>

#ifdef SWATCHHOUND_SCREEN_X11
#include <xcb/xcb.h>
#endif

namespace platform {

NativeMoves::NativeMoves(QWidget* window, std::function<void(QRect)> moved)
    : m_window(window), m_moved(std::move(moved))
{
    QCoreApplication::instance()->installNativeEventFilter(this);
}

NativeMoves::~NativeMoves()
{
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->removeNativeEventFilter(this);
    }
}

bool NativeMoves::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
#ifdef SWATCHHOUND_SCREEN_X11
    if (m_window == nullptr || eventType != "xcb_generic_event_t") {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    constexpr std::uint8_t SentByClient = 0x80;
    // Only the window manager's own notices, sent as events, give the place on the screen: the
    // server's give it inside the frame.
    if (event->response_type != (XCB_CONFIGURE_NOTIFY | SentByClient)) {
        return false;
    }
    const auto* notify = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
    if (notify->window == static_cast<xcb_window_t>(m_window->internalWinId())) {
        m_moved(QRect(notify->x, notify->y, notify->width, notify->height));
    }
#else
    Q_UNUSED(eventType);
    Q_UNUSED(message);
#endif
    return false; // Qt goes on with it
}

} // namespace platform
