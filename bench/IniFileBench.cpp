#include "platform/settings/IniFile.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

using namespace platform;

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

/// A settings file of 10.5 million short lines (about 200 MB): the history and, after a long
/// section of other keys, the window position. Written in pieces, so that making it costs no
/// memory of its own.
class LargeFile final {
public:
    static constexpr int OtherKeys = 10'500'000;

    LargeFile() : m_path(m_dir.filePath(QStringLiteral("Swatchhound.ini")))
    {
        QFile file(m_path);
        if (!file.open(QIODevice::WriteOnly)) {
            return;
        }
        QByteArray chunk = "[FormatHistory]\n";
        for (int i = 0; i < 16; ++i) {
            chunk += "item" + QByteArray::number(i) + "=#%R%G%B\n";
        }
        chunk += "[Notes]\n";
        for (int i = 0; i < OtherKeys; ++i) {
            chunk += 'n' + QByteArray::number(i).rightJustified(8, '0') + "=%R%G%B %rd\n";
            if (chunk.size() > (1 << 20)) {
                file.write(chunk);
                chunk.clear();
            }
        }
        chunk += "[WindowState]\nLeft=412\nTop=300\n";
        file.write(chunk);
    }
    const QString& Path() const { return m_path; }

private:
    QTemporaryDir m_dir;
    QString m_path;
};

/// The highest resident memory since the last reset, in MB (Linux; 0 elsewhere).
double PeakMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            return line.mid(6).trimmed().split(' ').front().toDouble() / 1024.0;
        }
    }
    return 0;
}

void ResetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) {
        clear.write("5");
    }
}

LargeFile& TheLargeFile()
{
    static LargeFile file;
    return file;
}

/// What the start does with a large file: the position restore's reads, then the history load's.
void LoadLargeFile(benchmark::State& state)
{
    const QString& path = TheLargeFile().Path();
    ResetPeak();
    for (auto _ : state) {
        {
            const IniFile position(path);
            benchmark::DoNotOptimize(
                position.ReadInteger(QStringLiteral("WindowState"), QStringLiteral("Left"), 0));
            benchmark::DoNotOptimize(
                position.ReadInteger(QStringLiteral("WindowState"), QStringLiteral("Top"), 0));
            benchmark::DoNotOptimize(position.ReadBool(QStringLiteral("WindowState"),
                                                       QStringLiteral("Maximized"), false));
        }
        const IniFile history(path);
        benchmark::DoNotOptimize(history.ReadString(Section, QStringLiteral("item0"), Template));
        for (int i = 0; i < 16; ++i) {
            benchmark::DoNotOptimize(
                history.ReadString(Section, QStringLiteral("item%1").arg(i), QString()));
        }
    }
    state.counters["peak_MB"] = PeakMegabytes();
}
BENCHMARK(LoadLargeFile)->Iterations(1)->Unit(benchmark::kSecond);

/// What the close does with a large file: the history save, then the position save.
void SaveLargeFile(benchmark::State& state)
{
    const QString& path = TheLargeFile().Path();
    ResetPeak();
    for (auto _ : state) {
        {
            IniFile history(path);
            for (int i = 0; i < 16; ++i) {
                history.WriteString(Section, QStringLiteral("item%1").arg(i), Template);
            }
            history.UpdateFile();
        }
        IniFile position(path);
        position.WriteInteger(QStringLiteral("WindowState"), QStringLiteral("Left"), 100);
        position.WriteInteger(QStringLiteral("WindowState"), QStringLiteral("Top"), 200);
        position.UpdateFile();
    }
    state.counters["peak_MB"] = PeakMegabytes();
}
BENCHMARK(SaveLargeFile)->Iterations(1)->Unit(benchmark::kSecond);

/// What the close does with a settings file just under the size limit (60 MB of other keys,
/// and an entry beyond ASCII): the history save, then the position save. The window waits for
/// both.
void CloseSixtyMegabytes(benchmark::State& state)
{
    constexpr qint64 Size = qint64(60) << 20;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Swatchhound.ini"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot write the file");
            return;
        }
        QByteArray chunk = "[FormatHistory]\nitem0=色 %R%G%B\n[Other]\n";
        for (int i = 0; file.size() + chunk.size() < Size; ++i) {
            chunk += "key" + QByteArray::number(i) + "=value " + QByteArray::number(i) + '\n';
            if (chunk.size() > (1 << 20)) {
                file.write(chunk);
                chunk.clear();
            }
        }
        file.write(chunk);
    }
    for (auto _ : state) {
        {
            IniFile history(path);
            for (int i = 0; i < 16; ++i) {
                history.WriteString(Section, QStringLiteral("item%1").arg(i), Template);
            }
            history.UpdateFile();
        }
        IniFile position(path);
        position.WriteInteger(QStringLiteral("WindowState"), QStringLiteral("Left"), 100);
        position.WriteInteger(QStringLiteral("WindowState"), QStringLiteral("Top"), 200);
        position.UpdateFile();
    }
}
BENCHMARK(CloseSixtyMegabytes)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
