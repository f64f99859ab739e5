/*
 * Runs one PipeWire video source per pretended monitor on a PipeWire thread loop. Callers change
 * shared state (pointer, pattern shift, animation) under the loop's lock and mark streams as
 * pending. A timer on the loop then asks pending streams for a process call, and Fill writes one
 * buffer with pixels, cursor metadata or both. Format negotiation fixes the frame rates, the
 * buffer size and the cursor metadata's room before buffers flow. Start has to come first, since
 * it creates the loop whose lock the other calls take. Once StopStreams has run, the timers find
 * an empty list.
 */
#include "MonitorStreams.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>

namespace fakeportal {

namespace {

// Holds for each format in PixelLayoutNamed and for the ARGB cursor bitmap; strides and sizes
// below are built on it.
constexpr int BytesPerPixel = 4;
// A range producer's sides: it prefers the largest, and takes any down to a 1 × 1 cursor.
constexpr int RangeDefaultSide = 256;
constexpr int RangeSmallestSide = 1;
constexpr int RangeLargestSide = 256;
constexpr int CursorDrawn = 16;
// Not at the bitmap's corner, so a consumer that adds the hot spot to the position is caught.
constexpr int CursorHotX = 3;
constexpr int CursorHotY = 5;
// Any value but 0 would do: Fill writes 0 to say that the pointer is not on this monitor.
constexpr std::uint32_t CursorId = 1;
constexpr int ReadyTimeoutSeconds = 10;
// How often pending frames are sent; a consumer that holds every buffer gets them later.
constexpr long PollNanoseconds = 15'000'000;
// The fastest a monitor sends, as a desktop at 60 Hz.
constexpr int RefreshRate = 60;
// In an animation, the band that changes in every frame and in which the pointer sweeps, in
// device pixels of each frame (cut to the frame).
constexpr int BandLeft = 64;
constexpr int BandTop = 64;
// The band spans x 64 to 1087 and y 64 to 127 in a frame large enough to hold it.
constexpr int BandWidth = 1024;
constexpr int BandHeight = 64;
constexpr int SweepStep = 7; // device pixels the pointer moves in a frame

// The monotonic clock, so a change of the wall clock can't stretch or cut the gap that TooSoon
// measures.
std::int64_t NowNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The cursor metadata is one block: the cursor's header, the bitmap's header, then the pixels. The
// headers take 28 and 20 bytes, so a 16 × 16 bitmap needs 48 + 1024 = 1072 bytes and a 1 × 1
// bitmap needs 52. DrawCursor lays the block out in this same order.
constexpr std::size_t CursorMetaSize(int width, int height)
{
    return sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) +
           static_cast<std::size_t>(width * height * BytesPerPixel);
}

} // namespace

// `offer` is written only on success, so a caller's default survives a bad text.
bool ParseCursorMetaOffer(const std::string& text, CursorMetaOffer& offer)
{
    if (text == "none") {
        offer = {CursorMetaOffer::Kind::None, 0};
        return true;
    }
    if (text == "range") {
        offer = {CursorMetaOffer::Kind::Range, 0};
        return true;
    }
    const std::string prefix = "fixed:";
    // rfind with position 0 can match only at the very start, which makes it a prefix test.
    if (text.rfind(prefix, 0) != 0) {
        return false;
    }
    try {
        std::size_t used = 0;
        const int side = std::stoi(text.substr(prefix.size()), &used);
        // stoi stops at the first character that is no digit, so the count of characters used must
        // equal the rest of the text: "fixed:384x" uses 3 of 4 and is refused. The upper limit of
        // 1024 also keeps the metadata's size, about 4 MB, well within an int.
        if (used != text.size() - prefix.size() || side < 1 || side > 1024) {
            return false;
        }
        offer = {CursorMetaOffer::Kind::Fixed, side};
        return true;
    } catch (const std::exception&) {
        // stoi throws when there are no digits or the number doesn't fit an int; both count as a
        // bad text.
        return false;
    }
}

