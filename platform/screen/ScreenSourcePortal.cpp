/*
 * Turns the portal's screen cast into a pixel source, driven by a state that starts at Asking and
 * is moved by callbacks from the session, the PipeWire streams and two timers. Started connects
 * the streams to m_frames, which they fill and which the reading methods draw on. Unreadable
 * translates the state for callers, and CopyBlock obeys it too. The cast is given up through
 * Leave, which tears it down later from the event loop, and the desktop's colour picker is made
 * only where no usable cast remains.
 */
#include "platform/screen/ScreenSourcePortal.h"

#include "platform/screen/PipeWireStreams.h"
#include "platform/screen/PortalColorPicker.h"
#include "platform/screen/WaylandSession.h"

#include <QTimer>

#include <cstdio>
#include <exception>

namespace platform {

ScreenSourcePortal::ScreenSourcePortal(ScreenUnreadable why, ScreenCastToken token)
    : m_why(why), m_token(std::move(token))
{
    PortalScreenCast::Callbacks callbacks;
    callbacks.unavailable = [this] { FallBack(); };
    callbacks.starting = [this] {
        m_state = State::Casting;
        std::fprintf(stderr, "Swatchhound: live colours come through the desktop portal's screen "
                             "cast; the desktop may ask once which screens to share.\n");
    };
    callbacks.restoreToken = [this](const QString& restoreToken) {
        if (m_token.renewed) {
            m_token.renewed(restoreToken);
        }
    };
    callbacks.started = [this](int remote, const std::vector<PortalStream>& streams) {
        Started(remote, streams);
    };
    callbacks.ended = [this](const QString& reason) { End(reason); };
    callbacks.declined = [this](const QString& reason) { Decline(reason); };
    m_pointerWait.setSingleShot(true);
    m_pointerWait.setInterval(PointerWait);
    connect(&m_pointerWait, &QTimer::timeout, this, [this] { PointerOverdue(); });
    m_frameWait.setSingleShot(true);
    m_frameWait.setInterval(FrameWait);
    connect(&m_frameWait, &QTimer::timeout, this, [this] {
        // A timeout already queued when the cast was left must not print that it is still waiting.
        if (m_state != State::Casting) {
            return;
        }
        // A desktop may send where the pointer is and never a picture (KWin's virtual screens
        // do): that tells a desktop that cannot draw the cast from one that sends nothing.
        if (m_frames.CursorSeen()) {
            std::fprintf(stderr, "Swatchhound: the screen cast tells where the pointer is but has "
                                 "sent no picture yet; still waiting for one.\n");
        } else {
            std::fprintf(stderr, "Swatchhound: the screen cast has sent no picture yet; still "
                                 "waiting for one.\n");
        }
    });
    // Made last, when the callbacks and both timers are ready. The stored token is read just this
    // once, and an empty string stands in when no reader was given.
    m_cast = std::make_unique<PortalScreenCast>(m_token.stored ? m_token.stored() : QString(),
                                                std::move(callbacks));
}

ScreenSourcePortal::~ScreenSourcePortal()
{
    m_streams.reset(); // before the session that granted them closes
}

void ScreenSourcePortal::FallBack()
{
    // The session's own honest state, as without the cast, with the desktop's picker on F2.
    m_state = State::Unavailable;
    std::fprintf(stderr, "%s\n", UnreadableAdvice(m_why));
    m_picker = std::make_unique<PortalColorPicker>();
}

void ScreenSourcePortal::Started(int remote, const std::vector<PortalStream>& streams)
{
    std::vector<CastFrames::Monitor> monitors;
    std::vector<std::uint32_t> nodes;
    for (const PortalStream& stream : streams) {
        monitors.push_back({stream.logicalPosition, stream.logicalSize, stream.placed});
        nodes.push_back(stream.node);
    }
    // The old streams write into m_frames, so they must go before it is replaced; the new ones are
    // made only once the new monitors are in place. Monitors and nodes were filled in the same
    // order, so index i means the same stream in both.
    m_streams.reset();
    m_frames = CastFrames(std::move(monitors));
    m_streams = std::make_unique<PipeWireStreams>(remote, nodes, m_frames);
    connect(m_streams.get(), &PipeWireStreams::Stopped, this,
            [this](const QString& why) { End(why); });
    // Counted from the first frame: before it, the desktop may still be setting the cast up.
    connect(m_streams.get(), &PipeWireStreams::FirstFrame, this, [this] {
        m_frameWait.stop();
        m_pointerWait.start();
    });
    // Started before the check below, so that when PipeWire has already failed, End stops this
    // timer again through Leave.
    m_frameWait.start();
    if (m_streams->Ended()) {
        End(QStringLiteral("PipeWire could not be reached"));
    }
}

bool ScreenSourcePortal::Leave(State state)
{
    // The first outcome stands: closing the cast can bring further end reports, and these return
    // false so that no second message is printed.
    if (m_state == State::Ended || m_state == State::Declined || m_state == State::WithoutPointer) {
        return false;
    }
    // The state changes at once although the streams live until the next turn of the event loop,
    // so reads are refused from here on.
    m_state = state;
    m_pointerWait.stop();
    m_frameWait.stop();
    m_frames.Clear();
    // PipeWire may be the caller: its objects go once its dispatch has returned.
    QTimer::singleShot(0, this, [this] {
        m_streams.reset();
        if (m_cast) {
            m_cast->Close();
        }
    });
    return true;
}

void ScreenSourcePortal::End(const QString& why)
{
    if (Leave(State::Ended)) {
        std::fprintf(stderr,
                     "Swatchhound: the screen cast ended (%s); the magnifier stays empty. "
                     "Restarting the program asks the desktop to share the screen again.\n",
                     why.toLocal8Bit().constData());
    }
}

void ScreenSourcePortal::Decline(const QString& why)
{
    if (Leave(State::Declined)) {
        std::fprintf(stderr,
                     "Swatchhound: the screen was not shared (%s); the magnifier stays empty. "
                     "Restarting the program asks the desktop again.\n",
                     why.toLocal8Bit().constData());
    }
}

// Runs PointerWait after the first frame: with a first frame 4 seconds after the start, that is at
// 7 seconds. One cursor report by then is enough to keep the cast.
void ScreenSourcePortal::PointerOverdue()
{
    // Leave must come last in this test because it changes the state and schedules the closing;
    // the checks before it decide whether that may happen.
    if (m_state != State::Casting || m_frames.CursorSeen() || !Leave(State::WithoutPointer)) {
        return;
    }
    std::fprintf(stderr,
                 "Swatchhound: the screen cast sends pictures but never where the pointer is "
                 "(no cursor metadata after %lld seconds), so no colour can be read from it; the "
                 "screen cast is closed.\n%s\n",
                 static_cast<long long>(PointerWait.count()), UnreadableAdvice(m_why));
    // The picker is made only now, since PicksOnRequest offers it in no state where the cast may
    // still work.
    m_picker = std::make_unique<PortalColorPicker>();
}

QPoint ScreenSourcePortal::PointerPosition()
{
    // With no known pointer this gives (0, 0), which looks like a real position, so callers need
    // to ask Unreadable first.
    return m_frames.Pointer().value_or(QPoint());
}

void ScreenSourcePortal::CopyBlock(const QRect& source, QImage& target, const QPoint& at)
{
    // Frames that are not live leave the target unchanged, as ScreenSource promises.
    if (Unreadable() == ScreenUnreadable::None) {
        m_frames.CopyBlock(source, target, at);
    }
}

ScreenUnreadable ScreenSourcePortal::Unreadable() const
{
    switch (m_state) {
    case State::Asking:
    case State::Unavailable:
        return m_why;
    case State::Casting:
        // A running session is not enough: until the frames are live the source still reports
        // CastStarting, even after Started has run.
        return m_frames.Live() ? ScreenUnreadable::None : ScreenUnreadable::CastStarting;
    case State::Ended:
        return ScreenUnreadable::CastEnded;
    case State::Declined:
        return ScreenUnreadable::CastDeclined;
    case State::WithoutPointer:
        return ScreenUnreadable::CastWithoutPointer;
    }
    // Reached by no listed state; it gives the function a return value after the switch.
    return m_why;
}

bool ScreenSourcePortal::PicksOnRequest() const
{
    return (m_state == State::Unavailable || m_state == State::WithoutPointer) &&
           m_picker != nullptr && m_picker->Available();
}

void ScreenSourcePortal::RequestPick(std::function<void(QRgb)> picked)
{
    // Outside the two picker states m_picker may be null, so the request is dropped and picked is
    // never called.
    if (PicksOnRequest()) {
        m_picker->Pick(std::move(picked));
    }
}

} // namespace platform
