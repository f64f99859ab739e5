/* Preloaded into the sanitizer build's program where it runs as a Wayland client: dlclose()
 * leaves every library mapped.
 *
 * LeakSanitizer looks for leaks after the process has unloaded what it loaded at run time. Mesa's
 * software driver (swrast_dri.so), which Qt's Wayland plugin loads through EGL, keeps memory that
 * only its own data points to, and EGL unloads the driver at exit: the memory is then reported as
 * a leak of an "<unknown module>" that no suppression can name. With the driver still mapped,
 * its data is searched like every loaded library's, and a leak in any library keeps its name. */
int dlclose(void* handle)
{
    (void)handle;
    return 0;
}
