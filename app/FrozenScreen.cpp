#include "app/FrozenScreen.h"

#include "platform/Exception.h"
#include "platform/screen/FindImage.h"

#include <QEnterEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <utility>

using platform::Exception;

namespace {

/// Whether Qt draws the program as an X client (through XWayland).
bool ThroughX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

} // namespace

FrozenOutputWindow::FrozenOutputWindow(QScreen* screen, const QImage& pixels, int ratio)
    : m_pixels(pixels), m_ratio(ratio)
{
    setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setCursor(Qt::CrossCursor);
    setTitle(QStringLiteral("Swatchhound frozen %1").arg(screen->name()));
    m_pixels.setDevicePixelRatio(ratio);
    setScreen(screen);
    setGeometry(screen->geometry());
}

void FrozenOutputWindow::ShowInset(const QImage& picture, QPoint at)
{
    const QRect before = InsetRect();
    m_inset = picture;
    m_inset.setDevicePixelRatio(m_ratio);
    m_insetAt = at;
    update(before.united(InsetRect()));
}

QRect FrozenOutputWindow::InsetRect() const
{
    if (m_inset.isNull()) {
        return {};
    }
    return QRect(m_insetAt / m_ratio, m_inset.size() / m_ratio);
}

void FrozenOutputWindow::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), m_pixels);
    if (!m_inset.isNull()) {
        painter.drawImage(QPointF(m_insetAt) / m_ratio, m_inset);
    }
}

QPoint FrozenOutputWindow::Pixel(QPointF position) const
{
    // The device pixel the pointer's logical position falls in: Wayland gives it in fractions.
    const QPoint pixel(static_cast<int>(std::floor(position.x() * m_ratio)),
                       static_cast<int>(std::floor(position.y() * m_ratio)));
    return QPoint(std::clamp(pixel.x(), 0, m_pixels.width() - 1),
                  std::clamp(pixel.y(), 0, m_pixels.height() - 1));
}

bool FrozenOutputWindow::event(QEvent* event)
{
    // Coming onto this output is a move too: the compositor may send no motion after it.
    if (event->type() == QEvent::Enter) {
        Q_EMIT PointerMoved(Pixel(static_cast<QEnterEvent*>(event)->position()));
    }
    return QRasterWindow::event(event);
}

void FrozenOutputWindow::mouseMoveEvent(QMouseEvent* event)
{
    Q_EMIT PointerMoved(Pixel(event->position()));
}

void FrozenOutputWindow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        Q_EMIT Capture(Pixel(event->position()));
    } else if (event->button() == Qt::RightButton) {
        Q_EMIT Cancel();
    }
}

void FrozenOutputWindow::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_F2:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        Q_EMIT CaptureHere();
        break;
    case Qt::Key_Escape:
        Q_EMIT Cancel();
        break;
    default:
        QRasterWindow::keyPressEvent(event);
    }
}

