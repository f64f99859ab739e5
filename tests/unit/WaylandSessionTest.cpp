/*
 * Checks the decisions taken from the kind of desktop session: whether it is Wayland, which Qt
 * platforms to prefer, who draws the window frames, and whether the screen can be read. Each test
 * walks a table whose rows hold the inputs and the expected verdict. No display is needed, as
 * environments are built from the rows and the compositor's globals come from a callback. That
 * callback also records whether it ran, so the tests can require that the compositor is left alone
 * where its answer would not matter.
 */
#include "platform/screen/WaylandSession.h"

#include <QProcessEnvironment>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <utility>

using namespace platform;

namespace {

// Starts from an empty environment, so the variables of the machine running the tests have no
// influence. A variable given as "" is present but empty, which differs from absent; some rows
// depend on that.
QProcessEnvironment Environment(std::initializer_list<std::pair<const char*, const char*>> vars)
{
    QProcessEnvironment environment;
    for (const auto& [name, value] : vars) {
        environment.insert(QString::fromLatin1(name), QString::fromLatin1(value));
    }
    return environment;
}

// The initializer_list only refers to its array, which lives as long as the table it is written
// in. A copy of a row must not outlive that table.
struct SessionCase {
    std::initializer_list<std::pair<const char*, const char*>> vars;
    bool wayland;
};

TEST(WaylandSessionTest, ASessionIsWaylandByItsDisplayOrSocketOrSessionType)
{
    // An empty WAYLAND_DISPLAY counts as none, and the session type is compared without letter
    // case. DISPLAY decides nothing either way, since XWayland sets it in a Wayland session too.
    const SessionCase cases[] = {
        {{}, false},
        {{{"DISPLAY", ":0"}}, false},
        {{{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}, false},
        {{{"WAYLAND_DISPLAY", ""}, {"XDG_SESSION_TYPE", "tty"}}, false},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, true},
        {{{"WAYLAND_DISPLAY", "wayland-1"}, {"DISPLAY", ":0"}}, true}, // X11 via XWayland
        {{{"WAYLAND_SOCKET", "5"}}, true},
        {{{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":1"}}, true}, // display not passed on
        {{{"XDG_SESSION_TYPE", "Wayland"}}, true},
    };
    for (const SessionCase& c : cases) {
        const QProcessEnvironment environment = Environment(c.vars);
        EXPECT_EQ(IsWaylandSession(environment), c.wayland)
            << environment.toStringList().join(QLatin1Char(' ')).toStdString();
    }
}

// The expected list is in order of preference, separated by semicolons. An empty string means the
// program states no preference.
struct PreferredCase {
    const char* what;
    std::initializer_list<std::pair<const char*, const char*>> vars;
    const char* platforms;
};

TEST(WaylandSessionTest, OnGnomesWaylandTheProgramPrefersXWaylandWhereItIsOffered)
{
    // All four conditions must hold for "xcb;wayland": a Wayland session, a DISPLAY, GNOME as a
    // desktop name, and no QT_QPA_PLATFORM from the user. The desktop variable is a list separated
    // by colons, so "ubuntu:GNOME" matches as its second entry, while "NotGNOME" is a different
    // name although it contains the word.
    const PreferredCase cases[] = {
        {"GNOME on Wayland",
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}, {"XDG_CURRENT_DESKTOP", "GNOME"}},
         "xcb;wayland"},
        {"a distribution's GNOME",
         {{"XDG_SESSION_TYPE", "wayland"},
          {"DISPLAY", ":1"},
          {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}},
         "xcb;wayland"},
        {"the user chose Wayland",
         {{"WAYLAND_DISPLAY", "wayland-0"},
          {"DISPLAY", ":0"},
          {"XDG_CURRENT_DESKTOP", "GNOME"},
          {"QT_QPA_PLATFORM", "wayland"}},
         ""},
        {"no XWayland", {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "GNOME"}}, ""},
        {"KDE draws title bars itself",
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}, {"XDG_CURRENT_DESKTOP", "KDE"}},
         ""},
        {"a desktop whose name only contains it",
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}, {"XDG_CURRENT_DESKTOP", "NotGNOME"}},
         ""},
        {"GNOME on X11", {{"DISPLAY", ":0"}, {"XDG_CURRENT_DESKTOP", "GNOME"}}, ""},
    };
    for (const PreferredCase& c : cases) {
        EXPECT_EQ(PreferredQtPlatforms(Environment(c.vars)), QString::fromLatin1(c.platforms))
            << c.what;
    }
}

// The expectations are separate: asked tells whether the callback for the globals may run, leave
// what the function returns. Asking does not imply leaving, as the mutter row shows.
struct FramesCase {
    const char* what;
    QStringList platforms;
    std::initializer_list<std::pair<const char*, const char*>> vars;
    QStringList globals;
    bool asked;
    bool leave;
};

