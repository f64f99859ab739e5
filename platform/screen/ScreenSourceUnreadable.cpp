/*
 * Stands in where the screen cannot be read, passing pick requests to the desktop's picker if the
 * build and the caller supply one.
 */
#include "platform/screen/ScreenSourceUnreadable.h"

#ifdef SWATCHHOUND_PORTAL
#include "platform/screen/PortalColorPicker.h"
#endif

namespace platform {

ScreenSourceUnreadable::ScreenSourceUnreadable(ScreenUnreadable why,
                                               std::unique_ptr<PortalColorPicker> picker)
    : m_why(why), m_picker(std::move(picker))
{}

ScreenSourceUnreadable::~ScreenSourceUnreadable() = default;

bool ScreenSourceUnreadable::PicksOnRequest() const
{
#ifdef SWATCHHOUND_PORTAL
    return m_picker != nullptr && m_picker->Available();
#else
    return false;
#endif
}

void ScreenSourceUnreadable::RequestPick(std::function<void(QRgb)> picked)
{
#ifdef SWATCHHOUND_PORTAL
    // Without a picker the request is dropped and picked is never called.
    if (m_picker != nullptr) {
        m_picker->Pick(std::move(picked));
    }
#else
    // No picker exists in this build; the cast only marks the parameter as used.
    static_cast<void>(picked);
#endif
}

} // namespace platform
