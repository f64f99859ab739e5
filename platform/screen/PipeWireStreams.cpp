/*
 * Connects to PipeWire over a given descriptor and opens one input stream per node, each offering
 * formats, mappable buffers and cursor metadata. Qt's notifier on the loop's descriptor drives
 * Dispatch, which runs PipeWire's callbacks on the calling thread; each callback goes through
 * Guarded to a Stream method. A stream first learns its format, then answers with the buffers it
 * wants, then takes frames and hands pointers into mapped memory to the shared CastFrames. One
 * failed stream, lost node or broken connection ends all the streams through Stop, after which
 * m_ended turns the later callbacks into no-ops.
 */
#include "platform/screen/PipeWireStreams.h"

#include "platform/screen/CastBuffer.h"
#include "platform/screen/CastStreamState.h"
#include "platform/screen/CastVideoFormat.h"

#include <QSocketNotifier>

#include <pipewire/pipewire.h>
#include <spa/param/format-utils.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <exception>

namespace platform {

namespace {

// Frames of any size a monitor may have; the producer fixes the real one.
constexpr int LargestSide = 16384;
constexpr std::uint32_t DefaultWidth = 1920;
constexpr std::uint32_t DefaultHeight = 1080;
// One frame stays dequeued for the next tick; the producer keeps the others.
constexpr int FewestBuffers = 2;
// With one buffer held here, four leave three for the producer to draw into.
constexpr int DefaultBuffers = 4;
constexpr int MostBuffers = 16;
// The tick reads one frame every 300 ms, but a desktop sends a buffer whenever its picture changes
// (up to each monitor's refresh rate) and another whenever the pointer moves, each waking the
// program. mutter and KWin send a cast no faster than the maximum frame rate its consumer
// negotiated, so the streams ask for one frame a tick.
constexpr spa_fraction TickRate{10, 3};
constexpr spa_fraction SlowestMaximum{1, 1}; // never 0/1: to mutter, no maximum at all

// The frame rates a stream asks for: the tick's, or, from a producer that cannot send that
// slowly (a fixed rate of its own), whatever it sends.
enum class FrameRates {
    AtTickRate,
    Any,
};

// Builds one EnumFormat pod inside the builder's memory; the returned pointer is good only as long
// as that memory. In each Range choice the values are read by position: default, least, greatest.
const spa_pod* VideoFormats(spa_pod_builder& builder, FrameRates rates)
{
    const std::array<std::uint32_t, 8>& formats = CastVideoFormats();
    spa_pod_frame object{};
    spa_pod_frame choice{};
    spa_pod_builder_push_object(&builder, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_prop(&builder, SPA_FORMAT_mediaType, 0);
    spa_pod_builder_id(&builder, SPA_MEDIA_TYPE_video);
    spa_pod_builder_prop(&builder, SPA_FORMAT_mediaSubtype, 0);
    spa_pod_builder_id(&builder, SPA_MEDIA_SUBTYPE_raw);
    spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_format, 0);
    spa_pod_builder_push_choice(&builder, &choice, SPA_CHOICE_Enum, 0);
    // An Enum choice takes its first value as the default and the rest as the alternatives, so
    // formats[0] is written here and again by the loop.
    spa_pod_builder_id(&builder, formats[0]); // the preferred one, then every alternative
    for (const std::uint32_t format : formats) {
        spa_pod_builder_id(&builder, format);
    }
    spa_pod_builder_pop(&builder, &choice);
    spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_size, 0);
    spa_pod_builder_push_choice(&builder, &choice, SPA_CHOICE_Range, 0);
    spa_pod_builder_rectangle(&builder, DefaultWidth, DefaultHeight);
    spa_pod_builder_rectangle(&builder, 1, 1);
    spa_pod_builder_rectangle(&builder, LargestSide, LargestSide);
    spa_pod_builder_pop(&builder, &choice);
    spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_framerate, 0);
    spa_pod_builder_push_choice(&builder, &choice, SPA_CHOICE_Range, 0);
    if (rates == FrameRates::AtTickRate) {
        // 0/1: frames come when the picture changes, as from a desktop, at most maxFramerate.
        spa_pod_builder_fraction(&builder, 0, 1);
        spa_pod_builder_fraction(&builder, 0, 1);
        // 10/3 frames a second is one frame every 300 ms, the tick's own pace.
        spa_pod_builder_fraction(&builder, TickRate.num, TickRate.denom);
    } else {
        // The wide offer: 30 frames a second by preference, but anything from 0/1 to 1000/1 is
        // accepted, and no maxFramerate is named that a producer would have to meet.
        spa_pod_builder_fraction(&builder, 30, 1);
        spa_pod_builder_fraction(&builder, 0, 1);
        spa_pod_builder_fraction(&builder, 1000, 1);
    }
    spa_pod_builder_pop(&builder, &choice);
    if (rates == FrameRates::AtTickRate) {
        spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_maxFramerate, 0);
        spa_pod_builder_push_choice(&builder, &choice, SPA_CHOICE_Range, 0);
        spa_pod_builder_fraction(&builder, TickRate.num, TickRate.denom);
        spa_pod_builder_fraction(&builder, SlowestMaximum.num, SlowestMaximum.denom);
        spa_pod_builder_fraction(&builder, TickRate.num, TickRate.denom);
        spa_pod_builder_pop(&builder, &choice);
    }
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &object));
}

