/*
 * Copies the pixels of a compositor's outputs into opaque RGB32 images, over a Wayland connection
 * separate from Qt's. Create connects and binds the globals through the registry listener, and
 * later dispatches keep the list of outputs current. CopyOutputs waits twice: first until each
 * frame has described the buffer it wants, then until the shared-memory buffers made for them are
 * filled. The listeners only store what arrives in the Output and Frame structs; the waiting loop
 * checks those fields between dispatches and turns failures into exceptions. The structs'
 * addresses are the listeners' data, so they must not move while their proxies live.
 */
#include "platform/screen/WlrScreenCopy.h"

#include "platform/Exception.h"

#include "wlr-screencopy-client-protocol.h"
#include "xdg-output-client-protocol.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <QDeadlineTimer>
#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// DRM's codes of the 32-bit formats whose bytes QImage reads as they are; wl_shm's own codes
// for the two every compositor supports are 0 and 1.
constexpr uint32_t ShmArgb8888 = 0;
constexpr uint32_t ShmXrgb8888 = 1;
constexpr uint32_t Fourcc(char a, char b, char c, char d)
{
    // The first character lands in the lowest byte: 'X', 'B', '2', '4' are 0x58, 0x42, 0x32, 0x34
    // and give 0x34324258.
    return static_cast<uint32_t>(a) | static_cast<uint32_t>(b) << 8 |
           static_cast<uint32_t>(c) << 16 | static_cast<uint32_t>(d) << 24;
}
constexpr uint32_t ShmXbgr8888 = Fourcc('X', 'B', '2', '4');
constexpr uint32_t ShmAbgr8888 = Fourcc('A', 'B', '2', '4');

// A copy that takes longer than this means a compositor that will not answer.
constexpr int CopyTimeoutMs = 5000;

QImage::Format ImageFormat(uint32_t format)
{
    switch (format) {
    case ShmArgb8888:
    case ShmXrgb8888:
        return QImage::Format_RGB32; // B, G, R, X bytes: the alpha of a screen is opaque
    case ShmXbgr8888:
    case ShmAbgr8888:
        return QImage::Format_RGBX8888;
    default:
        return QImage::Format_Invalid;
    }
}

// One bound output. Its name and its place arrive in separate events after the bind, so both are
// empty until a later dispatch. globalName is the registry's number for it, by which a removal
// event is matched.
struct Output {
    uint32_t globalName = 0;
    wl_output* output = nullptr;
    zxdg_output_v1* place = nullptr;
    QString name;
    QRect logical;
};

} // namespace

// What the registry listener has bound. manager and shm are non-null in a finished object, because
// Create refuses to build one without them; places may stay null, and the outputs' logical
// rectangles then stay null too.
struct WlrScreenCopy::Globals {
    zwlr_screencopy_manager_v1* manager = nullptr;
    zxdg_output_manager_v1* places = nullptr;
    wl_shm* shm = nullptr;
    std::vector<std::unique_ptr<Output>> outputs; // each the data of its listener: never moved
    std::vector<QString> lost;                    // outputs gone while the program ran
};

