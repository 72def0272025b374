// The console from its start to a painted main window, connected to a service over the
// local channel with 1,000 current processes (running, fed through the pipeline) and 1,000 logged
// ones: the frame built, the connect road with every list loaded, the tree filled, the
// current pane shown with its rows, and the window painted. Goal: under 1 s. Given also as
// a ratio to the same connect and load without any window (the document and the connect
// road alone), measured in the same run.
#include "BenchMachine.h"
#include "BenchService.h"

#include "service/monitor/ProcessMonitor.h"
#include "service/rpcserver/MonitorEventPublisher.h"
#include "service/rpcserver/ProtectionServer.h"
#include "service/rules/RuleManager.h"

#include "common/collections/SafeRecordList.h"
#include "common/registry/ProductRegistry.h"
#include "common/registry/ProductValues.h"
#include "common/threads/ThreadApi.h"
#include "common/users/UserManager.h"
#include "console/panes/process/FrmProcCommon.h"
#include "console/shell/DocumentCallbacks.h"
#include "console/shell/MainFrame.h"
#include "console/shell/QuillorvaneApp.h"
#include "console/shell/QuillorvaneDoc.h"
#include "platform/devices/ScriptedProcDetBackend.h"
#include "platform/files/DriveMap.h"
#include "platform/files/MachineRoot.h"
#include "platform/process/ProcessTimes.h"
#include "platform/registry/Registry.h"
#include "platform/sync/Event.h"
#include "platform/ui/GuiThread.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Profile.h"

#include <QMainWindow>
#include <QPixmap>

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
constexpr int CURRENT_FED = 1000;
constexpr int LOGGED = 1000;

using Clock = BenchClock;

// A service with its lists on a machine root of its own, serving the local channel in this
// process; the GUI thread is the benchmark's own.
struct CWindowRig
{
    CWindowRig()
    {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        MvxThreadApiInit();
        const std::string app = MakeBenchProduct(root);
        {
            CSafeRecordList<CProcess> log;
            log.Load(app + "\\Config\\QVLogged.xml", "Logged");
            for (int i = 0; i < LOGGED; ++i)
                log.Add(new CProcess(FakeProcess(CURRENT_FED + i, PROCESS_STATUS_TERMINATED)));
            log.Save();
        }
        rules = MakeBenchRules(app);
        for (int r = 0; r < 20; ++r)
            rules->AddRule(
                ("Rule " + std::to_string(r) + "\t" + std::to_string(r % 2) + "\t0\t0\t\t\t\t0\t0")
                    .c_str());
        monitor = StartBenchMonitor(*rules, stop, app);
        // Current beyond the machine's own processes: notices of 1,000 processes that run
        // (children that wait for the benchmark's end).
        const int before = monitor->GetListCount(LIST_ID_CURRENT);
        // The processes are the children of a helper that has gone, so that the service
        // (this process) does not take them for its own.
        int pids[2];
        if (::pipe(pids) != 0)
            std::abort();
        if (::fork() == 0)
        {
            ::close(pids[0]);
            for (int i = 0; i < CURRENT_FED; ++i)
            {
                const pid_t child = ::fork();
                if (child == 0)
                {
                    ::close(pids[1]);
                    ::pause();
                    ::_exit(0);
                }
                if (::write(pids[1], &child, sizeof child) != sizeof child)
                    ::_exit(1);
            }
            ::_exit(0);
        }
        ::close(pids[1]);
        pid_t child = 0;
        while (::read(pids[0], &child, sizeof child) == sizeof child)
            children.push_back(child);
        ::close(pids[0]);
        ::wait(nullptr);
        std::vector<CProcess> running;
        for (size_t i = 0; i < children.size(); ++i)
        {
            const DWORD pid = static_cast<DWORD>(children[i]);
            CProcess p = FakeProcess(static_cast<int>(i), PROCESS_STATUS_RUNNING, pid);
            FILETIME started{};
            GetProcessCreationTime(pid, &started);
            p.SetCreateTime(started);
            running.push_back(p);
        }
        pushStatus = FeedRunning(*monitor, running, std::chrono::seconds(30));
        fedCount = monitor->GetListCount(LIST_ID_CURRENT) - before;

        users = std::make_unique<CUserManager>(root + "/Users.dat");
        users->AddUser("admin\tsecret\t3\tbench administrator");
        publisher = std::make_unique<CMonitorEventPublisher>(*monitor);
        ServeLocally(server, rpc, *users, *rules, *monitor, *publisher, QV_LOCAL_ENDPOINT);
        QvUi::AttachGuiThread();
        CDocumentCallbacks::Instance().Register();
        SetProfileKey(CONSOLE_PROFILE_KEY);
    }
    ~CWindowRig()
    {
        // They are not ours to wait for: init takes them.
        for (pid_t child : children)
            ::kill(child, SIGKILL);
        rpc.StopListening(5000);
        stop.Set();
        monitor->Stop();
        monitor.reset();
    }