TEST(WaylandSessionTest, WindowFramesAreLeftToACompositorThatDrawsThemUnlessTheUserChose)
{
    const QString wayland = QStringLiteral("wayland");
    const QString xcb = QStringLiteral("xcb");
    // This list holds two decoration managers and the mutter one below holds none, which is what
    // tells them apart. The rows do not show whether one of the two would be enough.
    const QStringList kwin = {QStringLiteral("wl_compositor"), QStringLiteral("xdg_wm_base"),
                              QStringLiteral("org_kde_kwin_server_decoration_manager"),
                              QStringLiteral("zxdg_decoration_manager_v1")};
    const QStringList mutter = {QStringLiteral("wl_compositor"), QStringLiteral("xdg_wm_base"),
                                QStringLiteral("zwp_linux_dmabuf_v1")};
    // The presence of QT_WAYLAND_DISABLE_WINDOWDECORATION settles the matter: "0", "1" and the
    // empty value all give false without a question to the compositor. A platform list that holds
    // wayland after xcb still asks, but xcb alone does not.
    const FramesCase cases[] = {
        {"KWin or sway", {wayland}, {}, kwin, true, true},
        {"Wayland after X11", {xcb, wayland}, {}, kwin, true, true},
        {"Qt's EGL platform by name", {QStringLiteral("wayland-egl")}, {}, kwin, true, true},
        {"mutter draws no frames", {wayland}, {}, mutter, true, false},
        {"no compositor answered", {wayland}, {}, {}, true, false},
        {"an X11 start asks nothing", {xcb}, {}, kwin, false, false},
        {"the user wants Qt's frames",
         {wayland},
         {{"QT_WAYLAND_DISABLE_WINDOWDECORATION", "0"}},
         kwin,
         false,
         false},
        {"the user set it already",
         {wayland},
         {{"QT_WAYLAND_DISABLE_WINDOWDECORATION", "1"}},
         kwin,
         false,
         false},
        {"set, if empty",
         {wayland},
         {{"QT_WAYLAND_DISABLE_WINDOWDECORATION", ""}},
         kwin,
         false,
         false},
    };
    for (const FramesCase& c : cases) {
        // Fresh for each row, as the callback only ever sets it. The callback has to run within
        // the call for the check below to see it.
        bool asked = false;
        const bool leave = LeaveFramesToCompositor(c.platforms, Environment(c.vars), [&] {
            asked = true;
            return c.globals;
        });
        EXPECT_EQ(leave, c.leave) << c.what;
        EXPECT_EQ(asked, c.asked) << c.what << ": the compositor is asked only where it matters";
    }
}

struct PlatformCase {
    const char* platform;
    bool waylandSession;
    bool xwaylandServer;
    ScreenUnreadable expected;
};

TEST(WaylandSessionTest, OnlyAnXClientOutsideWaylandOrAnotherPlatformReadsTheScreen)
{
    // With xcb either flag alone makes the screen unreadable: the second catches an XWayland
    // server when the session's variables did not arrive. The Wayland platforms are unreadable
    // even without the session flag, and offscreen stays readable even with it.
    const PlatformCase cases[] = {
        {"xcb", false, false, ScreenUnreadable::None},
        {"xcb", true, false, ScreenUnreadable::XWayland},
        {"xcb", false, true, ScreenUnreadable::XWayland}, // variables not passed on
        {"wayland", true, false, ScreenUnreadable::Wayland},
        {"wayland-egl", true, false, ScreenUnreadable::Wayland},
        {"wayland", false, false, ScreenUnreadable::Wayland}, // QT_QPA_PLATFORM set by hand
        {"offscreen", true, false, ScreenUnreadable::None},
        {"windows", false, false, ScreenUnreadable::None},
    };
    for (const PlatformCase& c : cases) {
        EXPECT_EQ(
            SessionUnreadable(QString::fromLatin1(c.platform), c.waylandSession, c.xwaylandServer),
            c.expected)
            << c.platform << " session " << c.waylandSession << " server " << c.xwaylandServer;
    }
}

TEST(WaylandSessionTest, EveryUnreadableSessionTellsWhatWouldMakeItReadable)
{
    // Only the fragments that must be present are searched for, so the wording around them can
    // change. strstr gives null when one is absent.
    for (const ScreenUnreadable why : {ScreenUnreadable::XWayland, ScreenUnreadable::Wayland}) {
        const char* advice = UnreadableAdvice(why);
        EXPECT_NE(std::strstr(advice, "cannot be read"), nullptr) << advice;
        EXPECT_NE(std::strstr(advice, "X11 session"), nullptr) << advice;
        EXPECT_NE(std::strstr(advice, "xdg-desktop-portal"), nullptr) << advice;
        EXPECT_NE(std::strstr(advice, "screen cast reports the pointer, as GNOME's and KDE's do"),
                  nullptr)
            << advice;
    }
    // EXPECT_STREQ tells null from "", so the readable case must return a real empty string.
    EXPECT_STREQ(UnreadableAdvice(ScreenUnreadable::None), "");
}

} // namespace
