/*
 * Carries a short exchange over a local stream socket within one fixed deadline. Connect opens the
 * descriptor and hands it to the object that closes it; Send and ReceiveUntil then loop, waiting
 * in WaitFor before each transfer. As the deadline is a point in time shared by these waits, time
 * spent sending is gone for receiving.
 */
#include "platform/session/ProbeSocket.h"

#ifdef Q_OS_UNIX

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

ProbeSocket::~ProbeSocket()
{
    ::close(m_fd);
}

std::unique_ptr<ProbeSocket> ProbeSocket::Connect(const QByteArray& name,
                                                  std::chrono::steady_clock::time_point deadline)
{
    sockaddr_un address = {};
    // The strict bound leaves a zero byte of the cleared address after a path: with a 108-byte
    // sun_path, 107 bytes is the longest name taken.
    if (name.isEmpty() || static_cast<size_t>(name.size()) >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
    // The name's own length: an abstract name's bytes all count, a NUL among them too.
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + static_cast<size_t>(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return nullptr;
    }
    auto socket = std::make_unique<ProbeSocket>(fd, deadline);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        const int why = errno;
        socket.reset(); // closing may set errno of its own
        errno = why;
        return nullptr;
    }
    return socket;
}

bool ProbeSocket::Send(const QByteArray& bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        if (!WaitFor(POLLOUT)) {
            return false;
        }
        const ssize_t done = ::send(m_fd, bytes.constData() + sent,
                                    static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
        if (done < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        }
        // A partial send resumes where it stopped: with 4 of 10 bytes taken, the next round offers
        // the remaining 6. EAGAIN and EINTR add nothing and lead back to the wait.
        sent += done > 0 ? done : 0;
    }
    return true;
}

QByteArray ProbeSocket::ReceiveUntil(const QByteArray& end)
{
    return ReceiveUntil([&end](const QByteArray& received) { return received.contains(end); });
}

QByteArray ProbeSocket::ReceiveUntil(const std::function<bool(const QByteArray&)>& done)
{
    QByteArray received;
    // The condition sees everything received so far, so an end mark split across two reads is
    // still found; bytes that arrived after it in the same read are returned too.
    while (!done(received) && WaitFor(POLLIN)) {
        char buffer[256];
        const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
            m_closed = true;
            break;
        }
        received.append(buffer, got > 0 ? got : 0);
    }
    return received;
}

bool ProbeSocket::WaitFor(short events)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            m_deadline - std::chrono::steady_clock::now());
        // Less than a millisecond left rounds to 0 and counts as expired. A negative timeout must
        // not reach poll, which would wait without limit.
        if (left.count() <= 0) {
            return false;
        }
        pollfd watched = {m_fd, events, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
        // A hang-up or socket error also counts as ready; the send or recv that follows then
        // reports it.
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

} // namespace platform

#endif