// Buffers the process can map itself (no DMA-BUF), enough of them that one can stay held.
const spa_pod* MappableBuffers(spa_pod_builder& builder)
{
    spa_pod_frame object{};
    spa_pod_frame choice{};
    spa_pod_builder_push_object(&builder, &object, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers);
    spa_pod_builder_prop(&builder, SPA_PARAM_BUFFERS_buffers, 0);
    spa_pod_builder_push_choice(&builder, &choice, SPA_CHOICE_Range, 0);
    spa_pod_builder_int(&builder, DefaultBuffers);
    spa_pod_builder_int(&builder, FewestBuffers);
    spa_pod_builder_int(&builder, MostBuffers);
    spa_pod_builder_pop(&builder, &choice);
    spa_pod_builder_prop(&builder, SPA_PARAM_BUFFERS_dataType, 0);
    spa_pod_builder_push_choice(&builder, &choice, SPA_CHOICE_Flags, 0);
    // The choice is a set of flags, one bit per data type, so each type's number is shifted into
    // its bit. DMA-BUF's bit stays out, which keeps the producer to memory that the stream's
    // MAP_BUFFERS flag can map.
    spa_pod_builder_int(&builder, (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr));
    spa_pod_builder_pop(&builder, &choice);
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &object));
}

// Producers fix the size by the largest cursor bitmap they may send (mutter 384 × 384, KWin
// 256 × 256); one fixed size of ours would not intersect theirs, and PipeWire would then leave the
// cursor out of every buffer.
const spa_pod* CursorMeta(spa_pod_builder& builder)
{
    spa_pod_frame object{};
    spa_pod_frame choice{};
    spa_pod_builder_push_object(&builder, &object, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta);
    spa_pod_builder_prop(&builder, SPA_PARAM_META_type, 0);
    spa_pod_builder_id(&builder, SPA_META_Cursor);
    spa_pod_builder_prop(&builder, SPA_PARAM_META_size, 0);
    spa_pod_builder_push_choice(&builder, &choice, SPA_CHOICE_Range, 0);
    // A metadata size counts bytes, not pixels, so each cursor side goes through CursorMetaSize
    // first. The preferred size is the default, between the smallest and the largest.
    spa_pod_builder_int(&builder, static_cast<std::int32_t>(CursorMetaSize(PreferredCursorSide)));
    spa_pod_builder_int(&builder, static_cast<std::int32_t>(CursorMetaSize(SmallestCursorSide)));
    spa_pod_builder_int(&builder, static_cast<std::int32_t>(CursorMetaSize(LargestCursorSide)));
    spa_pod_builder_pop(&builder, &choice);
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &object));
}

// PipeWire may pass no error text at all; a null pointer becomes a null QString here.
QString Text(const char* text)
{
    return text != nullptr ? QString::fromUtf8(text) : QString();
}

} // namespace

// PipeWire keeps pointers to these hooks and event tables and does not copy them, so they must
// stay at one address until the destructor has removed the hooks. Defined here, they also keep
// PipeWire's headers out of the class's own header.
struct PipeWireStreams::Listeners {
    spa_hook core{};
    spa_hook registry{};
    pw_core_events coreEvents{};
    pw_registry_events registryEvents{};
};

