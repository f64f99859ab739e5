#pragma once

#include <QApplication>

#include <exception>

/// The application object: holds the title used by the default error report and turns an
/// exception escaping any event handler into that report, after which the event loop goes on.
class Application final : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);

    /// Caption of the default error report.
    static QString Title();
    static void SetTitle(const QString& title);

    bool notify(QObject* receiver, QEvent* event) override;

    /// The default error report: a modal box with the title, an error icon and OK. While one box
    /// is open, further reports go to standard error instead of stacking more boxes.
    static void ShowException(const std::exception& error);
    static void ShowMessage(const QString& message);

    /// The message as the report shows it: a full stop is appended when the last character's
    /// code lies above that of the full stop.
    static QString WithFullStop(const QString& message);

    /// Tests replace the modal box with a recorder.
    using ReportSink = void (*)(const QString& caption, const QString& text);
    static void SetReportSink(ReportSink sink);
};
