#pragma once

#include "platform/screen/ScreenSource.h"

namespace platform {

/// Generic backend on Qt's own screen grabs, for platforms without a native one. Qt addresses
/// screens in logical pixels, so under interface scaling it maps device pixels per screen.
class ScreenSourceQt final : public ScreenSource {
public:
    QPoint PointerPosition() override;
    void CopyBlock(const QRect& source, QImage& target, const QPoint& at) override;
};

} // namespace platform
