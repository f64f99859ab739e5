#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct spa_source;

namespace fakeportal {

struct CoreListener;

// One monitor of the pretended desktop: its place and size in logical pixels, and its integer
// scale; its frames are the logical size times the scale, in device pixels.
struct MonitorLayout {
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
    int scale = 1;

    int FrameWidth() const { return width * scale; }
    int FrameHeight() const { return height * scale; }
};

// How a frame's pixels lie in memory: the video format and each channel's byte in a pixel.
struct PixelLayout {
    std::uint32_t format = 0; // an spa_video_format
    int red = 2;
    int green = 1;
    int blue = 0;
    int padding = 3;
};

// How a producer offers the cursor metadata's size: the room for one fixed bitmap side, as mutter
// (384) and KWin (256) do; a range of sides; or no cursor metadata at all.
struct CursorMetaOffer {
    enum class Kind { Fixed, Range, None };
    Kind kind = Kind::Fixed;
    int side = 384;
};

// "fixed:SIDE", "range" or "none"; false for anything else.
bool ParseCursorMetaOffer(const std::string& text, CursorMetaOffer& offer);

// The frame rates a stream offers: `Variable` as mutter and KWin offer theirs (frames when the
// picture changes, framerate 0/1, no more often than a negotiated maxFramerate of 1 to 60 a
// second); `Fixed` as a producer with a rate of its own (60/1, no maxFramerate).
enum class RateOffer {
    Variable,
    Fixed,
};

// The layout of a four-byte format by its name ("BGRx", "RGBA", "xRGB", ...), or nullptr.
const PixelLayout* PixelLayoutNamed(const std::string& name);

// The known pattern: every device pixel differs from its neighbours, and monitors differ in
// blue, so a reading off by one pixel or from the wrong monitor shows in the colour.
std::uint32_t PatternRgb(int monitor, int x, int y, int shift);

// PipeWire video streams, one per monitor, that a screen-cast consumer reads like a desktop's:
// frames (BGRx unless told otherwise) in shared memory with the pointer in cursor metadata, never
// drawn into the frames. Its own thread runs PipeWire; every public call may come from any other
// thread.
class MonitorStreams final {
public:
    MonitorStreams(std::vector<MonitorLayout> monitors, PixelLayout layout,
                   CursorMetaOffer cursorMeta, RateOffer rates = RateOffer::Variable);
    ~MonitorStreams();
    MonitorStreams(const MonitorStreams&) = delete;
    MonitorStreams& operator=(const MonitorStreams&) = delete;

    // How the streams offer the cursor metadata.
    const CursorMetaOffer& CursorMeta() const { return m_cursorMeta; }

    // Connects to the PipeWire daemon of XDG_RUNTIME_DIR and publishes the streams; false, with
    // the reason in `error`, when the daemon can't be reached or the nodes don't appear.
    bool Start(std::string& error);

    // The node ids of the streams, in monitor order (empty once stopped).
    std::vector<std::uint32_t> NodeIds() const;

    // The pointer on a monitor, at a device pixel of its frame, or on none; sent as metadata
    // only, since no pixel changed.
    void SetCursor(int monitor, int x, int y);
    void HideCursor();
    // A new full frame on every stream, its red shifted by `shift`.
    void SetPatternShift(int shift);
    // Disconnects and destroys the streams, as a desktop does when it ends a screen cast.
    void StopStreams();
    // A desktop playing a video on every monitor while the pointer sweeps across the first:
    // `framesPerSecond` times a second, a band of every frame changes and the pointer moves
    // within it (for the benchmarks; a real frame is filled only once per buffer).
    void Animate(int framesPerSecond);
    // Buffers sent on all streams so far, and each stream's negotiated frame rates ("0/1 max
    // 10/3, ..."), so that a benchmark can show what the producer did.
    std::uint64_t BuffersSent() const;
    std::string NegotiatedRates() const;

    struct Stream;

private:
    static void OnTimer(void* data, std::uint64_t expirations);
    static void OnAnimationTimer(void* data, std::uint64_t expirations);
    static void OnCoreError(void* data, std::uint32_t id, int seq, int res, const char* message);
    void Trigger();
    void Fill(Stream& stream);
    void FillRows(const Stream& stream, std::uint8_t* rows, int top, int bottom, int left,
                  int right, int shift) const;

    std::vector<MonitorLayout> m_monitors;
    PixelLayout m_layout;
    CursorMetaOffer m_cursorMeta;
    RateOffer m_rates;
    pw_thread_loop* m_loop = nullptr;
    pw_context* m_context = nullptr;
    pw_core* m_core = nullptr;
    spa_source* m_timer = nullptr;
    spa_source* m_animationTimer = nullptr;
    std::unique_ptr<CoreListener> m_coreListener;
    std::vector<std::unique_ptr<Stream>> m_streams;
    // What the frames show; guarded by the thread loop's lock.
    int m_cursorMonitor = -1;
    int m_cursorX = 0;
    int m_cursorY = 0;
    int m_shift = 0;
    bool m_animating = false;
    int m_animationFrame = 0;
};

} // namespace fakeportal
