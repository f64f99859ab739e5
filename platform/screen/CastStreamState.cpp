/*
 * Judges a stream's change of state: an error ends the cast from any state, unconnected only when
 * newly entered.
 */
#include "platform/screen/CastStreamState.h"

#include <pipewire/stream.h>

namespace platform {

CastStreamEnd CastStreamEndOf(int old, int state)
{
    if (state == PW_STREAM_STATE_ERROR) {
        return CastStreamEnd::Failed;
    }
    if (state == PW_STREAM_STATE_UNCONNECTED && old != PW_STREAM_STATE_UNCONNECTED) {
        return CastStreamEnd::Disconnected;
    }
    return CastStreamEnd::None;
}

} // namespace platform
