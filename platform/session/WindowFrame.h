#pragma once

class QWidget;

namespace platform {

/// Asks the window manager for a fixed dialog frame around a top-level window: a title bar with
/// the window menu and the close box, no minimise or maximise box, and a frame that cannot be
/// resized. On X11 Qt's own Motif hints always offer resizing and resize handles once a window
/// has a title bar, whatever its flags say; these replace them. Call it before the window is
/// first shown. Elsewhere it does nothing beyond the window's flags.
void UseDialogFrame(QWidget* window);

} // namespace platform
