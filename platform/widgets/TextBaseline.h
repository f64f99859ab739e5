#pragma once

class QFont;
class QString;

namespace platform {

/// How far below the font's own ascent Qt's drawing of one line of `text` into a rectangle puts
/// the baseline. Characters that the font lacks come from a fallback face, and the line takes
/// the tallest ascent among its faces: a CJK face's lines are taller than the Latin face's, so
/// Japanese text would sit lower than Latin text, and lower than the one-line cells of the
/// layout, which are as high as the font's own lines. Drawing the line this much higher keeps
/// the baseline where the font alone puts it.
int FallbackDrop(const QFont& font, const QString& text);

/// The same drop unrounded, for drawing at a fractional interface scale: rounded to a logical
/// pixel, its remainder would move the baseline by a device pixel there.
double ExactFallbackDrop(const QFont& font, const QString& text);

} // namespace platform