namespace {

// The empty handlers are needed: libwayland aborts when an event arrives whose listener entry is
// null.
void OutputGeometry(void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*,
                    const char*, int32_t)
{}
void OutputMode(void*, wl_output*, uint32_t, int32_t, int32_t, int32_t) {}
void OutputDone(void*, wl_output*) {}
void OutputScale(void*, wl_output*, int32_t) {}
void OutputName(void* data, wl_output*, const char* name)
{
    static_cast<Output*>(data)->name = QString::fromUtf8(name);
}
void OutputDescription(void*, wl_output*, const char*) {}

const wl_output_listener OutputListener = {OutputGeometry, OutputMode, OutputDone,
                                           OutputScale,    OutputName, OutputDescription};

void PlacePosition(void* data, zxdg_output_v1*, int32_t x, int32_t y)
{
    // Position and size come as separate events; moveTo keeps the size and setSize keeps the
    // corner, so either may arrive first.
    static_cast<Output*>(data)->logical.moveTo(x, y);
}
void PlaceSize(void* data, zxdg_output_v1*, int32_t width, int32_t height)
{
    static_cast<Output*>(data)->logical.setSize(QSize(width, height));
}
void PlaceDone(void*, zxdg_output_v1*) {}
void PlaceName(void*, zxdg_output_v1*, const char*) {}
void PlaceDescription(void*, zxdg_output_v1*, const char*) {}

const zxdg_output_v1_listener PlaceListener = {PlacePosition, PlaceSize, PlaceDone, PlaceName,
                                               PlaceDescription};

/// Asks where the output lies, once both it and the protocol's manager are known.
void AskPlace(zxdg_output_manager_v1* places, Output& output)
{
    // Called from both sides, as the registry may announce the manager before or after an output;
    // the null test on place keeps a second call from asking twice.
    if (places != nullptr && output.place == nullptr) {
        output.place = zxdg_output_manager_v1_get_xdg_output(places, output.output);
        zxdg_output_v1_add_listener(output.place, &PlaceListener, &output);
    }
}

void ReleaseOutput(Output& output)
{
    if (output.place != nullptr) {
        zxdg_output_v1_destroy(output.place);
    }
    wl_output_release(output.output);
}

// Runs inside a dispatch, once for each global announced, at the start and whenever one appears
// later. Interfaces not listed here, and outputs below version 4, are ignored.
void Global(void* data, wl_registry* registry, uint32_t name, const char* interface,
            uint32_t version)
{
    auto* globals = static_cast<WlrScreenCopy::Globals*>(data);
    if (std::strcmp(interface, zwlr_screencopy_manager_v1_interface.name) == 0) {
        // A bind must not ask for more than the compositor announces: version 1 binds as 1, and
        // version 5 would bind as 3, the newest whose events FrameListener covers.
        globals->manager = static_cast<zwlr_screencopy_manager_v1*>(wl_registry_bind(
            registry, name, &zwlr_screencopy_manager_v1_interface, std::min(version, 3u)));
    } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0) {
        globals->places = static_cast<zxdg_output_manager_v1*>(wl_registry_bind(
            registry, name, &zxdg_output_manager_v1_interface, std::min(version, 3u)));
        for (const auto& output : globals->outputs) {
            AskPlace(globals->places, *output);
        }
    } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
        globals->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (std::strcmp(interface, wl_output_interface.name) == 0 && version >= 4) {
        // Version 4 names the output, which is how its copy finds Qt's screen.
        auto output = std::make_unique<Output>();
        output->globalName = name;
        output->output =
            static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 4));
        wl_output_add_listener(output->output, &OutputListener, output.get());
        AskPlace(globals->places, *output);
        globals->outputs.push_back(std::move(output));
    }
}

void GlobalRemove(void* data, wl_registry*, uint32_t name)
{
    auto* globals = static_cast<WlrScreenCopy::Globals*>(data);
    for (auto it = globals->outputs.begin(); it != globals->outputs.end(); ++it) {
        if ((*it)->globalName == name) {
            // The name is copied before the erase frees the Output; CopyOutputs reads it to stop a
            // copy that waits for this output.
            globals->lost.push_back((*it)->name);
            ReleaseOutput(**it);
            globals->outputs.erase(it);
            return;
        }
    }
}

const wl_registry_listener RegistryListener = {Global, GlobalRemove};

/// One output's copy in flight.
struct Frame {
    zwlr_screencopy_frame_v1* frame = nullptr;
    QString output;
    QRect logical;
    uint32_t format = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t stride = 0;
    bool offered = false;   // an shm buffer was described
    bool described = false; // every buffer type was described
    bool copying = false;
    bool yInvert = false;
    bool ready = false;
    bool failed = false;
    wl_buffer* buffer = nullptr;
    // mmap reports failure as MAP_FAILED, not null, so that value also tells the destructor that
    // nothing was mapped yet.
    void* memory = MAP_FAILED;
    size_t size = 0;
    // Frees whatever the copy had reached, on success or when an exception unwinds. Destroying the
    // frame proxy also ends its events, which would otherwise arrive with a pointer to this freed
    // object.
    ~Frame()
    {
        if (buffer != nullptr) {
            wl_buffer_destroy(buffer);
        }
        if (memory != MAP_FAILED) {
            munmap(memory, size);
        }
        if (frame != nullptr) {
            zwlr_screencopy_frame_v1_destroy(frame);
        }
    }
};

