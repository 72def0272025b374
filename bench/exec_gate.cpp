// What the live exec gate adds to a new process. Interleaved rounds of fork+exec+wait of a
// small static program and of a dynamic one (/bin/true), both from a watched tmpfs of the
// bench's own:
//   bare          no gate at all;
//   minimal       the reference: a fanotify gate of one thread that reads each exec event and
//                 allows it, nothing else;
//   gate          the live device with a bare reader that takes the hold over at the
//                 image-load notice and releases it (the road of every exec the device does
//                 not answer at once);
//   gate+cache    the same, the reader remembering its verdict: later execs of the unchanged
//                 file are answered by the gate itself;
//   monitor       the service's process monitor, the program registered under an allow rule
//                 (judged on its path alone);
//   monitor+details  the same with a command-line mask: judged only once its details are read.
// Each round runs every variant for both programs; the summary gives medians and p99 per exec,
// what each variant adds to the bare exec and that as a ratio to what the minimal gate adds,
// with the system calls, context switches and CPU time of the bench's own threads per exec
// (the gate's and the service's; the bare loop's own subtracted). Needs root (it mounts its
// own tmpfs and opens fanotify). QV_EXEC_GATE_ONLY=<variant> runs the bare loop, the minimal
// gate and that variant only (to trace or profile one road).
#include "ThreadCounters.h"

#include "common/registry/ProductRegistry.h"
#include "common/threads/ThreadApi.h"
#include "platform/base/Errors.h"
#include "platform/devices/DeviceIo.h"
#include "platform/devices/ExecVerdictCache.h"
#include "platform/devices/LiveProcDetBackend.h"
#include "platform/devices/ProcDet.h"
#include "platform/files/DriveMap.h"
#include "platform/files/MachineRoot.h"
#include "platform/process/ProcFs.h"
#include "platform/process/ProcessHandle.h"
#include "platform/process/ProcessHold.h"
#include "platform/registry/Registry.h"
#include "platform/sync/Event.h"
#include "service/monitor/ProcessMonitor.h"
#include "service/rules/RuleManager.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/perf_event.h>
#include <map>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
constexpr int ROUNDS = 7;
constexpr int EXECS_PER_ROUND = 120;
constexpr int WARM_UP_EXECS = 5;

using Clock = std::chrono::steady_clock;

// The folder of this program (the static test program is built beside it).
std::string OwnFolder()
{
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

struct CProgram
{
    const char* label;
    std::string plain;   // registered without a mask
    std::string details; // registered with a command-line mask (run with an argument)
};

// The machine root and the watched tmpfs with the programs, for the whole run.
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
                  mount("qvbenchgate", mountPoint.c_str(), "tmpfs", 0, "size=32m,mode=0755") == 0;
        if (!mounted)
        {
            problem = "needs root to mount a tmpfs";
            return;
        }
        const std::string staticTrue = OwnFolder() + "/qvbench-true-static";
        if (access(staticTrue.c_str(), X_OK) != 0)
        {
            problem = "the static program " + staticTrue + " is missing";
            return;
        }
        programs.push_back(
            {"static", Copy(staticTrue, "true-static"), Copy(staticTrue, "true-static-args")});
        programs.push_back(
            {"dynamic", Copy("/bin/true", "true-dynamic"), Copy("/bin/true", "true-dynamic-args")});
        std::string reason;
        live = CheckLiveProcDet({mountPoint}, reason) == ERROR_SUCCESS;
        problem = reason;
        // Files changed just now are never remembered: the rounds start once the copies
        // have settled, so that every round measures the same roads.
        for (const auto& p : programs)
            for (const std::string* path : {&p.plain, &p.details})
                while (!IsSettled(*path))
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    static bool IsSettled(const std::string& path)
    {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        CExecFileIdentity id;
        const bool settled = fd >= 0 && GetExecFileIdentity(fd, id) && IsSettledIdentity(id);
        if (fd >= 0)
            close(fd);
        return settled;
    }
    ~CGateMachine()
    {
        if (mounted)
            umount2(mountPoint.c_str(), MNT_DETACH);
        rmdir(mountPoint.c_str());
        std::filesystem::remove_all(root);
    }
    std::string Copy(const std::string& from, const std::string& name)
    {
        const std::string to = mountPoint + "/" + name;
        std::filesystem::copy_file(from, to);
        chmod(to.c_str(), 0755);
        return to;
    }
    std::string root, mountPoint, problem;
    std::vector<CProgram> programs;
    bool mounted = false;
    bool live = false;
};

