#include "platform/Application.h"

#include "platform/Exception.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScopeGuard>
#include <QShortcut>
#include <QSocketNotifier>

#include <cstdio>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace platform {

namespace {

QString& TitleStorage()
{
    static QString title;
    return title;
}

Application::ReportSink g_sink = nullptr;
bool g_reporting = false;

void ShowReportBox(const QString& caption, const QString& text)
{
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok);
    // A message may quote a user template such as "<b>%R"; it must not be read as markup.
    box.setTextFormat(Qt::PlainText);
    // Ctrl+C copies the report's text, as message boxes on the desktop do (Qt does it on
    // Windows only).
    const auto* copy = new QShortcut(QKeySequence::Copy, &box);
    QObject::connect(copy, &QShortcut::activated, &box,
                     [text] { QGuiApplication::clipboard()->setText(text); });
    box.exec();
}

QString MessageOf(const std::exception& error)
{
    if (const auto* own = dynamic_cast<const Exception*>(&error)) {
        return own->Message();
    }
    return QString::fromUtf8(error.what());
}

} // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

QString Application::Title()
{
    return TitleStorage();
}

void Application::SetTitle(const QString& title)
{
    TitleStorage() = title;
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ShowException(error);
    } catch (...) {
        ShowUnknownError();
    }
    return true;
}

void Application::ShowUnknownError()
{
    ShowMessage(QStringLiteral("Unknown error"));
}

#ifdef Q_OS_UNIX
namespace {

int g_signalPipe[2] = {-1, -1};

void OnTerminationSignal(int /*signal*/)
{
    const char byte = 1;
    // Only async-signal-safe work here; the event loop does the rest.
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[0], &byte, 1);
}

} // namespace

void Application::WatchTerminationSignals()
{
    if (g_signalPipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        [[maybe_unused]] const ssize_t read = ::read(g_signalPipe[1], &byte, 1);
        Q_EMIT TerminationRequested();
    });
    struct sigaction action = {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(signal, &action, nullptr);
    }
}
#else
void Application::WatchTerminationSignals() {}
#endif

void Application::ShowException(const std::exception& error)
{
    ShowMessage(MessageOf(error));
}

void Application::ShowMessage(const QString& message)
{
    const QString text = WithFullStop(message);
    if (g_reporting) {
        // Ticks keep coming while the box is open; a failure that repeats must not pile up boxes.
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        return;
    }
    g_reporting = true;
    const auto show = [text] {
        const auto done = qScopeGuard([] { g_reporting = false; });
        (g_sink ? g_sink : ShowReportBox)(Title(), text);
    };
    if (QCoreApplication::instance() == nullptr) {
        show();
        return;
    }
    // Shown once the failing handler has returned: a box opened inside a timer's handler would
    // hold that timer's ticks back for as long as it is open.
    QMetaObject::invokeMethod(QCoreApplication::instance(), show, Qt::QueuedConnection);
}

QString Application::WithFullStop(const QString& message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.')) {
        return message + QLatin1Char('.');
    }
    return message;
}

void Application::SetReportSink(ReportSink sink)
{
    g_sink = sink;
}

} // namespace platform
