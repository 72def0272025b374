// What the process layer costs the pipeline per new process: a hold and its release
// (freezer and signals), opening a handle, reading the details, and a process snapshot.
#include "platform/files/MachineRoot.h"
#include "platform/process/CreateProcess.h"
#include "platform/process/ProcessDetails.h"
#include "platform/process/ProcessHold.h"
#include "platform/process/ProcessTable.h"

#include <benchmark/benchmark.h>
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

BENCHMARK_MAIN();
