// What the live exec gate adds to a new process. fork+exec+wait of a small static program and
// of a dynamic one (/bin/true), each copied onto three tmpfs mounts of the bench's own:
//   bare          a mount nobody watches: no gate at all;
//   minimal       the reference: a mount watched by a fanotify gate of one thread that reads
//                 each exec event and allows it, nothing else;
//   and a mount watched by the variant under test:
//   gate          the live device with a bare reader that takes the hold over at the
//                 image-load notice and releases it (the road of every exec the device does
//                 not answer at once);
//   gate+cache    the same, the reader remembering its verdict: later execs of the unchanged
//                 file are answered by the gate itself;
//   monitor       the service's process monitor, the program registered under an allow rule
//                 (judged on its path alone);
//   monitor+details  the same with a command-line mask: judged only once its details are read.
// The reference gate runs the whole time. In every round each variant runs once for each
// program; while it runs, its execs alternate exec by exec with a bare one and one through the
// reference gate (the order of the three cycling through all six), so that what the reference
// adds is measured beside each variant at the same moment, and the machine's drift between
// moments cancels. The summary gives medians and p99 per exec, what each variant adds to the
// bare exec beside it, what the reference adds beside it, and their ratio (pooled, and the
// median of the rounds' ratios). System calls, context switches and CPU time of the bench's own
// threads (the gates' and the service's) are counted apart, on execs of one kind only, and given
// per exec beyond the bare loop's. Needs root (it mounts its tmpfs and opens fanotify).
// The time of each exec through the device is also split at the moment the device let it
// through. QV_EXEC_GATE_ONLY=<variant> runs that variant only (to trace or profile one road).
#include "BenchService.h"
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
// Execs of each kind per block, and execs of one kind counted apart.
constexpr int TRIPLES_PER_BLOCK = 150;
constexpr int COUNTED_EXECS = 30;
constexpr int WARM_UP_EXECS = 5;

using Clock = std::chrono::steady_clock;

