// Program-file collections: loading and saving 100,000 records, and lookups by path. Load and
// save are each given as a ratio to pugixml parsing and writing the same file, measured in
// the same iterations (goal: within 2 times), in wall and CPU time. A save is flushed to the
// disk, so it is also given against pugixml writing plus the same flushes; the CPU time
// leaves out the waits for the disk, which depend on what else the machine writes.
#include "common/collections/SafeHashTable.h"
#include "common/collections/XML.h"
#include "common/model/FullName.h"
#include "common/model/ProcessImage.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int kRecords = 100000;

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Wall and CPU seconds of the parts of an iteration.
struct STimes
{
    double wall = 0;
    double cpu = 0;
};

template <class F> void Measure(STimes& times, F&& work)
{
    const auto start = Clock::now();
    const double cpu = CpuSeconds();
    work();
    times.cpu += CpuSeconds() - cpu;
    times.wall += SecondsSince(start);
}

void Report(benchmark::State& state, const char* name, const STimes& times)
{
    const double n = static_cast<double>(state.iterations());
    state.counters[std::string(name) + "_ms"] = times.wall * 1000 / n;
    state.counters[std::string(name) + "_cpu_ms"] = times.cpu * 1000 / n;
}

// Program-like names of 4 to 15 letters (a fixed pseudo-random sequence), so that the
// file-name hash sees the spread of real program names.
std::string PathOf(int i)
{
    DWORD x = static_cast<DWORD>(i) * 2654435761u + 12345u;
    auto next = [&x]()
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    std::string name;
    size_t length = 4 + next() % 12;
    for (size_t n = 0; n < length; ++n)
        name += static_cast<char>('a' + next() % 26);
    return "C:\\Program Files\\Vendor" + std::to_string(i % 97) + "\\" + name +
           std::to_string(i % 10) + ".exe";
}

void Fill(CSafeHashTable<CProcessImage>& table)
{
    for (int i = 0; i < kRecords; ++i)
    {
        auto* image = new CProcessImage(PathOf(i).c_str());
        image->SetChecksum(static_cast<DWORD>(i) * 2654435761u);
        image->RuleNames().push_back("Office");
        table.Add(image);
    }
}

// A temporary machine root for the files, so that nothing outside is touched.
struct CBenchFolder
{
    CBenchFolder()
    {
        char templ[] = "/tmp/qv-bench-XXXXXX";
        folder = mkdtemp(templ);
        setenv("QV_MACHINE", folder.c_str(), 1);
        file = folder + "/QVExecutable.xml";
    }
    ~CBenchFolder()
    {
        unlink(file.c_str());
        rmdir(folder.c_str());
    }
    std::string folder;
    std::string file;
};

bool Flush(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && fsync(fd) == 0;
    if (fd >= 0)
        close(fd);
    return ok;
}

void BM_SaveProgramFiles(benchmark::State& state)
{
    CBenchFolder dir;
    CSafeHashTable<CProcessImage> table(512);
    table.Load(dir.file, "Executable");
    Fill(table);
    if (!table.Save())
        state.SkipWithError("save failed");
    // The reference writes the document of the same file, parsed once.
    pugi::xml_document doc;
    if (!doc.load_file(dir.file.c_str()))
        state.SkipWithError("pugixml cannot read the file");
    const std::string copy = dir.file + ".pugixml";
    STimes saving, writing, flushed;
    for (auto _ : state)
    {
        Measure(saving,
                [&]
                {
                    if (!table.Save())
                        state.SkipWithError("save failed");
                });
        state.PauseTiming();
        Measure(writing,
                [&]
                {
                    if (!doc.save_file(copy.c_str()))
                        state.SkipWithError("pugixml cannot write");
                });
        // A save is flushed to the disk (the file, then its folder) before it counts: the
        // same written so, for the share that is the disk's.
        Measure(flushed,
                [&]
                {
                    if (!doc.save_file(copy.c_str()) || !Flush(copy) || !Flush(dir.folder))
                        state.SkipWithError("pugixml's file cannot be flushed");
                });
        state.ResumeTiming();
    }
    Report(state, "save", saving);
    Report(state, "pugixml_write", writing);
    Report(state, "pugixml_write_flush", flushed);
    state.counters["vs_pugixml"] = saving.wall / writing.wall;
    state.counters["vs_pugixml_cpu"] = saving.cpu / writing.cpu;
    state.counters["vs_pugixml_flushed"] = saving.wall / flushed.wall;
    state.counters["vs_pugixml_flushed_cpu"] = saving.cpu / flushed.cpu;
    unlink(copy.c_str());
    table.RemoveAll(TRUE);
}
BENCHMARK(BM_SaveProgramFiles)->Unit(benchmark::kMillisecond);

void BM_LoadProgramFiles(benchmark::State& state)
{
    CBenchFolder dir;
    {
        CSafeHashTable<CProcessImage> table(512);
        table.Load(dir.file, "Executable");
        Fill(table);
        table.Save();
        table.RemoveAll(TRUE);
    }
    {
        // The file is in the writer's own layout: it must be read by the scan.
        CXML probe;
        if (!probe.LoadFile(dir.file) || !probe.WasScanned())
            state.SkipWithError("the file is not scanned");
    }
    // Each side runs first in every other iteration: what one leaves in the allocator
    // (freed records, a trimmed heap) is then met by both alike.
    STimes loading, parsing;
    bool referenceFirst = false;
    for (auto _ : state)
    {
        auto ours = [&]
        {
            std::optional<CSafeHashTable<CProcessImage>> table;
            Measure(loading,
                    [&]
                    {
                        table.emplace(512);
                        table->Load(dir.file, "Executable");
                    });
            state.PauseTiming();
            if (table->GetCount() != kRecords)
                state.SkipWithError("records missing");
            table->RemoveAll(TRUE);
            table.reset();
            state.ResumeTiming();
        };
        auto reference = [&]
        {
            state.PauseTiming();
            {
                pugi::xml_document doc;
                Measure(parsing,
                        [&]
                        {
                            if (!doc.load_file(dir.file.c_str()))
                                state.SkipWithError("pugixml cannot read the file");
                        });
            }
            state.ResumeTiming();
        };
        if (referenceFirst)
            reference();
        ours();
        if (!referenceFirst)
            reference();
        referenceFirst = !referenceFirst;
    }
    Report(state, "load", loading);
    Report(state, "pugixml_parse", parsing);
    state.counters["vs_pugixml"] = loading.wall / parsing.wall;
    state.counters["vs_pugixml_cpu"] = loading.cpu / parsing.cpu;
}
BENCHMARK(BM_LoadProgramFiles)->Unit(benchmark::kMillisecond);

// 1,000,000 lookups of prepared keys (found and not found) in a table of 100,000.
void BM_LookupProgramFiles(benchmark::State& state)
{
    CSafeHashTable<CProcessImage> table(512);
    Fill(table);
    std::vector<CFullName> keys;
    for (int i = 0; i < 1000; ++i)
        keys.emplace_back(i % 10 == 9 ? "C:\\Missing\\program" + std::to_string(i) + ".exe"
                                      : PathOf(i * 97 % kRecords));
    for (auto _ : state)
    {
        for (int n = 0; n < 1000000; ++n)
            benchmark::DoNotOptimize(table.Lookup(keys[static_cast<size_t>(n % 1000)]));
    }
    state.SetItemsProcessed(state.iterations() * 1000000);
    table.RemoveAll(TRUE);
}
BENCHMARK(BM_LookupProgramFiles)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
