#include "platform/session/DisplayCheck.h"

#include <QProcessEnvironment>

#include <optional>

#ifdef SWATCHHOUND_SCREEN_X11
#include <xcb/xcb.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#endif

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#endif

namespace platform {

namespace {

// The value of a Qt option given as "-name value" or "--name value"; the last one counts.
std::optional<QString> OptionValue(const QStringList& arguments, const QString& name)
{
    std::optional<QString> value;
    for (qsizetype index = 1; index + 1 < arguments.size(); ++index) {
        const QString& argument = arguments.at(index);
        if (argument == QLatin1Char('-') + name || argument == QLatin1String("--") + name) {
            value = arguments.at(index + 1);
        }
    }
    return value;
}

// Where Qt, left to choose, tries Wayland first.
bool LooksLikeWayland(const QProcessEnvironment& environment)
{
    return !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty() ||
           !environment.value(QStringLiteral("WAYLAND_SOCKET")).isEmpty() ||
           environment.value(QStringLiteral("XDG_SESSION_TYPE")) == QLatin1String("wayland");
}

#ifdef SWATCHHOUND_SCREEN_X11
// Far longer than any X server, local or across a network, takes to greet a client.
constexpr std::chrono::seconds X11AnswerWait{5};

QString X11Problem(const QString& display)
{
    if (display.isEmpty()) {
        return QStringLiteral("Swatchhound: no X display to open: DISPLAY is not set. Start the "
                              "program in a desktop session, or name a display, for example "
                              "DISPLAY=:0.");
    }
    // xcb waits for the server's greeting without a bound, and a server that takes the
    // connection and says nothing (a hung one, or a port forwarded to nowhere) would hold the
    // program before any window for ever: the connection is tried on a thread of its own, and
    // one that has not answered in time is left to end with the process.
    auto outcome = std::make_shared<std::promise<int>>();
    std::future<int> answer = outcome->get_future();
    std::thread([name = display.toLocal8Bit(), outcome] {
        int screen = 0;
        xcb_connection_t* connection = xcb_connect(name.constData(), &screen);
        int error = xcb_connection_has_error(connection);
        // xcb connects whatever screen the name asks for; Qt then finds none.
        if (error == 0 && screen >= xcb_setup_roots_length(xcb_get_setup(connection))) {
            error = XCB_CONN_CLOSED_INVALID_SCREEN;
        }
        xcb_disconnect(connection);
        outcome->set_value(error);
    }).detach();
    if (answer.wait_for(X11AnswerWait) != std::future_status::ready) {
        return QStringLiteral("Swatchhound: cannot open the X display \"%1\": the X server there "
                              "took the connection but has not answered in %2 seconds.")
            .arg(display)
            .arg(X11AnswerWait.count());
    }
    switch (answer.get()) {
    case 0:
        return {};
    case XCB_CONN_CLOSED_PARSE_ERR:
        return QStringLiteral("Swatchhound: cannot open the X display \"%1\": that is not a "
                              "display name (such as :0).")
            .arg(display);
    case XCB_CONN_CLOSED_INVALID_SCREEN:
        return QStringLiteral("Swatchhound: cannot open the X display \"%1\": the X server has no "
                              "such screen.")
            .arg(display);
    default:
        return QStringLiteral("Swatchhound: cannot open the X display \"%1\": no X server "
                              "answers there, or it refused the connection.")
            .arg(display);
    }
}
#endif

#ifdef Q_OS_UNIX
QString WaylandProblem(const QProcessEnvironment& environment)
{
    if (!environment.value(QStringLiteral("WAYLAND_SOCKET")).isEmpty()) {
        return {}; // a connection made for us: only Qt can tell whether it works
    }
    const QString name =
        environment.value(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-0"));
    const QString path = WaylandSocketPath(environment);
    if (path.isEmpty()) {
        return QStringLiteral("Swatchhound: cannot connect to the Wayland display \"%1\": "
                              "XDG_RUNTIME_DIR is not set.")
            .arg(name);
    }
    const QByteArray bytes = path.toLocal8Bit();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    bool answers = false;
    if (bytes.size() < static_cast<qsizetype>(sizeof(address.sun_path))) {
        std::memcpy(address.sun_path, bytes.constData(), static_cast<size_t>(bytes.size()));
        const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (socket >= 0) {
            answers = ::connect(socket, reinterpret_cast<const sockaddr*>(&address),
                                sizeof(address)) == 0;
            ::close(socket);
        }
    }
    if (answers) {
        return {};
    }
    return QStringLiteral("Swatchhound: cannot connect to the Wayland display \"%1\": no "
                          "compositor answers at %2.")
        .arg(name, path);
}
#endif

} // namespace

QStringList PlatformsQtTries(const QStringList& arguments, const QProcessEnvironment& environment)
{
    const std::optional<QString> asked = OptionValue(arguments, QStringLiteral("platform"));
    const QString platforms = asked.value_or(environment.value(QStringLiteral("QT_QPA_PLATFORM")));
    if (platforms.isEmpty()) {
        return LooksLikeWayland(environment)
                   ? QStringList{QStringLiteral("wayland"), QStringLiteral("xcb")}
                   : QStringList{QStringLiteral("xcb")};
    }
    QStringList names;
    for (const QString& platform : platforms.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        names.append(platform.section(QLatin1Char(':'), 0, 0).trimmed());
    }
    return names;
}

QString WaylandSocketPath(const QProcessEnvironment& environment)
{
    if (!environment.value(QStringLiteral("WAYLAND_SOCKET")).isEmpty()) {
        return {};
    }
    const QString name =
        environment.value(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-0"));
    if (name.startsWith(QLatin1Char('/'))) {
        return name;
    }
    const QString runtime = environment.value(QStringLiteral("XDG_RUNTIME_DIR"));
    return runtime.isEmpty() ? QString() : runtime + QLatin1Char('/') + name;
}

QString X11DisplayName(const QStringList& arguments, const QProcessEnvironment& environment)
{
    return OptionValue(arguments, QStringLiteral("display"))
        .value_or(environment.value(QStringLiteral("DISPLAY")));
}

QString DisplayProblem(int argc, char** argv)
{
    QStringList arguments;
    for (int index = 0; index < argc; ++index) {
        arguments.append(QString::fromLocal8Bit(argv[index]));
    }
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QStringList problems;
    for (const QString& platform : PlatformsQtTries(arguments, environment)) {
        QString problem;
#ifdef SWATCHHOUND_SCREEN_X11
        if (platform == QLatin1String("xcb")) {
            problem = X11Problem(X11DisplayName(arguments, environment));
        }
#endif
#ifdef Q_OS_UNIX
        if (platform.startsWith(QLatin1String("wayland"))) {
            problem = WaylandProblem(environment);
        }
#endif
        if (problem.isEmpty()) {
            return {}; // this platform starts, or it needs nothing we can check
        }
        problems.append(problem);
    }
    return problems.join(QLatin1Char('\n'));
}

} // namespace platform