// One fork+exec+wait; its time in microseconds, negative when the program did not run.
double RunOnce(const std::string& program, bool withArgument)
{
    char arg[] = "x";
    char* argv[] = {const_cast<char*>(program.c_str()), withArgument ? arg : nullptr, nullptr};
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// ---- the reference gate

// One thread that reads the kernel's exec permission events and allows each.
class CMinimalGate
{
  public:
    explicit CMinimalGate(const std::string& mount)
    {
        m_fd = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_CLOEXEC);
        m_wake = eventfd(0, EFD_CLOEXEC);
        if (m_fd < 0 || fanotify_mark(m_fd, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, FAN_OPEN_EXEC_PERM,
                                      AT_FDCWD, mount.c_str()) != 0)
            return;
        m_thread = std::thread([this] { Run(); });
    }
    ~CMinimalGate()
    {
        const std::uint64_t one = 1;
        if (m_thread.joinable())
        {
            (void)!write(m_wake, &one, sizeof one);
            m_thread.join();
        }
        if (m_fd >= 0)
            close(m_fd);
        if (m_wake >= 0)
            close(m_wake);
    }
    bool IsOpen() const { return m_thread.joinable(); }

  private:
    void Run()
    {
        alignas(fanotify_event_metadata) char buf[4096];
        for (;;)
        {
            pollfd p[] = {{m_wake, POLLIN, 0}, {m_fd, POLLIN, 0}};
            if (poll(p, 2, -1) < 0 || p[0].revents)
                return;
            ssize_t n = read(m_fd, buf, sizeof buf);
            for (auto* ev = reinterpret_cast<fanotify_event_metadata*>(buf); FAN_EVENT_OK(ev, n);
                 ev = FAN_EVENT_NEXT(ev, n))
            {
                if (ev->fd < 0)
                    continue;
                fanotify_response r{ev->fd, FAN_ALLOW};
                (void)!write(m_fd, &r, sizeof r);
                close(ev->fd);
            }
        }
    }
    int m_fd = -1;
    int m_wake = -1;
    std::thread m_thread;
};

// ---- the device with a bare reader

