#pragma once

#include "platform/Exception.h"
#include "platform/screen/ScreenSource.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRgb>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

/// The screen the widget suites hand the window. Every pixel has a colour of its own, so a read
/// one pixel off the pointer shows as a wrong colour; a suite that needs a flat screen fills it.
/// The test keeps a handle on the state after giving the source to the window.
struct PatternScreenState {
    static constexpr int Width = 256;
    static constexpr int Height = 256;

    /// The colour the pattern puts at (x, y): red and green are the coordinates, so no two
    /// pixels of the screen share a colour.
    static QRgb PatternColour(int x, int y) { return qRgb(x, y, 0x80 + (x + y) % 64); }

    PatternScreenState() : screen(Width, Height, QImage::Format_RGB32)
    {
        for (int y = 0; y < Height; ++y) {
            for (int x = 0; x < Width; ++x) {
                screen.setPixel(x, y, PatternColour(x, y));
            }
        }
    }

    /// The colour under the pointer, which the swatch and a capture must show.
    QRgb AtPointer() const { return screen.pixel(pointer); }

    QImage screen;
    QPoint pointer{100, 100};
    bool pointerFails = false;
    bool copyFails = false;
    /// Reads of the pointer, and reads of either kind.
    int pointerReads = 0;
    int reads = 0;
    std::vector<QRect> requests;
    platform::ScreenUnreadable why = platform::ScreenUnreadable::None;
    /// Whether the desktop offers its own picker; the pick under way waits for the test.
    bool picker = false;
    int pickRequests = 0;
    std::function<void(QRgb)> pending;
};

class PatternScreen final : public platform::ScreenSource {
public:
    explicit PatternScreen(std::shared_ptr<PatternScreenState> state) : m_state(std::move(state)) {}

    QPoint PointerPosition() override
    {
        ++m_state->pointerReads;
        ++m_state->reads;
        if (m_state->pointerFails) {
            throw platform::Exception(QStringLiteral("A call to an OS function failed"));
        }
        return m_state->pointer;
    }

    void CopyBlock(const QRect& source, QImage& target, const QPoint& at) override
    {
        ++m_state->reads;
        m_state->requests.push_back(source);
        if (m_state->copyFails) {
            return;
        }
        // Pixels off the screen are left as the target holds them.
        const QRect part = source.intersected(m_state->screen.rect());
        for (int y = part.top(); y <= part.bottom(); ++y) {
            for (int x = part.left(); x <= part.right(); ++x) {
                const QPoint to = at + QPoint(x, y) - source.topLeft();
                if (target.rect().contains(to)) {
                    target.setPixel(to, m_state->screen.pixel(x, y));
                }
            }
        }
    }

    platform::ScreenUnreadable Unreadable() const override { return m_state->why; }
    bool PicksOnRequest() const override { return m_state->picker; }
    void RequestPick(std::function<void(QRgb)> picked) override
    {
        ++m_state->pickRequests;
        if (m_state->picker) {
            m_state->pending = std::move(picked);
        }
    }

private:
    std::shared_ptr<PatternScreenState> m_state;
};
