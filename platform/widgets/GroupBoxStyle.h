#pragma once

#include <QProxyStyle>

namespace platform {

/// Draws group boxes as the window's layout is drawn: the caption sits on the frame's top line,
/// 8 pixels in from the left corner, on the window's own colour; the frame is an etched
/// rectangle (a shadow line with a light line inside it) whose top runs through the middle of
/// the caption's text; the inside is not filled. The client area, where children go, starts
/// 2 pixels inside the frame and one text height from the top.
///
/// Fusion draws the caption above the frame, pushes the frame down below it, insets it by one
/// pixel and fills the inside a shade darker; a tool bar docked at the top of the client area
/// then has the frame's top line and rounded corner running behind it.
///
/// Everything else, and checkable group boxes, is left to the base style.
class GroupBoxStyle final : public QProxyStyle {
    Q_OBJECT
public:
    /// Horizontal distance of the caption from the frame's left edge.
    static constexpr int CaptionIndent = 8;
    /// Width of the frame and the gap inside it on each side of the client area.
    static constexpr int ClientInset = 2;

    /// Over the application's style.
    GroupBoxStyle();

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                         SubControl subControl, const QWidget* widget = nullptr) const override;

    /// The top line of the frame for a caption font of the given line height.
    static int FrameTop(int textHeight) { return textHeight / 2 - 1; }
};

} // namespace platform
