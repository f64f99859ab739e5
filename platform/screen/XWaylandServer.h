#pragma once

namespace platform {

/// Whether the application's X server is XWayland, which names its RandR outputs "XWAYLAND0",
/// "XWAYLAND1" and so on. Catches a Wayland session whose variables were not passed on (sudo, a
/// cleared environment). False when the application does not run on X.
bool IsXWaylandServer();

} // namespace platform
