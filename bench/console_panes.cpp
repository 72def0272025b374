// The GUI thread's time per 1,000 live process events (each new process also ends one
// started before, so a batch is about 2,000 records) in the console's shown current pane:
// the posted records forwarded to the pane as the frame does, the rows appended, updated and
// removed, and the pane painted once the batch is in. Goal: under 50 ms. Given also as a
// ratio to the bare message road measured in the same run (the same 1,000 posted records to
// a window that only takes and frees them).
#include "common/threads/ThreadApi.h"
#include "console/panes/process/FrmProcCurrent.h"
#include "console/shell/ConsoleMessages.h"
#include "console/shell/QuillorvaneDoc.h"
#include "platform/ui/GuiThread.h"

#include <QWidget>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace
{
constexpr int BATCH = 1000;
constexpr DWORD FIRST_PID = 0x40000000;

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string EventText(DWORD pid, int status)
{
    const std::string name = "program" + std::to_string(pid % 5000) + ".exe";
    CProcess p(pid, ("C:\\Program Files\\Vendor\\" + name).c_str());
    p.SetStatus(status);
    p.SetProcessName(name);
    p.SetCommandLine("\"C:\\Program Files\\Vendor\\" + name + "\" /run /quiet");
    p.SetUser("MACHINE\\user");
    p.SetParent("explorer.exe");
    p.SetAllowedBy("Office");
    p.SetCreateTime(FILETIME{pid, 30000000});
    std::string text;
    p.ToString(text);
    return text;
}

// A frame of its own: the main window forwards the records to the shown pane, or (the
// reference) only takes and frees them.
struct CPaneRig
{
    CPaneRig()
    {
        char pattern[] = "/tmp/qv-bench-panes-XXXXXX";
        root = ::mkdtemp(pattern);
        ::setenv("QV_MACHINE", root.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        MvxThreadApiInit();
        QvUi::AttachGuiThread();
        frame = new QWidget;
        frame->resize(1000, 700);
        frame->show();
        main = RegisterWindow(frame, "QVBenchFrame",
                              [this](CWindowMessage& msg) -> LRESULT
                              {
                                  if (msg.message != WM_PROCESS_NOTIFY)
                                      return 0;
                                  ++handled;
                                  if (toPane && pane->GetSafeHwnd())
                                      return pane->WindowProc(msg);
                                  msg.TakeObject<CProcess>();
                                  return 0;
                              });
        doc.SetMainWindow(main);
        pane = std::make_unique<CFrmProcCurrent>(doc);
        pane->Create(main, "Current");
        pane->GetWidget()->setGeometry(0, 0, frame->width(), frame->height());
        pane->GetWidget()->show();
        pane->OnInitialUpdate();
    }
    ~CPaneRig()
    {
        pane.reset();
        DestroyWindow(main);
        std::filesystem::remove_all(root);
    }

    // The posted records of one batch: each new process runs, and the one started half a
    // batch before ends, so the pane keeps about 500 rows; every tenth event updates a row.
    // Returns how many records were posted.
    long PostBatch()
    {
        long posted = 0;
        for (int i = 0; i < BATCH; ++i)
        {
            const DWORD pid = FIRST_PID + next++;
            const bool update = i % 10 == 9;
            doc.OnProcessEvent(EventText(update ? pid - 2 : pid, PROCESS_STATUS_RUNNING).c_str());
            ++posted;
            if (pid >= FIRST_PID + BATCH / 2)
            {
                doc.OnProcessEvent(EventText(pid - BATCH / 2, PROCESS_STATUS_TERMINATED).c_str());
                ++posted;
            }
        }
        return posted;
    }

    // Runs the GUI thread until every posted record is handled; the seconds it took.
    double Handle(bool paint)
    {
        const long target = handled + expected;
        const auto start = Clock::now();
        while (handled < target)
            QvUi::ProcessGuiEvents(0);
        if (paint)
            pane->GetWidget()->repaint();
        return SecondsSince(start);
    }

    std::string root;
    CQuillorvaneDoc doc;
    QWidget* frame = nullptr;
    HWND main = 0;
    std::unique_ptr<CFrmProcCurrent> pane;
    bool toPane = true;
    long handled = 0;
    long expected = 0;
    DWORD next = 0;
};

CPaneRig& Rig()
{
    static CPaneRig* rig = new CPaneRig;
    return *rig;
}

void BM_LiveEventsInTheCurrentPane(benchmark::State& state)
{
    CPaneRig& rig = Rig();
    double pane = 0, bare = 0;
    long events = 0;
    for (auto _ : state)
    {
        // The records are posted by the monitor thread's work, outside the GUI thread.
        rig.toPane = true;
        const DWORD first = rig.next;
        rig.expected = rig.PostBatch();
        events += rig.expected;
        const double seconds = rig.Handle(true);
        state.SetIterationTime(seconds);
        pane += seconds;

        // The reference: the same records on the same road, taken and freed.
        rig.toPane = false;
        const DWORD after = rig.next;
        rig.next = first;
        rig.expected = rig.PostBatch();
        rig.next = after;
        bare += rig.Handle(false);
    }
    const double thousands = static_cast<double>(events) / 1000;
    state.counters["pane_ms_per_1000"] = 1000 * pane / thousands;
    state.counters["bare_road_ms_per_1000"] = 1000 * bare / thousands;
    state.counters["ratio_to_bare_road"] = bare > 0 ? pane / bare : 0;
    state.counters["rows"] = rig.pane->GetListCtrl().GetItemCount();
    state.SetItemsProcessed(events);
}
BENCHMARK(BM_LiveEventsInTheCurrentPane)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
} // namespace

BENCHMARK_MAIN();
