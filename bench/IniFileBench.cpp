#include "platform/IniFile.h"

#include <QString>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

const QString Section = QStringLiteral("FormatHistory");
const QString Template = QStringLiteral("RGB = %r%g%b / %R%G%B / %rd,%gd,%bd");

/// Saving the format history at close: one key per entry, written and flushed to disk. The file
/// already holds the previous run's history, as it usually does. Budget: 10,000 entries under
/// 50 ms.
void SaveHistory(benchmark::State& state)
{
    const int entries = int(state.range(0));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Swatchhound.ini"));
    {
        IniFile previous(path);
        for (int i = 0; i < entries; ++i) {
            previous.WriteString(Section, QStringLiteral("item%1").arg(i), Template);
        }
        previous.UpdateFile();
    }
    int run = 0;
    for (auto _ : state) {
        IniFile ini(path);
        const QString value = Template + QString::number(++run);
        for (int i = 0; i < entries; ++i) {
            ini.WriteString(Section, QStringLiteral("item%1").arg(i), value);
        }
        ini.UpdateFile();
    }
    state.SetItemsProcessed(state.iterations() * entries);
}
BENCHMARK(SaveHistory)->Arg(16)->Arg(10000)->Unit(benchmark::kMillisecond);

/// Loading at start: the current template and the first 16 entries of a 10,000-entry file.
void LoadHistory(benchmark::State& state)
{
    constexpr int Entries = 10000;
    constexpr int Loaded = 16;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Swatchhound.ini"));
    {
        IniFile previous(path);
        for (int i = 0; i < Entries; ++i) {
            previous.WriteString(Section, QStringLiteral("item%1").arg(i), Template);
        }
    }
    for (auto _ : state) {
        const IniFile ini(path);
        benchmark::DoNotOptimize(ini.ReadString(Section, QStringLiteral("item0"), Template));
        for (int i = 0; i < Loaded; ++i) {
            benchmark::DoNotOptimize(
                ini.ReadString(Section, QStringLiteral("item%1").arg(i), QString()));
        }
    }
}
BENCHMARK(LoadHistory)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
