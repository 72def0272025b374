// File activity. First: file events per second through the scripted file-activity device to
// a subscribed client of the process monitor (each event a read or write of a running
// process: walked, matched, logged and broadcast), against the device alone (the same
// records pushed and read back). Second, as root: what the live monitor adds to a program
// that makes 100,000 small reads and writes on a watched tmpfs, against the same program
// unwatched, in one run. The summary gives both ratios.
#include "BenchMachine.h"
#include "BenchService.h"

#include "common/registry/ProductRegistry.h"
#include "common/threads/ThreadApi.h"
#include "platform/base/Errors.h"
#include "platform/devices/DeviceEvent.h"
#include "platform/devices/DeviceIo.h"
#include "platform/devices/FileDet.h"
#include "platform/devices/FileDetBackends.h"
#include "platform/devices/LiveFileDetBackend.h"
#include "platform/devices/ScriptedFileDetBackend.h"
#include "platform/devices/ScriptedProcDetBackend.h"
#include "platform/files/DriveMap.h"
#include "platform/files/MachineRoot.h"
#include "platform/process/CreateProcess.h"
#include "platform/registry/Registry.h"
#include "platform/sync/Event.h"
#include "platform/sync/Wait.h"
#include "service/monitor/MonitorSinks.h"
#include "service/monitor/ProcessMonitor.h"
#include "service/rules/RuleManager.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
// Records in one push and in one benchmark iteration. The rates are computed as iterations times
// this, so both benchmarks must push and await whole batches.
constexpr int BATCH = 2000;
// The child splits this evenly: 50,000 writes and 50,000 reads.
constexpr int SMALL_IOS = 100000;

// The benchmark thread waits here for events that the monitor delivers through AppendFileEvent;
// m_cs guards both counters.
class CCountingFileClient : public IFileEventSubscriber
{
  public:
    BOOL AppendFileEvent(const std::string&) override
    {
        std::lock_guard<std::mutex> lock(m_cs);
        // Only the awaited count wakes the waiter: a wake per event would be the cost measured.
        if (++m_count == m_wanted)
            m_changed.notify_all();
        return TRUE;
    }
    // n is a running total since the client was made, not a number of further events. Storing
    // m_wanted and testing the count under one lock means no event can slip in between. If the
    // count is already past n, say 3500 against 2000, it returns at once. There is room for one
    // waiter only, and the wait has no time limit.
    void WaitFor(long long n)
    {
        std::unique_lock<std::mutex> lock(m_cs);
        m_wanted = n;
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
    // The count is at least 1 when compared, so -1 wakes nobody before the first WaitFor.
    long long m_wanted = -1;
};

// A process monitor of the application folder, started, with a counting client of every
// file event.
struct CMonitorRun
{
    explicit CMonitorRun(const std::string& app) : rules(MakeZeroChecksumBenchRules(app))
    {
        CProcessMonitorSetup setup;
        setup.applicationFolder = app;
        setup.modulePath = app + "\\QuillorvaneSrv.exe";
        setup.applyRulesAtStart = FALSE;
        // A child of this program has no program file a path names: judged without its
        // details soon.
        setup.detailsDeadlineMs = 50;
        monitor = std::make_unique<CProcessMonitor>(*rules, stop, setup);
        // The task is set only after a successful start, and started is true only if both succeed.
        // Callers must test it before they use the monitor.
        started = monitor->Start() && monitor->SetMonitorTask(MONITOR_ONLY);
        monitor->AddFsClient(0, "", FS_CLIENT_ALL, &client);
    }
    ~CMonitorRun()
    {
        // Stopping belongs in this body: members are destroyed in reverse order, so client would
        // be gone before the monitor that reports to it.
        stop.Set();
        monitor->Stop();
    }
    // Reports a running process to the scripted process device and waits until the
    // monitor lists it.
    bool Track(const CProcessHandle& process, const std::string& windowsPath)
    {
        const FILETIME created = CProcessMonitor::ProcessCreationTime(process);
        CProcDetPusher pusher;
        for (const bool image : {false, true})
        {
            CProcess p(process.Pid(), image ? windowsPath.c_str() : "");
            p.SetStatus(PROCESS_STATUS_RUNNING);
            // "C:\data\bench-io.exe" gives "bench-io.exe". Without a backslash, npos + 1 wraps to
            // 0 and the whole string is the name.
            if (!image)
                p.SetProcessName(windowsPath.substr(windowsPath.find_last_of('\\') + 1));
            p.SetCreateTime(created);
            std::string text;
            p.ToString(text);
            if (pusher.Push(text) != ERROR_SUCCESS)
                return false;
        }
        CProcess found(INVALID_PID, "");
        // 5000 tries with a sleep of 1 ms each: gives up after a little over five seconds. The
        // details in found are not used, only whether the pid is listed.
        for (int i = 0; i < 5000; ++i)
        {
            if (monitor->FindProcess(LIST_ID_CURRENT, process.Pid(), found))
                return true;
            usleep(1000);
        }
        return false;
    }

