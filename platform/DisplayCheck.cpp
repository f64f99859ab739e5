/*
 * Works out from arguments and environment which X display would be used, then tries a brief
 * connection and turns a failure into a message. X11DisplayToOpen only decides: no value means
 * there is nothing to test, an empty name means X11 without a display. DisplayProblem handles both
 * cases before it connects; built without SWATCHHOUND_SCREEN_X11 it always returns an empty
 * string.
 */
#include "platform/DisplayCheck.h"

#include <QProcessEnvironment>

#ifdef SWATCHHOUND_SCREEN_X11
#include <xcb/xcb.h>
#endif

namespace platform {

namespace {

// The value of a Qt option given as "-name value" or "--name value"; the last one counts.
std::optional<QString> OptionValue(const QStringList& arguments, const QString& name)
{
    std::optional<QString> value;
    // Index 0 is the program's name. Stopping one short of the end guarantees a value to read, so
    // a trailing "-display" counts as not given.
    for (qsizetype index = 1; index + 1 < arguments.size(); ++index) {
        const QString& argument = arguments.at(index);
        if (argument == QLatin1Char('-') + name || argument == QLatin1String("--") + name) {
            value = arguments.at(index + 1);
        }
    }
    return value;
}

// "xcb:option=value" names the xcb plugin with options; "wayland;xcb" is a list to try in turn.
bool NamesXcbAlone(const QString& platforms)
{
    return platforms.section(QLatin1Char(':'), 0, 0).trimmed() == QLatin1String("xcb");
}

} // namespace

std::optional<QString> X11DisplayToOpen(const QStringList& arguments,
                                        const QProcessEnvironment& environment)
{
    // The command line wins over the environment. An empty platform from either source falls into
    // the default case below.
    const std::optional<QString> asked = OptionValue(arguments, QStringLiteral("platform"));
    const QString platforms = asked.value_or(environment.value(QStringLiteral("QT_QPA_PLATFORM")));
    if (platforms.isEmpty()) {
        // Qt's default is xcb, but a Wayland session may make it choose otherwise.
        if (!environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty() ||
            !environment.value(QStringLiteral("WAYLAND_SOCKET")).isEmpty() ||
            environment.value(QStringLiteral("XDG_SESSION_TYPE")) == QLatin1String("wayland")) {
            return std::nullopt;
        }
    } else if (!NamesXcbAlone(platforms)) {
        return std::nullopt;
    }
    // From here on the result always holds a string; an empty one tells the caller that X11 was
    // chosen without a display.
    return OptionValue(arguments, QStringLiteral("display"))
        .value_or(environment.value(QStringLiteral("DISPLAY")));
}

QString DisplayProblem(int argc, char** argv)
{
#ifdef SWATCHHOUND_SCREEN_X11
    QStringList arguments;
    for (int index = 0; index < argc; ++index) {
        arguments.append(QString::fromLocal8Bit(argv[index]));
    }
    const std::optional<QString> display =
        X11DisplayToOpen(arguments, QProcessEnvironment::systemEnvironment());
    if (!display) {
        return {};
    }
    if (display->isEmpty()) {
        return QStringLiteral("Swatchhound: no X display to open: DISPLAY is not set. Start the "
                              "program in a desktop session, or name a display, for example "
                              "DISPLAY=:0.");
    }
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(display->toLocal8Bit().constData(), &screen);
    // The setup data may be read only on a working connection, so the error test must come first
    // in the condition below. With ":0.1" and a server of one screen, screen is 1 and the length
    // 1, so the name is rejected.
    int error = xcb_connection_has_error(connection);
    // xcb connects whatever screen the name asks for; Qt then finds none.
    if (error == 0 && screen >= xcb_setup_roots_length(xcb_get_setup(connection))) {
        error = XCB_CONN_CLOSED_INVALID_SCREEN;
    }
    // A failed connection object must be released too. The error code was copied out before, so
    // the switch does not touch freed memory.
    xcb_disconnect(connection);
    switch (error) {
    case 0:
        return {};
    case XCB_CONN_CLOSED_PARSE_ERR:
        return QStringLiteral("Swatchhound: cannot open the X display \"%1\": that is not a "
                              "display name (such as :0).")
            .arg(*display);
    case XCB_CONN_CLOSED_INVALID_SCREEN:
        return QStringLiteral("Swatchhound: cannot open the X display \"%1\": the X server has no "
                              "such screen.")
            .arg(*display);
    default:
        return QStringLiteral("Swatchhound: cannot open the X display \"%1\": no X server "
                              "answers there, or it refused the connection.")
            .arg(*display);
    }
#else
    static_cast<void>(argc);
    static_cast<void>(argv);
    return {};
#endif
}

} // namespace platform
