#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <chrono>
#include <functional>
#include <memory>

#ifdef Q_OS_UNIX

namespace platform {

/// A non-blocking local stream socket the program talks on before Qt starts, with one deadline
/// for everything sent and received on it: a peer that takes the connection and then says nothing
/// holds the program no longer than that. Owns the descriptor and closes it.
class ProbeSocket final {
public:
    ProbeSocket(int fd, std::chrono::steady_clock::time_point deadline)
        : m_fd(fd), m_deadline(deadline)
    {}
    ~ProbeSocket();

    /// A connection to the local socket `name` (a path, or an abstract name that starts with a NUL
    /// byte), made without blocking; nothing where none was made, errno then saying why (EAGAIN: a
    /// listener whose backlog is full, which would not answer in time either).
    static std::unique_ptr<ProbeSocket> Connect(const QByteArray& name,
                                                std::chrono::steady_clock::time_point deadline);
    ProbeSocket(const ProbeSocket&) = delete;
    ProbeSocket& operator=(const ProbeSocket&) = delete;

    /// Whether all of `bytes` went out before the deadline.
    bool Send(const QByteArray& bytes);

    /// Bytes until `end` has come, or whatever came before the deadline or the end of the
    /// connection.
    QByteArray ReceiveUntil(const QByteArray& end);

    /// Bytes until `done` holds for them, or whatever came before the deadline or the end of the
    /// connection.
    QByteArray ReceiveUntil(const std::function<bool(const QByteArray&)>& done);

    /// Whether the peer ended the connection (or it failed) while receiving.
    bool Closed() const { return m_closed; }

private:
    bool WaitFor(short events);

    int m_fd;
    std::chrono::steady_clock::time_point m_deadline;
    bool m_closed = false;
};

} // namespace platform

#endif