// The match is case-sensitive. The result points into a static table, so it stays valid for the
// program's life and must not be freed.
const PixelLayout* PixelLayoutNamed(const std::string& name)
{
    // The four numbers are the byte offsets of red, green, blue and the padding or alpha byte. In
    // xBGR, for example, the padding comes first and red last: 3, 2, 1, 0.
    static const std::pair<const char*, PixelLayout> layouts[] = {
        {"BGRx", {SPA_VIDEO_FORMAT_BGRx, 2, 1, 0, 3}},
        {"BGRA", {SPA_VIDEO_FORMAT_BGRA, 2, 1, 0, 3}},
        {"RGBx", {SPA_VIDEO_FORMAT_RGBx, 0, 1, 2, 3}},
        {"RGBA", {SPA_VIDEO_FORMAT_RGBA, 0, 1, 2, 3}},
        {"xRGB", {SPA_VIDEO_FORMAT_xRGB, 1, 2, 3, 0}},
        {"ARGB", {SPA_VIDEO_FORMAT_ARGB, 1, 2, 3, 0}},
        {"xBGR", {SPA_VIDEO_FORMAT_xBGR, 3, 2, 1, 0}},
        {"ABGR", {SPA_VIDEO_FORMAT_ABGR, 3, 2, 1, 0}},
    };
    for (const auto& [known, layout] : layouts) {
        if (name == known) {
            return &layout;
        }
    }
    return nullptr;
}

// Monitor 1 at x 300, y 10, shift 0 gives red 300 & 255 = 0x2C, green 0x0A and blue 0x40 | 1 << 3
// | 0 = 0x48, so 0x2C0A48. The shift moves red alone and wraps at 256, so shifts of 0 and 256 look
// the same.
std::uint32_t PatternRgb(int monitor, int x, int y, int shift)
{
    const std::uint32_t red = static_cast<std::uint32_t>(x + shift) & 0xFFu;
    const std::uint32_t green = static_cast<std::uint32_t>(y) & 0xFFu;
    // Red and green repeat every 256 pixels, so blue carries what they lose: bits 6 and 7 hold the
    // monitor (0 to 3), bits 3 to 5 the column's block of 256 and bits 0 to 2 the row's block.
    const std::uint32_t blue = (static_cast<std::uint32_t>(monitor) * 0x40u) |
                               ((static_cast<std::uint32_t>(x) >> 8 & 0x7u) << 3) |
                               (static_cast<std::uint32_t>(y) >> 8 & 0x7u);
    return red << 16 | green << 8 | blue;
}

namespace {

// Whatever changed waits until the consumer's maximum frame rate allows a buffer, the pointer's
// moves too; then the newest state goes out (as mutter sends a cast).
bool TooSoon(const MonitorStreams::Stream& stream, std::int64_t now);

} // namespace

// PipeWire keeps pointers to both members while the listener is attached, so they must not move or
// be freed before the core is disconnected. The destructor's body does that before the members go.
struct CoreListener {
    spa_hook hook{};
    pw_core_events events{};
};

// One monitor's stream with its send state. Its address is the callback data and its hook is
// linked into the pw_stream, so it lives behind a unique_ptr and must outlast that pw_stream. Once
// the stream is connected, the fields are touched on the loop's thread or under its lock.
struct MonitorStreams::Stream {
    MonitorStreams* owner = nullptr;
    int index = 0;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    pw_stream_events events{};
    pw_stream_state state = PW_STREAM_STATE_UNCONNECTED;
    // Starts set, so the first buffer carries pixels. The two pending flags are requests, not
    // queues: several changes before a send merge into one buffer with the newest state.
    bool fullPending = true;
    bool cursorPending = false;
    std::uint32_t sequence = 0;
    // The negotiated rates; a maximum above 0 holds buffers back, as mutter does.
    spa_fraction rate{0, 1};
    spa_fraction maxRate{0, 1};
    // 0 means nothing was sent yet, which lets the first buffer go at once.
    std::int64_t lastSentNs = 0;
    bool triggered = false; // asked for a process call that has not come yet
    std::uint64_t sent = 0;
};

