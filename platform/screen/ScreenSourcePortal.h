#pragma once

#include "platform/screen/CastFrames.h"
#include "platform/screen/PortalScreenCast.h"
#include "platform/screen/ScreenSource.h"

#include <QObject>
#include <QString>

#include <memory>

namespace platform {

class PipeWireStreams;
class PortalColorPicker;

/// The screen of a Wayland session, read through the desktop portal's screen cast: live while
/// the streams of every monitor run and their cursor metadata place the pointer. Until the desktop
/// has started the cast it says so, and once the cast has ended (stopped, revoked, PipeWire gone)
/// it says that; it never starts again by itself. Where the portal offers no cast with cursor
/// metadata, it behaves as the unreadable source of the session: the desktop's picker on request.
class ScreenSourcePortal final : public QObject, public ScreenSource {
    Q_OBJECT
public:
    /// `why`: what keeps the session's screen unreadable without the cast.
    ScreenSourcePortal(ScreenUnreadable why, ScreenCastToken token);
    ~ScreenSourcePortal() override;
    ScreenSourcePortal(const ScreenSourcePortal&) = delete;
    ScreenSourcePortal& operator=(const ScreenSourcePortal&) = delete;

    QPoint PointerPosition() override;
    void CopyBlock(const QRect& source, QImage& target, const QPoint& at) override;
    ScreenUnreadable Unreadable() const override;
    bool PicksOnRequest() const override;
    void RequestPick(std::function<void(QRgb)> picked) override;

private:
    enum class State { Asking, Unavailable, Casting, Ended };

    void FallBack();
    void Started(int remote, const std::vector<PortalStream>& streams);
    void End(const QString& why);

    ScreenUnreadable m_why;
    ScreenCastToken m_token;
    State m_state = State::Asking;
    CastFrames m_frames;
    // Declared after the frames they write into, so destroyed before them.
    std::unique_ptr<PipeWireStreams> m_streams;
    std::unique_ptr<PortalScreenCast> m_cast;
    std::unique_ptr<PortalColorPicker> m_picker;
};

} // namespace platform
