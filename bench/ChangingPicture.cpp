// A picture that changes under the pointer, for bench/footprint.sh: recolours the root window
// every 100 ms, three times a sampling tick, so that every tick of the program and of the xcb
// floor reads other pixels than the one before (and the program repaints, as over a playing
// video). Both read the same root, so both meet the same picture. Runs until killed.
#include <xcb/xcb.h>

#include <time.h>

#include <cstdint>
#include <cstdio>

namespace {

constexpr long PeriodNs = 100'000'000;

} // namespace

int main()
{
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c) != 0) {
        std::fprintf(stderr, "changing_picture: no X display\n");
        return 1;
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber; ++i) {
        xcb_screen_next(&screens);
    }
    const xcb_window_t root = screens.data->root;
    std::uint32_t step = 0;
    for (;;) {
        // Every channel moves, by steps no two neighbouring colours share.
        ++step;
        const std::uint32_t pixel =
            ((step * 37u) & 0xFFu) << 16 | ((step * 71u) & 0xFFu) << 8 | ((step * 113u) & 0xFFu);
        xcb_change_window_attributes(c, root, XCB_CW_BACK_PIXEL, &pixel);
        xcb_clear_area(c, 0, root, 0, 0, 0, 0);
        xcb_flush(c);
        if (xcb_connection_has_error(c) != 0) {
            return 1;
        }
        timespec wait{0, PeriodNs};
        nanosleep(&wait, nullptr);
    }
}