namespace {

// The shortest gap is the inverse of the maximum rate: 10/3 gives 1,000,000,000 * 3 / 10 =
// 300,000,000 ns, so a buffer asked for 200 ms after the last one waits. A numerator of 0 means no
// limit and is tested first, so the division never meets it.
bool TooSoon(const MonitorStreams::Stream& stream, std::int64_t now)
{
    const spa_fraction most = stream.maxRate;
    return most.num > 0 && stream.lastSentNs != 0 &&
           now - stream.lastSentNs <
               static_cast<std::int64_t>(1'000'000'000LL * most.denom / most.num);
}

void OnStateChanged(void* data, pw_stream_state /*old*/, pw_stream_state state, const char* error)
{
    auto* stream = static_cast<MonitorStreams::Stream*>(data);
    stream->state = state;
    // Left set, this flag would make Trigger skip the stream for good.
    stream->triggered = false; // a call asked for before may never come
    if (state == PW_STREAM_STATE_STREAMING) {
        // A consumer that has just linked has no pixels yet.
        stream->fullPending = true;
    }
    if (state == PW_STREAM_STATE_ERROR) {
        std::fprintf(stderr, "fake_screencast_portal: stream %d: %s\n", stream->index,
                     error ? error : "error");
    }
}

void OnParamChanged(void* data, std::uint32_t id, const spa_pod* param)
{
    auto* stream = static_cast<MonitorStreams::Stream*>(data);
    // A null param means the format was cleared. Other params need no answer here.
    if (param == nullptr || id != SPA_PARAM_Format) {
        return;
    }
    spa_video_info_raw format{};
    if (spa_format_video_raw_parse(param, &format) < 0) {
        return;
    }
    stream->rate = format.framerate;
    stream->maxRate = format.max_framerate;
    const int stride = static_cast<int>(format.size.width) * BytesPerPixel;
    const int size = stride * static_cast<int>(format.size.height);
    // The pods are built inside this array and `params` points into it, so it has to live until
    // the update call below.
    std::uint8_t buffer[1024];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, buffer, sizeof(buffer));
    const spa_pod* params[3];
    std::uint32_t count = 2;
    // The consumer may settle on 2 to 16 buffers, 4 by preference. Each is one memfd block that
    // holds a whole frame: 1920 × 1080 gives a stride of 7680 and a size of 8,294,400 bytes.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
        SPA_PARAM_BUFFERS_size, SPA_POD_Int(size), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride),
        SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd)));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    // Slots 0 and 1 are always filled. The cursor takes the third only when offered, so with None
    // the count stays 2 and Fill finds no cursor metadata.
    const CursorMetaOffer& offer = stream->owner->CursorMeta();
    if (offer.kind == CursorMetaOffer::Kind::Fixed) {
        params[count++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
            SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
            SPA_POD_Int(static_cast<int>(CursorMetaSize(offer.side, offer.side)))));
    } else if (offer.kind == CursorMetaOffer::Kind::Range) {
        params[count++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
            SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
            SPA_POD_CHOICE_RANGE_Int(
                static_cast<int>(CursorMetaSize(RangeDefaultSide, RangeDefaultSide)),
                static_cast<int>(CursorMetaSize(RangeSmallestSide, RangeSmallestSide)),
                static_cast<int>(CursorMetaSize(RangeLargestSide, RangeLargestSide)))));
    }
    // Answers the format; buffers are allocated from what both sides agree on here.
    pw_stream_update_params(stream->stream, params, count);
}

