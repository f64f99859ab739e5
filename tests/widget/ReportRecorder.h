#pragma once

#include "platform/session/Application.h"

#include <QCoreApplication>
#include <QEvent>
#include <QString>

#include <algorithm>
#include <cassert>
#include <functional>
#include <utility>
#include <vector>

/// Takes the place of the modal error report while it lives: every report is recorded instead of
/// shown. One at a time; a report still queued when it goes is recorded too, so that no box
/// opens in a later test.
class ReportRecorder final {
public:
    struct Report {
        QString caption;
        QString text;
    };

    /// Runs while a report is open, as the modal box's own event loop would; the open report is
    /// already the last one recorded.
    using WhileOpen = std::function<void(const ReportRecorder&)>;

    explicit ReportRecorder(WhileOpen whileOpen = {}) : m_whileOpen(std::move(whileOpen))
    {
        assert(s_current == nullptr);
        s_current = this;
        platform::Application::SetReportSink(&ReportRecorder::Record);
    }

    ~ReportRecorder()
    {
        // Reports are shown from the event loop once their handler has returned.
        QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
        platform::Application::SetReportSink(nullptr);
        s_current = nullptr;
    }

    ReportRecorder(const ReportRecorder&) = delete;
    ReportRecorder& operator=(const ReportRecorder&) = delete;

    const std::vector<Report>& Reports() const { return m_reports; }

    std::vector<QString> Texts() const
    {
        std::vector<QString> texts;
        for (const Report& report : m_reports) {
            texts.push_back(report.text);
        }
        return texts;
    }

    /// How many reports were open at once at most; more than one means a report was opened
    /// inside another.
    int DeepestNesting() const { return m_deepest; }

private:
    static void Record(const QString& caption, const QString& text)
    {
        ReportRecorder& self = *s_current;
        ++self.m_open;
        self.m_deepest = std::max(self.m_deepest, self.m_open);
        self.m_reports.push_back({caption, text});
        if (self.m_whileOpen) {
            self.m_whileOpen(self);
        }
        --self.m_open;
    }

    static inline ReportRecorder* s_current = nullptr;

    WhileOpen m_whileOpen;
    std::vector<Report> m_reports;
    int m_open = 0;
    int m_deepest = 0;
};
