#pragma once

#include "platform/screen/ScreenSource.h"

namespace platform {

class PortalColorPicker;

/// Where no backend can read the screen truthfully: reads nothing and always says why, so that
/// nothing is shown or captured as if it were the screen's colour. Picks one colour on request
/// where the desktop portal offers its picker.
class ScreenSourceUnreadable final : public ScreenSource {
public:
    /// `picker` may be null.
    ScreenSourceUnreadable(ScreenUnreadable why, std::unique_ptr<PortalColorPicker> picker);
    ~ScreenSourceUnreadable() override;
    ScreenSourceUnreadable(const ScreenSourceUnreadable&) = delete;
    ScreenSourceUnreadable& operator=(const ScreenSourceUnreadable&) = delete;

    QPoint PointerPosition() override { return {}; }
    void CopyBlock(const QRect& /*source*/, QImage& /*target*/, const QPoint& /*at*/) override {}
    ScreenUnreadable Unreadable() const override { return m_why; }
    bool PicksOnRequest() const override;
    void RequestPick(std::function<void(QRgb)> picked) override;

private:
    ScreenUnreadable m_why;
    std::unique_ptr<PortalColorPicker> m_picker;
};

} // namespace platform
