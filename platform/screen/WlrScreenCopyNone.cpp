#include "platform/screen/WlrScreenCopy.h"

#include "platform/Exception.h"

// Built where Wayland's client library is not: no compositor is ever asked.
namespace platform {

struct WlrScreenCopy::Globals {};

std::unique_ptr<WlrScreenCopy> WlrScreenCopy::Create()
{
    return nullptr;
}

WlrScreenCopy::~WlrScreenCopy() = default;

std::vector<OutputCopy> WlrScreenCopy::CopyOutputs()
{
    throw Exception(QStringLiteral("this build cannot copy the screen"));
}

} // namespace platform