// Every image-load notice is held (the device's hold taken over) and let go at once; with a
// cache, the reader remembers the verdict first, as the monitor does for a program judged
// on its path alone.
class CAllowingReader
{
  public:
    CAllowingReader(CDeviceHandle& device, std::shared_ptr<CExecVerdictCache> cache)
        : m_device(device), m_cache(std::move(cache))
    {
        m_thread = std::thread([this] { Run(); });
    }
    ~CAllowingReader()
    {
        m_stop = true;
        CancelIo(m_device);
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
            // A cancel that came before the read was queued is repeated until it ends it.
            while (!GetOverlappedResult(m_device, &ov, &bytes, m_stop ? FALSE : TRUE))
            {
                if (GetLastError() != ERROR_IO_INCOMPLETE)
                    return;
                CancelIo(m_device);
            }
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
    void Allow(const BYTE* text, DWORD length)
    {
        std::string s;
        for (DWORD i = 0; i < length; ++i)
            s += static_cast<char>(text[2 * i]);
        const auto v = s.find('\v');
        const auto tab = s.find('\t', v);
        const DWORD pid = static_cast<DWORD>(std::strtoul(s.c_str() + tab + 1, nullptr, 10));
        CProcessHandle p = OpenProcess(PROCESS_ALL_ACCESS, pid);
        if (!p || SuspendProcessThreads(p) == HOLD_FAILED)
            return;
        if (m_cache)
            RememberExecVerdict(p, m_cache->Generation());
        ResumeProcessThreads(p);
    }

    CDeviceHandle& m_device;
    std::shared_ptr<CExecVerdictCache> m_cache;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class CLiveDevice
{
  public:
    CLiveDevice(const std::string& mount, std::shared_ptr<CExecVerdictCache> cache)
    {
        SetMachineSetting(PROCDET_WATCH_SETTING, mount);
        SetExecVerdictCache(cache);
        m_device = OpenDevice(PROCDET_DEVICE_PATH, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_FLAG_OVERLAPPED);
        DWORD n = 0;
        const BYTE setup[PROCDET_SETUP_SIZE] = {};
        m_open =
            m_device.IsOpen() &&
            DeviceIoControl(m_device, IOCTL_PROCDET_SETUP, setup, sizeof setup, nullptr, 0, &n,
                            nullptr) &&
            DeviceIoControl(m_device, IOCTL_PROCDET_START, nullptr, 0, nullptr, 0, &n, nullptr);
        if (m_open)
            m_reader = std::make_unique<CAllowingReader>(m_device, std::move(cache));
    }
    ~CLiveDevice()
    {
        m_reader.reset();
        DWORD n = 0;
        if (m_device.IsOpen())
            DeviceIoControl(m_device, IOCTL_PROCDET_STOP, nullptr, 0, nullptr, 0, &n, nullptr);
        m_device.Close();
        SetExecVerdictCache(nullptr);
        SetMachineSetting(PROCDET_WATCH_SETTING, "");
    }
    bool IsOpen() const { return m_open; }

  private:
    CDeviceHandle m_device;
    bool m_open = false;
    std::unique_ptr<CAllowingReader> m_reader;
};

// ---- the service's monitor

class CMonitorRig
{
  public:
    explicit CMonitorRig(const CGateMachine& m)
    {
        MvxThreadApiInit();
        CRegKey key;
        key.Create(HKEY_LOCAL_MACHINE, PRODUCT_KEY);
        std::filesystem::create_directories(m.root + "/app/Config");
        m_app = LinuxPathToWindows(m.root + "/app").value_or("");
        CRuleManagerSetup setup;
        setup.applicationFolder = m_app;
        setup.systemFolder = "C:\\Windows\\system32";
        setup.modulePath = m_app + "\\QuillorvaneSrv.exe";
        m_rules = std::make_unique<CRuleManager>(setup);
        m_rules->SetChecksumFunction(
            [](const char*, DWORD* sum) -> DWORD
            {
                *sum = 0;
                return 0;
            });
        m_rules->AddRule("LetRun\t0\t0\t0\t\t\t\t0\t0");
        for (const auto& p : m.programs)
        {
            Register(p.plain, 0);
            Register(p.details, 2);
        }
    }
    CRuleManager& Rules() { return *m_rules; }
    const std::string& App() const { return m_app; }

  private:
    void Register(const std::string& linuxPath, DWORD mask)
    {
        const std::string program = ProgramPathToWindows(linuxPath).value_or("");
        const std::string image = program + "\t0\t1\t0\t" + std::to_string(mask) + "\t0:0\t\v";
        m_rules->AddProcImage(image.c_str(), nullptr);
        m_rules->AddRuleToImage("LetRun", program.c_str());
    }
    std::string m_app;
    std::unique_ptr<CRuleManager> m_rules;
};

class CRunningMonitor
{
  public:
    CRunningMonitor(CMonitorRig& rig, const std::string& mount)
    {
        SetMachineSetting(PROCDET_WATCH_SETTING, mount);
        CProcessMonitorSetup setup;
        setup.applicationFolder = rig.App();
        setup.modulePath = rig.App() + "\\QuillorvaneSrv.exe";
        setup.applyRulesAtStart = FALSE;
        m_monitor = std::make_unique<CProcessMonitor>(rig.Rules(), m_stop, setup);
        m_open = m_monitor->Start() && m_monitor->SetMonitorTask(MONITOR_AND_SUSPEND);
    }
    ~CRunningMonitor()
    {
        m_stop.Set();
        m_monitor->Stop();
        m_monitor.reset();
        SetMachineSetting(PROCDET_WATCH_SETTING, "");
    }
    bool IsOpen() const { return m_open; }

  private:
    CEvent m_stop{TRUE, FALSE};
    std::unique_ptr<CProcessMonitor> m_monitor;
    bool m_open = false;
};

// ---- rounds

enum EVariant
{
    BARE,
    MINIMAL,
    GATE,
    GATE_CACHE,
    MONITOR,
    MONITOR_DETAILS,
    VARIANTS
};
const char* const VARIANT_NAMES[VARIANTS] = {"bare",       "minimal gate", "gate",
                                             "gate+cache", "monitor",      "monitor+details"};

struct CSamples
{
    std::vector<double> micros;
    double syscalls = 0, switches = 0, cpu = 0;
    long long execs = 0;
    bool syscallsKnown = true;
    std::string problem;
};

// The execs of one variant in one round, measured between the warm-up and the teardown.
bool MeasureExecs(const std::string& program, bool withArgument, CSamples& out)
{
    for (int i = 0; i < WARM_UP_EXECS; ++i)
        if (RunOnce(program, withArgument) < 0)
            return false;
    CThreadCounters counters;
    const double sys0 = counters.Syscalls(), sw0 = counters.Switches(), cpu0 = counters.CpuMicros();
    for (int i = 0; i < EXECS_PER_ROUND; ++i)
    {
        const double us = RunOnce(program, withArgument);
        if (us < 0)
            return false;
        out.micros.push_back(us);
    }
    const double sys1 = counters.Syscalls();
    if (sys0 < 0 || sys1 < 0)
        out.syscallsKnown = false;
    else
        out.syscalls += sys1 - sys0;
    out.switches += counters.Switches() - sw0;
    out.cpu += counters.CpuMicros() - cpu0;
    out.execs += EXECS_PER_ROUND;
    return true;
}

bool RunVariant(EVariant v, const CProgram& p, CGateMachine& m, CMonitorRig& rig, CSamples& out)
{
    if (const char* only = std::getenv("QV_EXEC_GATE_ONLY");
        only && v > MINIMAL && std::strcmp(only, VARIANT_NAMES[v]) != 0)
        return true;
    const bool details = v == MONITOR_DETAILS;
    const std::string& program = details ? p.details : p.plain;
    switch (v)
    {
    case BARE:
        return MeasureExecs(program, false, out);
    case MINIMAL:
    {
        CMinimalGate gate(m.mountPoint);
        return gate.IsOpen() && MeasureExecs(program, false, out);
    }
    case GATE:
    case GATE_CACHE:
    {
        CLiveDevice device(m.mountPoint,
                           v == GATE_CACHE ? std::make_shared<CExecVerdictCache>() : nullptr);
        return device.IsOpen() && MeasureExecs(program, false, out);
    }
    case MONITOR:
    case MONITOR_DETAILS:
    {
        CRunningMonitor monitor(rig, m.mountPoint);
        return monitor.IsOpen() && MeasureExecs(program, details, out);
    }
    default:
        return false;
    }
}

double Percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())));
    return v[i];
}