// The folder of this program (the static test program is built beside it).
std::string OwnFolder()
{
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

// The copies of one program.
struct CProgram
{
    const char* label;
    std::string bare;      // on the unwatched mount
    std::string reference; // on the reference gate's mount
    std::string plain;     // on the variant's mount, registered without a mask
    std::string details;   // on the variant's mount, registered with a command-line mask
};

// A tmpfs mounted for the run.
class CBenchMount
{
  public:
    CBenchMount()
    {
        char pattern[] = "/tmp/qvbenchgate.XXXXXX";
        m_path = mkdtemp(pattern);
        m_mounted = geteuid() == 0 &&
                    mount("qvbenchgate", m_path.c_str(), "tmpfs", 0, "size=32m,mode=0755") == 0;
    }
    ~CBenchMount()
    {
        if (m_mounted)
            umount2(m_path.c_str(), MNT_DETACH);
        rmdir(m_path.c_str());
    }
    CBenchMount(const CBenchMount&) = delete;
    CBenchMount& operator=(const CBenchMount&) = delete;
    bool IsMounted() const { return m_mounted; }
    const std::string& Path() const { return m_path; }
    std::string Copy(const std::string& from, const std::string& name) const
    {
        const std::string to = m_path + "/" + name;
        std::filesystem::copy_file(from, to);
        chmod(to.c_str(), 0755);
        return to;
    }

  private:
    std::string m_path;
    bool m_mounted = false;
};

// The machine root and the mounts with the programs, for the whole run.
struct CGateMachine
{
    CGateMachine()
    {
        char rootPattern[] = "/tmp/qvbench.XXXXXX";
        root = mkdtemp(rootPattern);
        setenv("QV_MACHINE", root.c_str(), 1);
        mounted = bare.IsMounted() && reference.IsMounted() && gated.IsMounted();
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
        for (const auto& [label, from] :
             {std::pair<const char*, std::string>{"static", staticTrue}, {"dynamic", "/bin/true"}})
        {
            const std::string name = std::string("true-") + label;
            programs.push_back({label, bare.Copy(from, name), reference.Copy(from, name),
                                gated.Copy(from, name), gated.Copy(from, name + "-args")});
        }
        std::string reason;
        live = CheckLiveProcDet({gated.Path()}, reason) == ERROR_SUCCESS;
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
    ~CGateMachine() { std::filesystem::remove_all(root); }
    std::string root, problem;
    CBenchMount bare, reference, gated;
    std::vector<CProgram> programs;
    bool mounted = false;
    bool live = false;
};

// When the live device last let an exec through (its answer hook), nanoseconds of the clock.
std::atomic<long long> g_answeredAt{0};
long long Nanos(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}
void OnDeviceAnswer(int)
{
    g_answeredAt.store(Nanos(Clock::now()));
}

// Where the time of an exec through the device went: until the device let it through, and
// from then until the wait for the program returned (microseconds; negative: not answered).
struct CAnswerSplit
{
    double toAnswer = -1;
    double afterAnswer = -1;
};

// One fork+exec+wait; its time in microseconds, negative when the program did not run.
double RunOnce(const std::string& program, bool withArgument, CAnswerSplit* split = nullptr)
{
    char arg[] = "x";
    char* argv[] = {const_cast<char*>(program.c_str()), withArgument ? arg : nullptr, nullptr};
    g_answeredAt.store(0);
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    const auto end = Clock::now();
    if (const long long answered = g_answeredAt.load(); split && answered)
    {
        split->toAnswer = double(answered - Nanos(start)) / 1000.0;
        split->afterAnswer = double(Nanos(end) - answered) / 1000.0;
    }
    return std::chrono::duration<double, std::micro>(end - start).count();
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
        m_rules = MakeZeroChecksumBenchRules(m_app);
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
    GATE,
    GATE_CACHE,
    MONITOR,
    MONITOR_DETAILS,
    VARIANTS
};
const char* const VARIANT_NAMES[VARIANTS] = {"gate", "gate+cache", "monitor", "monitor+details"};

// The three kinds of exec that alternate while a variant runs.
enum EKind
{
    BARE,
    REFERENCE,
    VARIANT,
    KINDS
};

// What the bench's own threads spend per exec of one kind, counted apart.
struct CCosts
{
    double syscalls = 0, switches = 0, cpu = 0;
    long long execs = 0;
    bool syscallsKnown = true;
    double Syscalls() const { return syscallsKnown && execs ? syscalls / double(execs) : -1; }
    double Switches() const { return execs ? switches / double(execs) : 0; }
    double Cpu() const { return execs ? cpu / double(execs) : 0; }
};

// The samples of one variant and program: each kind's times over all rounds, and each round's
// ratio of the variant's added time to the reference's.
struct CSamples
{
    std::vector<double> micros[KINDS];
    std::vector<double> toAnswer, afterAnswer; // of the variant's execs

    std::vector<double> roundRatios;
    CCosts costs;
};

double Percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())));
    return v[i];
}

// Runs the execs between the counters' two readings into `costs`.
template <typename F> bool Counted(CCosts& costs, int execs, F&& runOne)
{
    CThreadCounters counters;
    const double sys0 = counters.Syscalls(), sw0 = counters.Switches(), cpu0 = counters.CpuMicros();
    for (int i = 0; i < execs; ++i)
        if (!runOne())
            return false;
    const double sys1 = counters.Syscalls();
    if (sys0 < 0 || sys1 < 0)
        costs.syscallsKnown = false;
    else
        costs.syscalls += sys1 - sys0;
    costs.switches += counters.Switches() - sw0;
    costs.cpu += counters.CpuMicros() - cpu0;
    costs.execs += execs;
    return true;
}

