#pragma once

namespace platform {

/// What a screen cast stream's change of state means for the cast.
enum class CastStreamEnd {
    None,         ///< still running, or pausing: the cast goes on
    Failed,       ///< the stream reported an error
    Disconnected, ///< PipeWire unlinked the stream, whatever it was doing
};

/// The end, if any, that a stream's move from `old` to `state` (PipeWire's pw_stream_state
/// values) gives the cast. A stream that is unlinked while it connects or is paused ends it too:
/// otherwise the program would wait for its frames for ever.
CastStreamEnd CastStreamEndOf(int old, int state);

} // namespace platform
