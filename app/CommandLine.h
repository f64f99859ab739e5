#pragma once

#include <optional>

/// What the command line asks before any window exists.
struct CommandLine {
    /// Answers --help and --version and refuses what the program does not take, with a message
    /// on standard error. Needs no display. Returns the exit status when the program should end
    /// now, nothing when it should start; Qt's own options (-platform, -display, -style, …) are
    /// left for the application object.
    static std::optional<int> Answer(int argc, char** argv);
};