// One block of a variant: warm-up, the three kinds alternating, then the variant's execs
// counted apart.
bool MeasureBlock(const CProgram& p, bool details, CSamples& out)
{
    const std::string* paths[KINDS] = {&p.bare, &p.reference, details ? &p.details : &p.plain};
    const bool arguments[KINDS] = {false, false, details};
    for (int i = 0; i < WARM_UP_EXECS; ++i)
        for (int k = 0; k < KINDS; ++k)
            if (RunOnce(*paths[k], arguments[k]) < 0)
                return false;
    static const int ORDERS[6][KINDS] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1},
                                         {0, 2, 1}, {2, 1, 0}, {1, 0, 2}};
    std::vector<double> block[KINDS];
    for (int i = 0; i < TRIPLES_PER_BLOCK; ++i)
        for (const int k : ORDERS[i % 6])
        {
            CAnswerSplit split;
            const double us = RunOnce(*paths[k], arguments[k], k == VARIANT ? &split : nullptr);
            if (us < 0)
                return false;
            block[k].push_back(us);
            if (split.toAnswer >= 0)
            {
                out.toAnswer.push_back(split.toAnswer);
                out.afterAnswer.push_back(split.afterAnswer);
            }
        }
    const double bare = Percentile(block[BARE], 0.5);
    const double reference = Percentile(block[REFERENCE], 0.5) - bare;
    if (reference > 0)
        out.roundRatios.push_back((Percentile(block[VARIANT], 0.5) - bare) / reference);
    for (int k = 0; k < KINDS; ++k)
        out.micros[k].insert(out.micros[k].end(), block[k].begin(), block[k].end());
    return Counted(out.costs, COUNTED_EXECS,
                   [&] { return RunOnce(*paths[VARIANT], arguments[VARIANT]) >= 0; });
}

bool RunVariant(EVariant v, const CProgram& p, CGateMachine& m, CMonitorRig& rig, CSamples& out)
{
    switch (v)
    {
    case GATE:
    case GATE_CACHE:
    {
        CLiveDevice device(m.gated.Path(),
                           v == GATE_CACHE ? std::make_shared<CExecVerdictCache>() : nullptr);
        return device.IsOpen() && MeasureBlock(p, false, out);
    }
    case MONITOR:
    case MONITOR_DETAILS:
    {
        CRunningMonitor monitor(rig, m.gated.Path());
        return monitor.IsOpen() && MeasureBlock(p, v == MONITOR_DETAILS, out);
    }
    default:
        return false;
    }
}

bool IsChosen(EVariant v)
{
    const char* only = std::getenv("QV_EXEC_GATE_ONLY");
    return !only || std::strcmp(only, VARIANT_NAMES[v]) == 0;
}

