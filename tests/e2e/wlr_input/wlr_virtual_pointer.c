/* The test's hands on a headless wlroots compositor (sway): wlroots' virtual-pointer Wayland
 * protocol. Takes the output layout's size in logical pixels as its two arguments, since
 * absolute motion is a fraction of that box. Reads one command a line on standard input and
 * answers each with one line on standard output:
 *
 *     move X Y             pointer to a point of the layout (logical pixels, fractions
 *                          allowed: at scale 2 X.25 and X.75 are two device pixels)
 *     step DX DY           a relative motion, as a mouse makes (logical pixels)
 *     button CODE PRESSED  a Linux button code (272 the left button), 1 pressed, 0 released
 *
 * Every answer is "ok" or "error MESSAGE", once the compositor has handled the request. "ready"
 * comes first, once the compositor has offered the protocol; "error ..." instead when it does
 * not. The commands are those of the KWin fake-input client, so tests drive either alike. */

#include "wlr-virtual-pointer-client-protocol.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wayland-client.h>

static struct zwlr_virtual_pointer_manager_v1* manager;
static struct wl_seat* seat;

static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                   uint32_t version)
{
    (void)data;
    (void)version;
    if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
        manager = wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
    } else if (strcmp(interface, wl_seat_interface.name) == 0 && seat == NULL) {
        seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
    }
}

static void global_remove(void* data, struct wl_registry* registry, uint32_t name)
{
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = {global, global_remove};

static int run(struct zwlr_virtual_pointer_v1* pointer, const char* line, unsigned width,
               unsigned height, unsigned time)
{
    double x = 0;
    double y = 0;
    unsigned code = 0;
    unsigned pressed = 0;
    if (sscanf(line, "move %lf %lf", &x, &y) == 2 && x >= 0 && y >= 0 && x < width && y < height) {
        /* In 1/256 of a logical pixel, Wayland's own precision. */
        zwlr_virtual_pointer_v1_motion_absolute(pointer, time, (unsigned)(x * 256 + 0.5),
                                                (unsigned)(y * 256 + 0.5), 256 * width,
                                                256 * height);
    } else if (sscanf(line, "step %lf %lf", &x, &y) == 2) {
        zwlr_virtual_pointer_v1_motion(pointer, time, wl_fixed_from_double(x),
                                       wl_fixed_from_double(y));
    } else if (sscanf(line, "button %u %u", &code, &pressed) == 2) {
        zwlr_virtual_pointer_v1_button(pointer, time, code,
                                       pressed ? WL_POINTER_BUTTON_STATE_PRESSED
                                               : WL_POINTER_BUTTON_STATE_RELEASED);
    } else {
        return 0;
    }
    zwlr_virtual_pointer_v1_frame(pointer);
    return 1;
}

int main(int argc, char** argv)
{
    if (argc != 3 || atoi(argv[1]) <= 0 || atoi(argv[2]) <= 0) {
        printf("error usage: wlr_virtual_pointer LAYOUT_WIDTH LAYOUT_HEIGHT\n");
        return 2;
    }
    const unsigned width = (unsigned)atoi(argv[1]);
    const unsigned height = (unsigned)atoi(argv[2]);
    struct wl_display* display = wl_display_connect(NULL);
    if (display == NULL) {
        printf("error no Wayland display\n");
        return 1;
    }
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    if (wl_display_roundtrip(display) < 0 || manager == NULL) {
        printf("error the compositor does not offer zwlr_virtual_pointer_manager_v1\n");
        return 1;
    }
    struct zwlr_virtual_pointer_v1* pointer =
        zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager, seat);
    if (wl_display_roundtrip(display) < 0) {
        printf("error the Wayland connection broke\n");
        return 1;
    }
    printf("ready\n");
    fflush(stdout);

    char line[256];
    unsigned time = 0;
    while (fgets(line, sizeof line, stdin) != NULL) {
        /* Events 100 ms apart: two clicks must not read as a double click, and time never
         * goes back. */
        time += 100;
        if (!run(pointer, line, width, height, time)) {
            printf("error unknown command %s", line);
        } else if (wl_display_roundtrip(display) < 0) {
            printf("error the Wayland connection broke\n");
            return 1;
        } else {
            printf("ok\n");
        }
        fflush(stdout);
    }
    zwlr_virtual_pointer_v1_destroy(pointer);
    zwlr_virtual_pointer_manager_v1_destroy(manager);
    if (seat != NULL) {
        wl_seat_destroy(seat);
    }
    wl_display_disconnect(display);
    return 0;
}
