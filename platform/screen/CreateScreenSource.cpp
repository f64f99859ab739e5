#include "platform/screen/ScreenSource.h"
#include "platform/screen/ScreenSourceQt.h"

std::unique_ptr<ScreenSource> CreateScreenSource()
{
    return std::make_unique<ScreenSourceQt>();
}