void FrameBuffer(void* data, zwlr_screencopy_frame_v1* frame, uint32_t format, uint32_t width,
                 uint32_t height, uint32_t stride)
{
    auto* f = static_cast<Frame*>(data);
    f->format = format;
    f->width = width;
    f->height = height;
    f->stride = stride;
    f->offered = true;
    // Before version 3 the shm buffer is the only one, and nothing more is described.
    if (zwlr_screencopy_frame_v1_get_version(frame) < 3) {
        f->described = true;
    }
}
void FrameFlags(void* data, zwlr_screencopy_frame_v1*, uint32_t flags)
{
    static_cast<Frame*>(data)->yInvert = (flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
}
void FrameReady(void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t)
{
    static_cast<Frame*>(data)->ready = true;
}
void FrameFailed(void* data, zwlr_screencopy_frame_v1*)
{
    // Only noted: an exception thrown here would have to unwind through libwayland's C code, so
    // the waiting loop's condition throws instead.
    static_cast<Frame*>(data)->failed = true;
}
void FrameDamage(void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t, uint32_t) {}
// Dmabuf offers are passed over; a frame that gets only these ends up described but not offered.
void FrameDmabuf(void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {}
void FrameBufferDone(void* data, zwlr_screencopy_frame_v1*)
{
    static_cast<Frame*>(data)->described = true;
}

const zwlr_screencopy_frame_v1_listener FrameListener = {
    FrameBuffer, FrameFlags, FrameReady, FrameFailed, FrameDamage, FrameDmabuf, FrameBufferDone};

/// Reads and handles the compositor's events until `done` holds. Throws on a broken connection
/// or a compositor that does not answer in time.
template <typename Done> void DispatchUntil(wl_display* display, Done done)
{
    // One deadline covers the whole wait, however many events arrive in between. Each call starts
    // a fresh one, so the two waits of a copy have five seconds each.
    QDeadlineTimer deadline(CopyTimeoutMs);
    while (!done()) {
        // Events that an earlier read left in the queue are handled first, since no new data may
        // follow them and poll would wait in vain.
        if (wl_display_dispatch_pending(display) < 0) {
            throw Exception(QStringLiteral("the Wayland connection broke"));
        }
        if (done()) {
            return;
        }
        // Preparing fails while events are still queued, so they are dispatched until the queue is
        // empty.
        while (wl_display_prepare_read(display) != 0) {
            wl_display_dispatch_pending(display);
        }
        // Requests are only buffered until now; unsent, they would get no answer and the poll
        // would time out.
        wl_display_flush(display);
        pollfd fd{wl_display_get_fd(display), POLLIN, 0};
        const int waited = poll(&fd, 1, static_cast<int>(deadline.remainingTime()));
        if (waited <= 0) {
            // A prepared read must end in a read or a cancel, also on the way out by exception. A
            // signal only restarts the loop, with the time already spent still counted.
            wl_display_cancel_read(display);
            if (waited < 0 && errno == EINTR) {
                continue;
            }
            throw Exception(QStringLiteral("the compositor did not answer the screen copy"));
        }
        // This only queues the events; their handlers run in the dispatch at the top of the next
        // turn.
        if (wl_display_read_events(display) < 0) {
            throw Exception(QStringLiteral("the Wayland connection broke"));
        }
    }
}

/// A shared-memory buffer of the size and format the compositor asked for.
void MakeBuffer(wl_shm* shm, Frame& frame)
{
    frame.size = static_cast<size_t>(frame.stride) * frame.height;
    const int fd = memfd_create("swatchhound-screencopy", MFD_CLOEXEC);
    // A new memfd is empty; without this size, touching the mapping would raise SIGBUS.
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(frame.size)) < 0) {
        if (fd >= 0) {
            close(fd);
        }
        throw Exception(QStringLiteral("no memory for the copy of %1").arg(frame.output));
    }
    frame.memory = mmap(nullptr, frame.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    wl_shm_pool* pool = nullptr;
    if (frame.memory != MAP_FAILED) {
        pool = wl_shm_create_pool(shm, fd, static_cast<int32_t>(frame.size));
        frame.buffer = wl_shm_pool_create_buffer(pool, 0, static_cast<int32_t>(frame.width),
                                                 static_cast<int32_t>(frame.height),
                                                 static_cast<int32_t>(frame.stride), frame.format);
        // The pool can go at once: the buffer made from it keeps the memory alive on the
        // compositor's side.
        wl_shm_pool_destroy(pool);
    }
    close(fd);
    if (frame.memory == MAP_FAILED) {
        throw Exception(QStringLiteral("no memory for the copy of %1").arg(frame.output));
    }
}

/// Sets the byte a screen's format leaves unused to opaque. Compositors leave anything there
/// (pixman often 0), and Qt draws an RGB32 image's bytes as they are: the frozen window would
/// show through where the copy's byte was 0.
void MakeOpaque(QImage& image)
{
    constexpr QRgb Opaque = 0xff000000u;
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        // For example 0x00336699 becomes 0xff336699; a pixel that is already opaque keeps its
        // value.
        std::for_each(line, line + image.width(), [](QRgb& pixel) { pixel |= Opaque; });
    }
}

} // namespace

std::unique_ptr<WlrScreenCopy> WlrScreenCopy::Create()
{
    // The user (or a test) may keep F2 on the desktop portal's own picker.
    if (qEnvironmentVariable("SWATCHHOUND_SCREEN_BACKEND") == QLatin1String("portal")) {
        return nullptr;
    }
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) {
        return nullptr;
    }
    auto globals = std::make_unique<Globals>();
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &RegistryListener, globals.get());
    // The first round trip binds the globals, the second brings the outputs' names and places.
    if (wl_display_roundtrip(display) < 0 || globals->manager == nullptr ||
        globals->shm == nullptr) {
        wl_display_disconnect(display);
        return nullptr;
    }
    if (wl_display_roundtrip(display) < 0) {
        wl_display_disconnect(display);
        return nullptr;
    }
    return std::unique_ptr<WlrScreenCopy>(new WlrScreenCopy(display, std::move(globals)));
}

