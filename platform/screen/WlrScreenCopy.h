#pragma once

#include <QImage>
#include <QRect>
#include <QString>

#include <memory>
#include <vector>

struct wl_display;

namespace platform {

/// One output's copy: its pixels at the output's own resolution (device pixels), as the
/// compositor composed them.
struct OutputCopy {
    QString name; ///< the output's name (wl_output's), which Qt gives its screen too
    QImage pixels;
    /// Where the output lies on the desktop, in logical pixels, as XWayland places its screen;
    /// empty where the compositor does not say.
    QRect logical;
};

/// wlroots' screen-copy protocol over a Wayland connection of its own, so that it works whether
/// Qt draws the program as a Wayland client or through XWayland.
class WlrScreenCopy final {
public:
    /// Null where there is no Wayland display or its compositor offers no screen-copy.
    static std::unique_ptr<WlrScreenCopy> Create();
    ~WlrScreenCopy();
    WlrScreenCopy(const WlrScreenCopy&) = delete;
    WlrScreenCopy& operator=(const WlrScreenCopy&) = delete;

    /// Copies every output at once, each in its own buffer format. Throws Exception saying why
    /// when an output goes, the compositor fails a copy, or the format cannot be read.
    std::vector<OutputCopy> CopyOutputs();

    struct Globals;

private:
    WlrScreenCopy(wl_display* display, std::unique_ptr<Globals> globals);

    wl_display* m_display;
    std::unique_ptr<Globals> m_globals;
};

} // namespace platform
