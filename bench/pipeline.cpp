// Judged process starts per second through the scripted process-creation device: each
// start is a creation and an image-load notice for a real running process, which the
// monitor holds, reads the details of, judges against 10,000 registered program files,
// resumes and publishes. Checksums are answered from memory (the image read is measured by
// bench_decision). The parts are measured on their own too, to show where the time goes.
// Judged starts per second are also set beside the machine's own exec rate (fork+exec+wait of
// /bin/true on every core), in interleaved rounds of the same run: goal at least 1 times.
#include "BenchService.h"
#include "ThreadCounters.h"

#include "service/monitor/MonitorSinks.h"
#include "service/monitor/ProcessMonitor.h"
#include "service/rules/RuleManager.h"

#include "common/registry/ProductRegistry.h"
#include "common/threads/ThreadApi.h"
#include "platform/base/Errors.h"
#include "platform/devices/ProcDet.h"
#include "platform/devices/ScriptedProcDetBackend.h"
#include "platform/files/DriveMap.h"
#include "platform/files/MachineRoot.h"
#include "platform/process/CreateProcess.h"
#include "platform/process/ProcessHold.h"
#include "platform/registry/Registry.h"
#include "platform/sync/Event.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Measures how fast process-start notices are turned into published events, first as a whole and
// then step by step. The benchmarks share one CBenchMachine, which Machine() builds on first use
// and main deletes after the runs. It keeps real sleeping children with their notice texts made in
// advance; a benchmark pushes those texts through the pusher and blocks on the subscriber until
// the published count reaches the total it expects. That count and the hold-method setting outlive
// a single benchmark, so each rate run starts from the current count, and benchmarks that depend
// on the hold method set it first.
extern char** environ;

namespace
{
constexpr int PROGRAM_FILES = 10000;
// A batch of 64 starts goes round these 16 processes four times, so the same process id comes up
// repeatedly within one batch.
constexpr int CHILDREN = 16;

// Lets a benchmark thread sleep until the monitor has published enough events. The count is never
// reset, so waiters pass a running total, and the mutex covers both the count and the wait.
class CCountingSubscriber : public IProcessEventSubscriber
{
  public:
    BOOL AppendProcessEvent(const std::string&) override
    {
        std::lock_guard<std::mutex> lock(m_cs);
        ++m_count;
        // Wakes the waiter at every event, not just the last one; the predicate in WaitFor sends
        // it back to sleep until the total is reached.
        m_changed.notify_all();
        return TRUE;
    }
    // Here n is a total since the machine was built, not a number of further events. It returns at
    // once if the total is already reached and otherwise waits without a time limit, so n must not
    // exceed what the pushed notices will produce.
    void WaitFor(long long n)
    {
        std::unique_lock<std::mutex> lock(m_cs);
        m_changed.wait(lock, [&] { return m_count >= n; });
    }
    long long Count()
    {
        std::lock_guard<std::mutex> lock(m_cs);
        return m_count;
    }

