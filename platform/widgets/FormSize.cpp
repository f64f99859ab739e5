#include "platform/widgets/FormSize.h"

#include "platform/settings/IniFile.h"
#include "platform/widgets/NativeFrame.h"
#include "platform/widgets/NativeMoves.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <cstdint>
#include <cstdio>
#include <utility>

namespace platform {

namespace {

constexpr Qt::WindowStates NotNormal =
    Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen;

/// The size of the rectangle that spans all monitors.
QSize VirtualScreenSize(const QWidget* window)
{
    const QScreen* screen = window->screen();
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    return screen != nullptr ? screen->virtualSize() : QSize();
}

/// Moves an edge back to the limit: plain numbers, wide enough for any value the file holds.
int PullBack(int start, int length, int limit)
{
    const std::int64_t end = std::int64_t(start) + length;
    return end > limit ? int(std::int64_t(start) - (end - limit)) : start;
}

} // namespace

FormSize::FormSize(QWidget* window, QString saveName, QString saveKey, QString readName)
    : QObject(window), m_window(window), m_saveName(std::move(saveName)),
      m_readName(readName.isEmpty() ? m_saveName : std::move(readName)),
      m_saveKey(std::move(saveKey)),
      m_positionKnown(!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
{
    m_window->installEventFilter(this);
    m_nativeMoves = std::make_unique<NativeMoves>(m_window, [this](QRect client) {
        if (m_deviceClient.isEmpty()) {
            return;
        }
        // A new size comes with the place Qt's rounding gave it; a move alone is the place.
        if (client.size() == m_deviceClient.size()) {
            m_deviceClient.moveTopLeft(client.topLeft());
        } else {
            m_deviceClient.setSize(client.size());
        }
    });
}

FormSize::~FormSize() = default;

QRect FormSize::Place(QPoint topLeft, QSize outerSize, QSize screen, bool maximised)
{
    if (maximised) {
        return QRect(QPoint(0, 0), screen);
    }
    return QRect(QPoint(PullBack(topLeft.x(), outerSize.width(), screen.width()),
                        PullBack(topLeft.y(), outerSize.height(), screen.height())),
                 outerSize);
}

void FormSize::Restore()
{
    const QRect frame = m_window->frameGeometry();
    const IniFile ini(m_readName);
    const QPoint saved(ini.ReadInteger(m_saveKey, LeftKey, frame.left()),
                       ini.ReadInteger(m_saveKey, TopKey, frame.top()));
    bool maximised = ini.ReadBool(m_saveKey, MaximizedKey, false);
    QPoint corner = saved;
    if (maximised && m_window->minimumSize() == m_window->maximumSize()) {
        // A window whose size is fixed cannot cover the screen: it goes whole, in its normal
        // state, to the screen's top-left corner, where a maximised window's frame begins.
        maximised = false;
        corner = QPoint(0, 0);
    }
    const QRect placed = Place(corner, frame.size(), VirtualScreenSize(m_window), maximised);
    m_window->move(placed.topLeft()); // a top-level window's move places its frame
    m_lastFramePosition = placed.topLeft();
    // Before the window is first shown the window manager has not told its frame, so the clamp
    // above saw the client size only; it is done again once the frame is known, with the frame
    // around the size the window has now (the caller may shrink the window before showing it).
    m_clampWhenFramed = !maximised && frame.size() == m_window->size();
    m_restoredSize = m_window->size();
    if (maximised) {
        m_window->resize(placed.size() - (frame.size() - m_window->size()));
        m_window->setWindowState(m_window->windowState() | Qt::WindowMaximized);
    }
}

bool FormSize::Save() noexcept
{
    try {
        return SaveCorner(NormalFramePosition());
    } catch (...) {
        return false;
    }
}

bool FormSize::SaveLastKnown() noexcept
{
    return SaveCorner(m_lastFramePosition);
}

bool FormSize::SaveCorner(QPoint corner) noexcept
{
    if (!m_positionKnown) {
        return true; // nothing known, so nothing to store: the last known place stays
    }
    try {
        IniFile ini(m_saveName);
        ini.WriteInteger(m_saveKey, LeftKey, corner.x());
        ini.WriteInteger(m_saveKey, TopKey, corner.y());
        ini.UpdateFile(IniFile::DefaultLockWait);
        return true;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(m_saveName));
    }
    return false;
}

QPoint FormSize::NormalFramePosition() const
{
    if ((m_window->windowState() & NotNormal) == 0) {
        return m_window->pos(); // a top-level window's pos is its frame's
    }
    return m_window->normalGeometry().topLeft() - m_frameOffset;
}

bool FormSize::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (watched == m_window &&
        (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show) &&
        (m_window->windowState() & NotNormal) == 0 && m_window->isVisible()) {
        const QRect frame = m_window->frameGeometry();
        m_frameOffset = m_window->geometry().topLeft() - frame.topLeft();
        m_lastFramePosition = frame.topLeft();
        if (m_clampWhenFramed && frame.size() != m_window->size()) {
            m_clampWhenFramed = false;
            ClampFramed(frame);
        } else if (Scaled()) {
            KeepDevicePlace();
        }
    }
    return QObject::eventFilter(watched, event);
}

bool FormSize::Scaled() const
{
    return m_window->devicePixelRatio() != 1.0;
}

void FormSize::ClampFramed(QRect frame)
{
    const std::optional<NativeFrame> native = Scaled() ? NativeFrame::Read(m_window) : std::nullopt;
    if (!native) {
        const QSize outer = m_restoredSize + (frame.size() - m_window->size());
        const QPoint placed =
            Place(frame.topLeft(), outer, VirtualScreenSize(m_window), false).topLeft();
        if (placed != frame.topLeft()) {
            m_window->move(placed);
        }
        return;
    }
    // Scaled, the edges are reached in device pixels: through Qt's logical numbers the screen's
    // width, the frame's margins and the position are each rounded, and the frame could end a
    // pixel short of the edge or past it.
    const QSize client = (QSizeF(m_restoredSize) * m_window->devicePixelRatio()).toSize();
    const QMargins& extents = native->extents;
    const QSize outer =
        client + QSize(extents.left() + extents.right(), extents.top() + extents.bottom());
    const QPoint corner = native->Outer().topLeft();
    const QPoint placed = Place(corner, outer, native->screen, false).topLeft();
    m_deviceClient = native->client;
    m_deviceSize = m_window->size();
    if (placed != corner) {
        m_deviceClient.moveTopLeft(placed + QPoint(extents.left(), extents.top()));
        NativeFrame::MoveClient(m_window, m_deviceClient.topLeft());
    }
}

void FormSize::KeepDevicePlace()
{
    const bool fixedSize = m_window->minimumSize() == m_window->maximumSize();
    if (m_deviceClient.isEmpty() || m_window->size() == m_deviceSize || !fixedSize) {
        // Moved, resized by hand, or seen first: the place is where the window system has it.
        if (const std::optional<NativeFrame> native = NativeFrame::Read(m_window)) {
            m_deviceClient = native->client;
            m_deviceSize = m_window->size();
        }
        return;
    }
    // Resized by the program: a window of fixed size has no handles. Qt sends the position again
    // with the new size, taken through logical pixels, and a place set in device pixels can lose
    // a pixel on the way: the place is asked for again right behind it. It is the place last
    // seen before this resize: what the window system says now may already be Qt's rounding.
    m_deviceSize = m_window->size();
    NativeFrame::MoveClient(m_window, m_deviceClient.topLeft());
}

} // namespace platform
