#pragma once

#include <QObject>
#include <QTimer>

namespace platform {

/// A periodic timer with an Enabled switch: enabling a running timer changes nothing (its
/// period is not restarted), disabling stops it at once, enabling a stopped one starts a full
/// new period. Enabled from construction.
class Timer final : public QObject {
    Q_OBJECT
public:
    explicit Timer(int intervalMs, QObject* parent = nullptr);

    bool Enabled() const { return m_timer.isActive(); }
    void SetEnabled(bool enabled);
    int Interval() const { return m_timer.interval(); }

Q_SIGNALS:
    void OnTimer();

private:
    QTimer m_timer;
};

} // namespace platform
