#include "platform/session/AtExit.h"

#include <cstdlib>
#include <utility>

namespace platform {

namespace {

std::function<void()>& Action()
{
    static std::function<void()> action;
    return action;
}

void RunAction()
{
    const std::function<void()> action = std::exchange(Action(), nullptr);
    if (action) {
        try {
            action();
        } catch (...) { // nothing can be reported any more
        }
    }
}

} // namespace

AtExit::AtExit(std::function<void()> action)
{
    // The action's holder first: it is then destroyed after the handler has run. The handler is
    // registered once, after the application object and the window exist, so that it runs before
    // the static objects they brought into being are destroyed.
    Action() = std::move(action);
    static const bool registered = std::atexit(RunAction) == 0;
    (void)registered;
}

AtExit::~AtExit()
{
    Action() = nullptr;
}

} // namespace platform
