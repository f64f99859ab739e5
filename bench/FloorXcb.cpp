// The CPU floor of the sampler: what the same work costs written straight on xcb, with nothing
// in between. Every 300 ms: query the pointer, read the 15 x 15 root pixels around it, scale
// them to 80 x 80 by pixel replication and put them in a window of its own. Runs until killed.
#include <xcb/xcb.h>

#include <poll.h>
#include <time.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int Block = 15;
// The pointer's pixel sits at index 7 of 0 to 14, so the block reaches seven pixels to each side
// of it.
constexpr int Offset = 7;
constexpr int Size = 80;
constexpr int PeriodMs = 300;

// Monotonic, so setting the system clock neither stalls nor hurries the ticks.
std::int64_t NowMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace

int main()
{
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c) != 0) {
        std::fprintf(stderr, "floor_xcb: no X display\n");
        return 1;
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber; ++i) {
        xcb_screen_next(&screens);
    }
    const xcb_screen_t* screen = screens.data;
    // The code below takes each pixel as one 32-bit word and puts the picture back at depth 24, so
    // another depth is refused here.
    if (screen->root_depth != 24) {
        std::fprintf(stderr, "floor_xcb: needs a 24-bit screen\n");
        return 1;
    }
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t values[] = {screen->white_pixel};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, Size, Size, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL,
                      values);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, window, 0, nullptr);
    xcb_map_window(c, window);
    xcb_flush(c);

    std::array<std::uint32_t, Size * Size> magnified{};
    // The first tick comes one period after the start; until then the window shows only its white
    // background.
    std::int64_t next = NowMs() + PeriodMs;
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    for (;;) {
        const std::int64_t wait = next - NowMs();
        // A deadline already passed skips the poll, since a negative timeout would block without
        // limit.
        if (wait > 0 && poll(&fd, 1, static_cast<int>(wait)) > 0) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
                std::free(event);
            }
            // A lost connection also wakes the poll; without this test the loop would spin on it.
            if (xcb_connection_has_error(c) != 0) {
                return 1;
            }
            // Back to work out what is left of the wait, so an event does not bring the tick
            // forward.
            continue;
        }
        // Counted from the deadline and not from now, so the time a tick takes does not add up to
        // drift.
        next += PeriodMs;
        xcb_query_pointer_reply_t* pointer =
            xcb_query_pointer_reply(c, xcb_query_pointer(c, screen->root), nullptr);
        if (pointer == nullptr) {
            return 1;
        }
        const int x = pointer->root_x - Offset;
        const int y = pointer->root_y - Offset;
        std::free(pointer);
        // Clipped to the root: a request reaching past it would fail as a whole.
        const int x0 = x < 0 ? 0 : x;
        const int y0 = y < 0 ? 0 : y;
        // With the pointer at x = 3 the block starts at -4: x0 is 0, x1 is 11, and 11 columns are
        // read.
        const int x1 = x + Block > screen->width_in_pixels ? screen->width_in_pixels : x + Block;
        const int y1 = y + Block > screen->height_in_pixels ? screen->height_in_pixels : y + Block;
        std::array<std::uint32_t, Block * Block> block;
        // White stays where the block lies outside the root, and everywhere if the image request
        // fails.
        block.fill(0xffffffu);
        xcb_get_image_reply_t* image = xcb_get_image_reply(
            c,
            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<int16_t>(x0),
                          static_cast<int16_t>(y0), static_cast<uint16_t>(x1 - x0),
                          static_cast<uint16_t>(y1 - y0), ~0u),
            nullptr);
        if (image != nullptr) {
            const auto* data = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image));
            for (int row = y0; row < y1; ++row) {
                // Rows in the reply are x1 - x0 pixels wide, those in the block always 15. In the
                // example above each row lands from column 4 on.
                std::memcpy(&block[static_cast<size_t>((row - y) * Block + (x0 - x))],
                            data + (row - y0) * (x1 - x0),
                            static_cast<size_t>(x1 - x0) * sizeof(std::uint32_t));
            }
            std::free(image);
        }
        for (int row = 0; row < Size; ++row) {
            for (int column = 0; column < Size; ++column) {
                // Integer division picks the source pixel: columns 0 to 5 give 0, 6 to 10 give 1,
                // and 79 gives 14. As 80 is no multiple of 15, the squares are five or six pixels
                // wide.
                magnified[static_cast<size_t>(row * Size + column)] =
                    block[static_cast<size_t>(row * Block / Size * Block + column * Block / Size)];
            }
        }
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, Size, Size, 0, 0, 0, 24,
                      sizeof(magnified), reinterpret_cast<const std::uint8_t*>(magnified.data()));
        // Without this the picture could sit in xcb's buffer until the next tick's query sends it.
        xcb_flush(c);
    }
}