void BM_ExecGateInterleavedRounds(benchmark::State& state)
{
    static CGateMachine m;
    if (!m.mounted || !m.live)
    {
        state.SkipWithError(m.problem.c_str());
        return;
    }
    CMonitorRig rig(m);
    std::map<std::pair<size_t, int>, CSamples> samples;
    for (auto _ : state)
        for (int round = 0; round < ROUNDS; ++round)
            for (size_t p = 0; p < m.programs.size(); ++p)
                for (int v = 0; v < VARIANTS; ++v)
                    if (!RunVariant(static_cast<EVariant>(v), m.programs[p], m, rig,
                                    samples[{p, v}]))
                    {
                        const std::string why = std::string(VARIANT_NAMES[v]) + " of the " +
                                                m.programs[p].label + " program failed";
                        state.SkipWithError(why.c_str());
                        return;
                    }

    std::printf("\n%d interleaved rounds of %d execs per variant and program (load %s)\n", ROUNDS,
                EXECS_PER_ROUND,
                []
                {
                    static char text[64];
                    std::ifstream in("/proc/loadavg");
                    in.getline(text, sizeof text);
                    return text;
                }());
    for (size_t p = 0; p < m.programs.size(); ++p)
    {
        const CSamples& bare = samples[{p, BARE}];
        const CSamples& minimal = samples[{p, MINIMAL}];
        const double bareMedian = Percentile(bare.micros, 0.5);
        const double bareP99 = Percentile(bare.micros, 0.99);
        const double minimalAdded = Percentile(minimal.micros, 0.5) - bareMedian;
        auto perExec = [&](double total, long long execs) { return total / double(execs); };
        std::printf("%s program:\n  %-16s %9s %9s %9s %9s %8s %9s %9s %9s\n", m.programs[p].label,
                    "variant", "median", "p99", "added", "added99", "ratio", "syscalls", "switches",
                    "cpu us");
        for (int v = 0; v < VARIANTS; ++v)
        {
            const CSamples& s = samples[{p, v}];
            const double median = Percentile(s.micros, 0.5);
            const double p99 = Percentile(s.micros, 0.99);
            const double added = median - bareMedian;
            const double sys =
                s.syscallsKnown && bare.syscallsKnown
                    ? perExec(s.syscalls, s.execs) - perExec(bare.syscalls, bare.execs)
                    : -1;
            const double sw = perExec(s.switches, s.execs) - perExec(bare.switches, bare.execs);
            const double cpu = perExec(s.cpu, s.execs) - perExec(bare.cpu, bare.execs);
            std::printf("  %-16s %9.1f %9.1f %9.1f %9.1f %8.2f %9.1f %9.1f %9.1f\n",
                        VARIANT_NAMES[v], median, p99, added, p99 - bareP99,
                        minimalAdded > 0 ? added / minimalAdded : 0.0, sys, sw, cpu);
            const std::string key = std::string(m.programs[p].label) + "_" + VARIANT_NAMES[v];
            state.counters[key + "_added_us"] = added;
            if (v > MINIMAL && minimalAdded > 0)
                state.counters[key + "_vs_minimal"] = added / minimalAdded;
        }
        std::printf("  goals: gate %.2f (at most 2), monitor %.2f (at most 3), monitor+details "
                    "%.2f (at most 6) times what the minimal gate adds\n",
                    (Percentile(samples[{p, GATE}].micros, 0.5) - bareMedian) / minimalAdded,
                    (Percentile(samples[{p, MONITOR}].micros, 0.5) - bareMedian) / minimalAdded,
                    (Percentile(samples[{p, MONITOR_DETAILS}].micros, 0.5) - bareMedian) /
                        minimalAdded);
    }
    if (CThreadCounters::SyscallEventId() < 0)
        std::printf("(system calls not counted: the kernel's trace events are not mounted at "
                    "/sys/kernel/tracing)\n");
    std::printf("syscalls, switches and cpu: of the bench's own threads (the gate's and the "
                "service's), per exec, beyond the bare loop's\n");
}
BENCHMARK(BM_ExecGateInterleavedRounds)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