// One monitor's stream and the data its callbacks need. PipeWire holds its address as callback
// data and points at its hook and event table, so a Stream must never move; the owner's vector
// therefore stores it through a unique_ptr.
struct PipeWireStreams::Stream {
    PipeWireStreams* owner = nullptr;
    // The place in `nodes` and likewise in CastFrames; every frame, size and cursor is filed under
    // it.
    std::size_t index = 0;
    std::uint32_t node = 0;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    pw_stream_events events{};
    // Taken from the negotiated format, since buffers are read with it; it stays empty until
    // FormatChanged has run.
    QSize size;
    CastPixelLayout layout = CastPixelLayout::BGRx;
    pw_buffer* held = nullptr; // the newest whole frame, kept for the ticks

    void FormatChanged(const spa_pod* param);
    void Process();
    void BufferRemoved(pw_buffer* buffer);
    void StateChanged(pw_stream_state old, pw_stream_state state, const char* error);
};

// Runs once the two sides agree on a format. It records the layout and size that Process needs for
// reading buffers, then tells PipeWire which buffers and metadata to set up, which makes sense
// only with the format known.
void PipeWireStreams::Stream::FormatChanged(const spa_pod* param)
{
    if (owner->m_ended) {
        return;
    }
    std::uint32_t mediaType = 0;
    std::uint32_t mediaSubtype = 0;
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 ||
        mediaType != SPA_MEDIA_TYPE_video || mediaSubtype != SPA_MEDIA_SUBTYPE_raw) {
        return;
    }
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) {
        return;
    }
    const std::optional<CastPixelLayout> known = CastPixelLayoutOf(info.format);
    // The upper bounds also keep the unsigned sizes within int for the QSize below. A single
    // unreadable stream stops them all.
    if (!known || info.size.width == 0 || info.size.height == 0 || info.size.width > LargestSide ||
        info.size.height > LargestSide) {
        owner->Stop(QStringLiteral("the screen cast's video format cannot be read"));
        return;
    }
    layout = *known;
    size = QSize(static_cast<int>(info.size.width), static_cast<int>(info.size.height));
    owner->m_frames.SetDeviceSize(index, size);

    std::array<std::uint8_t, 1024> room{};
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, room.data(), room.size());
    // Both pods are written one after the other into `room`, so the array has to outlive the
    // update call below.
    std::array<const spa_pod*, 2> params = {MappableBuffers(builder), CursorMeta(builder)};
    pw_stream_update_params(stream, params.data(), params.size());
}

// Empties the queue, keeping only the newest buffer with pixels. Say A has pixels, B only a cursor
// and C pixels again: A is held, B goes straight back, then C takes A's place and A goes back.
void PipeWireStreams::Stream::Process()
{
    if (owner->m_ended) {
        return; // what is queued is dropped with the streams
    }
    while (pw_buffer* buffer = pw_stream_dequeue_buffer(stream)) {
        const CastBufferContents contents = ReadCastBuffer(*buffer->buffer, size);
        // Done before the pixels are looked at, because a cursor may come with a picture or alone.
        if (contents.cursor) {
            owner->m_frames.SetCursor(index, *contents.cursor);
        }
        if (contents.pixels == nullptr) {
            // The cursor moved alone: the frame held still shows the screen.
            pw_stream_queue_buffer(stream, buffer);
            continue;
        }
        // The new frame is published before the old buffer is returned. The other way round,
        // CastFrames would for a moment point at memory the producer may already be drawing into.
        owner->m_frames.SetFrame(index, CastFrame{contents.pixels, contents.stride, size, layout});
        if (held != nullptr) {
            pw_stream_queue_buffer(stream, held);
        }
        held = buffer;
        // The flag belongs to the owner, not the stream, so whichever monitor delivers first gives
        // the only signal. It is set before emitting, so a receiver already finds it true.
        if (!owner->m_framed) {
            owner->m_framed = true;
            Q_EMIT owner->FirstFrame();
        }
    }
}

// PipeWire is taking the buffer away, for instance when formats are negotiated anew, and its
// mapping goes with it. If it is the held one, the published frame must be emptied too; the buffer
// is not queued again, as it no longer belongs to the stream.
void PipeWireStreams::Stream::BufferRemoved(pw_buffer* buffer)
{
    if (buffer == held) {
        held = nullptr;
        owner->m_frames.SetFrame(index, CastFrame{});
    }
}