// A small arrow, so the metadata looks like a desktop's; its hot spot is off the corner. The
// bitmap goes in only where the negotiated size has room for it.
void DrawCursor(spa_meta_cursor& cursor, std::uint32_t metaSize)
{
    cursor.hotspot.x = CursorHotX;
    cursor.hotspot.y = CursorHotY;
    // The negotiated size can be less than the drawing needs, down to 52 bytes for a range offer.
    // An offset of 0 then says there is no bitmap, while the position and hot spot still count.
    if (metaSize < CursorMetaSize(CursorDrawn, CursorDrawn)) {
        cursor.bitmap_offset = 0;
        return;
    }
    cursor.bitmap_offset = sizeof(spa_meta_cursor);
    auto* bitmap = SPA_PTROFF(&cursor, cursor.bitmap_offset, spa_meta_bitmap);
    bitmap->format = SPA_VIDEO_FORMAT_ARGB;
    bitmap->size.width = CursorDrawn;
    bitmap->size.height = CursorDrawn;
    bitmap->stride = CursorDrawn * BytesPerPixel;
    // Offsets are relative to their own struct: the bitmap's header follows the cursor's, and the
    // pixels follow the bitmap's header.
    bitmap->offset = sizeof(spa_meta_bitmap);
    auto* pixels = SPA_PTROFF(bitmap, bitmap->offset, std::uint8_t);
    for (int y = 0; y < CursorDrawn; ++y) {
        for (int x = 0; x < CursorDrawn; ++x) {
            // The left edge is straight, the right edge follows the diagonal and then narrows by
            // one pixel every two rows: row 5 covers x 0 to 5, row 10 covers 0 to 10 and row 15
            // covers 0 to 8.
            const bool inside = x <= y && x + y / 2 < CursorDrawn;
            std::uint8_t* pixel = pixels + y * bitmap->stride + x * BytesPerPixel;
            pixel[0] = inside ? 0xFF : 0x00; // A
            // Black along the left edge and the diagonal, white elsewhere; outside the arrow alpha
            // is 0, so the colour there doesn't show.
            pixel[1] = pixel[2] = pixel[3] = (x == 0 || x == y) ? 0x00 : 0xFF;
        }
    }
}

} // namespace

// Only stores the settings and initialises the library; no thread or connection exists until
// Start.
MonitorStreams::MonitorStreams(std::vector<MonitorLayout> monitors, PixelLayout layout,
                               CursorMetaOffer cursorMeta, RateOffer rates)
    : m_monitors(std::move(monitors)), m_layout(layout), m_cursorMeta(cursorMeta), m_rates(rates),
      m_coreListener(std::make_unique<CoreListener>())
{
    pw_init(nullptr, nullptr);
}

// Also cleans up after a Start that failed half-way, hence the null checks.
MonitorStreams::~MonitorStreams()
{
    if (m_loop != nullptr) {
        // Stopping the thread first means no timer or stream callback can run during the teardown.
        // It must be called without the loop's lock, since it waits for the thread to end. What
        // follows goes from the dependent to its base: streams, core, context, loop.
        pw_thread_loop_stop(m_loop);
        for (auto& stream : m_streams) {
            pw_stream_destroy(stream->stream);
        }
        m_streams.clear();
        if (m_core != nullptr) {
            pw_core_disconnect(m_core);
        }
        if (m_context != nullptr) {
            pw_context_destroy(m_context);
        }
        pw_thread_loop_destroy(m_loop);
    }
    pw_deinit();
}