    CBenchRoot machine{"window"};
    const std::string& root = machine.Path();
    std::vector<pid_t> children;
    int fedCount = 0;
    DWORD pushStatus = 0;
    CEvent stop{TRUE, FALSE};
    std::unique_ptr<CRuleManager> rules;
    std::unique_ptr<CProcessMonitor> monitor;
    std::unique_ptr<CUserManager> users;
    std::unique_ptr<CMonitorEventPublisher> publisher;
    CProtectionServer server;
    CRpcServer rpc;
};

CWindowRig* g_rig = nullptr;
CWindowRig& Rig()
{
    if (!g_rig)
        g_rig = new CWindowRig;
    return *g_rig;
}

// The reference: the same connect and load, with no window at all.
double ConnectWithoutWindow()
{
    const auto start = Clock::now();
    CQuillorvaneDoc doc;
    IConnectHooks hooks;
    CQuillorvaneApp app(doc, hooks);
    if (!app.ConnectToHost("(local host)", "admin", "", FALSE))
        return -1;
    const double seconds = SecondsSince(start);
    app.DisconnectFromHost();
    return seconds;
}

void BM_StartToPaintedMainWindow(benchmark::State& state)
{
    Rig();
    CRecordingMessageBoxService boxes;
    double window = 0;
    double bare = 0;
    int rows = 0;
    int current = 0;
    int logged = 0;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        CQuillorvaneDoc doc;
        CMainFrame frame(doc);
        CQuillorvaneApp app(doc, frame);
        frame.SetApp(&app);
        if (!frame.Create())
        {
            state.SkipWithError("no main window");
            break;
        }
        frame.GetWidget()->resize(1000, 700);
        frame.GetWidget()->show();
        if (!app.ConnectToHost("(local host)", "admin", "", FALSE))
        {
            state.SkipWithError("connect failed");
            break;
        }
        frame.SelectCurrentView();
        QvUi::ProcessGuiEvents(0);
        // Painted: the whole window drawn once as it stands.
        const QPixmap painted = frame.GetWidget()->grab();
        benchmark::DoNotOptimize(painted.cacheKey());
        window += SecondsSince(start);
        state.PauseTiming();
        if (auto* pane = dynamic_cast<CFrmProcCommon*>(frame.GetPaneFrame()->GetActivePane()))
            rows = pane->GetListCtrl().GetItemCount();
        current = static_cast<int>(doc.GetCurrentCount());
        logged = static_cast<int>(doc.GetLogCount());
        if (doc.GetLogCount() < static_cast<size_t>(LOGGED))
            state.SkipWithError("the log did not load");
        app.DisconnectFromHost();
        const double reference = ConnectWithoutWindow();
        if (reference < 0)
            state.SkipWithError("reference connect failed");
        bare += reference;
        state.ResumeTiming();
    }
    state.counters["current_rows"] = rows;
    state.counters["current"] = current;
    state.counters["logged"] = logged;
    state.counters["fed"] = Rig().fedCount;
    state.counters["host_current"] = Rig().monitor->GetListCount(LIST_ID_CURRENT);
    state.counters["no_window_ms"] = 1000 * bare / static_cast<double>(state.iterations());
    state.counters["ratio_to_no_window"] = bare > 0 ? window / bare : 0;
}
BENCHMARK(BM_StartToPaintedMainWindow)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete g_rig;
    return 0;
}
