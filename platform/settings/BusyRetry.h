#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace platform {

/// Runs an action that may find a settings file locked by another program (EIniFileBusy) and
/// tries it again from the event loop, so that the thread never sleeps meanwhile: timers tick and
/// windows repaint while it waits. After the time limit the busy error goes to the caller like any
/// other failure.
class BusyRetry final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds Interval{50};

    BusyRetry(std::chrono::milliseconds limit, QObject* parent);

    /// Runs `attempt` and gives true when it got through. When it found the lock held, `again` is
    /// queued to run after Interval (it is expected to lead back here) and false is given; once
    /// the limit has passed since the first busy try, the busy error is thrown instead. Any other
    /// error passes through at once. While a try is queued, a call runs nothing and gives false.
    bool Run(const std::function<void()>& attempt, std::function<void()> again);

    /// A try is queued.
    bool Waiting() const { return m_timer.isActive(); }

private:
    std::chrono::milliseconds m_limit;
    QTimer m_timer;
    std::function<void()> m_again;
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
};

} // namespace platform
