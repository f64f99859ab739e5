#pragma once

#include "platform/screen/ScreenSourceFrozen.h"

#include <QObject>
#include <QRasterWindow>

#include <memory>
#include <vector>

class QScreen;

/// One output's copy, shown full screen on that output above everything, borderless. Reports
/// where the pointer is in the copy's device pixels, and the user's capture or cancel. A plain
/// window, not a widget: widgets round the pointer to whole logical pixels, which at scale 2
/// would skip every other device pixel.
class FrozenOutputWindow final : public QRasterWindow {
    Q_OBJECT
public:
    FrozenOutputWindow(QScreen* screen, const QImage& pixels, int ratio);

    /// Draws `picture` (of the program's window, at its device pixels) over the copy with its
    /// top-left corner at device pixel `at`.
    void ShowInset(const QImage& picture, QPoint at);

Q_SIGNALS:
    void PointerMoved(QPoint pixel);
    void Capture(QPoint pixel);
    void CaptureHere();
    void Cancel();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPoint Pixel(QPointF position) const;

    QRect InsetRect() const;

    QImage m_pixels;
    int m_ratio;
    QImage m_inset;
    QPoint m_insetAt;
};

/// The screen frozen for one pick: a window per output over the copies, and the source the
/// sampler reads meanwhile. Ends with Captured or Cancelled; the owner then deletes it later,
/// never inside its windows' handlers.
class FrozenScreen final : public QObject {
    Q_OBJECT
public:
    /// `programWindow` is the program's window as drawn when the copies were made: where a copy
    /// shows it whole, the window over that copy keeps showing the program's window there.
    /// Throws platform::Exception saying why where a copy matches no screen of the program or
    /// its output is at a scale that is no whole number (its pixels could not be told apart).
    FrozenScreen(std::vector<platform::OutputCopy> copies, const QImage& programWindow);
    ~FrozenScreen() override;

    /// Whether the program's window was found whole on a copy, so that it can be kept in view.
    bool ShowsProgramWindow() const { return m_programWindow != nullptr; }
    /// Shows the program's window as it is drawn now over its place on the frozen picture; the
    /// colours are still read from the copy beneath.
    void ShowProgramWindow(const QImage& picture);

    /// The source the sampler reads while frozen.
    platform::ScreenSource& Source() { return m_source; }

Q_SIGNALS:
    void Moved();
    void Captured();
    void Cancelled(const QString& why);

private:
    /// True for the first of the ways the freeze ends; every later one is passed over.
    bool End();

    platform::ScreenSourceFrozen m_source;
    // Through XWayland: the one X window that holds the outputs' windows (destroyed after them).
    std::unique_ptr<QWindow> m_container;
    std::vector<std::unique_ptr<FrozenOutputWindow>> m_windows;
    FrozenOutputWindow* m_programWindow = nullptr; // the window over the program's own place
    QPoint m_programWindowAt;
    bool m_ended = false;
};