bool MonitorStreams::Start(std::string& error)
{
    m_loop = pw_thread_loop_new("fake-screencast", nullptr);
    if (m_loop == nullptr || pw_thread_loop_start(m_loop) < 0) {
        error = "cannot start PipeWire's thread";
        return false;
    }
    // The thread is already running, so from here on every PipeWire call needs the lock. Each
    // return below gives it back.
    pw_thread_loop_lock(m_loop);
    m_context = pw_context_new(pw_thread_loop_get_loop(m_loop), nullptr, 0);
    m_core = m_context ? pw_context_connect(m_context, nullptr, 0) : nullptr;
    if (m_core == nullptr) {
        pw_thread_loop_unlock(m_loop);
        error = "cannot connect to the PipeWire daemon (is it running in XDG_RUNTIME_DIR?)";
        return false;
    }
    m_coreListener->events.version = PW_VERSION_CORE_EVENTS;
    m_coreListener->events.error = &MonitorStreams::OnCoreError;
    pw_core_add_listener(m_core, &m_coreListener->hook, &m_coreListener->events, this);

    for (std::size_t index = 0; index < m_monitors.size(); ++index) {
        const MonitorLayout& monitor = m_monitors[index];
        auto stream = std::make_unique<Stream>();
        stream->owner = this;
        stream->index = static_cast<int>(index);
        const std::string name = "swatchhound-fake-monitor-" + std::to_string(index);
        stream->stream = pw_stream_new(m_core, name.c_str(),
                                       pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source",
                                                         PW_KEY_NODE_NAME, name.c_str(), nullptr));
        stream->events.version = PW_VERSION_STREAM_EVENTS;
        stream->events.state_changed = &OnStateChanged;
        stream->events.param_changed = &OnParamChanged;
        // New buffers (after the metadata's size was agreed) hold no picture yet: a frame sent
        // before them reached no consumer.
        stream->events.add_buffer = [](void* data, pw_buffer* /*buffer*/) {
            static_cast<Stream*>(data)->fullPending = true;
        };
        // Without the real-time flag at connect, this runs on the loop's thread, so Fill may read
        // the shared state without taking a lock.
        stream->events.process = [](void* data) {
            auto* self = static_cast<Stream*>(data);
            self->owner->Fill(*self);
        };
        pw_stream_add_listener(stream->stream, &stream->listener, &stream->events, stream.get());

        std::uint8_t buffer[1024];
        spa_pod_builder builder{};
        spa_pod_builder_init(&builder, buffer, sizeof(buffer));
        spa_rectangle size{static_cast<std::uint32_t>(monitor.FrameWidth()),
                           static_cast<std::uint32_t>(monitor.FrameHeight())};
        const spa_pod* params[1];
        if (m_rates == RateOffer::Variable) {
            // Frames come when something changed, as from a desktop: no fixed rate, and no
            // faster than the consumer's maximum, from 1 to the refresh rate (as mutter and KWin
            // offer it for a monitor).
            spa_fraction rate{0, 1};
            spa_fraction maxRate{RefreshRate, 1};
            spa_fraction minRate{1, 1};
            // A framerate of 0/1 marks a variable rate. The range lists the default, the lowest
            // and the highest maximum: 60/1, 1/1, 60/1.
            params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
                &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
                SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
                SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
                SPA_POD_Id(m_layout.format), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
                SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate), SPA_FORMAT_VIDEO_maxFramerate,
                SPA_POD_CHOICE_RANGE_Fraction(&maxRate, &minRate, &maxRate)));
        } else {
            spa_fraction rate{RefreshRate, 1};
            params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
                &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
                SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
                SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
                SPA_POD_Id(m_layout.format), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
                SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)));
        }
        // As a driver the stream sends when Trigger asks rather than on another node's clock.
        // Mapped buffers give Fill a plain pointer to the memfd.
        const int connected = pw_stream_connect(
            stream->stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
            static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS),
            params, 1);
        // Stored before the result is checked, so that the destructor also destroys a stream that
        // failed to connect.
        m_streams.push_back(std::move(stream));
        if (connected < 0) {
            pw_thread_loop_unlock(m_loop);
            error = "cannot connect stream " + std::to_string(index);
            return false;
        }
    }

    m_timer = pw_loop_add_timer(pw_thread_loop_get_loop(m_loop), &MonitorStreams::OnTimer, this);
    // A first expiry of 0 would disarm the timer, so 1 ns stands for "at once".
    timespec first{0, 1};
    timespec interval{0, PollNanoseconds};
    pw_loop_update_timer(pw_thread_loop_get_loop(m_loop), m_timer, &first, &interval, false);

    // The consumer is told the node ids, so they must exist before anyone asks.
    timespec deadline{};
    // An absolute time: the many wake-ups in the loop below don't extend the wait.
    pw_thread_loop_get_time(m_loop, &deadline, ReadyTimeoutSeconds * SPA_NSEC_PER_SEC);
    for (;;) {
        bool ready = true;
        for (const auto& stream : m_streams) {
            if (stream->state == PW_STREAM_STATE_ERROR) {
                pw_thread_loop_unlock(m_loop);
                error = "stream " + std::to_string(stream->index) + " failed";
                return false;
            }
            // The states are ordered, so this accepts paused and streaming. With no monitors
            // `ready` stays true and Start succeeds at once.
            ready = ready && pw_stream_get_node_id(stream->stream) != SPA_ID_INVALID &&
                    stream->state >= PW_STREAM_STATE_PAUSED;
        }
        if (ready) {
            break;
        }
        // Gives up the lock while waiting, which lets the callbacks change the states. Trigger
        // signals on every timer tick, so the conditions are looked at again about every 15 ms.
        if (pw_thread_loop_timed_wait_full(m_loop, &deadline) != 0) {
            pw_thread_loop_unlock(m_loop);
            error = "the streams' nodes did not appear";
            return false;
        }
    }
    pw_thread_loop_unlock(m_loop);
    return true;
}

