#include "platform/session/WindowFrame.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>

#ifdef SWATCHHOUND_SCREEN_X11
#include "platform/XcbReply.h"

#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <array>
#endif

namespace platform {

namespace {

#ifdef SWATCHHOUND_SCREEN_X11
// The Motif window manager hints, as window managers read them from _MOTIF_WM_HINTS.
constexpr quint32 HintFunctions = 1u << 0;
constexpr quint32 HintDecorations = 1u << 1;
constexpr quint32 FunctionMove = 1u << 2;
constexpr quint32 FunctionClose = 1u << 5;
constexpr quint32 DecorationBorder = 1u << 1;
constexpr quint32 DecorationTitle = 1u << 3;
constexpr quint32 DecorationMenu = 1u << 4;

void SetMotifHints(QWidget* window)
{
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr) {
        return;
    }
    xcb_connection_t* connection = x11->connection();
    const xcb_atom_t atom = InternAtom(connection, "_MOTIF_WM_HINTS");
    if (atom == XCB_ATOM_NONE) {
        return;
    }
    // flags, functions, decorations, input mode, status
    const std::array<quint32, 5> hints = {
        HintFunctions | HintDecorations, FunctionMove | FunctionClose,
        DecorationBorder | DecorationTitle | DecorationMenu, 0, 0};
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE,
                        static_cast<xcb_window_t>(window->winId()), atom, atom, 32, hints.size(),
                        hints.data());
    xcb_flush(connection);
}

// Writes the hints as the window is shown: its native window exists then and is not yet mapped,
// where the window manager reads them. Creating it any earlier would place the window before
// the position saver could, without its frame.
class MotifHintsOnShow final : public QObject {
public:
    explicit MotifHintsOnShow(QWidget* window) : QObject(window), m_window(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && event->type() == QEvent::Show) {
            SetMotifHints(m_window);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* m_window;
};

#endif

} // namespace

void UseDialogFrame(QWidget* window)
{
    window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
#ifdef SWATCHHOUND_SCREEN_X11
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        window->installEventFilter(new MotifHintsOnShow(window));
    }
#endif
}

} // namespace platform
