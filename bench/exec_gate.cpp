// What the live exec gate adds to a new process: fork+exec+wait of a small program from a
// watched tmpfs, against the same with no live device open. Through the gate twice: with a
// bare reader that takes the hold over at the image-load notice and releases it at once
// (the gate's own cost), and with the service's process monitor, the program registered
// under an allow rule (what a machine pays). The summary gives them and the ratios.
// Needs root (it mounts its own tmpfs and opens fanotify).
#include "common/registry/ProductRegistry.h"
#include "common/threads/ThreadApi.h"
#include "platform/base/Errors.h"
#include "platform/devices/DeviceIo.h"
#include "platform/devices/LiveProcDetBackend.h"
#include "platform/devices/ProcDet.h"
#include "platform/files/DriveMap.h"
#include "platform/files/MachineRoot.h"
#include "platform/process/ProcessHandle.h"
#include "platform/process/ProcessHold.h"
#include "platform/registry/Registry.h"
#include "platform/sync/Event.h"
#include "service/monitor/ProcessMonitor.h"
#include "service/rules/RuleManager.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
// The machine root and the watched tmpfs with its program, for the whole run.
struct CGateMachine
{
    CGateMachine()
    {
        char rootPattern[] = "/tmp/qvbench.XXXXXX";
        root = mkdtemp(rootPattern);
        setenv("QV_MACHINE", root.c_str(), 1);
        char mountPattern[] = "/tmp/qvbenchgate.XXXXXX";
        mountPoint = mkdtemp(mountPattern);
        mounted = geteuid() == 0 &&
                  mount("qvbenchgate", mountPoint.c_str(), "tmpfs", 0, "size=16m,mode=0755") == 0;
        if (mounted)
        {
            program = mountPoint + "/true";
            std::filesystem::copy_file("/bin/true", program);
            chmod(program.c_str(), 0755);
            std::string reason;
            live = CheckLiveProcDet({mountPoint}, reason) == ERROR_SUCCESS;
            problem = reason;
        }
        else
            problem = "needs root to mount a tmpfs";
    }
    ~CGateMachine()
    {
        if (mounted)
            umount2(mountPoint.c_str(), MNT_DETACH);
        rmdir(mountPoint.c_str());
        std::filesystem::remove_all(root);
    }
    std::string root, mountPoint, program, problem;
    bool mounted = false;
    bool live = false;
};

CGateMachine& Machine()
{
    static CGateMachine m;
    return m;
}

// One fork+exec+wait of the program.
bool RunOnce(const std::string& program)
{
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
        return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The service's part: every image-load notice is held (the device's hold taken over) and
// let go by an allowing verdict.
class CAllowingReader
{
  public:
    explicit CAllowingReader(CDeviceHandle& device) : m_device(device)
    {
        m_thread = std::thread(
            [this]
            {
                Run();
                m_finished = true;
            });
    }
    ~CAllowingReader()
    {
        // A read issued after the cancel is cancelled by the next round.
        m_stop = true;
        while (!m_finished)
        {
            CancelIo(m_device);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        m_thread.join();
    }

  private:
    void Run()
    {
        std::vector<BYTE> buf(PROCDET_READ_BUFFER_SIZE);
        CEvent done(TRUE, FALSE);
        while (!m_stop)
        {
            OVERLAPPED ov;
            ov.hEvent = &done;
            DWORD bytes = 0;
            if (!DeviceIoControl(m_device, IOCTL_PROCDET_READ, nullptr, 0, buf.data(),
                                 static_cast<DWORD>(buf.size()), &bytes, &ov) &&
                GetLastError() != ERROR_IO_PENDING)
                return;
            if (!GetOverlappedResult(m_device, &ov, &bytes, TRUE))
                return;
            for (DWORD at = 0; at + PROCDET_RECORD_TEXT_OFFSET <= bytes;)
            {
                PROCDET_RECORD_HEADER h{};
                std::memcpy(&h, buf.data() + at, sizeof h);
                if (h.kind == PROCDET_NOTICE_IMAGE_LOADED)
                    Allow(buf.data() + at + PROCDET_RECORD_TEXT_OFFSET, h.textLength);
                at += ProcDetRecordSize(h.textLength);
            }
        }
    }
    // The pid is the second field after the vertical tab.
    static void Allow(const BYTE* text, DWORD length)
    {
        std::string s;
        for (DWORD i = 0; i < length; ++i)
            s += static_cast<char>(text[2 * i]);
        const auto v = s.find('\v');
        const auto tab = s.find('\t', v);
        const DWORD pid = static_cast<DWORD>(std::strtoul(s.c_str() + tab + 1, nullptr, 10));
        CProcessHandle p = OpenProcess(PROCESS_ALL_ACCESS, pid);
        if (p && SuspendProcessThreads(p) != HOLD_FAILED)
            ResumeProcessThreads(p);
    }

    CDeviceHandle& m_device;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_finished{false};
    std::thread m_thread;
};

double g_bareMicros = 0;
double g_gatedMicros = 0;
double g_serviceMicros = 0;

void Measure(benchmark::State& state, double& micros)
{
    const auto& m = Machine();
    std::int64_t n = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        if (!RunOnce(m.program))
        {
            state.SkipWithError("the program did not run");
            return;
        }
        ++n;
    }
    const auto spent = std::chrono::steady_clock::now() - start;
    if (n > 0)
        micros = std::chrono::duration<double, std::micro>(spent).count() / static_cast<double>(n);
}

