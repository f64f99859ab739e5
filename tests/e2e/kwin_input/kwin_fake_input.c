/* The test's hands on a headless KWin: KWin's fake-input Wayland protocol, which KWin offers only
 * to a program whose desktop file names it (X-KDE-Wayland-Interfaces). Reads one command a line
 * on standard input and answers each with one line on standard output:
 *
 *     move X Y             pointer to a point of the screen (logical pixels)
 *     button CODE PRESSED  a Linux button code (272 the left button), 1 pressed, 0 released
 *
 * Every answer is "ok" or "error MESSAGE", once KWin has handled the request. "ready" comes
 * first, once KWin has offered the protocol; "error ..." instead when it does not. */

#include "fake-input-client-protocol.h"

#include <stdio.h>
#include <string.h>
#include <wayland-client.h>

static struct org_kde_kwin_fake_input* fake_input;

static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                   uint32_t version)
{
    (void)data;
    if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 3) {
        fake_input = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 3);
    }
}

static void global_remove(void* data, struct wl_registry* registry, uint32_t name)
{
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = {global, global_remove};

static int run(const char* line)
{
    double x = 0;
    double y = 0;
    unsigned code = 0;
    unsigned pressed = 0;
    if (sscanf(line, "move %lf %lf", &x, &y) == 2) {
        org_kde_kwin_fake_input_pointer_motion_absolute(fake_input, wl_fixed_from_double(x),
                                                        wl_fixed_from_double(y));
    } else if (sscanf(line, "button %u %u", &code, &pressed) == 2) {
        org_kde_kwin_fake_input_button(fake_input, code, pressed ? 1 : 0);
    } else {
        return 0;
    }
    return 1;
}

int main(void)
{
    struct wl_display* display = wl_display_connect(NULL);
    if (display == NULL) {
        printf("error no Wayland display\n");
        return 1;
    }
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    if (wl_display_roundtrip(display) < 0 || fake_input == NULL) {
        printf("error KWin does not offer org_kde_kwin_fake_input (version 3) to this program\n");
        return 1;
    }
    org_kde_kwin_fake_input_authenticate(fake_input, "Swatchhound tests", "end-to-end tests");
    if (wl_display_roundtrip(display) < 0) {
        printf("error the Wayland connection broke\n");
        return 1;
    }
    printf("ready\n");
    fflush(stdout);

    char line[256];
    while (fgets(line, sizeof line, stdin) != NULL) {
        if (!run(line)) {
            printf("error unknown command %s", line);
        } else if (wl_display_roundtrip(display) < 0) {
            printf("error the Wayland connection broke\n");
            return 1;
        } else {
            printf("ok\n");
        }
        fflush(stdout);
    }
    org_kde_kwin_fake_input_destroy(fake_input);
    wl_display_disconnect(display);
    return 0;
}
