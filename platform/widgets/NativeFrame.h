#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

class QWidget;

namespace platform {

/// A top-level window's place as the window system keeps it, in device pixels. Under interface
/// scaling Qt rounds every position and size to whole logical pixels, and the frame's margins
/// too, so a window placed against a screen edge through Qt's numbers can miss it by a pixel.
struct NativeFrame {
    /// The client area on the virtual screen.
    QRect client;
    /// The window manager's frame around the client area (none without one).
    QMargins extents;
    /// The virtual screen: the rectangle that spans all monitors, from (0, 0).
    QSize screen;

    QRect Outer() const { return client.marginsAdded(extents); }

    /// The native place of a shown top-level window, where the window system tells it (X11);
    /// nothing elsewhere, or when the window has no native window yet.
    static std::optional<NativeFrame> Read(const QWidget* window);
    /// Asks the window manager to put the window's client area with its top-left at `client`,
    /// device pixels on the virtual screen; its frame moves with it.
    static void MoveClient(const QWidget* window, QPoint client);
};

} // namespace platform
