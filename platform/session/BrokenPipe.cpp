#include "platform/session/BrokenPipe.h"

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <csignal>
#endif

namespace platform {

#ifdef Q_OS_UNIX
namespace {

void IgnoreBrokenPipe(int /*signal*/) {}

} // namespace

void KeepBrokenPipesHarmless()
{
    // A handler rather than SIG_IGN: an ignored signal stays ignored in every program started
    // from here, and a shell pipeline there relies on SIGPIPE to stop.
    struct sigaction action = {};
    action.sa_handler = IgnoreBrokenPipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGPIPE, &action, nullptr);
}
#else
void KeepBrokenPipesHarmless() {}
#endif

} // namespace platform