FrozenScreen::FrozenScreen(std::vector<platform::OutputCopy> copies, const QImage& programWindow)
    : m_source(std::move(copies))
{
    const auto& shown = m_source.Copies();
    for (size_t index = 0; index < shown.size(); ++index) {
        const platform::OutputCopy& copy = shown[index];
        // XWayland names its screens after itself: there the output is found by its corner
        // (at a fractional scale XWayland may round its size otherwise than the compositor).
        QScreen* screen = nullptr;
        for (QScreen* candidate : QGuiApplication::screens()) {
            if (ThroughX11() ? !copy.logical.isEmpty() &&
                                   candidate->geometry().topLeft() == copy.logical.topLeft()
                             : candidate->name() == copy.name) {
                screen = candidate;
            }
        }
        if (screen == nullptr) {
            throw Exception(
                QStringLiteral("no screen of the program shows the output %1").arg(copy.name));
        }
        // Only a whole-number scale maps every logical position to one device pixel of the
        // copy; at a fractional one the pick could land on a neighbour, so there is none.
        const QSize logical = screen->geometry().size();
        const int ratio = logical.width() > 0 ? copy.pixels.width() / logical.width() : 0;
        if (ratio < 1 || copy.pixels.size() != logical * ratio) {
            throw Exception(QStringLiteral("the output %1 is at a fractional scale (%2 device "
                                           "pixels for %3 logical ones); F2 takes no colour "
                                           "there, as it could not tell which pixel is meant")
                                .arg(copy.name)
                                .arg(copy.pixels.width())
                                .arg(logical.width()));
        }
        // An X window is drawn at logical pixels and scaled up by the compositor: it could
        // not show each device pixel, nor the pointer tell them apart.
        if (ratio != 1 && ThroughX11()) {
            throw Exception(QStringLiteral("through XWayland the output %1 is at scale %2, whose "
                                           "device pixels an X window cannot show; started as "
                                           "a Wayland client (QT_QPA_PLATFORM=wayland) F2 "
                                           "takes the exact pixel there")
                                .arg(copy.name)
                                .arg(ratio));
        }
        auto window = std::make_unique<FrozenOutputWindow>(screen, copy.pixels, ratio);
        // The program's window is found where the copy shows it, at the copy's own pixels: a
        // Wayland client is never told where its window is.
        if (m_programWindow == nullptr && qRound(programWindow.devicePixelRatio()) == ratio) {
            if (const auto at = platform::FindImage(copy.pixels, programWindow)) {
                m_programWindow = window.get();
                m_programWindowAt = *at;
            }
        }
        connect(window.get(), &FrozenOutputWindow::PointerMoved, this, [this, index](QPoint at) {
            m_source.PointAt(index, at);
            Q_EMIT Moved();
        });
        connect(window.get(), &FrozenOutputWindow::Capture, this, [this, index](QPoint at) {
            if (End()) {
                m_source.PointAt(index, at);
                Q_EMIT Captured();
            }
        });
        // A key takes the pixel the pointer was last seen on, whichever output's window has
        // the keyboard.
        connect(window.get(), &FrozenOutputWindow::CaptureHere, this, [this] {
            if (End()) {
                Q_EMIT Captured();
            }
        });
        connect(window.get(), &FrozenOutputWindow::Cancel, this, [this] {
            if (End()) {
                Q_EMIT Cancelled(QString());
            }
        });
        m_windows.push_back(std::move(window));
    }
    // Losing an output ends the freeze: its copy no longer shows what is there.
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, [this](QScreen* screen) {
        if (End()) {
            Q_EMIT Cancelled(QStringLiteral("the output %1 went").arg(screen->name()));
        }
    });
    if (ThroughX11() && !m_windows.empty()) {
        // Through XWayland sway puts every managed X window on the focused output; only a
        // window the window manager leaves alone lies where it is placed. One such window over
        // all outputs holds the outputs' windows as X child windows: crossing from one X window
        // into another, XWayland 22 moves the pointer once more by the crossing step at the
        // next event, and a click right after it would take another pixel than the one shown.
        QRect all;
        for (const auto& window : m_windows) {
            all = all.united(window->geometry());
        }
        m_container = std::make_unique<QWindow>();
        m_container->setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                              Qt::X11BypassWindowManagerHint);
        m_container->setGeometry(all);
        // Shown first: the keyboard can only be given to a child window that can be seen.
        m_container->show();
        for (const auto& window : m_windows) {
            const QRect place = window->geometry();
            window->setParent(m_container.get());
            window->setFlags(Qt::Widget | Qt::FramelessWindowHint);
            window->setGeometry(place.translated(-all.topLeft()));
            window->show();
        }
    } else {
        for (const auto& window : m_windows) {
            window->showFullScreen();
        }
    }
    if (!m_windows.empty()) {
        m_windows.back()->requestActivate();
    }
}

FrozenScreen::~FrozenScreen() = default;

void FrozenScreen::ShowProgramWindow(const QImage& picture)
{
    if (m_programWindow != nullptr) {
        m_programWindow->ShowInset(picture, m_programWindowAt);
    }
}

bool FrozenScreen::End()
{
    return !std::exchange(m_ended, true);
}
