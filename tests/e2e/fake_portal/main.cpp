// A stand-in for the desktop portal's screen cast, for the end-to-end tests: it serves the portal's
// ScreenCast calls on the session bus and publishes one PipeWire video stream per --monitor, of a
// known pattern, with the pointer where the test puts it.
//
//   fake_screencast_portal --monitor WxH+X+Y@SCALE [--monitor ...] [--cursor-modes N]
//                          [--pixel-format BGRx|BGRA|RGBx|RGBA|xRGB|ARGB|xBGR|ABGR]
//                          [--cursor-meta fixed:SIDE|range|none] [--positions yes|no]
//                          [--answer SelectSources|Start=CODE ...] [--known-token T ...]
//                          [--rate-offer variable|fixed] [--animate FRAMES_PER_SECOND]
//
// The cursor metadata is offered as mutter offers it (room for a fixed 384 × 384 bitmap) unless
// told otherwise. --rate-offer: frames when the picture changes, no faster than the consumer's
// maximum frame rate, as mutter and KWin send a cast (variable, the default), or a fixed 60 a
// second with no maximum to negotiate. --animate: a picture that changes and a pointer that moves
// that many times a second, as under a playing video (for the benchmarks).
//
// It prints "ready" once it owns the portal's name and its streams exist.

#include "FakeScreenCastPortal.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QRegularExpression>
#include <QStringList>

#include <cstdio>

namespace {

const QString ServiceName = QStringLiteral("org.freedesktop.portal.Desktop");

int Usage(const QString& problem)
{
    std::fprintf(stderr,
                 "fake_screencast_portal: %s\n"
                 "usage: fake_screencast_portal --monitor WxH+X+Y@SCALE [--monitor ...] "
                 "[--cursor-modes N] [--pixel-format NAME] [--cursor-meta fixed:SIDE|range|none] "
                 "[--positions yes|no] [--answer METHOD=CODE ...] [--known-token T ...] "
                 "[--rate-offer variable|fixed] [--animate FRAMES_PER_SECOND]\n",
                 qUtf8Printable(problem));
    return 2;
}

bool ParseMonitor(const QString& text, fakeportal::MonitorLayout& monitor)
{
    static const QRegularExpression form(
        QStringLiteral("^(\\d+)x(\\d+)\\+(-?\\d+)\\+(-?\\d+)@([12])$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch()) {
        return false;
    }
    monitor.width = match.captured(1).toInt();
    monitor.height = match.captured(2).toInt();
    monitor.x = match.captured(3).toInt();
    monitor.y = match.captured(4).toInt();
    monitor.scale = match.captured(5).toInt();
    return monitor.width > 0 && monitor.height > 0 && monitor.FrameWidth() <= 8192 &&
           monitor.FrameHeight() <= 8192;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    fakeportal::PortalOptions options;
    fakeportal::PixelLayout pixels = *fakeportal::PixelLayoutNamed("BGRx");
    fakeportal::CursorMetaOffer cursorMeta;
    fakeportal::RateOffer rates = fakeportal::RateOffer::Variable;
    int animation = 0;
    const QStringList arguments = application.arguments().mid(1);
    for (qsizetype index = 0; index < arguments.size(); ++index) {
        const QString& argument = arguments[index];
        if (index + 1 >= arguments.size()) {
            return Usage(QStringLiteral("%1 needs a value").arg(argument));
        }
        const QString value = arguments[++index];
        if (argument == QStringLiteral("--monitor")) {
            fakeportal::MonitorLayout monitor;
            if (!ParseMonitor(value, monitor)) {
                return Usage(QStringLiteral("bad monitor '%1'").arg(value));
            }
            options.monitors.push_back(monitor);
        } else if (argument == QStringLiteral("--cursor-modes")) {
            bool number = false;
            options.cursorModes = value.toUInt(&number);
            if (!number || options.cursorModes > 7) {
                return Usage(QStringLiteral("bad cursor modes '%1'").arg(value));
            }
        } else if (argument == QStringLiteral("--pixel-format")) {
            const fakeportal::PixelLayout* layout =
                fakeportal::PixelLayoutNamed(value.toStdString());
            if (layout == nullptr) {
                return Usage(QStringLiteral("unknown pixel format '%1'").arg(value));
            }
            pixels = *layout;
        } else if (argument == QStringLiteral("--cursor-meta")) {
            if (!fakeportal::ParseCursorMetaOffer(value.toStdString(), cursorMeta)) {
                return Usage(QStringLiteral("bad cursor metadata offer '%1'").arg(value));
            }
        } else if (argument == QStringLiteral("--positions")) {
            if (value != QStringLiteral("yes") && value != QStringLiteral("no")) {
                return Usage(QStringLiteral("--positions is yes or no, not '%1'").arg(value));
            }
            options.positions = value == QStringLiteral("yes");
        } else if (argument == QStringLiteral("--answer")) {
            const QStringList parts = value.split(QLatin1Char('='));
            bool number = false;
            const uint code = parts.value(1).toUInt(&number);
            if (parts.size() != 2 || !number || code > 2 ||
                (parts[0] != QStringLiteral("SelectSources") &&
                 parts[0] != QStringLiteral("Start"))) {
                return Usage(QStringLiteral("bad answer '%1'").arg(value));
            }
            options.answers.insert(parts[0], code);
        } else if (argument == QStringLiteral("--rate-offer")) {
            if (value == QStringLiteral("variable")) {
                rates = fakeportal::RateOffer::Variable;
            } else if (value == QStringLiteral("fixed")) {
                rates = fakeportal::RateOffer::Fixed;
            } else {
                return Usage(QStringLiteral("unknown rate offer '%1'").arg(value));
            }
        } else if (argument == QStringLiteral("--animate")) {
            bool number = false;
            animation = value.toInt(&number);
            if (!number || animation < 1 || animation > 240) {
                return Usage(QStringLiteral("bad frames per second '%1'").arg(value));
            }
        } else if (argument == QStringLiteral("--known-token")) {
            options.knownTokens.insert(value);
        } else {
            return Usage(QStringLiteral("unknown option '%1'").arg(argument));
        }
    }
    if (options.monitors.empty()) {
        return Usage(QStringLiteral("at least one --monitor is needed"));
    }

    fakeportal::MonitorStreams streams(options.monitors, pixels, cursorMeta, rates);
    std::string error;
    if (!streams.Start(error)) {
        std::fprintf(stderr, "fake_screencast_portal: %s\n", error.c_str());
        return 1;
    }
    if (animation > 0) {
        streams.Animate(animation);
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "fake_screencast_portal: no session bus\n");
        return 1;
    }
    fakeportal::FakeScreenCastPortal portal(std::move(options), streams, &application);
    if (!bus.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                   QDBusConnection::SubPath) ||
        !bus.registerVirtualObject(QStringLiteral("/org/swatchhound/test/FakeScreenCast"),
                                   &portal)) {
        std::fprintf(stderr, "fake_screencast_portal: cannot register the objects\n");
        return 1;
    }
    if (!bus.registerService(ServiceName)) {
        std::fprintf(stderr, "fake_screencast_portal: cannot own %s: %s\n",
                     qUtf8Printable(ServiceName), qUtf8Printable(bus.lastError().message()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return application.exec();
}
