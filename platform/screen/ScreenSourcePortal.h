#pragma once

#include "platform/screen/CastFrames.h"
#include "platform/screen/PortalScreenCast.h"
#include "platform/screen/ScreenSource.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>

namespace platform {

class PipeWireStreams;
class PortalColorPicker;

/// The screen of a Wayland session, read through the desktop portal's screen cast: live while
/// the streams of every monitor run and their cursor metadata place the pointer. Until the desktop
/// has started the cast it says so, and once the cast has ended (stopped, revoked, PipeWire gone)
/// or the user declined it, it says which; it never starts again by itself. Where the portal
/// offers no cast with cursor metadata, or the cast's frames come without any for
/// `PointerWait`, it behaves as the unreadable source of the session: the desktop's picker on
/// request.
class ScreenSourcePortal final : public QObject, public ScreenSource {
    Q_OBJECT
public:
    /// `why`: what keeps the session's screen unreadable without the cast.
    ScreenSourcePortal(ScreenUnreadable why, ScreenCastToken token);
    /// How long whole frames may come without cursor metadata before the cast is given up.
    static constexpr std::chrono::seconds PointerWait{3};
    /// How long after the start a cast may send no whole frame before standard error says so
    /// (and whether the pointer's position has come all the same).
    static constexpr std::chrono::seconds FrameWait{10};
    ~ScreenSourcePortal() override;
    ScreenSourcePortal(const ScreenSourcePortal&) = delete;
    ScreenSourcePortal& operator=(const ScreenSourcePortal&) = delete;

    QPoint PointerPosition() override;
    void CopyBlock(const QRect& source, QImage& target, const QPoint& at) override;
    ScreenUnreadable Unreadable() const override;
    bool PicksOnRequest() const override;
    void RequestPick(std::function<void(QRgb)> picked) override;

private:
    enum class State { Asking, Unavailable, Casting, Ended, Declined, WithoutPointer };

    void FallBack();
    void Started(int remote, const std::vector<PortalStream>& streams);
    void End(const QString& why);
    void Decline(const QString& why);
    void PointerOverdue();
    /// Leaves the cast for `state`, closing the streams and the session once PipeWire's dispatch
    /// (which may be the caller) has returned; false when the cast was already left.
    bool Leave(State state);

    ScreenUnreadable m_why;
    ScreenCastToken m_token;
    State m_state = State::Asking;
    CastFrames m_frames;
    // Declared after the frames they write into, so destroyed before them.
    std::unique_ptr<PipeWireStreams> m_streams;
    std::unique_ptr<PortalScreenCast> m_cast;
    std::unique_ptr<PortalColorPicker> m_picker;
    QTimer m_pointerWait;
    QTimer m_frameWait;
};

} // namespace platform
