#include "platform/screen/FindImage.h"
#include "tests/QtPrinters.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace platform;

namespace {

const QRgb Face = qRgb(0xEF, 0xEF, 0xEF); // a window's plain face, and most of the screen's

// A window as a screen copy shows it: a plain face all round (its top and bottom rows are
// plain too), and inside it controls with colours of their own.
QImage Window()
{
    QImage window(40, 60, QImage::Format_ARGB32_Premultiplied);
    window.fill(Face);
    for (int y = 5; y < 55; ++y) {
        for (int x = 5; x < 35; ++x) {
            window.setPixel(x, y, qRgb(x * 7, y * 4, (x * y) % 256));
        }
    }
    return window;
}

// A screen of the window's face with a picture of other colours on its left, and the window
// drawn at `at`.
QImage Screen(QPoint at, QImage::Format format = QImage::Format_RGB32)
{
    QImage screen(200, 150, format);
    screen.fill(Face);
    QPainter painter(&screen);
    painter.fillRect(QRect(0, 0, 30, 150), QColor(0x20, 0x90, 0x40));
    painter.drawImage(at, Window());
    return screen;
}

void Blot(QImage& screen, QRect rect)
{
    QPainter(&screen).fillRect(rect, Qt::black);
}

struct Case {
    const char* what;
    QPoint windowAt;
    std::function<void(QImage&)> change;
    std::optional<QPoint> expected;
    QImage::Format format = QImage::Format_RGB32;
};

TEST(FindImageTest, FindsTheWindowWhereTheScreenShowsItWhole)
{
    const auto none = [](QImage&) {};
    const Case cases[] = {
        {"inside", {77, 41}, none, QPoint(77, 41)},
        {"at the top-left corner", {0, 0}, none, QPoint(0, 0)},
        {"at the bottom-right corner", {160, 90}, none, QPoint(160, 90)},
        {"in another pixel format", {77, 41}, none, QPoint(77, 41), QImage::Format_RGBX8888},
        // The pointer drawn into the copy over its first varied row (a pointer over a real
        // window hides as small a part of it), a caret in its middle.
        {"under a pointer",
         {77, 41},
         [](QImage& s) { Blot(s, QRect(87, 44, 4, 4)); },
         QPoint(77, 41)},
        {"with a caret",
         {77, 41},
         [](QImage& s) { Blot(s, QRect(100, 60, 1, 12)); },
         QPoint(77, 41)},
        {"past the screen's edge", {175, 41}, none, std::nullopt},
        {"half under another window",
         {77, 41},
         [](QImage& s) { Blot(s, QRect(77, 41, 20, 60)); },
         std::nullopt},
    };
    for (const Case& c : cases) {
        QImage screen = Screen(c.windowAt, c.format);
        c.change(screen);
        EXPECT_EQ(FindImage(screen, Window()), c.expected) << c.what;
    }
}

} // namespace