void BM_ExecGateInterleavedRounds(benchmark::State& state)
{
    static CGateMachine m;
    if (!m.mounted || !m.live)
    {
        state.SkipWithError(m.problem.c_str());
        return;
    }
    CMinimalGate reference(m.reference.Path());
    if (!reference.IsOpen())
    {
        state.SkipWithError("the reference gate could not watch its mount");
        return;
    }
    CMonitorRig rig(m);
    SetExecAnswerHook(&OnDeviceAnswer);
    std::map<std::pair<size_t, int>, CSamples> samples;
    // The bare loop and the reference gate alone, for what their own threads spend.
    std::vector<CCosts> bareCosts(m.programs.size()), referenceCosts(m.programs.size());
    for (auto _ : state)
        for (int round = 0; round < ROUNDS; ++round)
            for (size_t p = 0; p < m.programs.size(); ++p)
            {
                const CProgram& program = m.programs[p];
                if (!Counted(bareCosts[p], COUNTED_EXECS,
                             [&] { return RunOnce(program.bare, false) >= 0; }) ||
                    !Counted(referenceCosts[p], COUNTED_EXECS,
                             [&] { return RunOnce(program.reference, false) >= 0; }))
                {
                    state.SkipWithError("a bare exec or one through the reference gate failed");
                    return;
                }
                for (int v = 0; v < VARIANTS; ++v)
                    if (IsChosen(static_cast<EVariant>(v)) &&
                        !RunVariant(static_cast<EVariant>(v), program, m, rig, samples[{p, v}]))
                    {
                        const std::string why = std::string(VARIANT_NAMES[v]) + " of the " +
                                                program.label + " program failed";
                        state.SkipWithError(why.c_str());
                        return;
                    }
            }

    std::printf("\n%d rounds; in each, per variant and program, %d execs of each kind alternating "
                "(load %s)\n",
                ROUNDS, TRIPLES_PER_BLOCK,
                []
                {
                    static char text[64];
                    std::ifstream in("/proc/loadavg");
                    in.getline(text, sizeof text);
                    return text;
                }());
    for (size_t p = 0; p < m.programs.size(); ++p)
    {
        const CCosts& bareCost = bareCosts[p];
        std::printf("%s program:\n  %-16s %8s %8s %8s %8s %9s %8s %8s %9s %8s %9s %9s %8s\n",
                    m.programs[p].label, "variant", "bare", "median", "p99", "added", "reference",
                    "ratio", "rounds", "to answer", "after", "syscalls", "switches", "cpu us");
        const auto beyondBare = [&](const CCosts& c, double& sys, double& sw, double& cpu)
        {
            sys = c.Syscalls() >= 0 && bareCost.Syscalls() >= 0 ? c.Syscalls() - bareCost.Syscalls()
                                                                : -1;
            sw = c.Switches() - bareCost.Switches();
            cpu = c.Cpu() - bareCost.Cpu();
        };
        double sys = 0, sw = 0, cpu = 0;
        beyondBare(referenceCosts[p], sys, sw, cpu);
        std::printf("  %-16s %8s %8s %8s %8s %9s %8s %8s %9s %8s %9.1f %9.1f %8.1f\n",
                    "minimal gate", "", "", "", "", "", "", "", "", "", sys, sw, cpu);
        std::string goals;
        for (int v = 0; v < VARIANTS; ++v)
        {
            const CSamples& s = samples[{p, v}];
            if (s.micros[VARIANT].empty())
                continue;
            const double bare = Percentile(s.micros[BARE], 0.5);
            const double median = Percentile(s.micros[VARIANT], 0.5);
            const double added = median - bare;
            const double referenceAdded = Percentile(s.micros[REFERENCE], 0.5) - bare;
            const double ratio = referenceAdded > 0 ? added / referenceAdded : 0;
            const double roundsRatio = Percentile(s.roundRatios, 0.5);
            beyondBare(s.costs, sys, sw, cpu);
            std::printf("  %-16s %8.1f %8.1f %8.1f %8.1f %9.1f %8.2f %8.2f %9.1f %8.1f %9.1f %9.1f "
                        "%8.1f\n",
                        VARIANT_NAMES[v], bare, median, Percentile(s.micros[VARIANT], 0.99), added,
                        referenceAdded, ratio, roundsRatio, Percentile(s.toAnswer, 0.5),
                        Percentile(s.afterAnswer, 0.5), sys, sw, cpu);
            const std::string key = std::string(m.programs[p].label) + "_" + VARIANT_NAMES[v];
            state.counters[key + "_added_us"] = added;
            state.counters[key + "_vs_minimal"] = ratio;
            static const char* const GOALS[VARIANTS] = {"2", "", "3", "6"};
            if (*GOALS[v])
            {
                char text[96];
                std::snprintf(text, sizeof text, "%s%s %.2f (at most %s)", goals.empty() ? "" : ", ",
                              VARIANT_NAMES[v], ratio, GOALS[v]);
                goals += text;
            }
        }
        if (!goals.empty())
            std::printf("  goals, times what the minimal gate adds beside it: %s\n", goals.c_str());
    }
    if (CThreadCounters::SyscallEventId() < 0)
        std::printf("(system calls not counted: the kernel's trace events could not be read at "
                    "/sys/kernel/tracing, nor mounted there)\n");
    std::printf("ratio: of the medians over all rounds; rounds: the median of the rounds' ratios. "
                "to answer, after: medians of the variant's execs, from the start until the device "
                "let the exec through, and from then until the program's end was waited for. "
                "syscalls, switches and cpu: of the bench's own threads (the gates' and the "
                "service's), per exec of that kind alone, beyond the bare loop's\n");
}
BENCHMARK(BM_ExecGateInterleavedRounds)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
