/*
 * Checks how platform names, the X display, the Wayland socket and the session bus socket are
 * worked out from arguments, environment variables and an address string. The display tests build
 * their inputs with Arguments and Environment and pass them in, so the variables of the machine
 * running the tests play no part. Each test walks a table of cases, and expectations that fail do
 * not stop the later rows.
 */
#include "platform/session/DisplayCheck.h"
#include "platform/session/SessionBusProbe.h"

#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <utility>

using namespace platform;

namespace {

using Variables = std::initializer_list<std::pair<const char*, const char*>>;

QProcessEnvironment Environment(Variables vars)
{
    // Starts empty rather than from the system environment, so a case sees just the variables it
    // lists.
    QProcessEnvironment environment;
    for (const auto& [name, value] : vars) {
        environment.insert(QString::fromLatin1(name), QString::fromLatin1(value));
    }
    return environment;
}

// The initializer lists do not own their elements. Those stay alive because each case is
// initialised in place inside a local array; a copy that outlives the array would dangle.
struct PlatformCase {
    const char* what;
    std::initializer_list<const char*> arguments;
    Variables vars;
    QStringList platforms;
};

QStringList Arguments(std::initializer_list<const char*> given)
{
    // The program name takes the first place, as in argv, so options start at index 1.
    QStringList arguments{QStringLiteral("Swatchhound")};
    for (const char* argument : given) {
        arguments.append(QString::fromLatin1(argument));
    }
    return arguments;
}

TEST(DisplayCheckTest, ThePlatformsQtTriesInTurn)
{
    const QString xcb = QStringLiteral("xcb");
    const QString wayland = QStringLiteral("wayland");
    // The order of the expected names counts. A platform named outright beats the Wayland hints,
    // and an argument beats QT_QPA_PLATFORM. "wayland-egl; xcb:nograb" splits at the semicolon,
    // then loses the space and the option after the colon, leaving wayland-egl and xcb.
    const PlatformCase cases[] = {
        {"default platform", {}, {{"DISPLAY", ":3"}}, {xcb}},
        {"xcb asked for", {}, {{"QT_QPA_PLATFORM", "xcb"}}, {xcb}},
        {"xcb with options", {}, {{"QT_QPA_PLATFORM", "xcb:nograb"}}, {xcb}},
        {"xcb in a Wayland session",
         {},
         {{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "w"}},
         {xcb}},
        {"offscreen", {}, {{"QT_QPA_PLATFORM", "offscreen"}}, {QStringLiteral("offscreen")}},
        {"wayland", {}, {{"QT_QPA_PLATFORM", "wayland"}, {"DISPLAY", ":0"}}, {wayland}},
        {"a list Qt tries in turn",
         {},
         {{"QT_QPA_PLATFORM", "wayland-egl; xcb:nograb"}},
         {QStringLiteral("wayland-egl"), xcb}},
        {"a Wayland display", {}, {{"WAYLAND_DISPLAY", "wayland-0"}}, {wayland, xcb}},
        {"a Wayland socket", {}, {{"WAYLAND_SOCKET", "4"}}, {wayland, xcb}},
        {"a Wayland session type", {}, {{"XDG_SESSION_TYPE", "wayland"}}, {wayland, xcb}},
        {"the argument wins",
         {"-platform", "offscreen"},
         {{"QT_QPA_PLATFORM", "xcb"}},
         {QStringLiteral("offscreen")}},
        {"the argument asks for xcb",
         {"--platform", "xcb"},
         {{"QT_QPA_PLATFORM", "wayland"}},
         {xcb}},
    };
    for (const PlatformCase& c : cases) {
        EXPECT_EQ(PlatformsQtTries(Arguments(c.arguments), Environment(c.vars)), c.platforms)
            << c.what;
    }
}

TEST(DisplayCheckTest, TheXDisplayComesFromTheArgumentsOrTheEnvironment)
{
    struct NameCase {
        const char* what;
        std::initializer_list<const char*> arguments;
        Variables vars;
        const char* name;
    };
    const NameCase cases[] = {
        {"DISPLAY", {}, {{"DISPLAY", "x:1"}}, "x:1"},
        {"neither", {}, {}, ""},
        {"-display wins over DISPLAY", {"-display", ":7"}, {{"DISPLAY", ":0"}}, ":7"},
        {"a last word is no option's value", {"-display"}, {{"DISPLAY", ":0"}}, ":0"},
    };
    for (const NameCase& c : cases) {
        // Converting to std::string compares the text and not pointers; a null and an empty
        // QString both match "".
        EXPECT_EQ(X11DisplayName(Arguments(c.arguments), Environment(c.vars)).toStdString(), c.name)
            << c.what;
    }
}

TEST(DisplayCheckTest, TheWaylandSocketQtConnectsTo)
{
    struct SocketCase {
        Variables vars;
        const char* path;
    };
    // A relative name needs XDG_RUNTIME_DIR and an absolute one stands alone. WAYLAND_SOCKET
    // carries an already open descriptor, so no path is expected.
    const SocketCase cases[] = {
        {{{"XDG_RUNTIME_DIR", "/run/user/5"}}, "/run/user/5/wayland-0"},
        {{{"XDG_RUNTIME_DIR", "/run/user/5"}, {"WAYLAND_DISPLAY", "w-1"}}, "/run/user/5/w-1"},
        {{{"WAYLAND_DISPLAY", "/tmp/compositor"}}, "/tmp/compositor"},
        {{{"WAYLAND_DISPLAY", "w-1"}}, ""},
        {{{"XDG_RUNTIME_DIR", "/run/user/5"}, {"WAYLAND_SOCKET", "4"}}, ""},
    };
    for (const SocketCase& c : cases) {
        EXPECT_EQ(WaylandSocketPath(Environment(c.vars)).toStdString(), c.path);
    }
}

struct BusCase {
    const char* address;
    // Holds nullopt when the first address yields no socket, even if a later one would, as in the
    // tcp row.
    std::optional<QByteArray> socket;
};

TEST(SessionBusProbeTest, TheSocketOfTheFirstAddress)
{
    // The abstract name starts with a NUL byte, so its length is passed explicitly: 1 + 11
    // characters = 12. Without it QByteArray would stop at the NUL and be empty. The %2c row
    // expects the escape decoded to a comma after the address is split at its own commas.
    const BusCase cases[] = {
        {"unix:path=/run/user/1000/bus", QByteArray("/run/user/1000/bus")},
        {"unix:path=/tmp/a%2cb,guid=0123", QByteArray("/tmp/a,b")},
        {"unix:guid=0123,abstract=/tmp/dbus-X", QByteArray("\0/tmp/dbus-X", 12)},
        {"unix:path=/first;unix:path=/second", QByteArray("/first")},
        {"tcp:host=localhost,port=1234;unix:path=/second", std::nullopt},
        {"unix:tmpdir=/tmp", std::nullopt},
        {"", std::nullopt},
    };
    for (const BusCase& c : cases) {
        EXPECT_EQ(BusSocketOf(QString::fromLatin1(c.address)), c.socket) << c.address;
    }
}

} // namespace
