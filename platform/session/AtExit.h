#pragma once

#include <functional>

namespace platform {

/// Runs an action when the process ends through exit() while this object lives. Qt's xcb platform
/// plugin does that when the connection to the X server breaks (a logout without a session
/// manager, a crashed server): it calls exit(1) on the GUI thread from inside the event loop, so
/// no window is closed or destroyed and nothing bound to those runs. The action runs on that
/// thread before static objects are destroyed; it must not need the display. A normal end
/// destroys this object first and runs nothing. At most one such object lives at a time.
class AtExit final {
public:
    explicit AtExit(std::function<void()> action);
    ~AtExit();

    AtExit(const AtExit&) = delete;
    AtExit& operator=(const AtExit&) = delete;
};

} // namespace platform
