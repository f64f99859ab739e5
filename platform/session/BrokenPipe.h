#pragma once

namespace platform {

/// Makes a write to a pipe or socket whose reader has gone fail with EPIPE instead of ending the
/// program with SIGPIPE: standard error may be a pipe into a program that has already ended
/// (`Swatchhound 2>&1 | head -c0`), and a line written there must not lose the history. Programs
/// the process starts get the default behaviour back, as a handler does not survive exec.
void KeepBrokenPipesHarmless();

} // namespace platform
