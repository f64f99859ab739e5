#pragma once

#include <QApplication>

#include <exception>
#include <functional>
#include <utility>

namespace platform {

/// The application object: holds the title used by the default error report and turns an
/// exception escaping any event handler into that report, after which the event loop goes on.
class Application final : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);
    ~Application() override;

    /// Caption of the default error report.
    static QString Title();
    static void SetTitle(const QString& title);

    bool notify(QObject* receiver, QEvent* event) override;

    /// Runs one event handler; an exception it raises ends it and goes to the default error
    /// report, so it never unwinds through the toolkit's frames.
    template <typename Handler> static void Dispatch(Handler&& handler) noexcept
    {
        try {
            std::forward<Handler>(handler)();
        } catch (const std::exception& error) {
            ShowException(error);
        } catch (...) {
            ShowUnknownError();
        }
    }

    /// Turns SIGTERM (and SIGINT, SIGHUP) into TerminationRequested on the event loop. Where the
    /// event loop does not take the request within a grace period (blocked on a display or a bus
    /// that never answers), the action given to SetUnansweredTermination runs on another thread
    /// and its result ends the process; so does a termination that has not ended the process
    /// well after the event loop took it.
    void WatchTerminationSignals();

    /// What saves the program's state when the event loop cannot: it runs on another thread while
    /// the GUI thread is stuck, so it must touch no widget and nothing of the display. It returns
    /// the exit status. The action is dropped by passing nothing (before what it uses goes).
    static void SetUnansweredTermination(std::function<int()> action);

Q_SIGNALS:
    void TerminationRequested();

public:
    /// The default error report: a modal box with the title, an error icon and OK, opened as soon
    /// as the event loop runs again. While one report is pending or open, further reports go to
    /// standard error instead of stacking more boxes.
    static void ShowException(const std::exception& error);
    static void ShowMessage(const QString& message);
    static void ShowUnknownError();

    /// The message as the report shows it: a full stop is appended when the last character's
    /// code lies above that of the full stop.
    static QString WithFullStop(const QString& message);

    /// Tests replace the modal box with a recorder.
    using ReportSink = void (*)(const QString& caption, const QString& text);
    static void SetReportSink(ReportSink sink);
};

} // namespace platform
