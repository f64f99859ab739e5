// Capturing and copying at scale: 100,000 captures must keep the window responsive, and copying
// 100,000 selected lines must take well under a second.
#include "app/main.h"
#include "platform/widgets/ListBox.h"

#include <QImage>

#include <benchmark/benchmark.h>

#include <memory>

using namespace platform;

namespace {

constexpr int Lines = 100000;

class FlatScreen final : public ScreenSource {
public:
    QPoint PointerPosition() override { return {10, 10}; }
    void CopyBlock(const QRect& /*source*/, QImage& target, const QPoint& /*at*/) override
    {
        target.fill(qRgb(0x12, 0xAB, 0xEF));
    }
};

// Keeps the text as the system clipboard would, without a display.
class MemoryClipboard final : public Clipboard {
public:
    void SetText(const QString& text) override { Text = text; }
    QString Text;
};

std::unique_ptr<TfrmSwatchhound> MakeWindow()
{
    auto window = std::make_unique<TfrmSwatchhound>(std::make_unique<FlatScreen>(),
                                                    std::make_unique<MemoryClipboard>());
    window->TimerPickerTimer();
    window->show();
    QCoreApplication::processEvents();
    return window;
}

// 100,000 presses of F2, then the list laid out, scrolled to its end and painted.
void HundredThousandCaptures(benchmark::State& state)
{
    const auto window = MakeWindow();
    auto* list = window->findChild<ListBox*>(QStringLiteral("ListBoxHistory"));
    for (auto _ : state) {
        for (int line = 0; line < Lines; ++line) {
            window->ActionCaptureExecute();
        }
        list->scrollToBottom();
        list->repaint();
        QCoreApplication::processEvents();
        state.PauseTiming();
        list->clear();
        state.ResumeTiming();
    }
}
BENCHMARK(HundredThousandCaptures)->Unit(benchmark::kMillisecond);

// Copy after selecting all 100,000 lines (Ctrl+A, or a click and a Shift-click).
void CopyHundredThousandSelectedLines(benchmark::State& state)
{
    const auto window = MakeWindow();
    auto* list = window->findChild<ListBox*>(QStringLiteral("ListBoxHistory"));
    for (int line = 0; line < Lines; ++line) {
        window->ActionCaptureExecute();
    }
    list->selectAll();
    for (auto _ : state) {
        window->ActionCopyToClipboardExecute();
    }
}
BENCHMARK(CopyHundredThousandSelectedLines)->Unit(benchmark::kMillisecond);

} // namespace