  private:
    std::mutex m_cs;
    std::condition_variable m_changed;
    long long m_count = 0;
};

struct CBenchMachine
{
    // The order matters: QV_MACHINE must name the new root before the registry key, the settings
    // and the monitor are used, the rules must exist before the monitor that is built on them, and
    // the children must be running before their creation times can be read.
    CBenchMachine()
    {
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/qv-bench-XXXXXX";
        root = ::mkdtemp(pattern);
        ::setenv("QV_MACHINE", root.c_str(), 1);
        MvxThreadApiInit();
        std::filesystem::create_directories(root + "/app/Config");
        std::filesystem::create_directories(root + "/bin");
        CRegKey key;
        key.Create(HKEY_LOCAL_MACHINE, PRODUCT_KEY);
        app = *LinuxPathToWindows(root + "/app");

        rules = MakeZeroChecksumBenchRules(app);
        rules->AddRule("LetRun\t0\t0\t0\t\t\t\t0\t0");
        // The fixed seed yields the same program names in each run, so results stay comparable.
        std::mt19937 names(2);
        for (int i = 0; i < PROGRAM_FILES; ++i)
        {
            std::string name;
            // The length is 4 to 12 letters, as names() % 9 gives 0 to 8; it is drawn once, before
            // the letters.
            for (int n = 4 + static_cast<int>(names() % 9); n > 0; --n)
                name += static_cast<char>('a' + names() % 26);
            // For i = 123 this gives folder Vendor26 (123 % 97) and a random name followed by 3
            // (123 % 10) and .exe.
            const std::string path = "C:\\Programs\\Vendor" + std::to_string(i % 97) + "\\" + name +
                                     std::to_string(i % 10) + ".exe";
            rules->AddProcImage((path + "\t0\t1\t0\t0\t0:0\t\v").c_str(), nullptr);
            rules->AddRuleToImage("LetRun", path.c_str());
        }
        // Each child runs its own copy of sleep, so that each has a program path of its own,
        // registered and tied to LetRun like the generated ones. The children end by themselves
        // after 600 seconds, which limits how long they can serve as live processes.
        for (int i = 0; i < CHILDREN; ++i)
        {
            const std::string linux = root + "/bin/bench-sleep-" + std::to_string(i);
            std::filesystem::copy_file("/bin/sleep", linux);
            const std::string path = *ProgramPathToWindows(linux);
            rules->AddProcImage((path + "\t0\t1\t0\t0\t0:0\t\v").c_str(), nullptr);
            rules->AddRuleToImage("LetRun", path.c_str());
            CProcessHandle handle;
            CreateProcess(path, "\"" + path + "\" 600", CStartupInfo{}, handle);
            children.push_back({std::move(handle), path, {}, {}});
        }

        CProcessMonitorSetup ms;
        ms.applicationFolder = app;
        ms.modulePath = app + "\\QuillorvaneSrv.exe";
        ms.applyRulesAtStart = FALSE;
        monitor = std::make_unique<CProcessMonitor>(*rules, stop, ms);
        if (!monitor->Start())
            std::abort();
        // The task and the subscriber are in place before the pusher connects, so no benchmark
        // notice can arrive ahead of them.
        monitor->SetMonitorTask(MONITOR_AND_SUSPEND);
        monitor->AddPmClient(&subscriber);
        pusher.Connect();
        // Builds both notice texts once, so that formatting them stays out of the timed loops. The
        // image notice carries the program path and takes its creation time from the first notice,
        // so the two agree on process id and time.
        for (auto& c : children)
        {
            CProcess created(c.handle.Pid(), "");
            created.SetStatus(PROCESS_STATUS_RUNNING);
            created.SetProcessName("bench-sleep.exe");
            created.SetCreateTime(CProcessMonitor::ProcessCreationTime(c.handle));
            created.ToString(c.creation);
            CProcess image(c.handle.Pid(), c.path.c_str());
            image.SetStatus(PROCESS_STATUS_RUNNING);
            image.SetCreateTime(created.GetCreateTime());
            image.ToString(c.image);
        }
    }
    // Notices stop first, then the monitor goes, and only then the children it may be holding. The
    // explicit reset is needed: members are destroyed in reverse order, so the subscriber,
    // declared after the monitor, would otherwise be gone while the monitor still had its address.
    ~CBenchMachine()
    {
        pusher.Disconnect();
        stop.Set();
        monitor.reset();
        for (auto& c : children)
        {
            TerminateProcess(c.handle, 0);
            // A child may still be held when the monitor goes, possibly more than once, so it is
            // resumed until its hold count is 0. A failed resume ends the loop, which could
            // otherwise spin forever.
            while (GetProcessHoldCount(c.handle) > 0 &&
                   ResumeProcessThreads(c.handle) != HOLD_FAILED)
            {
            }
            // Gives the child up to five seconds to exit before its program file is removed with
            // the root.
            c.handle.WaitForExit(5000);
        }
        std::filesystem::remove_all(root);
    }

