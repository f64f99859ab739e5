#pragma once

#include <QPoint>
#include <QRect>
#include <QRgb>
#include <QString>

#include <functional>
#include <memory>

class QImage;

namespace platform {

/// Why a source cannot give the screen's true pixels in this session.
enum class ScreenUnreadable {
    None,     ///< the pixels read are the ones on the screen
    XWayland, ///< an X11 client in a Wayland session: its X root shows only X programs, or black
    Wayland,  ///< a Wayland client: the compositor shows it no other program's pixels
    CastStarting,       ///< the desktop's screen cast is being set up (its dialog may be open)
    CastEnded,          ///< the screen cast stopped, was revoked, or lost PipeWire
    CastDeclined,       ///< the user did not allow the screen to be shared
    CastWithoutPointer, ///< the cast sends frames but never where the pointer is
};

/// Where the sampler reads the screen. Coordinates are device (physical) pixels of the whole
/// desktop, whatever scale the interface is drawn at.
class ScreenSource {
public:
    virtual ~ScreenSource() = default;

    /// The pointer's hot spot. Throws Exception when it cannot be read.
    virtual QPoint PointerPosition() = 0;

    /// Copies the screen pixels of `source` one to one into `target` at `at`. Pixels that lie on
    /// no monitor are left as `target` holds them. Never throws: a copy that cannot be made
    /// leaves `target` unchanged.
    virtual void CopyBlock(const QRect& source, QImage& target, const QPoint& at) = 0;

    /// Why the pixels this source would give cannot be trusted now; None while they can. Asked
    /// before every read, as a source may lose (or regain) the screen while the program runs.
    virtual ScreenUnreadable Unreadable() const { return ScreenUnreadable::None; }

    /// Where the screen cannot be read, the desktop may still pick one colour with its own
    /// picker, which takes the user's click.
    virtual bool PicksOnRequest() const { return false; }

    /// Starts such a pick; `picked` gets the colour later, on the GUI thread, or is never
    /// called when the user cancels or the pick fails. Does nothing where there is no picker.
    virtual void RequestPick(std::function<void(QRgb)> picked) { static_cast<void>(picked); }
};

/// What lets the desktop's screen cast start again without asking the user: the token from an
/// earlier start, read only where a cast is set up, and where to keep the new one each start
/// gives.
struct ScreenCastToken {
    std::function<QString()> stored;
    std::function<void(const QString&)> renewed;
};

/// The backend for the platform the program runs on; tests may install their own. Where the
/// session lets no backend read the screen, the desktop portal's screen cast where it gives the
/// cursor's place, else a source that reads nothing and says why, after telling standard error
/// what would make the screen readable.
std::unique_ptr<ScreenSource> CreateScreenSource(ScreenCastToken token = {});

} // namespace platform