WlrScreenCopy::WlrScreenCopy(wl_display* display, std::unique_ptr<Globals> globals)
    : m_display(display), m_globals(std::move(globals))
{}

WlrScreenCopy::~WlrScreenCopy()
{
    // Destroy requests go out through the connection, so it is closed last. Only places needs a
    // null test: Create ensured the other two.
    for (const auto& output : m_globals->outputs) {
        ReleaseOutput(*output);
    }
    if (m_globals->places != nullptr) {
        zxdg_output_manager_v1_destroy(m_globals->places);
    }
    zwlr_screencopy_manager_v1_destroy(m_globals->manager);
    wl_shm_destroy(m_globals->shm);
    wl_display_disconnect(m_display);
}

std::vector<OutputCopy> WlrScreenCopy::CopyOutputs()
{
    // Outputs that came or went since the last copy are known before this one starts.
    if (wl_display_roundtrip(m_display) < 0) {
        throw Exception(QStringLiteral("the Wayland connection broke"));
    }
    // Cleared after the round trip: outputs lost before it are already out of the list, so an
    // entry from here on means one went during this copy.
    m_globals->lost.clear();
    if (m_globals->outputs.empty()) {
        throw Exception(QStringLiteral("the compositor shows no output"));
    }
    // Every output is asked at once, so the copies show one moment.
    std::vector<std::unique_ptr<Frame>> frames;
    for (const auto& output : m_globals->outputs) {
        auto frame = std::make_unique<Frame>();
        frame->output = output->name;
        frame->logical = output->logical;
        // The 0 leaves the pointer's image out of the copy.
        frame->frame =
            zwlr_screencopy_manager_v1_capture_output(m_globals->manager, 0, output->output);
        zwlr_screencopy_frame_v1_add_listener(frame->frame, &FrameListener, frame.get());
        frames.push_back(std::move(frame));
    }
    // Checked first at every turn: a frame that failed or whose output went may never become
    // ready, and the wait would last until the deadline.
    const auto lostOrFailed = [&] {
        for (const auto& frame : frames) {
            if (frame->failed) {
                throw Exception(
                    QStringLiteral("the compositor failed to copy %1").arg(frame->output));
            }
        }
        if (!m_globals->lost.empty()) {
            throw Exception(QStringLiteral("the output %1 went").arg(m_globals->lost.front()));
        }
    };
    DispatchUntil(m_display, [&] {
        lostOrFailed();
        for (const auto& frame : frames) {
            if (!frame->described) {
                return false;
            }
        }
        return true;
    });
    for (auto& frame : frames) {
        if (!frame->offered) {
            throw Exception(QStringLiteral("the compositor offers no shared-memory copy of %1")
                                .arg(frame->output));
        }
        const QImage::Format format = ImageFormat(frame->format);
        // Four bytes a pixel are read: a width of 1920 needs a stride of at least 7680, and
        // anything above that is row padding which the view below skips.
        if (format == QImage::Format_Invalid || frame->stride < frame->width * 4) {
            throw Exception(QStringLiteral("the copy of %1 comes in a format this program "
                                           "cannot read (%2)")
                                .arg(frame->output)
                                .arg(frame->format, 8, 16, QLatin1Char('0')));
        }
        MakeBuffer(m_globals->shm, *frame);
        zwlr_screencopy_frame_v1_copy(frame->frame, frame->buffer);
    }
    DispatchUntil(m_display, [&] {
        lostOrFailed();
        for (const auto& frame : frames) {
            if (!frame->ready) {
                return false;
            }
        }
        return true;
    });
    std::vector<OutputCopy> copies;
    for (const auto& frame : frames) {
        // Wraps the mapped memory without copying it, so it is valid only while the frame lives.
        const QImage view(static_cast<const uchar*>(frame->memory), static_cast<int>(frame->width),
                          static_cast<int>(frame->height), static_cast<qsizetype>(frame->stride),
                          ImageFormat(frame->format));
        // A deep copy: the buffer goes with the frame.
        QImage pixels = view.copy().convertToFormat(QImage::Format_RGB32);
        // The rows came bottom first, so the image is flipped vertically and not horizontally.
        if (frame->yInvert) {
            pixels.mirror(false, true);
        }
        MakeOpaque(pixels);
        copies.push_back({frame->output, std::move(pixels), frame->logical});
    }
    return copies;
}

} // namespace platform
