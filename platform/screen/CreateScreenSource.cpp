#include "platform/screen/ScreenSource.h"
#include "platform/screen/ScreenSourceQt.h"

#ifdef SWATCHHOUND_SCREEN_X11
#include "platform/screen/ScreenSourceX11.h"

#include <QGuiApplication>
#endif

namespace platform {

std::unique_ptr<ScreenSource> CreateScreenSource()
{
#ifdef SWATCHHOUND_SCREEN_X11
    // Qt's own grabs work in logical pixels and lose odd device coordinates under scaling.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        if (auto native = ScreenSourceX11::Create()) {
            return native;
        }
    }
#endif
    return std::make_unique<ScreenSourceQt>();
}

} // namespace platform
