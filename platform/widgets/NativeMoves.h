#pragma once

#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>

namespace platform {

/// Tells of each place and size the window manager gives a top-level window's client area, in
/// device pixels, as it happens (X11; nothing elsewhere). Qt only reports a move that changes its
/// logical position, so under interface scaling a move by less than a logical pixel never
/// reaches the widget.
class NativeMoves final : public QAbstractNativeEventFilter {
public:
    NativeMoves(QWidget* window, std::function<void(QRect client)> moved);
    ~NativeMoves() override;
    NativeMoves(const NativeMoves&) = delete;
    NativeMoves& operator=(const NativeMoves&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    QPointer<QWidget> m_window;
    std::function<void(QRect)> m_moved;
};

} // namespace platform