    // One real process with the two texts pushed for each of its starts. The constructor fills it
    // by position, so the order of the fields matters.
    struct CChild
    {
        CProcessHandle handle;
        std::string path;
        std::string creation;
        std::string image;
    };
    std::string root;
    std::string app;
    CEvent stop{TRUE, FALSE};
    std::unique_ptr<CRuleManager> rules;
    std::unique_ptr<CProcessMonitor> monitor;
    CCountingSubscriber subscriber;
    CProcDetPusher pusher;
    std::vector<CChild> children;
};

// Made on first use and ended before the program's own statics (the thread list) end.
CBenchMachine* g_machine = nullptr;
// Called ahead of each timed loop, so building the machine is not part of a result. The first call
// is not locked, which holds as long as no benchmark here is registered with several threads.
CBenchMachine& Machine()
{
    if (!g_machine)
        g_machine = new CBenchMachine;
    return *g_machine;
}

// Arg 0 (first): the machine's hold method (the cgroup freezer where it can be written); 1:
// signals.
void SetHoldMethod(const benchmark::State& state)
{
    // Needs Machine() to have run, because the setting is stored under the machine root. It stays
    // in force for later benchmarks until one sets it again.
    SetMachineSetting("ProcessHoldMethod", state.range(0) ? "signal" : "auto");
}

// The whole road: notices in, verdicts published. Arg 1: the notices of a batch of starts
// go to the device in one push each (0) or together, as a driver queues a burst (1).
void BM_JudgedStarts(benchmark::State& state)
{
    auto& m = Machine();
    SetHoldMethod(state);
    const bool together = state.range(1) != 0;
    constexpr int BATCH = 64;
    // Earlier runs waited for all the starts they pushed, so the present count is a settled base
    // to add to.
    long long expected = m.subscriber.Count();
    size_t next = 0;
    std::vector<CProcDetPush> burst;
    for (auto _ : state)
    {
        // A batch of starts, timed until the last verdict is published.
        burst.clear();
        for (int i = 0; i < BATCH; ++i)
        {
            auto& c = m.children[next++ % m.children.size()];
            if (together)
            {
                // For each start the creation notice precedes the image notice, in the burst as in
                // the single pushes below.
                burst.push_back({c.creation, PROCDET_NOTICE_CREATED});
                burst.push_back({c.image, PROCDET_NOTICE_IMAGE_LOADED});
                continue;
            }
            m.pusher.Push(c.creation, PROCDET_NOTICE_CREATED);
            m.pusher.Push(c.image, PROCDET_NOTICE_IMAGE_LOADED);
        }
        if (together)
            m.pusher.PushBatch(burst);
        // Two notices make one published event, so the total grows by 64 for 128 notices: from 0,
        // the first batch waits for 64 and the second for 128.
        expected += BATCH;
        m.subscriber.WaitFor(expected);
    }
    state.SetItemsProcessed(state.iterations() * BATCH);
}
// Real time is used because the benchmark thread sleeps in WaitFor while the monitor works; its
// own CPU time would miss that work.
BENCHMARK(BM_JudgedStarts)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MinTime(2.0);

// Starts per second of the machine itself: fork+exec+wait of /bin/true on every core.
double MachineExecRate(int starts)
{
    // hardware_concurrency may return 0 when the number is unknown, and at least one thread is
    // needed.
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::atomic<int> left{starts};
    std::atomic<bool> failed{false};
    const auto begin = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back(
            [&]
            {
                char program[] = "/bin/true";
                char* argv[] = {program, nullptr};
                // fetch_sub returns the value before the subtraction, so the thread that sees 1
                // makes the last start and those that see 0 or less stop. The threads together try
                // exactly the requested number.
                while (left.fetch_sub(1) > 0)
                {
                    pid_t pid = 0;
                    int status = 0;
                    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0 ||
                        waitpid(pid, &status, 0) != pid)
                        failed = true;
                }
            });
    for (auto& t : pool)
        t.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // A single failed spawn or wait voids the whole measurement; the caller turns the 0 into a
    // ratio of 0 instead of dividing by it.
    return failed ? 0 : starts / seconds;
}