// CastStreamEndOf judges the step from the old state to the new one; only an end of either kind
// stops the streams.
void PipeWireStreams::Stream::StateChanged(pw_stream_state old, pw_stream_state state,
                                           const char* error)
{
    switch (CastStreamEndOf(old, state)) {
    case CastStreamEnd::None:
        break;
    case CastStreamEnd::Failed:
        owner->Stop(QStringLiteral("a screen cast stream failed (%1)").arg(Text(error)));
        break;
    case CastStreamEnd::Disconnected:
        owner->Stop(QStringLiteral("a screen cast stream was disconnected"));
        break;
    }
}

PipeWireStreams::PipeWireStreams(int remote, const std::vector<std::uint32_t>& nodes,
                                 CastFrames& frames, QObject* parent)
    : QObject(parent), m_frames(frames), m_listeners(std::make_unique<Listeners>())
{
    // Balanced by pw_deinit in the destructor, which also runs after the early returns below.
    pw_init(nullptr, nullptr);
    m_loop = pw_loop_new(nullptr);
    // Each step is tried only if the one before it worked, so the test of m_core below covers
    // loop, context and connection alike.
    if (m_loop != nullptr) {
        m_context = pw_context_new(m_loop, nullptr, 0);
    }
    if (m_context != nullptr) {
        m_core = pw_context_connect_fd(m_context, remote, nullptr, 0);
    }
    // Failures in the constructor set m_ended directly and do not go through Stop: nobody can have
    // connected to Stopped yet.
    if (m_core == nullptr) {
        m_ended = true;
        return; // the owner sees Ended() and falls back
    }
    m_listeners->coreEvents.version = PW_VERSION_CORE_EVENTS;
    // A lambda without captures converts to the plain C function pointer PipeWire wants; the
    // object comes back through `data`, as given to pw_core_add_listener.
    m_listeners->coreEvents.error = [](void* data, std::uint32_t id, int /*seq*/, int res,
                                       const char* message) {
        auto* self = static_cast<PipeWireStreams*>(data);
        self->Guarded([&] {
            // Errors about single objects reach their streams; one about the connection ends
            // everything (the daemon went away or restarted).
            if (id == PW_ID_CORE) {
                // `res` is a negative errno value, hence the minus sign for strerror.
                self->Stop(QStringLiteral("the connection to PipeWire ended (%1)")
                               .arg(Text(message != nullptr ? message : std::strerror(-res))));
            }
        });
    };
    pw_core_add_listener(m_core, &m_listeners->core, &m_listeners->coreEvents, this);
    m_registry = pw_core_get_registry(m_core, PW_VERSION_REGISTRY, 0);
    if (m_registry != nullptr) {
        m_listeners->registryEvents.version = PW_VERSION_REGISTRY_EVENTS;
        // The registry is listened to only for removals, which tell when a monitor's node has
        // gone.
        m_listeners->registryEvents.global_remove = [](void* data, std::uint32_t id) {
            auto* self = static_cast<PipeWireStreams*>(data);
            self->Guarded([&] { self->NodeRemoved(id); });
        };
        pw_registry_add_listener(m_registry, &m_listeners->registry, &m_listeners->registryEvents,
                                 this);
    }

    for (std::size_t index = 0; index < nodes.size(); ++index) {
        auto stream = std::make_unique<Stream>();
        stream->owner = this;
        stream->index = index;
        stream->node = nodes[index];
        stream->events.version = PW_VERSION_STREAM_EVENTS;
        stream->events.state_changed = [](void* data, pw_stream_state old, pw_stream_state state,
                                          const char* error) {
            auto* s = static_cast<Stream*>(data);
            s->owner->Guarded([&] { s->StateChanged(old, state, error); });
        };
        stream->events.param_changed = [](void* data, std::uint32_t id, const spa_pod* param) {
            auto* s = static_cast<Stream*>(data);
            // A null param means the format was cleared; there is nothing to parse then, and the
            // last layout and size stay.
            if (id == SPA_PARAM_Format && param != nullptr) {
                s->owner->Guarded([&] { s->FormatChanged(param); });
            }
        };
        stream->events.remove_buffer = [](void* data, pw_buffer* buffer) {
            auto* s = static_cast<Stream*>(data);
            s->owner->Guarded([&] { s->BufferRemoved(buffer); });
        };
        stream->events.process = [](void* data) {
            auto* s = static_cast<Stream*>(data);
            s->owner->Guarded([&] { s->Process(); });
        };
        // pw_stream_new takes ownership of the properties, so they are not freed here.
        pw_properties* properties =
            pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                              PW_KEY_MEDIA_ROLE, "Screen", nullptr);
        stream->stream = pw_stream_new(m_core, "Swatchhound", properties);
        if (stream->stream == nullptr) {
            m_ended = true;
            return;
        }
        pw_stream_add_listener(stream->stream, &stream->listener, &stream->events, stream.get());
        std::array<std::uint8_t, 2048> room{};
        spa_pod_builder builder{};
        spa_pod_builder_init(&builder, room.data(), room.size());
        // In order of preference: PipeWire links the first one the producer can meet.
        std::array<const spa_pod*, 2> formats = {VideoFormats(builder, FrameRates::AtTickRate),
                                                 VideoFormats(builder, FrameRates::Any)};
        // A stream whose monitor goes away must not be moved to another source (a camera).
        const auto flags =
            static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                         PW_STREAM_FLAG_DONT_RECONNECT);
        // The plain pointer is taken first because the move empties `stream`. The stream joins
        // m_streams before connecting, so that after a failed connect the destructor still finds
        // and destroys it.
        Stream* raw = stream.get();
        m_streams.push_back(std::move(stream));
        if (pw_stream_connect(raw->stream, PW_DIRECTION_INPUT, raw->node, flags, formats.data(),
                              formats.size()) < 0) {
            m_ended = true;
            return;
        }
    }

    // Made last, and never after an early return, so Dispatch runs only for a fully set up object.
    m_notifier = new QSocketNotifier(pw_loop_get_fd(m_loop), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &PipeWireStreams::Dispatch);
}