void BM_ExecWithoutLiveDevice(benchmark::State& state)
{
    if (!Machine().mounted)
    {
        state.SkipWithError(Machine().problem.c_str());
        return;
    }
    Measure(state, g_bareMicros);
}
BENCHMARK(BM_ExecWithoutLiveDevice)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ExecThroughTheGate(benchmark::State& state)
{
    auto& m = Machine();
    if (!m.live)
    {
        state.SkipWithError(m.problem.c_str());
        return;
    }
    SetMachineSetting(PROCDET_WATCH_SETTING, m.mountPoint);
    {
        CDeviceHandle device = OpenDevice(PROCDET_DEVICE_PATH, GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_FLAG_OVERLAPPED);
        DWORD n = 0;
        const BYTE setup[PROCDET_SETUP_SIZE] = {};
        if (!device.IsOpen() ||
            !DeviceIoControl(device, IOCTL_PROCDET_SETUP, setup, sizeof setup, nullptr, 0, &n,
                             nullptr) ||
            !DeviceIoControl(device, IOCTL_PROCDET_START, nullptr, 0, nullptr, 0, &n, nullptr))
        {
            state.SkipWithError("the live device cannot be opened");
            return;
        }
        {
            CAllowingReader reader(device);
            Measure(state, g_gatedMicros);
        }
        DeviceIoControl(device, IOCTL_PROCDET_STOP, nullptr, 0, nullptr, 0, &n, nullptr);
    }
    SetMachineSetting(PROCDET_WATCH_SETTING, "");
}
BENCHMARK(BM_ExecThroughTheGate)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ExecThroughTheServiceRegistered(benchmark::State& state)
{
    auto& m = Machine();
    if (!m.live)
    {
        state.SkipWithError(m.problem.c_str());
        return;
    }
    MvxThreadApiInit();
    CRegKey key;
    key.Create(HKEY_LOCAL_MACHINE, PRODUCT_KEY);
    std::filesystem::create_directories(m.root + "/app/Config");
    const std::string app = LinuxPathToWindows(m.root + "/app").value_or("");
    CRuleManagerSetup rulesSetup;
    rulesSetup.applicationFolder = app;
    rulesSetup.systemFolder = "C:\\Windows\\system32";
    rulesSetup.modulePath = app + "\\QuillorvaneSrv.exe";
    CRuleManager rules(rulesSetup);
    rules.SetChecksumFunction(
        [](const char*, DWORD* sum) -> DWORD
        {
            *sum = 0;
            return 0;
        });
    const std::string program = ProgramPathToWindows(m.program).value_or("");
    const std::string image = program + "\t0\t1\t0\t0\t0:0\t\v";
    rules.AddRule("LetRun\t0\t0\t0\t\t\t\t0\t0");
    rules.AddProcImage(image.c_str(), nullptr);
    rules.AddRuleToImage("LetRun", program.c_str());

    SetMachineSetting(PROCDET_WATCH_SETTING, m.mountPoint);
    CEvent stop(TRUE, FALSE);
    CProcessMonitorSetup setup;
    setup.applicationFolder = app;
    setup.modulePath = app + "\\QuillorvaneSrv.exe";
    setup.applyRulesAtStart = FALSE;
    {
        CProcessMonitor monitor(rules, stop, setup);
        if (!monitor.Start() || !monitor.SetMonitorTask(MONITOR_AND_SUSPEND))
            state.SkipWithError("the process monitor cannot start");
        else
            Measure(state, g_serviceMicros);
        stop.Set();
        monitor.Stop();
    }
    SetMachineSetting(PROCDET_WATCH_SETTING, "");
}
BENCHMARK(BM_ExecThroughTheServiceRegistered)->Unit(benchmark::kMicrosecond)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_bareMicros > 0 && g_gatedMicros > 0)
        std::printf("exec gate: %.1f us per exec without the live device, %.1f us through the "
                    "gate: %.1f us added (goal: under 60), ratio %.2f\n",
                    g_bareMicros, g_gatedMicros, g_gatedMicros - g_bareMicros,
                    g_gatedMicros / g_bareMicros);
    if (g_bareMicros > 0 && g_serviceMicros > 0)
        std::printf("exec gate with the service: %.1f us per exec, %.1f us added, ratio %.2f\n",
                    g_serviceMicros, g_serviceMicros - g_bareMicros,
                    g_serviceMicros / g_bareMicros);
    return 0;
}
