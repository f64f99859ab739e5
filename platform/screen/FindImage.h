#pragma once

#include <QImage>
#include <QPoint>

#include <optional>

namespace platform {

/// Where `picture` lies in `within`, pixel for pixel, as its top-left corner; nullopt where it
/// lies nowhere wholly. A few pixels may differ (a pointer drawn over the picture, a text caret
/// that blinked), as long as one of two rows far apart is whole.
std::optional<QPoint> FindImage(const QImage& within, const QImage& picture);

} // namespace platform
