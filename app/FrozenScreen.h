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

    QImage m_pixels;
    int m_ratio;
};

/// The screen frozen for one pick: a window per output over the copies, and the source the
/// sampler reads meanwhile. Ends with Captured or Cancelled; the owner then deletes it later,
/// never inside its windows' handlers.
class FrozenScreen final : public QObject {
    Q_OBJECT
public:
    /// Throws platform::Exception saying why where a copy matches no screen of the program or
    /// its output is at a scale that is no whole number (its pixels could not be told apart).
    explicit FrozenScreen(std::vector<platform::OutputCopy> copies);
    ~FrozenScreen() override;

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
    std::vector<std::unique_ptr<FrozenOutputWindow>> m_windows;
    bool m_ended = false;
};
