// The console's engine against the service's RPC server over the local channel: a connect
// that loads every list from a service holding 10,000 program files (each bound to one of
// 100 rules), full process lists (Current fed by the pipeline, 1,000 suspended, 256
// recorded, 1,024 logged), the users and signers; and live process events per second from
// the service into the document and on to its main window. Goals: connect and load under
// 1 s; at least 20,000 events per second. Each is also given as a ratio to the bare
// procedure calls of the same work (the same list walks with the stubs alone, and the same
// events into a receiver that only counts them), measured in the same run.
#include "BenchMachine.h"
#include "BenchPublisher.h"
#include "BenchService.h"

#include "service/monitor/ProcessMonitor.h"
#include "service/rpcserver/ProtectionServer.h"
#include "service/rules/RuleManager.h"

#include "common/collections/SafeRecordList.h"
#include "common/registry/ProductRegistry.h"
#include "common/rpc/ProtectionService.h"
#include "common/threads/ThreadApi.h"
#include "common/users/UserManager.h"
#include "console/shell/ConsoleMessages.h"
#include "console/shell/DocumentCallbacks.h"
#include "console/shell/QuillorvaneApp.h"
#include "console/shell/QuillorvaneDoc.h"
#include "platform/devices/ScriptedProcDetBackend.h"
#include "platform/files/DriveMap.h"
#include "platform/files/MachineRoot.h"
#include "platform/registry/Registry.h"
#include "platform/sync/Event.h"
#include "platform/ui/GuiThread.h"

#include <QWidget>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace
{
constexpr int PROGRAM_FILES = 10000;
constexpr int RULES = 100;
constexpr int CURRENT_FED = 1000;
constexpr int SUSPENDED = 1000;
constexpr int EVENT_BATCH = 20000;
constexpr int EVENT_PIDS = 1000;

using Clock = BenchClock;

struct CBenchRig
{
    CBenchRig()
    {
        MvxThreadApiInit();
        const std::string app = MakeBenchProduct(root);

        for (const auto& [file, element, count] :
             {std::tuple{"QVSuspended.xml", "Suspended", SUSPENDED},
              std::tuple{"QVRecorded.xml", "Recorded", 256},
              std::tuple{"QVLogged.xml", "Logged", 1024}})
        {
            CSafeRecordList<CProcess> list;
            list.Load(app + "\\Config\\" + file, element);
            for (int i = 0; i < count; ++i)
                list.Add(new CProcess(FakeProcess(PROGRAM_FILES + i, PROCESS_STATUS_BLOCKED)));
            list.Save();
        }

        rules = MakeZeroChecksumBenchRules(app);
        for (int r = 0; r < RULES; ++r)
            rules->AddRule(
                ("Rule " + std::to_string(r) + "\t0\t0\t0\tlets programs run\t\t\t0\t0").c_str());
        for (int i = 0; i < PROGRAM_FILES; ++i)
        {
            const std::string path = FakeProcess(i).GetFullPath();
            rules->AddProcImage((path + "\t0\t1\t0\t0\t0:0\t\v").c_str(), nullptr);
            rules->AddRuleToImage(("Rule " + std::to_string(i % RULES)).c_str(), path.c_str());
        }

        monitor = StartBenchMonitor(*rules, stop, app);
        // Current beyond the machine's own processes: image-load notices of gone ones.
        std::vector<CProcess> running;
        for (int i = 0; i < CURRENT_FED; ++i)
            running.push_back(FakeProcess(i));
        FeedRunning(*monitor, running, std::chrono::seconds(120));

        users = std::make_unique<CUserManager>(root + "/Users.dat");
        users->AddUser("admin\tsecret\t3\tbench administrator");
        users->AddUser("reader\trpw\t2\treads");
        ServeLocally(server, rpc, *users, *rules, *monitor, publisher, QV_LOCAL_ENDPOINT);

        // The main window of the document, on a GUI thread of its own.
        QvUi::StartGuiThread();
        LRESULT hwnd = 0;
        QvUi::RunOnGuiThread(
            [this]() -> LRESULT
            {
                return RegisterWindow(new QWidget, "QVConsoleBench",
                                      [this](CWindowMessage& msg) -> LRESULT
                                      {
                                          if (msg.message == WM_PROCESS_NOTIFY &&
                                              msg.TakeObject<CProcess>())
                                              ++notified;
                                          return 0;
                                      });
            },
            &hwnd);
        window = static_cast<HWND>(hwnd);
    }
    ~CBenchRig()
    {
        rpc.StopListening(5000);
        stop.Set();
        monitor->Stop();
        monitor.reset();
    }

    CBenchRoot machine{"console"};
    const std::string& root = machine.Path();
    CEvent stop{TRUE, FALSE};
    std::unique_ptr<CRuleManager> rules;
    std::unique_ptr<CProcessMonitor> monitor;
    std::unique_ptr<CUserManager> users;
    CBenchPublisher publisher;
    CProtectionServer server;
    CRpcServer rpc;
    HWND window = 0;
    std::atomic<long> notified{0};
};

CBenchRig* g_rig = nullptr;
CBenchRig& Rig()
{
    if (!g_rig)
        g_rig = new CBenchRig;
    return *g_rig;
}

// A connection of the bare stubs over the local channel, its binding the implicit one,
// logged in as the reader: lists are read by a connection that has logged in.
CLIENT_CONTEXT_HANDLE ConnectAsReader(RPC_BINDING_HANDLE& binding)
{
    std::string text;
    RpcStringBindingCompose(nullptr, RPC_PROTSEQ_LOCAL, "BENCHPC", QV_LOCAL_ENDPOINT, nullptr,
                            &text);
    RpcBindingFromStringBinding(text, &binding);
    ProtectionService_SetImplicitBinding(binding);
    CLIENT_CONTEXT_HANDLE context;
    LONG level = 0;
    char admin[32];
    RPC_Connect(context, "reader", "rpw", "Bench", "BENCHPC", 1, 0, &level, admin);
    return context;
}

// The same procedure calls as the document's load, with the stubs alone: what the load
// cannot be faster than.
double BareLoadSeconds()
{
    RPC_BINDING_HANDLE binding;
    CLIENT_CONTEXT_HANDLE context = ConnectAsReader(binding);
    const auto start = Clock::now();
    std::vector<std::string> paths;
    for (LONG list :
         {LIST_CURRENT, LIST_SUSPENDED, LIST_RECORDED, LIST_LOGGED, LIST_RULES, LIST_PROGRAM_FILES})
    {
        LONG cursor[2] = {0, 0};
        char item[1024];
        for (LONG r = RPC_GetFirstListItem(binding, list, cursor, item); r == 1;
             r = RPC_GetNextListItem(binding, list, cursor, item))
            if (list == LIST_PROGRAM_FILES)
                paths.emplace_back(item, std::strchr(item, '\t') - item);
    }
    for (const std::string& path : paths)
    {
        LONG cursor[2] = {0, 0};
        char line[261];
        RPC_GetFirstCmdLine(path.c_str(), cursor, line);
    }
    for (const std::string& path : paths)
    {
        LONG cursor[2] = {0, 0};
        char name[33];
        for (LONG r = RPC_GetFirstImageRule(path.c_str(), cursor, name); r == 0;
             r = RPC_GetNextImageRule(path.c_str(), cursor, name))
        {
        }
    }
    const LONG users = RPC_GetUserCount();
    for (LONG i = 0; i < users; ++i)
    {
        char user[1024];
        RPC_GetUser(i, user);
    }
    const double seconds = SecondsSince(start);
    RPC_Disconnect(context);
    ProtectionService_SetImplicitBinding(nullptr);
    return seconds;
}

void BM_ConnectAndLoadEveryList(benchmark::State& state)
{
    Rig();
    CDocumentCallbacks::Instance().Register();
    double engine = 0;
    double bare = 0;
    size_t files = 0;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        CQuillorvaneDoc doc;
        IConnectHooks hooks;
        CQuillorvaneApp app(doc, hooks);
        if (!doc.Connect("", "admin", "secret", FALSE, FALSE, FALSE) || !app.LoadAllLists())
        {
            state.SkipWithError("connect or load failed");
            break;
        }
        files = doc.GetProgramFiles().size();
        engine += SecondsSince(start);
        state.PauseTiming();
        doc.Disconnect(TRUE);
        bare += BareLoadSeconds();
        state.ResumeTiming();
    }
    state.counters["program_files"] = static_cast<double>(files);
    state.counters["bare_calls_ms"] = 1000 * bare / static_cast<double>(state.iterations());
    state.counters["ratio_to_bare_calls"] = bare > 0 ? engine / bare : 0;
}
BENCHMARK(BM_ConnectAndLoadEveryList)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Events alternate between running and ended for a fixed set of pids, so that the lists
// keep their size.
std::vector<std::string> EventTexts()
{
    std::vector<std::string> texts;
    for (int i = 0; i < EVENT_BATCH; ++i)
    {
        std::string text;
        FakeProcess(i % EVENT_PIDS,
                    (i / EVENT_PIDS) % 2 ? PROCESS_STATUS_TERMINATED : PROCESS_STATUS_RUNNING)
            .ToString(text);
        texts.push_back(text);
    }
    return texts;
}

// Seconds for the batch through one long call into a receiver that only counts.
double BareEventSeconds(CBenchRig& rig, const std::vector<std::string>& texts)
{
    CCountingCallbacks counting;
    ProtectionService_SetCallbacks(&counting);
    RPC_BINDING_HANDLE binding;
    CLIENT_CONTEXT_HANDLE context = ConnectAsReader(binding);
    RPC_ProcMonConnect(context);
    std::thread loop([&] { RPC_MonitorProcesses(context, 1); });
    while (!rig.publisher.Subscribed())
        std::this_thread::yield();
    const auto start = Clock::now();
    for (const std::string& t : texts)
        rig.publisher.Publish(t);
    while (counting.Events < static_cast<long>(texts.size()))
        std::this_thread::yield();
    const double seconds = SecondsSince(start);
    RPC_Disconnect(context);
    loop.join();
    ProtectionService_SetImplicitBinding(nullptr);
    CDocumentCallbacks::Instance().Register();
    return seconds;
}

void BM_LiveEventsIntoTheDocument(benchmark::State& state)
{
    CBenchRig& rig = Rig();
    CDocumentCallbacks::Instance().Register();
    const std::vector<std::string> texts = EventTexts();
    CQuillorvaneDoc doc;
    doc.SetMainWindow(rig.window);
    if (!doc.Connect("", "admin", "secret", FALSE, FALSE, FALSE))
    {
        state.SkipWithError("connect failed");
        return;
    }
    while (!rig.publisher.Subscribed())
        std::this_thread::yield();
    double engine = 0;
    double bare = 0;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        const long target = rig.notified + static_cast<long>(texts.size());
        for (const std::string& t : texts)
            rig.publisher.Publish(t);
        // Every event has reached the main window, as a process it owns.
        while (rig.notified < target)
            std::this_thread::yield();
        engine += SecondsSince(start);
        state.PauseTiming();
        doc.Disconnect(TRUE);
        bare += BareEventSeconds(rig, texts);
        doc.Connect("", "admin", "secret", FALSE, FALSE, FALSE);
        while (!rig.publisher.Subscribed())
            std::this_thread::yield();
        state.ResumeTiming();
    }
    doc.Disconnect(TRUE);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
    const double events = static_cast<double>(state.iterations() * texts.size());
    state.counters["events_per_s"] = engine > 0 ? events / engine : 0;
    state.counters["bare_events_per_s"] = bare > 0 ? events / bare : 0;
    state.counters["ratio_to_bare"] = bare > 0 ? engine / bare : 0;
}
BENCHMARK(BM_LiveEventsIntoTheDocument)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
// The document's share of an event, without RPC: parsing, filing, the log and the post.
void BM_EventWorkOfTheDocument(benchmark::State& state)
{
    CBenchRig& rig = Rig();
    const std::vector<std::string> texts = EventTexts();
    CQuillorvaneDoc doc;
    doc.SetMainWindow(state.range(0) ? rig.window : 0);
    for (auto _ : state)
    {
        const long target = rig.notified + static_cast<long>(texts.size());
        for (const std::string& t : texts)
            doc.OnProcessEvent(t.c_str());
        while (state.range(0) && rig.notified < target)
            std::this_thread::yield();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}
BENCHMARK(BM_EventWorkOfTheDocument)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete g_rig;
    return 0;
}
