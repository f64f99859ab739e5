#pragma once

#include "platform/screen/ScreenSource.h"

/// Where no backend can read the screen truthfully: reads nothing and always says why, so that
/// nothing is shown or captured as if it were the screen's colour.
class ScreenSourceUnreadable final : public ScreenSource {
public:
    explicit ScreenSourceUnreadable(ScreenUnreadable why) : m_why(why) {}

    QPoint PointerPosition() override { return {}; }
    void CopyBlock(const QRect& /*source*/, QImage& /*target*/, const QPoint& /*at*/) override {}
    ScreenUnreadable Unreadable() const override { return m_why; }

private:
    ScreenUnreadable m_why;
};
