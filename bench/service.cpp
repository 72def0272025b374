// The service's start and stop as the layer's manager runs them: the time from StartService
// until another process sees SERVICE_RUNNING, and from the stop control until it sees
// SERVICE_STOPPED, with 10,000 registered programs and rules and full stored lists (10,000
// suspended records, Recorded and Logged at their 256 and 1,024). Each is also given as a
// ratio to the same start and stop of the service with an empty configuration, measured in
// the same run (what the service's threads, its RPC server and the manager cost alone).
#include "BenchMachine.h"
#include "BenchService.h"

#include "common/collections/SafeRecordList.h"
#include "common/model/Process.h"
#include "common/registry/ProductRegistry.h"
#include "platform/files/DriveMap.h"
#include "platform/files/MachineRoot.h"
#include "platform/files/SystemFolders.h"
#include "platform/registry/Registry.h"
#include "platform/services/ServiceControl.h"
#include "service/monitor/ProcessMonitor.h"
#include "service/rules/RuleManager.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace
{
constexpr int PROGRAMS = 10000;
constexpr const char* SERVICE = "QuillorvaneSrv";

using Clock = BenchClock;

// One installed service on a machine root of its own, with a full or an empty
// configuration.
struct CInstalledService
{
    explicit CInstalledService(bool full)
    {
        SetMachineSetting("ServiceManager", "layer");
        SetMachineSetting("SessionModel", "scripted");
        const std::string app = root + "/app";
        std::filesystem::create_directories(app + "/Config");
        const std::string built =
            std::filesystem::path(GetModuleLinuxPath()).parent_path().string() + "/QuillorvaneSrv";
        std::filesystem::copy_file(built, app + "/QuillorvaneSrv");
        windowsApp = *LinuxPathToWindows(app);
        CRegKey key;
        key.Create(HKEY_LOCAL_MACHINE, PRODUCT_KEY);
        key.SetStringValue("ApplicationPath", windowsApp);
        key.SetDWORDValue("monitor_task", 30);
        if (full)
            Fill();
        // What each start begins with: the service drops the records of processes that are
        // gone and trims the lists as it runs.
        std::filesystem::copy(app + "/Config", root + "/pristine",
                              std::filesystem::copy_options::recursive);
        const pid_t pid = ::fork();
        if (pid == 0)
        {
            const std::string program = app + "/QuillorvaneSrv";
            ::execl(program.c_str(), program.c_str(), "/Service", nullptr);
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        scm = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        service = OpenService(scm, SERVICE, SERVICE_ALL_ACCESS);
        if (!service)
            std::abort();
    }

    void Fill()
    {
        // Suspended holds as many as the programs; Recorded and Logged are full.
        for (const auto& [file, element, count] :
             {std::tuple{"QVSuspended.xml", "Suspended", PROGRAMS},
              std::tuple{"QVRecorded.xml", "Recorded", RECORDED_LIST_SIZE},
              std::tuple{"QVLogged.xml", "Logged", LOGGED_LIST_SIZE}})
        {
            CSafeRecordList<CProcess> list;
            list.Load(windowsApp + "\\Config\\" + file, element);
            for (int i = 0; i < count; ++i)
                list.Add(new CProcess(FakeProcess(i, PROCESS_STATUS_SUSPENDED)));
            list.Save();
        }
        CRuleManagerSetup setup;
        setup.applicationFolder = windowsApp;
        CRuleManager rules(setup);
        rules.SetChecksumFunction(ZeroChecksum);
        for (int i = 0; i < PROGRAMS; ++i)
        {
            const std::string n = std::to_string(i);
            rules.AddRule(
                ("Rule " + n + "\t0\t0\t0\tlets program " + n + " run\t\t\t0\t0").c_str());
            const std::string path = FakeProcess(i).GetFullPath();
            rules.AddProcImage((path + "\t0\t1\t0\t0\t0:0\t\v").c_str(), nullptr);
            rules.AddRuleToImage(("Rule " + n).c_str(), path.c_str());
        }
        rules.Save();
    }

    DWORD State()
    {
        SERVICE_STATUS st;
        return QueryServiceStatus(service, &st) ? st.dwCurrentState : 0;
    }
    // Polls until the state is there: the seconds it took from `since`.
    double WaitFor(DWORD state, Clock::time_point since)
    {
        while (State() != state)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return SecondsSince(since);
    }
    // One start and stop from the stored configuration: the seconds to RUNNING and to
    // STOPPED.
    std::pair<double, double> StartAndStop()
    {
        ::setenv("QV_MACHINE", root.c_str(), 1);
        std::filesystem::copy(root + "/pristine", root + "/app/Config",
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
        const auto started = Clock::now();
        if (!StartService(service))
            std::abort();
        const double toRunning = WaitFor(SERVICE_RUNNING, started);
        SERVICE_STATUS st;
        const auto stopped = Clock::now();
        if (!ControlService(service, SERVICE_CONTROL_STOP, &st))
            std::abort();
        const double toStopped = WaitFor(SERVICE_STOPPED, stopped);
        return {toRunning, toStopped};
    }

    CBenchRoot machine{"service"};
    const std::string& root = machine.Path();
    std::string windowsApp;
    CServiceHandle scm;
    CServiceHandle service;
};

void BM_ServiceStartAndStop(benchmark::State& state)
{
    CInstalledService full(true);
    CInstalledService empty(false);
    double start = 0, stop = 0, emptyStart = 0, emptyStop = 0;
    for (auto _ : state)
    {
        const auto [s, t] = full.StartAndStop();
        state.SetIterationTime(s + t);
        start += s;
        stop += t;
        state.PauseTiming();
        const auto [es, et] = empty.StartAndStop();
        emptyStart += es;
        emptyStop += et;
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["to_running_s"] = start / n;
    state.counters["to_stopped_s"] = stop / n;
    state.counters["running_vs_empty"] = start / emptyStart;
    state.counters["stopped_vs_empty"] = stop / emptyStop;
    state.counters["empty_running_s"] = emptyStart / n;
    state.counters["empty_stopped_s"] = emptyStop / n;
}
BENCHMARK(BM_ServiceStartAndStop)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