// Like the other public calls that lock, this needs the loop that Start creates.
std::vector<std::uint32_t> MonitorStreams::NodeIds() const
{
    std::vector<std::uint32_t> ids;
    pw_thread_loop_lock(m_loop);
    for (const auto& stream : m_streams) {
        ids.push_back(pw_stream_get_node_id(stream->stream));
    }
    pw_thread_loop_unlock(m_loop);
    return ids;
}

void MonitorStreams::SetCursor(int monitor, int x, int y)
{
    pw_thread_loop_lock(m_loop);
    m_cursorMonitor = monitor;
    m_cursorX = x;
    m_cursorY = y;
    // Every stream is marked, not just the pointer's new one: the monitor it left must send a
    // buffer that says the pointer is gone.
    for (auto& stream : m_streams) {
        stream->cursorPending = true;
    }
    pw_thread_loop_unlock(m_loop);
}

void MonitorStreams::HideCursor()
{
    // No stream has index -1, so Fill reports the pointer as absent on all of them.
    SetCursor(-1, 0, 0);
}

void MonitorStreams::SetPatternShift(int shift)
{
    pw_thread_loop_lock(m_loop);
    m_shift = shift;
    for (auto& stream : m_streams) {
        stream->fullPending = true;
    }
    pw_thread_loop_unlock(m_loop);
}

void MonitorStreams::StopStreams()
{
    pw_thread_loop_lock(m_loop);
    for (auto& stream : m_streams) {
        pw_stream_disconnect(stream->stream);
        // Destroyed before the list is cleared, because the pw_stream still refers to the listener
        // inside its Stream.
        pw_stream_destroy(stream->stream);
    }
    // The send counts and rates go with the streams, so BuffersSent returns 0 and NegotiatedRates
    // an empty text afterwards; read them before stopping.
    m_streams.clear();
    pw_thread_loop_unlock(m_loop);
}

