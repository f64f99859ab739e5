#include "platform/DisplayCheck.h"
#include "platform/SessionBusProbe.h"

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
    QProcessEnvironment environment;
    for (const auto& [name, value] : vars) {
        environment.insert(QString::fromLatin1(name), QString::fromLatin1(value));
    }
    return environment;
}

struct DisplayCase {
    const char* what;
    std::initializer_list<const char*> arguments;
    Variables vars;
    std::optional<const char*> display; ///< nothing: Qt may run on another platform
};

TEST(DisplayCheckTest, TheXDisplayIsCheckedOnlyWhereQtRunsOnX11Alone)
{
    const DisplayCase cases[] = {
        {"default platform", {}, {{"DISPLAY", ":3"}}, ":3"},
        {"default platform, DISPLAY unset", {}, {}, ""},
        {"xcb asked for", {}, {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", "x:1"}}, "x:1"},
        {"xcb with options", {}, {{"QT_QPA_PLATFORM", "xcb:nograb"}}, ""},
        {"xcb in a Wayland session",
         {},
         {{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "w"}},
         ""},
        {"offscreen", {}, {{"QT_QPA_PLATFORM", "offscreen"}}, std::nullopt},
        {"wayland", {}, {{"QT_QPA_PLATFORM", "wayland"}, {"DISPLAY", ":0"}}, std::nullopt},
        {"a list Qt tries in turn", {}, {{"QT_QPA_PLATFORM", "xcb;wayland"}}, std::nullopt},
        {"a Wayland display", {}, {{"WAYLAND_DISPLAY", "wayland-0"}}, std::nullopt},
        {"a Wayland socket", {}, {{"WAYLAND_SOCKET", "4"}}, std::nullopt},
        {"a Wayland session type", {}, {{"XDG_SESSION_TYPE", "wayland"}}, std::nullopt},
        {"the argument wins",
         {"-platform", "offscreen"},
         {{"QT_QPA_PLATFORM", "xcb"}},
         std::nullopt},
        {"the argument asks for xcb", {"--platform", "xcb"}, {{"QT_QPA_PLATFORM", "wayland"}}, ""},
        {"-display wins over DISPLAY", {"-display", ":7"}, {{"DISPLAY", ":0"}}, ":7"},
        {"a last word is no option's value", {"-display"}, {{"DISPLAY", ":0"}}, ":0"},
    };
    for (const DisplayCase& c : cases) {
        QStringList arguments{QStringLiteral("Swatchhound")};
        for (const char* argument : c.arguments) {
            arguments.append(QString::fromLatin1(argument));
        }
        const std::optional<QString> display = X11DisplayToOpen(arguments, Environment(c.vars));
        ASSERT_EQ(display.has_value(), c.display.has_value()) << c.what;
        if (display) {
            EXPECT_EQ(display->toStdString(), *c.display) << c.what;
        }
    }
}

struct BusCase {
    const char* address;
    std::optional<QByteArray> socket;
};

TEST(SessionBusProbeTest, TheSocketOfTheFirstAddress)
{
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
