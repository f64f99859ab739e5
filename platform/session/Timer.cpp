/*
 * Relays a repeating QTimer's timeout as the OnTimer signal; the QTimer's active state alone
 * records whether it is enabled.
 */
#include "platform/session/Timer.h"

namespace platform {

Timer::Timer(int intervalMs, QObject* parent) : QObject(parent)
{
    m_timer.setInterval(intervalMs);
    // Ticks may come up to about 5% early or late.
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, &Timer::OnTimer);
    m_timer.start();
}

void Timer::SetEnabled(bool enabled)
{
    if (enabled == m_timer.isActive()) {
        return; // QTimer::start() would restart a running period
    }
    if (enabled) {
        m_timer.start();
    } else {
        m_timer.stop();
    }
}

} // namespace platform