// Judged starts per second through the whole road, notices pushed as a driver queues a burst.
double JudgedStartRate(CBenchMachine& m, int starts)
{
    constexpr int BATCH = 64;
    long long expected = m.subscriber.Count();
    size_t next = 0;
    std::vector<CProcDetPush> burst;
    const auto begin = std::chrono::steady_clock::now();
    for (int done = 0; done < starts; done += BATCH)
    {
        burst.clear();
        for (int i = 0; i < BATCH; ++i)
        {
            auto& c = m.children[next++ % m.children.size()];
            burst.push_back({c.creation, PROCDET_NOTICE_CREATED});
            burst.push_back({c.image, PROCDET_NOTICE_IMAGE_LOADED});
        }
        m.pusher.PushBatch(burst);
        expected += BATCH;
        m.subscriber.WaitFor(expected);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // Counts what was really pushed, as the loop runs whole batches: 100 starts become two
    // batches, and (100 + 63) / 64 * 64 = 128.
    return ((starts + BATCH - 1) / BATCH * BATCH) / seconds;
}

// Each round measures both rates back to back, so a change in the machine's load touches both
// sides of that round's ratio. The reported ratio is the median of the rounds' ratios, which can
// differ from the ratio of the two medians.
void BM_JudgedStartsBesideTheMachinesExecRate(benchmark::State& state)
{
    auto& m = Machine();
    SetMachineSetting("ProcessHoldMethod", "auto");
    constexpr int ROUNDS = 5;
    constexpr int STARTS = 4096;
    std::vector<double> judged, machine, ratios;
    for (auto _ : state)
        for (int round = 0; round < ROUNDS; ++round)
        {
            judged.push_back(JudgedStartRate(m, STARTS));
            machine.push_back(MachineExecRate(STARTS));
            ratios.push_back(machine.back() > 0 ? judged.back() / machine.back() : 0);
        }
    auto median = [](std::vector<double> v)
    {
        // Sorts a copy, so the vectors keep their round order; with five rounds the middle is
        // index 2.
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["judged_per_s"] = median(judged);
    state.counters["machine_execs_per_s"] = median(machine);
    state.counters["vs_machine"] = median(ratios);
    std::printf("judged starts %.0f/s, the machine's own execs on %u cores %.0f/s: %.2f times "
                "(goal at least 1)\n",
                median(judged), std::max(1u, std::thread::hardware_concurrency()), median(machine),
                median(ratios));
}
// One iteration, since the rounds are repeated inside the loop. The time in the table covers both
// kinds of work, so the results are in the counters.
BENCHMARK(BM_JudgedStartsBesideTheMachinesExecRate)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// What a judged start costs the bench's threads (the pusher's and the monitor's): system
// calls, context switches and CPU, counted apart from the rate (the counters slow each call).
void BM_JudgedStartCosts(benchmark::State& state)
{
    auto& m = Machine();
    SetMachineSetting("ProcessHoldMethod", "auto");
    // A multiple of the batch size of 64, so JudgedStartRate makes exactly this many starts and
    // the divisions below are per start.
    constexpr int STARTS = 4096;
    for (auto _ : state)
    {
        CThreadCounters counters;
        const double sys0 = counters.Syscalls();
        const double sw0 = counters.Switches();
        const double cpu0 = counters.CpuMicros();
        JudgedStartRate(m, STARTS);
        // A negative first reading means there is no system call count, and the counter is then
        // left out.
        if (sys0 >= 0)
            state.counters["syscalls_per_start"] = (counters.Syscalls() - sys0) / STARTS;
        state.counters["switches_per_start"] = (counters.Switches() - sw0) / STARTS;
        state.counters["cpu_us_per_start"] = (counters.CpuMicros() - cpu0) / STARTS;
    }
}
BENCHMARK(BM_JudgedStartCosts)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The parts of one start.
void BM_PushTwoNotices(benchmark::State& state)
{
    auto& m = Machine();
    // End notices of a process the monitor does not list: read and dropped, nothing judged.
    CProcess end(0x7FFFFFF0, "");
    end.SetStatus(PROCESS_STATUS_TERMINATED);
    std::string text;
    end.ToString(text);
    for (auto _ : state)
    {
        m.pusher.Push(text, PROCDET_NOTICE_ENDED);
        m.pusher.Push(text, PROCDET_NOTICE_ENDED);
    }
    // One item is a pair of notices, as many as one start sends. Nothing is published for them, so
    // there is nothing to wait for.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PushTwoNotices)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same pairs, 64 to a push.
void BM_PushTwoNoticesInBatches(benchmark::State& state)
{
    auto& m = Machine();
    CProcess end(0x7FFFFFF0, "");
    end.SetStatus(PROCESS_STATUS_TERMINATED);
    std::string text;
    end.ToString(text);
    // 128 notices are the 64 pairs counted as items below.
    const std::vector<CProcDetPush> burst(128, CProcDetPush{text, PROCDET_NOTICE_ENDED});
    for (auto _ : state)
        m.pusher.PushBatch(burst);
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_PushTwoNoticesInBatches)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Each hold is matched by a release within the same iteration, so the child, which other
// benchmarks share, is left as it was found.
void BM_HoldAndRelease(benchmark::State& state)
{
    auto& m = Machine();
    SetHoldMethod(state);
    const CProcessHandle& h = m.children[0].handle;
    for (auto _ : state)
    {
        SuspendProcessThreads(h);
        ResumeProcessThreads(h);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HoldAndRelease)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Calls the monitor directly with an open handle and pushes no notice, so the two reads are timed
// without the device or the rules.
void BM_ReadDetails(benchmark::State& state)
{
    auto& m = Machine();
    CMonitoredProcess p(m.children[0].handle.Pid(), "");
    p.SetHandle(m.children[0].handle);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(m.monitor->ReadProcessDetails(p));
        benchmark::DoNotOptimize(m.monitor->GetProcessUser(p));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadDetails)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Asks the rules directly about the first child's path, which is registered, so this times the
// check of a known program among the 10,000 others.
void BM_Verdict(benchmark::State& state)
{
    auto& m = Machine();
    CProcess p(m.children[0].handle.Pid(), m.children[0].path.c_str());
    std::string reason;
    for (auto _ : state)
        benchmark::DoNotOptimize(m.rules->CheckProcess(p, reason, nullptr, FALSE));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Verdict)->Unit(benchmark::kMicrosecond)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Does nothing when the chosen benchmarks never called Machine() and the pointer is still
    // null.
    delete g_machine;
    benchmark::Shutdown();
    return 0;
}
