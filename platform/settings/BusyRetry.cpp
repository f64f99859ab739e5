/*
 * Each Run makes at most one try; a single-shot timer brings the next, and the deadline outlives
 * the calls between them.
 */
#include "platform/settings/BusyRetry.h"

#include "platform/settings/IniFile.h"

#include <utility>

namespace platform {

BusyRetry::BusyRetry(std::chrono::milliseconds limit, QObject* parent)
    : QObject(parent), m_limit(limit)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(Interval);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // A copy: the call may queue the next try.
        const std::function<void()> again = m_again;
        again();
    });
}

bool BusyRetry::Run(const std::function<void()>& attempt, std::function<void()> again)
{
    if (m_timer.isActive()) {
        return false;
    }
    try {
        attempt();
    } catch (const EIniFileBusy&) {
        const auto now = std::chrono::steady_clock::now();
        // Set on the first busy try only, so later ones share it: with a 120 ms limit, tries at
        // about 0, 50 and 100 ms requeue and one at 150 throws.
        if (!m_deadline) {
            m_deadline = now + m_limit;
        }
        if (now >= *m_deadline) {
            // Otherwise the next Run would inherit an expired deadline.
            m_deadline.reset();
            throw;
        }
        m_again = std::move(again);
        m_timer.start();
        return false;
    } catch (...) {
        m_deadline.reset();
        throw;
    }
    m_deadline.reset();
    return true;
}

} // namespace platform
