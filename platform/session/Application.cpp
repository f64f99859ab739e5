#include "platform/session/Application.h"

#include "platform/Exception.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScopeGuard>
#include <QShortcut>

#include <cstdio>

#ifdef Q_OS_UNIX
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <fcntl.h>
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

using namespace std::chrono_literals;

// How long the event loop may take to pick up a termination request before the state is saved
// without it: far longer than any handler runs, far shorter than a session manager waits before
// it kills.
constexpr auto UnansweredGrace = 3s;
// How long a termination the event loop took may take to end the process: its save may wait for
// another program's lock, and a display that stops answering must not keep it alive for good.
constexpr auto AnsweredGrace = 20s;
constexpr auto WatchStep = 50ms;

int g_signalPipe[2] = {-1, -1};

// Shared between the GUI thread and the watchdog; never destroyed, as the watchdog may still
// wait on it while static objects go.
struct Watch {
    std::mutex mutex;
    std::function<int()> action;
    bool applicationGone = false;
    std::atomic<bool> answered{false};
};

Watch& TheWatch()
{
    static auto* watch = new Watch;
    return *watch;
}

void OnTerminationSignal(int /*signal*/)
{
    const char byte = 1;
    // Only async-signal-safe work here; the watchdog thread does the rest.
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

bool WaitForAnswer(std::chrono::steady_clock::duration grace)
{
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (!TheWatch().answered.load()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(WatchStep);
    }
    return true;
}

[[noreturn]] void EndWithoutTheEventLoop()
{
    int status = EXIT_SUCCESS; // nothing held yet is lost
    {
        const std::lock_guard lock(TheWatch().mutex);
        if (TheWatch().action) {
            try {
                status = TheWatch().action();
            } catch (...) {
                status = EXIT_FAILURE;
            }
        }
    }
    // Neither the event loop nor the static objects' destructors can be trusted to return.
    ::_exit(status);
}

void WatchForTermination()
{
    char byte = 0;
    while (::read(g_signalPipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    {
        const std::lock_guard lock(TheWatch().mutex);
        if (TheWatch().applicationGone) {
            // Ending already, the window saved: only a teardown that hangs is left to end.
            std::this_thread::sleep_for(UnansweredGrace);
            ::_exit(EXIT_SUCCESS);
        }
        QMetaObject::invokeMethod(
            qApp,
            [] {
                TheWatch().answered.store(true);
                if (auto* application = qobject_cast<Application*>(qApp)) {
                    Q_EMIT application->TerminationRequested();
                }
            },
            Qt::QueuedConnection);
    }
    if (!WaitForAnswer(UnansweredGrace)) {
        std::fputs("Swatchhound: the program did not answer the request to terminate; saving "
                   "the format history without it.\n",
                   stderr);
        EndWithoutTheEventLoop();
    }
    std::this_thread::sleep_for(AnsweredGrace);
    std::fputs("Swatchhound: the program did not end after the request to terminate.\n", stderr);
    EndWithoutTheEventLoop();
}

} // namespace

void Application::WatchTerminationSignals()
{
    if (g_signalPipe[0] >= 0 || ::pipe2(g_signalPipe, O_CLOEXEC) != 0) {
        return;
    }
    // Requests beyond the first are never read; the handler must not block on a full pipe.
    ::fcntl(g_signalPipe[1], F_SETFL, O_NONBLOCK);
    TheWatch();
    // A thread that sleeps until a request comes: a GUI thread blocked on a display or a bus
    // could never take it.
    std::thread(WatchForTermination).detach();
    struct sigaction action = {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(signal, &action, nullptr);
    }
}

void Application::SetUnansweredTermination(std::function<int()> action)
{
    const std::lock_guard lock(TheWatch().mutex);
    TheWatch().action = std::move(action);
}

Application::~Application()
{
    const std::lock_guard lock(TheWatch().mutex);
    TheWatch().applicationGone = true;
}
#else
void Application::WatchTerminationSignals() {}

void Application::SetUnansweredTermination(std::function<int()> /*action*/) {}

Application::~Application() = default;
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
