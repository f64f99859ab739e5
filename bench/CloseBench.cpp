// The close of a window whose settings file is just under the size limit (60 MB): how long the
// window stops painting and sampling meanwhile, on both ways of saving.
#include "app/SettingsFiles.h"
#include "app/main.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <unistd.h>

using namespace platform;

namespace {

class FlatScreen final : public ScreenSource {
public:
    QPoint PointerPosition() override { return {10, 10}; }
    void CopyBlock(const QRect& /*source*/, QImage& target, const QPoint& /*at*/) override
    {
        target.fill(qRgb(0x12, 0xAB, 0xEF));
    }
};

class MemoryClipboard final : public Clipboard {
public:
    void SetText(const QString& /*text*/) override {}
};

bool WriteSixtyMegabytes(const QString& path)
{
    constexpr qint64 Size = qint64(60) << 20;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    QByteArray chunk = "[FormatHistory]\nitem0=色 %R%G%B\n[Other]\n";
    for (int i = 0; file.size() + chunk.size() < Size; ++i) {
        chunk += "key" + QByteArray::number(i) + "=value " + QByteArray::number(i) + '\n';
        if (chunk.size() > (1 << 20)) {
            file.write(chunk);
            chunk.clear();
        }
    }
    return file.write(chunk) == chunk.size();
}

/// Alt+X after a capture, with the history and the position in one file in the program's folder
/// (the current directory). Argument 0: the file is replaced by a new one; 1: it has a second
/// name, so it is rewritten in place with a journal, as where its folder cannot be written.
/// frozen_ms: the longest the GUI thread took no timer event from the close until the window was
/// gone; shown_ms: the close until the window was gone; ended_ms: until the window was destroyed
/// (what remains of the saves included); frozen_share: frozen_ms over shown_ms, against the same
/// run's saves (about 1 when the window stood still until it went).
void CloseSixtyMegabyteWindow(benchmark::State& state)
{
    const bool inPlace = state.range(0) != 0;
    const QString previous = QDir::currentPath();
    double frozen = 0;
    double shown = 0;
    double ended = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Swatchhound.ini"));
        if (!WriteSixtyMegabytes(path) ||
            (inPlace &&
             ::link(QFile::encodeName(path).constData(),
                    QFile::encodeName(path + QStringLiteral(".link")).constData()) != 0)) {
            state.SkipWithError("cannot write the file");
            break;
        }
        QDir::setCurrent(dir.path());
        SettingsFiles::SetProgramPathForTesting(dir.filePath(QStringLiteral("Swatchhound")));
        auto window = std::make_unique<TfrmSwatchhound>(std::make_unique<FlatScreen>(),
                                                        std::make_unique<MemoryClipboard>());
        window->show();
        window->TimerPickerTimer();
        window->ActionCaptureExecute();
        QCoreApplication::processEvents();
        state.ResumeTiming();

        QElapsedTimer clock;
        qint64 lastTick = 0;
        qint64 longestGap = 0;
        QTimer ticks;
        ticks.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            longestGap = std::max(longestGap, clock.elapsed() - lastTick);
            lastTick = clock.elapsed();
        });
        ticks.start(5);
        clock.start();
        window->close();
        while (window->isVisible() && clock.elapsed() < 60000) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); // the ticks wake it
        }
        longestGap = std::max(longestGap, clock.elapsed() - lastTick);
        shown += double(clock.elapsed());
        window.reset();
        ended += double(clock.elapsed());
        frozen = std::max(frozen, double(longestGap));

        state.PauseTiming();
        ticks.stop();
        SettingsFiles::SetProgramPathForTesting(QString());
        QDir::setCurrent(previous);
        state.ResumeTiming();
    }
    const double runs = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["frozen_ms"] = frozen;
    state.counters["shown_ms"] = shown / runs;
    state.counters["ended_ms"] = ended / runs;
    state.counters["frozen_share"] = shown > 0 ? frozen / (shown / runs) : 0;
}
BENCHMARK(CloseSixtyMegabyteWindow)
    ->ArgName("in_place")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace
