// The service's RPC server under load: calls per second of procedure 0 over "ncalrpc" and
// over TCP with TLS, process-event callbacks per second through one long call, a full walk
// of each list over the local channel (procedures 30 and 31 on the real lists: 10,000
// items in Suspended, Current, the program files and the rules; Recorded and Logged hold
// at most 256 and 1,024 and are walked full), and program-file edits (procedure 42, then
// 48, on a real file). Goals: 50,000 local calls per second, each walk of 10,000 items
// under 0.3 s, 1,000 edits per second. Walks and edits are also given as a ratio to the
// same number of calls of procedure 0 (the channel's floor) and to the same work done in
// the service's process without RPC, both measured in the same run.
#include "service/monitor/ProcessMonitor.h"
#include "service/rpcserver/ProtectionServer.h"
#include "service/rules/ImageUtil.h"
#include "service/rules/RuleManager.h"

#include "common/collections/SafeRecordList.h"
#include "common/registry/ProductRegistry.h"
#include "common/rpc/ProtectionService.h"
#include "common/threads/ThreadApi.h"
#include "common/users/UserManager.h"
#include "platform/devices/ProcDet.h"
#include "platform/devices/ScriptedProcDetBackend.h"
#include "platform/files/DriveMap.h"
#include "platform/files/MachineRoot.h"
#include "platform/registry/Registry.h"
#include "platform/rpc/RpcWire.h"
#include "platform/sync/Event.h"

#include "BenchMachine.h"
#include "BenchPublisher.h"
#include "BenchService.h"
#include "ThreadCounters.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <latch>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int LIST_ITEMS = 10000;
constexpr int CURRENT_PROGRAMS = 64;
constexpr int CALLBACK_BATCH = 10000;
constexpr int REFERENCE_PINGS = 2000;

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Process i running program `program`, created at its own time.
CProcess FakeProcessOf(int i, int program)
{
    CProcess p =
        FakeProcess(program, PROCESS_STATUS_RUNNING, FIRST_FAKE_PID + static_cast<DWORD>(i));
    p.SetCreateTime(FILETIME{static_cast<DWORD>(i) + 1, 30000000});
    return p;
}

struct CBenchRig
{
    CBenchRig()
    {
        char pattern[] = "/tmp/qv-bench-rpc-XXXXXX";
        root = ::mkdtemp(pattern);
        ::setenv("QV_MACHINE", root.c_str(), 1);
        MvxThreadApiInit();
        CRegKey key;
        key.Create(HKEY_LOCAL_MACHINE, PRODUCT_KEY);
        SetMachineSetting("RpcTcpAddress", "127.0.0.1");
        SetMachineSetting("PasswordHashIterations", "1000");
        for (const char* folder : {"/app/Config", "/live/Config", "/bin"})
            std::filesystem::create_directories(root + folder);
        const std::string app = *LinuxPathToWindows(root + "/app");
        std::filesystem::copy_file("/bin/true", root + "/bin/edited");
        edited = *ProgramPathToWindows(root + "/bin/edited");

        // The stored process lists; Recorded and Logged keep their newest 256 and 1,024.
        for (const auto& [file, element] :
             {std::pair{"QVSuspended.xml", "Suspended"}, std::pair{"QVRecorded.xml", "Recorded"},
              std::pair{"QVLogged.xml", "Logged"}})
        {
            CSafeRecordList<CProcess> list;
            list.Load(app + "\\Config\\" + file, element);
            for (int i = 0; i < LIST_ITEMS; ++i)
                list.Add(new CProcess(FakeProcess(i)));
            list.Save();
        }

        // The filling registers files that do not exist: their checksums from memory.
        rules = MakeZeroChecksumBenchRules(app);
        for (int i = 0; i < LIST_ITEMS; ++i)
        {
            const std::string n = std::to_string(i);
            rules->AddRule(
                ("Rule " + n + "\t0\t0\t0\tlets program " + n + " run\t\t\t0\t0").c_str());
            rules->AddProcImage((FakeProcess(i).GetFullPath() + "\t0\t1\t0\t0\t0:0\t\v").c_str(),
                                nullptr);
        }
        rules->SetChecksumFunction(GetCheckSum);

        CProcessMonitorSetup ms;
        ms.applicationFolder = app;
        ms.modulePath = app + "\\QuillorvaneSrv.exe";
        ms.applyRulesAtStart = FALSE;
        lists = std::make_unique<CProcessMonitor>(*rules, stop, ms);
        // Current is filled by the pipeline: a started monitor of its own (without the
        // stored lists), fed image-load notices of processes that are gone.
        ms.applicationFolder = *LinuxPathToWindows(root + "/live");
        live = std::make_unique<CProcessMonitor>(*rules, stop, ms);
        if (!live->Start())
            std::abort();
        live->SetMonitorTask(MONITOR_ONLY);
        // Each program in Current keeps its two file-activity logs open while it runs: the
        // processes share 64 programs, so that the descriptors a shell grants suffice.
        std::vector<CProcess> running;
        for (int i = 0; i < LIST_ITEMS; ++i)
            running.push_back(FakeProcessOf(i, i % CURRENT_PROGRAMS));
        FeedRunning(*live, running, std::chrono::seconds(120));

        users = std::make_unique<CUserManager>(root + "/Users.dat");
        users->AddUser("admin\tsecret\t3\tbench administrator");
        server.SetUserManager(users.get());
        server.SetRuleManager(rules.get());
        server.SetProcessMonitor(lists.get());
        server.SetEventPublisher(&publisher);
        rpc.UseProtseqEp(RPC_PROTSEQ_LOCAL, 20, "QuillorvaneSrv_LPC");
        rpc.UseProtseqEp(RPC_PROTSEQ_TCP, 20, "0");
        rpc.RegisterIf(&server.Interface());
        rpc.Listen(1, 20, true);
        std::vector<std::string> bindings;
        rpc.InqBindings(&bindings);
        for (const std::string& b : bindings)
        {
            std::string protseq, endpoint, text;
            RpcStringBindingParse(b, nullptr, &protseq, nullptr, &endpoint, nullptr);
            RpcStringBindingCompose(nullptr, protseq.c_str(),
                                    protseq == RPC_PROTSEQ_TCP ? "127.0.0.1" : "BENCHPC",
                                    endpoint.c_str(), nullptr, &text);
            RpcBindingFromStringBinding(text, protseq == RPC_PROTSEQ_TCP ? &tcp : &local);
        }
        ProtectionService_SetImplicitBinding(local);
        ProtectionService_SetCallbacks(&callbacks);
        LONG level = 0;
        char admin[32];
        RPC_Connect(context, "admin", "secret", "Bench", "BENCHPC", 0, 0, &level, admin);
    }
    ~CBenchRig()
    {
        RPC_Disconnect(context);
        ProtectionService_SetCallbacks(nullptr);
        ProtectionService_SetImplicitBinding(nullptr);
        local.reset();
        tcp.reset();
        rpc.StopListening(5000);
        stop.Set();
        live.reset();
        lists.reset();
        std::filesystem::remove_all(root);
    }

    // Seconds per call of procedure 0, measured now.
    double PingSeconds()
    {
        const auto start = Clock::now();
        for (int i = 0; i < REFERENCE_PINGS; ++i)
            RPC_Ping();
        return SecondsSince(start) / REFERENCE_PINGS;
    }

    std::string root;
    std::string edited;
    CEvent stop{TRUE, FALSE};
    std::unique_ptr<CRuleManager> rules;
    std::unique_ptr<CProcessMonitor> lists;
    std::unique_ptr<CProcessMonitor> live;
    std::unique_ptr<CUserManager> users;
    CBenchPublisher publisher;
    CProtectionServer server;
    CRpcServer rpc;
    RPC_BINDING_HANDLE local, tcp;
    CCountingCallbacks callbacks;
    CLIENT_CONTEXT_HANDLE context;
};

// Made on first use and ended before the program's own statics (the thread list) end.
CBenchRig* g_rig = nullptr;
CBenchRig& Rig()
{
    if (!g_rig)
        g_rig = new CBenchRig;
    return *g_rig;
}

void BM_PingLocal(benchmark::State& state)
{
    Rig();
    for (auto _ : state)
        benchmark::DoNotOptimize(RPC_Ping());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PingLocal)->UseRealTime();

void BM_PingLocalFourThreads(benchmark::State& state)
{
    Rig();
    for (auto _ : state)
        benchmark::DoNotOptimize(RPC_Ping());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PingLocalFourThreads)->Threads(4)->UseRealTime();

void BM_PingTls(benchmark::State& state)
{
    CBenchRig& rig = Rig();
    for (auto _ : state)
        benchmark::DoNotOptimize(RPC_PingExplicit(rig.tcp));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PingTls)->UseRealTime();

void BM_CallbacksThroughOneLongCall(benchmark::State& state)
{
    CBenchRig& rig = Rig();
    RPC_ProcMonConnect(rig.context);
    rig.callbacks.Started = false;
    std::thread loop([&] { RPC_MonitorProcesses(rig.context, 1); });
    while (!rig.callbacks.Started)
        std::this_thread::yield();
    const std::string text = "RUNNING\t4242\tC:\\Windows\\notepad.exe\tnotepad.exe\tuser";
    for (auto _ : state)
    {
        const long target = rig.callbacks.Events + CALLBACK_BATCH;
        for (int i = 0; i < CALLBACK_BATCH; ++i)
            rig.publisher.Publish(text);
        while (rig.callbacks.Events < target)
            std::this_thread::yield();
    }
    RPC_ProcMonDisconnect(rig.context);
    loop.join();
    state.SetItemsProcessed(state.iterations() * CALLBACK_BATCH);
}
BENCHMARK(BM_CallbacksThroughOneLongCall)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same walk in the service's process: every item copied and written as its text.
double WalkInProcess(CProcessMonitor& monitor, int listId)
{
    const auto start = Clock::now();
    XmlCursor cursor;
    std::string text;
    for (IXmlObj* item = monitor.GetFirstListItem(listId, cursor); item;
         item = monitor.GetNextListItem(listId, cursor))
    {
        dynamic_cast<CQVObject*>(item)->ToString(text);
        benchmark::DoNotOptimize(text.data());
        item->Delete();
    }
    return SecondsSince(start);
}

// Arg: the list id.
void BM_WalkList(benchmark::State& state)
{
    CBenchRig& rig = Rig();
    const LONG listId = static_cast<LONG>(state.range(0));
    CProcessMonitor& monitor = listId == LIST_ID_CURRENT ? *rig.live : *rig.lists;
    rig.server.SetProcessMonitor(&monitor);
    const int expected = monitor.GetListCount(listId);
    double walking = 0, pinging = 0;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        LONG cursor[2] = {0, 0};
        char item[1024];
        int n = 0;
        for (LONG r = RPC_GetFirstListItem(rig.local, listId, cursor, item); r == 1;
             r = RPC_GetNextListItem(rig.local, listId, cursor, item))
            ++n;
        walking += SecondsSince(start);
        if (n != expected)
            state.SkipWithError("the walk did not see every item");
        // The reference right after, so that both see the machine as loaded alike: as many
        // calls of procedure 0 as the walk made.
        state.PauseTiming();
        const auto pings = Clock::now();
        for (int i = 0; i <= expected; ++i)
            RPC_Ping();
        pinging += SecondsSince(pings);
        state.ResumeTiming();
    }
    const double perWalk = walking / static_cast<double>(state.iterations());
    state.counters["items"] = expected;
    state.counters["vs_pings"] = walking / pinging;
    state.counters["vs_in_process"] = perWalk / WalkInProcess(monitor, listId);
    state.SetItemsProcessed(state.iterations() * expected);
    rig.server.SetProcessMonitor(rig.lists.get());
}
BENCHMARK(BM_WalkList)
    ->Arg(LIST_ID_RECORDED)
    ->Arg(LIST_ID_SUSPENDED)
    ->Arg(LIST_ID_PROGRAM_FILES)
    ->Arg(LIST_ID_CURRENT)
    ->Arg(LIST_ID_LOGGED)
    ->Arg(LIST_ID_RULES)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// One edit: the program file registered (its checksum read from the file), then removed.
void BM_ProgramFileEdits(benchmark::State& state)
{
    CBenchRig& rig = Rig();
    const std::string text = rig.edited + "\t0\t1\t0\t0\t0:0\t\v";
    double editing = 0;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        LONG sum = 0;
        if (RPC_AddProcImage(rig.context, text.c_str(), &sum) != 0 ||
            RPC_RemoveProcImage(rig.context, rig.edited.c_str()) != 0)
            state.SkipWithError("an edit failed");
        editing += SecondsSince(start);
    }
    const double perEdit = editing / static_cast<double>(state.iterations());
    constexpr int BARE_EDITS = 1000;
    const auto start = Clock::now();
    for (int i = 0; i < BARE_EDITS; ++i)
    {
        DWORD sum = 0;
        rig.rules->AddProcImage(text.c_str(), &sum);
        rig.rules->RemoveProcImage(rig.edited.c_str());
    }
    state.counters["vs_two_pings"] = perEdit / (2 * rig.PingSeconds());
    state.counters["vs_in_process"] = perEdit / (SecondsSince(start) / BARE_EDITS);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProgramFileEdits)->UseRealTime()->Unit(benchmark::kMicrosecond);
// ---- many clients beside plain blocking sockets

constexpr int CLIENT_ROUNDS = 5;
constexpr int CALLS_PER_ROUND = 40000;

double ProcessCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct CLoad
{
    double callsPerSecond = 0;
    double cpuMicrosPerCall = 0;
    // Of every thread of the program (clients and servers); -1 when they cannot be counted.
    double syscallsPerCall = -1;
    double switchesPerCall = 0;
};

// `clients` threads make `calls` calls each once all are ready; `prepare` runs first in each
// thread and gives its call.
CLoad RunClients(int clients, int calls, const std::function<std::function<bool()>()>& prepare)
{
    std::latch ready(clients + 1);
    std::latch go(1);
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i)
        threads.emplace_back(
            [&]
            {
                const std::function<bool()> call = prepare();
                ready.count_down();
                go.wait();
                for (int n = 0; n < calls; ++n)
                    if (!call())
                        failed = true;
            });
    ready.arrive_and_wait();
    // Every thread that takes part runs by now: the clients and their servers.
    const CThreadCounters counters;
    const double syscalls = counters.Syscalls(), switches = counters.Switches();
    const double cpu = ProcessCpuSeconds();
    const auto start = Clock::now();
    go.count_down();
    for (auto& t : threads)
        t.join();
    const double seconds = SecondsSince(start);
    const double total = static_cast<double>(clients) * calls;
    if (failed)
        return {};
    const double syscallsAfter = counters.Syscalls();
    return {total / seconds, (ProcessCpuSeconds() - cpu) * 1e6 / total,
            syscalls < 0 || syscallsAfter < 0 ? -1 : (syscallsAfter - syscalls) / total,
            (counters.Switches() - switches) / total};
}