void MonitorStreams::Animate(int framesPerSecond)
{
    pw_thread_loop_lock(m_loop);
    pw_loop* loop = pw_thread_loop_get_loop(m_loop);
    // A later call reuses the timer and only changes its pace, so the frame number runs on.
    if (m_animationTimer == nullptr) {
        m_animationTimer = pw_loop_add_timer(loop, &MonitorStreams::OnAnimationTimer, this);
    }
    m_animating = true;
    timespec first{0, 1};
    // 30 frames a second gives 33,333,333 ns. The rate is a divisor and must not be 0.
    timespec interval{0, 1'000'000'000L / framesPerSecond};
    pw_loop_update_timer(loop, m_animationTimer, &first, &interval, false);
    pw_thread_loop_unlock(m_loop);
}

std::uint64_t MonitorStreams::BuffersSent() const
{
    std::uint64_t total = 0;
    pw_thread_loop_lock(m_loop);
    for (const auto& stream : m_streams) {
        total += stream->sent;
    }
    pw_thread_loop_unlock(m_loop);
    return total;
}

// Before a format is agreed a stream shows its defaults, "0/1 max 0/1".
std::string MonitorStreams::NegotiatedRates() const
{
    std::string rates;
    pw_thread_loop_lock(m_loop);
    for (const auto& stream : m_streams) {
        rates += (rates.empty() ? "" : ", ") + std::to_string(stream->rate.num) + "/" +
                 std::to_string(stream->rate.denom) + " max " +
                 std::to_string(stream->maxRate.num) + "/" + std::to_string(stream->maxRate.denom);
    }
    pw_thread_loop_unlock(m_loop);
    return rates;
}

void MonitorStreams::OnTimer(void* data, std::uint64_t /*expirations*/)
{
    static_cast<MonitorStreams*>(data)->Trigger();
}

void MonitorStreams::OnAnimationTimer(void* data, std::uint64_t /*expirations*/)
{
    auto* self = static_cast<MonitorStreams*>(data);
    const int frame = ++self->m_animationFrame;
    if (!self->m_monitors.empty()) {
        // Back and forth along the band of the first monitor, a little up and down.
        const MonitorLayout& first = self->m_monitors.front();
        // For a frame 1920 wide this is min(1024, 1856) - 1 = 1023, so the pointer stays within x
        // 64 to 1087. The outer max keeps the modulus below from being 0.
        const int span = std::max(1, std::min(BandWidth, first.FrameWidth() - BandLeft) - 1);
        const int step = (frame * SweepStep) % (2 * span);
        self->m_cursorMonitor = 0;
        // The step runs through twice the span and its second half is mirrored. With a span of
        // 1023, frame 100 gives step 700 and x 764; frame 150 gives step 1050, mirrored to 996,
        // and x 1060.
        self->m_cursorX = BandLeft + (step < span ? step : 2 * span - step);
        // Cycles through y 88 to 103 every 16 frames, inside the band.
        self->m_cursorY = BandTop + BandHeight / 2 + (frame % 16) - 8;
    }
    for (auto& stream : self->m_streams) {
        stream->fullPending = true;
        stream->cursorPending = true;
    }
    // Doesn't wait for the regular timer's tick. A stream still held back by its maximum rate
    // keeps its flags, and a later tick sends it.
    self->Trigger();
}

void MonitorStreams::OnCoreError(void* data, std::uint32_t id, int /*seq*/, int res,
                                 const char* message)
{
    auto* self = static_cast<MonitorStreams*>(data);
    // PipeWire passes a negative errno, hence the sign change for strerror.
    std::fprintf(stderr, "fake_screencast_portal: PipeWire error on %u: %s (%s)\n", id,
                 message ? message : "", std::strerror(-res));
    // The states say what became of the streams; anyone waiting on them looks again.
    pw_thread_loop_signal(self->m_loop, false);
}

// Called from the two timers, on the loop's thread. `triggered` allows one outstanding process
// call per stream, so ticks that come before the answer don't pile up.
void MonitorStreams::Trigger()
{
    const std::int64_t now = NowNs();
    for (auto& stream : m_streams) {
        if (stream->state == PW_STREAM_STATE_STREAMING && !stream->triggered &&
            (stream->fullPending || stream->cursorPending) && !TooSoon(*stream, now)) {
            stream->triggered = true;
            pw_stream_trigger_process(stream->stream);
        }
    }
    // Sent even when no stream was due, since Start relies on it to look at the states again.
    pw_thread_loop_signal(m_loop, false);
}

// Sends at most one buffer. The early returns leave the pending flags as they are, so nothing is
// lost and a later tick tries again.
void MonitorStreams::Fill(Stream& stream)
{
    stream.triggered = false;
    // Checked again because a process call need not come from Trigger, and the state may have
    // changed since it was asked for.
    if ((!stream.fullPending && !stream.cursorPending) || TooSoon(stream, NowNs())) {
        return;
    }
    pw_buffer* buffer = pw_stream_dequeue_buffer(stream.stream);
    if (buffer == nullptr) {
        return; // the consumer holds them all; the timer tries again
    }
    spa_buffer* spa = buffer->buffer;
    spa_data& data = spa->datas[0];
    const MonitorLayout& monitor = m_monitors[static_cast<std::size_t>(stream.index)];
    const int width = monitor.FrameWidth();
    const int height = monitor.FrameHeight();
    const int stride = width * BytesPerPixel;

    if (auto* header = static_cast<spa_meta_header*>(
            spa_buffer_find_meta_data(spa, SPA_META_Header, sizeof(spa_meta_header)))) {
        // -1 says that the frame has no timestamp; the sequence number gives the order instead.
        header->pts = -1;
        header->flags = 0;
        header->seq = stream.sequence++;
        header->dts_offset = 0;
    }
    // The block may be absent or smaller than the struct, depending on the negotiation, so both
    // are tested before anything is written.
    if (spa_meta* meta = spa_buffer_find_meta(spa, SPA_META_Cursor);
        meta != nullptr && meta->size >= sizeof(spa_meta_cursor)) {
        auto* cursor = static_cast<spa_meta_cursor*>(meta->data);
        if (m_cursorMonitor == stream.index) {
            cursor->id = CursorId;
            cursor->flags = 0;
            cursor->position.x = m_cursorX;
            cursor->position.y = m_cursorY;
            DrawCursor(*cursor, meta->size);
        } else {
            cursor->id = 0;
        }
    }

    // A buffer that is unmapped or too small falls to the branch without pixels and leaves
    // `fullPending` set, so the frame is still owed.
    const bool full = stream.fullPending && data.data != nullptr &&
                      data.maxsize >= static_cast<std::uint32_t>(stride * height);
    if (full) {
        auto* rows = static_cast<std::uint8_t*>(data.data);
        // Outside an animation the whole frame is drawn each time. During one, a buffer that
        // already holds a picture skips this, which saves most of the pixel work.
        if (!m_animating || buffer->user_data == nullptr) {
            FillRows(stream, rows, 0, height, 0, width, m_shift);
            buffer->user_data = this; // filled once: an animation changes only its band
        }
        if (m_animating) {
            // The frame number serves as the shift, so red moves by one in every frame. The min
            // calls cut the band to the frame, and a frame of 64 pixels or less on a side gives an
            // empty range.
            FillRows(stream, rows, std::min(BandTop, height),
                     std::min(BandTop + BandHeight, height), std::min(BandLeft, width),
                     std::min(BandLeft + BandWidth, width), m_animationFrame);
        }
        data.chunk->offset = 0;
        data.chunk->size = static_cast<std::uint32_t>(stride * height);
        data.chunk->stride = stride;
        data.chunk->flags = SPA_CHUNK_FLAG_NONE;
        stream.fullPending = false;
    } else {
        // The pointer moved over unchanged pixels: the cursor only, as desktops send it.
        data.chunk->offset = 0;
        // A size of 0 tells the consumer that there are no new pixels in this buffer, whatever its
        // memory still holds.
        data.chunk->size = 0;
        data.chunk->stride = stride;
        data.chunk->flags = SPA_CHUNK_FLAG_NONE;
    }
    stream.cursorPending = false;
    pw_stream_queue_buffer(stream.stream, buffer);
    // Taken after queueing, so the next gap is measured from the actual send. Buffers with only
    // the cursor count too and delay the next full frame.
    stream.lastSentNs = NowNs();
    ++stream.sent;
}

// The ranges are half-open, and `rows` is the start of the whole frame even when only a band is
// drawn. In a frame 1920 wide, the band's first pixel (64, 64) lies at 64 * 7680 + 64 * 4 =
// 491,776 bytes.
void MonitorStreams::FillRows(const Stream& stream, std::uint8_t* rows, int top, int bottom,
                              int left, int right, int shift) const
{
    const int stride =
        m_monitors[static_cast<std::size_t>(stream.index)].FrameWidth() * BytesPerPixel;
    for (int y = top; y < bottom; ++y) {
        std::uint8_t* pixel = rows + static_cast<std::ptrdiff_t>(y) * stride + left * BytesPerPixel;
        for (int x = left; x < right; ++x, pixel += BytesPerPixel) {
            const std::uint32_t rgb = PatternRgb(stream.index, x, y, shift);
            pixel[m_layout.red] = static_cast<std::uint8_t>(rgb >> 16);
            pixel[m_layout.green] = static_cast<std::uint8_t>(rgb >> 8);
            pixel[m_layout.blue] = static_cast<std::uint8_t>(rgb);
            pixel[m_layout.padding] = 0xFF; // opaque where it is alpha
        }
    }
}

} // namespace fakeportal
