#pragma once

#include "platform/screen/CastFrames.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class QSocketNotifier;
struct pw_loop;
struct pw_context;
struct pw_core;
struct pw_registry;

namespace platform {

/// Receives the screen cast's PipeWire video streams, one per monitor, on the GUI thread:
/// PipeWire's loop runs inside Qt's event loop whenever its descriptor has something to say.
/// The newest whole frame of each stream stays dequeued (the one it replaces goes back at once),
/// so a frame is only read when a tick asks; buffers that only move the cursor update the cursor
/// and go back at once. What the streams show goes into `frames`, which must outlive this object.
class PipeWireStreams final : public QObject {
    Q_OBJECT
public:
    /// `remote`: the descriptor the portal opened for the cast (taken over, closed here);
    /// `nodes`: the streams' node ids, in `frames`' order.
    PipeWireStreams(int remote, const std::vector<std::uint32_t>& nodes, CastFrames& frames,
                    QObject* parent = nullptr);
    ~PipeWireStreams() override;
    PipeWireStreams(const PipeWireStreams&) = delete;
    PipeWireStreams& operator=(const PipeWireStreams&) = delete;

    /// The connection or a stream has ended; nothing more will come.
    bool Ended() const { return m_ended; }

Q_SIGNALS:
    /// The streams stopped for good (`why`, in English, for standard error). Emitted once, from
    /// inside PipeWire's dispatch: the receiver may delete this object only later.
    void Stopped(const QString& why);
    /// The first whole frame of any stream has arrived. Emitted once, from inside PipeWire's
    /// dispatch.
    void FirstFrame();

private:
    struct Stream;

    void Dispatch();
    /// Runs a callback from PipeWire's C code, through which nothing may be thrown: a failure
    /// ends the streams instead.
    template <typename Body> void Guarded(Body body) noexcept
    {
        try {
            body();
        } catch (...) {
            Fail();
        }
    }
    void Fail() noexcept;
    void Stop(const QString& why);
    void NodeRemoved(std::uint32_t id);

    CastFrames& m_frames;
    pw_loop* m_loop = nullptr;
    pw_context* m_context = nullptr;
    pw_core* m_core = nullptr;
    pw_registry* m_registry = nullptr;
    struct Listeners;
    std::unique_ptr<Listeners> m_listeners;
    std::vector<std::unique_ptr<Stream>> m_streams;
    QSocketNotifier* m_notifier = nullptr;
    bool m_ended = false;
    bool m_framed = false;
};

} // namespace platform