bool SendAll(int fd, const BYTE* p, size_t n)
{
    while (n > 0)
    {
        const ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool RecvAll(int fd, BYTE* p, size_t n)
{
    while (n > 0)
    {
        const ssize_t r = recv(fd, p, n, 0);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// One client of the reference: a socket pair, its server thread answering each request.
class CSocketPingPong
{
  public:
    CSocketPingPong(size_t requestSize, size_t replySize)
        : m_request(requestSize, 1), m_reply(replySize, 2)
    {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_fds) != 0)
            std::abort();
        m_server = std::thread(
            [this]
            {
                std::vector<BYTE> in(m_request.size());
                while (RecvAll(m_fds[1], in.data(), in.size()) &&
                       SendAll(m_fds[1], m_reply.data(), m_reply.size()))
                {
                }
            });
    }
    ~CSocketPingPong()
    {
        shutdown(m_fds[0], SHUT_RDWR);
        m_server.join();
        close(m_fds[0]);
        close(m_fds[1]);
    }
    bool Call()
    {
        return SendAll(m_fds[0], m_request.data(), m_request.size()) &&
               RecvAll(m_fds[0], m_in.data(), m_reply.size());
    }

  private:
    std::vector<BYTE> m_request, m_reply;
    std::vector<BYTE> m_in = std::vector<BYTE>(m_reply.size());
    int m_fds[2] = {-1, -1};
    std::thread m_server;
};

// Arg: the number of clients calling at once.
void BM_PingClientsBesideSockets(benchmark::State& state)
{
    Rig();
    const int clients = static_cast<int>(state.range(0));
    const int calls = CALLS_PER_ROUND / clients;
    // The bytes of a call of procedure 0 on the wire: the request frame (no [in] data) and
    // the response frame (status and a LONG).
    const size_t requestSize =
        RpcEncodeFrame(ERpcFrame::Request, 1, RpcEncodeRequest(RPC_IF_ID{}, 0, {})).size();
    const size_t replySize = RpcEncodeFrame(ERpcFrame::Response, 1, std::vector<BYTE>(8)).size();
    std::vector<CLoad> rpc, sockets;
    for (auto _ : state)
        for (int round = 0; round < CLIENT_ROUNDS; ++round)
        {
            rpc.push_back(RunClients(clients, calls,
                                     []
                                     {
                                         // The thread's own connection is made before the
                                         // clock starts.
                                         for (int i = 0; i < 10; ++i)
                                             RPC_Ping();
                                         return std::function<bool()>(
                                             []
                                             {
                                                 RPC_Ping();
                                                 return true;
                                             });
                                     }));
            std::vector<std::unique_ptr<CSocketPingPong>> pairs;
            std::mutex pairsCs;
            sockets.push_back(RunClients(
                clients, calls,
                [&]
                {
                    auto pair = std::make_unique<CSocketPingPong>(requestSize, replySize);
                    CSocketPingPong* p = pair.get();
                    std::lock_guard lock(pairsCs);
                    pairs.push_back(std::move(pair));
                    return std::function<bool()>([p] { return p->Call(); });
                }));
        }
    auto median = [](std::vector<CLoad> v, double CLoad::*field)
    {
        std::sort(v.begin(), v.end(),
                  [&](const CLoad& a, const CLoad& b) { return a.*field < b.*field; });
        return v[v.size() / 2].*field;
    };
    const double rpcRate = median(rpc, &CLoad::callsPerSecond);
    const double socketRate = median(sockets, &CLoad::callsPerSecond);
    if (rpcRate == 0 || socketRate == 0)
        state.SkipWithError("a call failed");
    state.counters["clients"] = clients;
    state.counters["calls_per_s"] = rpcRate;
    state.counters["sockets_calls_per_s"] = socketRate;
    state.counters["vs_sockets"] = rpcRate / socketRate;
    state.counters["cpu_us_per_call"] = median(rpc, &CLoad::cpuMicrosPerCall);
    state.counters["sockets_cpu_us_per_call"] = median(sockets, &CLoad::cpuMicrosPerCall);
    state.counters["syscalls_per_call"] = median(rpc, &CLoad::syscallsPerCall);
    state.counters["sockets_syscalls_per_call"] = median(sockets, &CLoad::syscallsPerCall);
    state.counters["switches_per_call"] = median(rpc, &CLoad::switchesPerCall);
    state.counters["sockets_switches_per_call"] = median(sockets, &CLoad::switchesPerCall);
    std::string rounds;
    for (size_t i = 0; i < rpc.size(); ++i)
        rounds += (i ? " " : "") +
                  std::to_string(rpc[i].callsPerSecond / sockets[i].callsPerSecond).substr(0, 4);
    std::printf("%2d clients: %9.0f calls/s (%.1f us CPU, %.1f system calls, %.1f context "
                "switches each), sockets %9.0f calls/s (%.1f us CPU, %.1f system calls, %.1f "
                "context switches each): %.2f of the sockets' rate (goal at least 0.8); rounds: "
                "%s\n",
                clients, rpcRate, median(rpc, &CLoad::cpuMicrosPerCall),
                median(rpc, &CLoad::syscallsPerCall), median(rpc, &CLoad::switchesPerCall),
                socketRate, median(sockets, &CLoad::cpuMicrosPerCall),
                median(sockets, &CLoad::syscallsPerCall), median(sockets, &CLoad::switchesPerCall),
                rpcRate / socketRate, rounds.c_str());
}
BENCHMARK(BM_PingClientsBesideSockets)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    delete g_rig;
    benchmark::Shutdown();
    return 0;
}