    // Declared before the monitor, as rules is, so that both outlive it.
    CEvent stop{TRUE, FALSE};
    std::unique_ptr<CRuleManager> rules;
    std::unique_ptr<CProcessMonitor> monitor;
    CCountingFileClient client;
    bool started = false;
};

// The machine root for the whole run.
struct CFilesMachine
{
    CFilesMachine()
    {
        MvxThreadApiInit();
        CRegKey key;
        key.Create(HKEY_LOCAL_MACHINE, PRODUCT_KEY);
    }
    // Must stay ahead of root, which is initialised from it. It is also built before the
    // constructor body, so the product key is created with the bench root in place.
    CBenchRoot machine{"files"};
    const std::string& root = machine.Path();
};
// Built on the first call, so it exists whichever benchmarks the command line selects.
CFilesMachine& Root()
{
    static CFilesMachine r;
    return r;
}

// Even indices are reads and odd ones writes, 1000 of each. Names are numbered from the given
// start: 2000 gives file-2000.txt to file-3999.txt, so callers that advance by BATCH never repeat
// a name.
std::vector<CFileDetPush> Records(DWORD pid, long long from)
{
    std::vector<CFileDetPush> records(BATCH);
    for (int i = 0; i < BATCH; ++i)
    {
        records[static_cast<size_t>(i)].pid = pid;
        records[static_cast<size_t>(i)].majorFunction =
            i % 2 ? FILEDET_IRP_MJ_WRITE : FILEDET_IRP_MJ_READ;
        records[static_cast<size_t>(i)].name =
            "C:\\data\\file-" + std::to_string(from + i) + ".txt";
    }
    return records;
}

// Both rates stay 0 when their benchmark is skipped or not selected, and main then omits the
// ratio. The library may call a benchmark several times while it settles the iteration count; the
// last call's rate stands.
double g_deviceRate = 0;
double g_monitorRate = 0;

// The reference: the records pushed and read back from the device, nothing else.
void BM_FileRecordsThroughTheDeviceAlone(benchmark::State& state)
{
    Root();
    CDeviceHandle device = OpenDevice(FILEDET_DEVICE_PATH, GENERIC_READ | GENERIC_WRITE, 0, 0);
    CWaitable event = OpenDeviceEvent(FILEDET_EVENT_NAME);
    if (!device.IsOpen() || !event.IsOpen())
    {
        state.SkipWithError("the file-activity device cannot be opened");
        return;
    }
    CFileDetPusher pusher;
    std::vector<BYTE> buf(FILEDET_LOG_BUFFER_SIZE);
    long long next = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        // Building the records is inside the timed loop here and in the monitor benchmark, so its
        // cost weighs on both rates.
        pusher.Push(Records(4242, next));
        next += BATCH;
        // One read may return only part of the batch, so it keeps waiting and reading until all
        // 2000 records are counted.
        for (long long taken = 0; taken < BATCH;)
        {
            WaitForSingleObject(event, INFINITE);
            DWORD bytes = 0;
            DeviceIoControl(device, IOCTL_FILEDET_GET_LOG, nullptr, 0, buf.data(),
                            FILEDET_LOG_BUFFER_SIZE, &bytes, nullptr);
            for (DWORD at = 0; at < bytes;)
            {
                // Each record starts with its own full length, this field included, so adding it
                // to the offset reaches the next record. The copy avoids reading a DWORD from an
                // address that may be unaligned.
                DWORD length = 0;
                std::memcpy(&length, buf.data() + at, sizeof length);
                at += length;
                ++taken;
            }
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetItemsProcessed(state.iterations() * BATCH);
    if (seconds > 0)
        g_deviceRate = static_cast<double>(state.iterations() * BATCH) / seconds;
}
BENCHMARK(BM_FileRecordsThroughTheDeviceAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same records of a running process through the monitor to its client.
void BM_FileEventsToASubscribedClient(benchmark::State& state)
{
    auto& r = Root();
    std::filesystem::create_directories(r.root + "/app/Config");
    std::filesystem::create_directories(r.root + "/bin");
    const std::string app = *LinuxPathToWindows(r.root + "/app");
    const std::string linux = r.root + "/bin/bench-files-sleep";
    // The benchmark function can run more than once, so the copy from an earlier call has to be
    // replaced rather than refused.
    std::filesystem::copy_file("/bin/sleep", linux,
                               std::filesystem::copy_options::overwrite_existing);
    const std::string program = *ProgramPathToWindows(linux);
    CProcessHandle child;
    // The child only lends its pid to the records. It sleeps for 600 seconds so that it is still
    // running while the monitor handles them.
    CreateProcess(program, "\"" + program + "\" 600", CStartupInfo{}, child);
    {
        CMonitorRun run(app);
        if (!run.started || !run.Track(child, program))
        {
            state.SkipWithError("the process monitor cannot start");
            TerminateProcess(child, 0);
            return;
        }
        CFileDetPusher pusher;
        long long next = 0;
        // Counted from what the client has already received, so earlier events cannot satisfy the
        // first wait.
        long long expected = run.client.Count();
        // A steady stream: the next batch is on its way while the last one is handled.
        pusher.Push(Records(child.Pid(), next));
        next += BATCH;
        const auto start = std::chrono::steady_clock::now();
        for (auto _ : state)
        {
            // The target trails the pushes by one batch. With a starting count of 0, the first
            // iteration has pushed 4000 records and waits for 2000. Each iteration therefore still
            // waits for exactly one batch, and the last one pushed is left out of the rate.
            pusher.Push(Records(child.Pid(), next));
            next += BATCH;
            expected += BATCH;
            run.client.WaitFor(expected);
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetItemsProcessed(state.iterations() * BATCH);
        if (seconds > 0)
            g_monitorRate = static_cast<double>(state.iterations() * BATCH) / seconds;
    }
    TerminateProcess(child, 0);
    // The next call copies over the same program file, which Linux refuses to open for writing
    // while it is being executed.
    child.WaitForExit(5000);
}
// Wall time is needed: this thread mostly sleeps in WaitFor, and its own CPU time would miss the
// monitor's work.
BENCHMARK(BM_FileEventsToASubscribedClient)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- the live cost

struct CLiveMount
{
    CLiveMount()
    {
        // Finishing the machine root inside this constructor makes it the older static, so it is
        // destroyed after the mount.
        Root();
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/qv-bench-fanotify-XXXXXX";
        path = mkdtemp(pattern);
        mounted = geteuid() == 0 &&
                  mount("qvbenchfiles", path.c_str(), "tmpfs", 0, "size=64m,mode=0755") == 0;
        if (!mounted)
        {
            problem = "needs root and a tmpfs of its own";
            return;
        }
        std::string reason;
        if (CheckLiveFileDet(reason) != ERROR_SUCCESS)
            problem = reason;
        // Made after mounting, so they lie on the tmpfs: data holds the file of the small reads
        // and writes, and app becomes C:\app in the watched run.
        std::filesystem::create_directories(path + "/app/Config");
        std::filesystem::create_directories(path + "/data");
    }
    ~CLiveMount()
    {
        // A lazy unmount succeeds even if something still holds a file open there. It must come
        // before rmdir, which cannot remove a mount point.
        if (mounted)
            umount2(path.c_str(), MNT_DETACH);
        rmdir(path.c_str());
    }
    std::string path;
    bool mounted = false;
    std::string problem;
};
CLiveMount& LiveMount()
{
    static CLiveMount m;
    return m;
}

// A child that waits for a word, then makes SMALL_IOS small writes and reads of a file on
// the mount and reports how long they took (nanoseconds).
struct CIoChild
{
    explicit CIoChild(const std::string& file)
    {
        int go[2], done[2];
        if (pipe(go) != 0 || pipe(done) != 0)
            return;
        pid = fork();
        if (pid == 0)
        {
            close(go[1]);
            close(done[0]);
            char c;
            // Returns 0 if the parent goes away without sending the word, and the child then
            // leaves.
            if (read(go[0], &c, 1) != 1)
                _exit(1);
            const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            char block[64] = {};
            timespec a{}, b{};
            clock_gettime(CLOCK_MONOTONIC, &a);
            // Each round writes 64 bytes and reads them back from the same offset, so the read
            // always finds a full block. Offsets run from 0 to 4032 and start over: round 65 uses
            // offset 64. If the open failed, the first write fails and the child exits with 2.
            for (int i = 0; i < SMALL_IOS / 2; ++i)
            {
                if (pwrite(fd, block, sizeof block, (i % 64) * 64) != sizeof block ||
                    pread(fd, block, sizeof block, (i % 64) * 64) != sizeof block)
                    _exit(2);
            }
            clock_gettime(CLOCK_MONOTONIC, &b);
            // The nanosecond part may be negative: from 1 s 900,000,000 to 2 s 100,000,000 is
            // 1,000,000,000 - 800,000,000 = 200,000,000.
            const long long ns = (b.tv_sec - a.tv_sec) * 1000000000ll + (b.tv_nsec - a.tv_nsec);
            _exit(write(done[1], &ns, sizeof ns) == sizeof ns ? 0 : 3);
        }
        // With the write end of done still open here, the read in Run would hang instead of seeing
        // end of file when a child dies early.
        close(go[0]);
        close(done[1]);
        m_go = go[1];
        m_done = done[0];
        handle = OpenProcess(PROCESS_ALL_ACCESS, static_cast<DWORD>(pid));
    }
    // Lets it run; its time in seconds, or a negative value when it failed.
    double Run()
    {
        long long ns = -1;
        if (write(m_go, "g", 1) != 1 || read(m_done, &ns, sizeof ns) != sizeof ns)
            ns = -1;
        int status = 0;
        waitpid(pid, &status, 0);
        close(m_go);
        close(m_done);
        // A failure's -1 becomes -1e-9, still below zero, which is what MeasureSmallIo tests.
        return static_cast<double>(ns) / 1e9;
    }

    pid_t pid = -1;
    CProcessHandle handle;

  private:
    int m_go = -1;
    int m_done = -1;
};

// The three times are mean seconds for one child's 100,000 operations; they stay 0 if the
// measurement is cut short.
double g_unwatched = 0;
double g_bare = 0;
double g_watched = 0;
// A total over all iterations, unlike the times: what the client had received when the last child
// finished.
long long g_watchedEvents = 0;

// A null run means that no monitor has to know the child. total is written only after every
// iteration succeeded.
void MeasureSmallIo(benchmark::State& state, CMonitorRun* run, double& total)
{
    auto& m = LiveMount();
    double sum = 0;
    for (auto _ : state)
    {
        CIoChild child(m.path + "/data/io.bin");
        // The path is invented: the child is a fork of this program. Only its process records are
        // scripted; the file events come from the live backend.
        if (run && !run->Track(child.handle, "C:\\data\\bench-io.exe"))
        {
            state.SkipWithError("the child is not tracked");
            // Releases the waiting child and reaps it; the time is of no interest.
            child.Run();
            return;
        }
        const double seconds = child.Run();
        if (seconds < 0)
        {
            state.SkipWithError("the child failed");
            return;
        }
        // Only the time the child measured counts, which leaves out the fork, the tracking and the
        // reaping.
        state.SetIterationTime(seconds);
        sum += seconds;
    }
    total = sum / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * SMALL_IOS);
}

void BM_SmallIoUnwatched(benchmark::State& state)
{
    auto& m = LiveMount();
    if (!m.mounted || !m.problem.empty())
    {
        state.SkipWithError(m.problem.c_str());
        return;
    }
    MeasureSmallIo(state, nullptr, g_unwatched);
}
// The three small-I/O benchmarks share a fixed count of 20, so their means rest on equal numbers
// of children.
BENCHMARK(BM_SmallIoUnwatched)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

// The kernel's own share: a fanotify group with the same marks whose reader only takes the
// notices (gathering them as the device's reader does), no device or monitor behind it.
void BM_SmallIoUnderABareFanotifyGroup(benchmark::State& state)
{
    auto& m = LiveMount();
    if (!m.mounted || !m.problem.empty())
    {
        state.SkipWithError(m.problem.c_str());
        return;
    }
    // Notification class only reports accesses and never holds up the program. Non-blocking reads
    // let the reader drain the queue until nothing is left and then look at stop again.
    const int group = fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK,
                                    O_RDONLY | O_CLOEXEC | O_LARGEFILE);
    if (group < 0 || fanotify_mark(group, FAN_MARK_ADD | FAN_MARK_FILESYSTEM,
                                   FAN_ACCESS | FAN_MODIFY, AT_FDCWD, m.path.c_str()) != 0)
    {
        state.SkipWithError("fanotify refuses the marks");
        return;
    }
    std::atomic<bool> stop{false};
    std::thread reader(
        [&]
        {
            // Aligned because the bytes are read in place as event structures.
            alignas(fanotify_event_metadata) char buf[65536];
            while (!stop)
            {
                pollfd p{group, POLLIN, 0};
                // The 100 ms limit lets the reader notice stop even when no notices arrive.
                poll(&p, 1, 100);
                for (ssize_t n; (n = read(group, buf, sizeof buf)) > 0;)
                    for (auto* ev = reinterpret_cast<fanotify_event_metadata*>(buf);
                         FAN_EVENT_OK(ev, n); ev = FAN_EVENT_NEXT(ev, n))
                        if (ev->fd >= 0)
                            close(ev->fd);
                // Gathering as the device's reader does.
                usleep(10000);
            }
        });
    MeasureSmallIo(state, nullptr, g_bare);
    // The reader uses both stop and group by reference, so it must have ended before the group is
    // closed and the function returns.
    stop = true;
    reader.join();
    close(group);
}
BENCHMARK(BM_SmallIoUnderABareFanotifyGroup)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(20);

void BM_SmallIoWatched(benchmark::State& state)
{
    auto& m = LiveMount();
    if (!m.mounted || !m.problem.empty())
    {
        state.SkipWithError(m.problem.c_str());
        return;
    }
    // C: is the mount: the monitor attaches it, its logs are written there too.
    SetMachineSetting("Drive.C", m.path + ";\\Device\\HarddiskVolume1;fixed");
    // Both settings precede the monitor, which is built and destroyed within the block below.
    SetMachineSetting(FILEDET_BACKEND_SETTING, "live");
    {
        CMonitorRun run("C:\\app");
        if (!run.started)
            state.SkipWithError("the live monitor cannot start");
        else
        {
            MeasureSmallIo(state, &run, g_watched);
            g_watchedEvents = run.client.Count();
        }
    }
    // Put back only after the block has ended the monitor, so that anything run later gets the
    // scripted device again.
    SetMachineSetting(FILEDET_BACKEND_SETTING, "scripted");
    SetMachineSetting("Drive.C", "");
}
BENCHMARK(BM_SmallIoWatched)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Each line needs all of its measurements to be above zero. The goals are only printed:
    // missing one does not change the exit code.
    if (g_deviceRate > 0 && g_monitorRate > 0)
        std::printf("file events: %.0f per second to a subscribed client (goal: at least "
                    "100000), the device alone %.0f: ratio %.2f\n",
                    g_monitorRate, g_deviceRate, g_monitorRate / g_deviceRate);
    if (g_unwatched > 0 && g_watched > 0)
        std::printf("live monitor: %d small reads and writes in %.1f ms watched, %.1f ms "
                    "unwatched: ratio %.2f (goal: under 1.2); %lld events broadcast\n",
                    SMALL_IOS, g_watched * 1e3, g_unwatched * 1e3, g_watched / g_unwatched,
                    g_watchedEvents);
    // Splits the total ratio into two factors. With 30 ms unwatched, 33 bare and 36 watched, the
    // kernel's share is 1.10 and the monitor's 1.09, which multiply to the 1.20 of the line
    // before.
    if (g_bare > 0 && g_watched > 0)
        std::printf("of which the kernel's fanotify alone: %.1f ms (ratio %.2f to unwatched); "
                    "the monitor beyond it: ratio %.2f\n",
                    g_bare * 1e3, g_bare / g_unwatched, g_watched / g_bare);
    return 0;
}
