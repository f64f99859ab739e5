#pragma once

#include "platform/screen/ScreenSource.h"
#include "platform/screen/X11PixelFormat.h"

#include <QSize>

#include <memory>
#include <optional>
#include <vector>

struct xcb_connection_t;
struct xcb_get_image_reply_t;

namespace platform {

/// Native X11 backend: reads the pointer and the screen's pixels from the root window in device
/// pixels, so odd coordinates survive interface scaling. Pixels that lie on no RandR monitor are
/// never copied. On a display of several X screens (each with its own root) it reads the screen
/// the pointer is on. Keeps one X connection of its own for its whole life.
class ScreenSourceX11 final : public ScreenSource {
public:
    /// Nullptr when no X display can be reached or the root window's pixels cannot be decoded.
    static std::unique_ptr<ScreenSourceX11> Create();

    ~ScreenSourceX11() override;
    ScreenSourceX11(const ScreenSourceX11&) = delete;
    ScreenSourceX11& operator=(const ScreenSourceX11&) = delete;

    /// Where the connection of its own breaks (the server closed it, a client killed it), a new
    /// one is made on the next read. When that fails, the read fails once and the source reads
    /// nothing more: Unreadable() says Disconnected.
    QPoint PointerPosition() override;
    void CopyBlock(const QRect& source, QImage& target, const QPoint& at) override;
    /// Disconnected once no connection can be made again; ScreenDepth while the pointer was last
    /// found on a screen whose pixels cannot be decoded.
    ScreenUnreadable Unreadable() const override;

private:
    /// One X screen of the display: its root window and how its pixels arrive.
    struct RootScreen {
        quint32 root = 0;
        QSize size;
        X11PixelFormat format;
        bool hasMonitors = false;
    };

    struct Connection {
        xcb_connection_t* handle = nullptr;
        bool owned = false;
        int screen = 0;
    };

    /// The application's own connection, when Qt runs on xcb: used only if no connection of our
    /// own can be opened.
    static Connection ApplicationConnection();
    /// A new connection of our own to the display the program runs on; no handle on failure.
    static Connection OwnConnection();
    /// Every screen of the display, with their roots and how their pixels arrive; none when the
    /// connection's own screen is missing or its pixels cannot be decoded.
    static std::vector<RootScreen> Attach(const Connection& connection);
    /// Replaces a broken connection of our own; false when no new one could be made.
    bool Reconnect();
    /// Makes a new connection where ours broke; throws when none can be made.
    void KeepConnected();
    /// The pointer; nothing when the connection of our own broke. Throws on the server's refusal.
    std::optional<QPoint> QueryPointer();

    /// Whether the root's size or the monitors changed, from the events read so far; drops them.
    bool LayoutChanged();
    /// Forgets the pixels asked for ahead, if their reply has not been taken.
    void DiscardAhead();
    /// Reads the root's size and the monitors with the pixels, and keeps them.
    void CopyBlockAndLayout(const QRect& source, QImage& target, const QPoint& at);
    void CopyOnMonitors(const xcb_get_image_reply_t& image, const QRect& fetched,
                        const QRect& source, QImage& target, const QPoint& at) const;

    /// Reads the screen of `root` from now on, when it is one of the display's.
    void SwitchToRoot(quint32 root);

    ScreenSourceX11(Connection connection, std::vector<RootScreen> screens);
    /// Reads through `connection`, starting on its own screen.
    void Use(Connection connection, std::vector<RootScreen> screens);

    Connection m_connection;
    /// Every screen of the display; the members below describe the one being read.
    std::vector<RootScreen> m_screens;
    size_t m_current = 0;
    quint32 m_root = 0;
    QSize m_rootSize;
    X11PixelFormat m_format;
    bool m_hasMonitors = false;
    /// The connection broke and no new one could be made.
    bool m_disconnected = false;
    /// The root's size and the monitors are those of the server until it reports a change.
    bool m_layoutKnown = false;
    std::vector<QRect> m_monitors;
    /// The part of the root read on the last tick. Its pixels are asked for again together with
    /// the pointer: while the pointer rests they are the next block's, and they then arrive with
    /// the pointer's reply instead of after a round trip of their own.
    QRect m_lastFetched;
    QRect m_aheadFetched;
    unsigned int m_aheadSequence = 0;
    bool m_aheadPending = false;
};

} // namespace platform
