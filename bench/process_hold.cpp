// What the process layer costs the pipeline per new process: a hold and its release
// (freezer and signals), opening a handle, reading the details, and a process snapshot; and
// the sweep of the hold records that a release makes now and then, beside one hold and release.
#include "platform/files/MachineRoot.h"
#include "platform/process/CreateProcess.h"
#include "platform/process/ProcessDetails.h"
#include "platform/process/ProcessHold.h"
#include "platform/process/ProcessTable.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace
{
// A machine root and one sleeping child for the whole run.
struct CBenchMachine
{
    CBenchMachine()
    {
        char pattern[] = "/tmp/qvbench.XXXXXX";
        root = mkdtemp(pattern);
        setenv("QV_MACHINE", root.c_str(), 1);
        CreateProcess("", "C:\\bin\\sleep 3600", CStartupInfo{}, child);
    }
    ~CBenchMachine()
    {
        kill(static_cast<pid_t>(child.Pid()), SIGKILL);
        child.WaitForExit(5000);
        std::filesystem::remove_all(root);
    }
    std::string root;
    CProcessHandle child;
};

CBenchMachine& Machine()
{
    static CBenchMachine m;
    return m;
}

void HoldAndRelease(benchmark::State& state, const char* method)
{
    CProcessHandle& h = Machine().child; // the machine root first: settings go there
    SetMachineSetting("ProcessHoldMethod", method);
    if (std::string(method) == "freezer" && GetProcessHoldMethod() != EHoldMethod::Freezer)
    {
        state.SkipWithError("no cgroup v2 freezer");
        return;
    }
    for (auto _ : state)
    {
        SuspendProcessThreads(h);
        ResumeProcessThreads(h);
    }
}
} // namespace

static void BM_HoldFreezer(benchmark::State& state)
{
    HoldAndRelease(state, "freezer");
}
BENCHMARK(BM_HoldFreezer);

static void BM_HoldSignal(benchmark::State& state)
{
    HoldAndRelease(state, "signal");
}
BENCHMARK(BM_HoldSignal);

static void BM_OpenProcessAndDetails(benchmark::State& state)
{
    const DWORD pid = Machine().child.Pid();
    std::string path, cmd, user;
    for (auto _ : state)
    {
        CProcessHandle h = OpenProcess(PROCESS_QUERY_INFORMATION, pid);
        QueryFullProcessImageName(h, path);
        QueryProcessCommandLine(h, cmd);
        GetProcessUserName(h, user);
        benchmark::DoNotOptimize(user);
    }
}
BENCHMARK(BM_OpenProcessAndDetails);

static void BM_ProcessSnapshot(benchmark::State& state)
{
    Machine();
    std::vector<CProcessEntry> entries;
    for (auto _ : state)
        CreateProcessSnapshot(entries);
    state.counters["processes"] = static_cast<double>(entries.size());
}
BENCHMARK(BM_ProcessSnapshot);

// A sweep walks the whole hold table (and the record files) while the hold method's own
// release of one process waits behind it; measured beside one hold and release of the same
// process (signals) in the same run.
static void BM_SweepHolds(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    CProcessHandle& h = Machine().child;
    SetMachineSetting("ProcessHoldMethod", "signal");
    constexpr int PAIRS = 200;
    const auto start = Clock::now();
    for (int i = 0; i < PAIRS; ++i)
    {
        SuspendProcessThreads(h);
        ResumeProcessThreads(h);
    }
    const double pairMicros =
        std::chrono::duration<double, std::micro>(Clock::now() - start).count() / PAIRS;
    // One record in the table while the sweeps run.
    SuspendProcessThreads(h);
    double sweepMicros = 0;
    long sweeps = 0;
    for (auto _ : state)
    {
        const auto t = Clock::now();
        SweepProcessHolds();
        sweepMicros += std::chrono::duration<double, std::micro>(Clock::now() - t).count();
        ++sweeps;
    }
    ResumeProcessThreads(h);
    state.counters["sweep_us"] = sweepMicros / double(sweeps);
    state.counters["hold_and_release_us"] = pairMicros;
    state.counters["sweep_vs_hold_and_release"] = sweepMicros / double(sweeps) / pairMicros;
}
BENCHMARK(BM_SweepHolds);

BENCHMARK_MAIN();