// Tears down in reverse order of creation: streams, registry, core, context, loop. The null checks
// matter because the constructor may have stopped at any stage.
PipeWireStreams::~PipeWireStreams()
{
    // Deleted first, so no event can start a Dispatch while the rest is being taken apart.
    delete m_notifier;
    m_frames.Clear(); // the mapped frames go with their streams
    for (const auto& stream : m_streams) {
        if (stream->stream != nullptr) {
            // With the hook removed, destroying the stream can no longer call back into the
            // Stream.
            spa_hook_remove(&stream->listener);
            pw_stream_destroy(stream->stream);
        }
    }
    m_streams.clear();
    if (m_registry != nullptr) {
        spa_hook_remove(&m_listeners->registry);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(m_registry));
    }
    if (m_core != nullptr) {
        spa_hook_remove(&m_listeners->core);
        pw_core_disconnect(m_core);
    }
    if (m_context != nullptr) {
        pw_context_destroy(m_context);
    }
    if (m_loop != nullptr) {
        pw_loop_destroy(m_loop);
    }
    pw_deinit();
}

void PipeWireStreams::Dispatch()
{
    // PipeWire wants its loop entered by the thread that iterates it. The timeout of 0 handles
    // what is ready and returns, so Qt's event loop is never held up.
    pw_loop_enter(m_loop);
    pw_loop_iterate(m_loop, 0);
    pw_loop_leave(m_loop);
}

void PipeWireStreams::Stop(const QString& why)
{
    if (m_ended) {
        return;
    }
    // Set before anything else, so a callback or a receiver that leads back here finds the work
    // done and Stopped goes out once. The frames are cleared before the signal, so no receiver
    // sees pixels of ended streams.
    m_ended = true;
    m_frames.Clear();
    Q_EMIT Stopped(why);
}

// The last resort for Guarded. If Stop throws as well, the state is still brought to its end, so
// nothing escapes into PipeWire's C code.
void PipeWireStreams::Fail() noexcept
{
    try {
        Stop(QStringLiteral("reading the screen cast failed"));
    } catch (...) {
        m_ended = true;
        m_frames.Clear();
    }
}

// The registry reports every object that goes, so ids that are none of our nodes are passed over.
// One lost monitor ends the whole cast, not just its own stream.
void PipeWireStreams::NodeRemoved(std::uint32_t id)
{
    for (const auto& stream : m_streams) {
        if (stream->node == id) {
            Stop(QStringLiteral("a screen cast stream's monitor went away"));
            return;
        }
    }
}

} // namespace platform
