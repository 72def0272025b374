/*
 * Runs real threads against the thread library and checks what its thread list, traced locks, stop
 * requests, window work and desktop switches report. A test hands a Work block to a procedure,
 * waits for reached, looks the thread up by its kernel id, then sets go or requests a stop to let
 * it end. The list is read while other threads change it, so states that settle a moment later are
 * polled. The attach callback, the GUI host, the desktop access and the log window are shared by
 * the whole process, so a test that replaces one puts the default back before its locals go.
 */
#include "TempMachine.h"
#include "WaitUntil.h"
#include "common/log/Log.h"
#include "common/threads/InputDesktop.h"
#include "common/threads/ThreadApi.h"
#include "common/threads/TracedLock.h"
#include "common/threads/UiThreadHost.h"
#include "platform/base/Errors.h"
#include "platform/sync/Wait.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
struct ThreadRow
{
    int index = -1;
    MV_THREAD_HANDLE handle = 0;
    DWORD tid = 0;
    std::string name;
    std::string state;
    MV_LOCK_ENTRY locks[MV_MAX_HELD_LOCKS];
};

// The count is read once, before the rows. Records can go while the loop runs, so an index for
// which GetThreadInfo answers FALSE is passed over, and the result may hold fewer rows than the
// count said.
std::vector<ThreadRow> ListThreads()
{
    std::vector<ThreadRow> rows;
    const int n = GetThreadCount();
    for (int i = 0; i < n; ++i)
    {
        ThreadRow r;
        r.index = i;
        if (GetThreadInfo(i, &r.handle, &r.tid, &r.name, &r.state, &r.locks))
            rows.push_back(r);
    }
    return rows;
}

// Matches on the kernel thread id, which the test threads report themselves. The row is returned
// as a copy, so it can still be read after the thread and its record are gone.
std::optional<ThreadRow> FindThread(DWORD tid)
{
    for (auto& r : ListThreads())
        if (r.tid == tid)
            return r;
    return std::nullopt;
}

// Counts table entries instead of answering yes or no, because a lock entered twice by one thread
// takes two entries: the lock trace test expects 2 after the second entry and 1 after the first
// leave.
int CountHeld(const ThreadRow& row, const void* lock)
{
    int n = 0;
    for (const auto& e : row.locks)
        if (e.lock == lock)
            ++n;
    return n;
}

// Polls the thread list until pred holds for the thread's row (or it has none, with
// pred receiving nullopt); the listing is a moment old by design, so tests wait for it.
template <class Pred> bool WaitForRow(DWORD tid, Pred pred)
{
    // The row is looked up anew for each try, so pred must judge the row it is given and not one
    // fetched earlier.
    return WaitUntil([&] { return pred(FindThread(tid)); });
}

// The kernel's id, comparable with the tid in a row. The handle in a row is the pthread_self()
// value instead, and the two must not be mixed.
DWORD SelfTid()
{
    return static_cast<DWORD>(::gettid());
}

// How long the test waits for a thread of its own before it fails.
constexpr DWORD LIMIT_MS = 30000;

// The parameter block of the test threads.
struct Work
{
    // Both events start unset and stay set once set. A test may therefore set go before the thread
    // exists, and the desktop test lets two threads in turn through a single Set.
    CEvent go{TRUE, FALSE};
    CEvent reached{TRUE, FALSE};
    std::atomic<DWORD> tid{0};
    // WaitForGo counts its runs here. EnterTwiceAndLeave uses it as a step marker and the limits
    // test as a pass flag, so its meaning depends on the procedure.
    std::atomic<int> runs{0};
};

// The id and the run count are stored before reached is set, so a test that has waited for reached
// can read both. The 7 is an exit code that the tests can recognise. It does not look at the stop
// event, which makes it the stubborn thread of the detach test.
UINT WaitForGo(void* p)
{
    auto* w = static_cast<Work*>(p);
    w->tid = SelfTid();
    ++w->runs;
    w->reached.Set();
    WaitForSingleObject(w->go, INFINITE);
    return 7;
}

// Ends on either event and tells by its exit code which one it was: 1 for the stop event, listed
// first, and 2 for go. It needs the record of its own thread to reach the stop event.
UINT WaitForStopOrGo(void* p)
{
    auto* w = static_cast<Work*>(p);
    w->tid = SelfTid();
    w->reached.Set();
    CMVThread* self = CMVThread::GetCurrent();
    const DWORD r = WaitForMultipleObjects({&self->GetStopEvent(), &w->go}, FALSE, INFINITE);
    return r == WAIT_OBJECT_0 ? 1 : 2;
}
} // namespace

class ThreadsTest : public ::testing::Test
{
  protected:
    // Runs once, on the main thread, before the first test of the suite. The tests rely on the
    // main thread having a record from here on.
    static void SetUpTestSuite() { MvxThreadApiInit(); }
};

TEST_F(ThreadsTest, ApiStartsOnceAndNamesTheMainThread)
{
    // The suite set-up made the first call, so this is a repeated one and has to answer FALSE.
    EXPECT_EQ(MvxThreadApiInit(), FALSE);
    const auto main = FindThread(SelfTid());
    ASSERT_TRUE(main.has_value());
    EXPECT_EQ(main->name, "Main");
    EXPECT_EQ(main->handle, static_cast<MV_THREAD_HANDLE>(pthread_self()));
    EXPECT_EQ(RegisterCurrentThread("Again"), nullptr) << "a thread has one record";
}

TEST_F(ThreadsTest, WorkerRecordCarriesItsNameAndGoesWithItsDeletion)
{
    Work w;
    CMVThread* t = BeginWorkerThread(&WaitForGo, &w, "Process Queue");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(WaitForSingleObject(w.reached, LIMIT_MS), WAIT_OBJECT_0);
    EXPECT_EQ(t->GetThreadId(), w.tid.load());
    auto row = FindThread(w.tid);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->name, "Process Queue");
    EXPECT_EQ(row->state, "");
    // The procedure is still waiting for go, so there is no exit code yet. The 7 may be read only
    // after the end event.
    EXPECT_EQ(t->GetExitCode(), STILL_ACTIVE);
    w.go.Set();
    ASSERT_EQ(WaitForSingleObject(t->GetEndEvent(), LIMIT_MS), WAIT_OBJECT_0);
    EXPECT_EQ(t->GetExitCode(), 7u);
    EXPECT_TRUE(FindThread(w.tid).has_value()) << "the owner deletes the record";
    delete t;
    EXPECT_FALSE(FindThread(w.tid).has_value());
}

namespace
{
// An attach notification that holds every new thread until released, as a slow start-up
// of the thread would.
std::atomic<bool> g_holdAttach{false};
CEvent g_attachReleased(TRUE, FALSE);
thread_local bool t_notHeld = false; // the creator itself attaches freely
// Runs on the thread that is being attached and holds it before ThreadAttachCallback is reached.
// Other reasons, such as a detach, pass straight through.
void HoldingAttachNotify(DWORD reason)
{
    if (reason == MV_THREAD_ATTACH && g_holdAttach.load() && !t_notHeld)
        WaitForSingleObject(g_attachReleased, INFINITE);
    ThreadAttachCallback(reason);
}
} // namespace

TEST_F(ThreadsTest, AWorkerStartsWithoutItsCreatorWaitingForItAndTellsItsIdOnceUp)
{
    // The creator of a worker goes on at once; only who asks for the id waits for the
    // thread to come up.
    g_attachReleased.Reset();
    // Holding is switched on after the event was reset: the event is global and stays set at the
    // end of a run, so a repeated run would otherwise hold nothing.
    g_holdAttach = true;
    QVUtilRegisterThreadNotify(&HoldingAttachNotify);
    Work w;
    // The worker is created on a helper thread and its record comes back through the promise. If
    // creation did wait for the held thread, the test could still time out and release it instead
    // of hanging.
    std::promise<CMVThread*> started;
    auto created = started.get_future();
    std::thread creator(
        [&]
        {
            // Has to come before BeginWorkerThread. If the helper itself were held on its attach,
            // the wait below would run out for the wrong reason.
            t_notHeld = true;
            started.set_value(BeginWorkerThread(&WaitForGo, &w, "Held"));
        });
    // The outcome is kept in a variable and checked only after the join. An ASSERT here would
    // leave the function with a joinable std::thread, and its destructor would end the process.
    const bool returned =
        created.wait_for(std::chrono::milliseconds(LIMIT_MS)) == std::future_status::ready;
    g_holdAttach = false;
    // Must come before the join: a creator that was waiting for the held thread could not finish
    // otherwise.
    g_attachReleased.Set();
    creator.join();
    QVUtilRegisterThreadNotify(&ThreadAttachCallback);
    EXPECT_TRUE(returned) << "the creator waited for the new thread";
    CMVThread* t = created.get();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(WaitForSingleObject(w.reached, LIMIT_MS), WAIT_OBJECT_0);
    EXPECT_EQ(t->GetThreadId(), w.tid.load());
    const auto row = FindThread(w.tid);
    ASSERT_TRUE(row.has_value()) << "one record, its own";
    EXPECT_EQ(row->name, "Held");
    EXPECT_EQ(row->handle, t->GetHandle());
    w.go.Set();
    EXPECT_EQ(WaitForSingleObject(t->GetEndEvent(), LIMIT_MS), WAIT_OBJECT_0);
    delete t;
}

TEST_F(ThreadsTest, NamesAreCutTo64Characters)
{
    const std::string longName(100, 'n');
    // A record that is not started is enough to test the name. 100 characters go in and the first
    // 64 have to come out.
    CMVThread record(nullptr, nullptr, longName.c_str());
    EXPECT_EQ(std::string(record.GetName()), longName.substr(0, 64));
}

namespace
{
struct TraceWork : Work
{
    CCriticalSection cs;
    // The line number passed to both TracedEnter calls. The test builds its expected text from it,
    // so moving the code does not break the test.
    int enterLine = 0;
};

// Goes through its steps on the test's signals: it blocks on cs until the test leaves it, enters a
// second time, leaves once after go and once more after reached. Here reached is used in both
// directions, first to announce the worker and later to release it.
UINT EnterTwiceAndLeave(void* p)
{
    auto* w = static_cast<TraceWork*>(p);
    w->tid = SelfTid();
    w->reached.Set();
    w->enterLine = __LINE__ + 1;
    TracedEnter(w->cs, "m_csCurrent", __FILE__, w->enterLine);
    // Passes the same stored line as the first entry, so the state text is the same whichever of
    // the two wrote it.
    TracedEnter(w->cs, "m_csCurrent", __FILE__, w->enterLine); // enters again
    // The test sets reached again only after it has seen runs at 2, which is stored further down.
    // That second Set therefore cannot be wiped out by this Reset.
    w->reached.Reset();
    w->runs = 1;
    WaitForSingleObject(w->go, INFINITE);
    TracedLeave(w->cs);
    w->runs = 2;
    WaitForSingleObject(w->reached, INFINITE);
    TracedLeave(w->cs);
    return 0;
}
} // namespace

TEST_F(ThreadsTest, LockTraceShowsWaitingThenInsideWithNameFileAndLine)
{
    TraceWork w;
    w.cs.Enter(); // the worker has to wait for it
    CMVThread* t = BeginWorkerThread(&EnterTwiceAndLeave, &w, "Tracer");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(WaitForSingleObject(w.reached, 30000), WAIT_OBJECT_0);
    // Gives the tail of the state text, as in "m_csCurrent, threads_test.cpp<N>" with N the stored
    // line. __FILE__ may carry a path, but the state has to show the bare file name.
    const auto where = [&]
    { return "m_csCurrent, threads_test.cpp<" + std::to_string(w.enterLine) + ">"; };
    EXPECT_TRUE(WaitForRow(w.tid, [&](auto r) { return r && r->state == "Waiting: " + where(); }));
    // A thread that is still waiting holds nothing: the entry is added once the lock is acquired,
    // not when it is asked for.
    EXPECT_EQ(CountHeld(*FindThread(w.tid), &w.cs), 0);

    // The worker records the second entry before it writes "Inside": both are waited for.
    w.cs.Leave();
    ASSERT_TRUE(
        WaitForRow(w.tid, [&](auto r)
                   { return r && CountHeld(*r, &w.cs) == 2 && r->state == "Inside: " + where(); }));
    auto row = FindThread(w.tid);
    ASSERT_TRUE(row.has_value());
    for (const auto& e : row->locks)
    {
        if (e.lock == &w.cs)
        {
            EXPECT_STREQ(e.name, "m_csCurrent");
        }
    }

    // Leaving once empties the state and frees one of the two entries.
    w.go.Set();
    // The worker stays between its two leaves until reached is set, so this state lasts and the
    // poll cannot miss it. The remaining entry proves that one leave does not drop both.
    ASSERT_TRUE(
        WaitForRow(w.tid, [&](auto r)
                   { return r && w.runs == 2 && CountHeld(*r, &w.cs) == 1 && r->state.empty(); }));
    w.reached.Set();
    ASSERT_EQ(t->WaitForEnd(30000), WAIT_OBJECT_0);
    delete t;
    // Tried from another thread than the worker's, so it succeeds only if both of the worker's
    // entries were given back. A single leftover entry would keep the lock owned.
    EXPECT_TRUE(w.cs.TryEnter()) << "the worker left both entries";
    w.cs.Leave();
}

TEST_F(ThreadsTest, ListingItselfHidesTheListsOwnLockAndState)
{
    CCriticalSection mine;
    MV_TRACED_LOCK(mine, "m_csSuspended");
    CMVThread* record = CMVThread::GetCurrent();
    ASSERT_NE(record, nullptr);
    // Finding the text at position 0 is a prefix test, which leaves the line number after "<"
    // open.
    EXPECT_EQ(record->GetState().rfind("Inside: m_csSuspended, threads_test.cpp<", 0), 0u);
    // Making the list takes the list's own traced lock on this very thread. Without special care
    // the row would show that lock and its state instead of what the thread did before.
    auto self = FindThread(SelfTid());
    ASSERT_TRUE(self.has_value());
    EXPECT_EQ(self->state, "") << "its own state is not shown";
    EXPECT_EQ(CountHeld(*self, &mine), 1);
    // Counts the used entries of the table, so a second lock of whatever name would show, not just
    // a missing one.
    int entries = 0;
    for (const auto& e : self->locks)
        entries += e.lock != nullptr;
    EXPECT_EQ(entries, 1) << "the list's m_cs is left out";
}

// The checks run inside the worker because the trace calls work on the record of the calling
// thread. Results are gathered with &=, which works because TRUE is 1, and handed out through
// runs. As runs starts at 0, a procedure that did not run fails the test too.
TEST_F(ThreadsTest, TraceTextsAndTableLimits)
{
    Work w;
    CMVThread* t = BeginWorkerThread(
        [](void* p) -> UINT
        {
            auto* w = static_cast<Work*>(p);
            CMVThread* self = CMVThread::GetCurrent();
            const std::string longLock(300, 'L');
            int ok = 1;
            // The path mixes both separators, and the name starts after the last of either:
            // "/a/b/c\d.cpp" gives "d.cpp".
            ok &= TraceThreadState("/a/b/c\\d.cpp", 12, "Waiting", "m_cs");
            ok &= self->GetState() == "Waiting: m_cs, d.cpp<12>";
            ok &= TraceThreadState("x.cpp", 1, "Inside", longLock.c_str());
            // Uncut, the text would have 8 characters of "Inside: ", 300 of the lock name and 10
            // of ", x.cpp<1>", 318 together. It has to end exactly at the limit.
            ok &= self->GetState().size() == MV_THREAD_STATE_CHARS;
            // Without a file the state stands alone, and the lock name given with it is dropped.
            ok &= TraceThreadState(nullptr, 0, "Idle", "ignored");
            ok &= self->GetState() == "Idle";
            // Only the addresses matter here, as stand-alone lock identities; the values are not
            // read. There is one more than the table can hold.
            int locks[MV_MAX_HELD_LOCKS + 1];
            for (int i = 0; i < MV_MAX_HELD_LOCKS; ++i)
                ok &= TraceLockAcquired(&locks[i], longLock.c_str());
            ok &= TraceLockAcquired(&locks[MV_MAX_HELD_LOCKS], "one too many") == FALSE;
            MV_LOCK_ENTRY copy[MV_MAX_HELD_LOCKS];
            self->GetHeldLocks(copy);
            ok &= std::strlen(copy[0].name) == MV_LOCK_NAME_CHARS;
            // Entry 3 is freed, and a second release of the same lock finds nothing and says
            // FALSE. The lock that was refused before then has to land in entry 3, which shows
            // that gaps are used again.
            ok &= TraceLockReleased(&locks[3]);
            ok &= TraceLockReleased(&locks[3]) == FALSE;
            ok &= TraceLockAcquired(&locks[MV_MAX_HELD_LOCKS], "fits again");
            self->GetHeldLocks(copy);
            ok &= copy[3].lock == &locks[MV_MAX_HELD_LOCKS]; // the first free entry
            w->runs = ok;
            return 0;
        },
        &w, "Limits");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->WaitForEnd(LIMIT_MS), WAIT_OBJECT_0);
    delete t;
    EXPECT_EQ(w.runs.load(), 1);
}

TEST_F(ThreadsTest, ForeignThreadsGetAnAnonymousRecordUntilTheyEnd)
{
    // The callback is a plain function pointer, so its lambda cannot capture. What it writes to
    // has to be static.
    static std::mutex callsLock;
    static std::vector<std::pair<DWORD, DWORD>> calls; // (thread, reason)
    QVUtilRegisterThreadNotify(
        [](DWORD reason)
        {
            {
                // The inner block gives callsLock back before ThreadAttachCallback runs, so
                // library code is not called with the test's lock held.
                std::lock_guard<std::mutex> lock(callsLock);
                calls.emplace_back(SelfTid(), reason);
            }
            ThreadAttachCallback(reason);
        });
    // Taken before the foreign thread starts, so the count must be one higher inside it and back
    // to this value after its end.
    const int before = GetThreadCount();
    std::atomic<DWORD> tid{0};
    std::optional<ThreadRow> seen;
    CEvent listed(TRUE, FALSE);
    std::thread foreign(
        [&]
        {
            tid = SelfTid();
            EXPECT_TRUE(TraceThreadState(nullptr, 0, "Busy", ""));
            seen = FindThread(tid);
            EXPECT_EQ(GetThreadCount(), before + 1);
        });
    foreign.join();
    // And a named thread: attached and detached too, but with its own record only.
    Work w;
    w.go.Set();
    CMVThread* named = BeginWorkerThread(&WaitForGo, &w, "Named");
    ASSERT_NE(named, nullptr);
    ASSERT_EQ(named->WaitForEnd(LIMIT_MS), WAIT_OBJECT_0);
    // Read while the record still exists; the next line frees it, and the id is needed to find the
    // calls.
    const DWORD namedTid = named->GetThreadId();
    delete named;
    QVUtilRegisterThreadNotify(&ThreadAttachCallback);

    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->name, "[???]");
    EXPECT_FALSE(FindThread(tid).has_value()) << "its record went with its detach";
    EXPECT_EQ(GetThreadCount(), before);
    std::lock_guard<std::mutex> lock(callsLock);
    // Lists the reasons noted for one thread in the order they came. The caller has to hold
    // callsLock.
    auto reasonsOf = [&](DWORD t)
    {
        std::vector<DWORD> r;
        for (auto& c : calls)
            if (c.first == t)
                r.push_back(c.second);
        return r;
    };
    EXPECT_EQ(reasonsOf(tid), (std::vector<DWORD>{2, 3}));
    // The detach of a named thread runs after its procedure; give it its moment.
    PollUntil([&] { return reasonsOf(namedTid).size() >= 2; }, 5000,
              [&]
              {
                  // The lock is given up during the pause so that the named thread can note its
                  // detach. It has to be held again on return, because reasonsOf reads calls under
                  // it and the lock_guard unlocks it at the end.
                  callsLock.unlock();
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  callsLock.lock();
              });
    EXPECT_EQ(reasonsOf(namedTid), (std::vector<DWORD>{2, 3}));
}

TEST_F(ThreadsTest, TraceCallsDoNothingOnAThreadWithoutRecord)
{
    // With no callback registered, a new foreign thread gets no record, which is the case under
    // test.
    QVUtilRegisterThreadNotify(nullptr);
    std::atomic<int> results{-1};
    std::thread foreign(
        [&]
        {
            int dummy;
            // The three answers are joined with |, so a single TRUE shows in the result. The
            // starting value of -1 tells a thread that did not run from one that got FALSE three
            // times.
            results = TraceThreadState("f.cpp", 1, "Waiting", "m_cs") |
                      TraceLockAcquired(&dummy, "m_cs") | TraceLockReleased(&dummy);
        });
    foreign.join();
    QVUtilRegisterThreadNotify(&ThreadAttachCallback);
    EXPECT_EQ(results.load(), FALSE);
}

TEST_F(ThreadsTest, SuspendedStartRunsOnlyAfterResume)
{
    Work w;
    // Set beforehand, so nothing but the suspension can keep the thread from running through.
    w.go.Set();
    CMVThread t(&WaitForGo, &w, "Suspended");
    ASSERT_TRUE(t.CreateThread(CREATE_SUSPENDED));
    EXPECT_NE(t.GetThreadId(), 0u) << "it is up, waiting before its procedure";
    EXPECT_EQ(WaitForSingleObject(w.reached, 20), WAIT_TIMEOUT);
    // The answer is the suspend count before the call: 1 for the resume that starts the procedure,
    // then 0 for a thread that is already running.
    EXPECT_EQ(t.ResumeThread(), 1u);
    EXPECT_EQ(t.ResumeThread(), 0u);
    ASSERT_EQ(t.WaitForEnd(LIMIT_MS), WAIT_OBJECT_0);
    EXPECT_EQ(w.runs.load(), 1);
    EXPECT_FALSE(t.CreateThread()) << "a record starts one thread";
}

TEST_F(ThreadsTest, AutoDeleteThreadRemovesItsOwnRecord)
{
    Work w;
    w.go.Set();
    ASSERT_TRUE(BeginAutoDeleteThread(&WaitForGo, &w, "PrintThreadInfo"));
    ASSERT_EQ(WaitForSingleObject(w.reached, LIMIT_MS), WAIT_OBJECT_0);
    // The record goes some time after the procedure has signalled reached, so it is polled for.
    // The test has no pointer to it and can follow it by the thread id alone.
    EXPECT_TRUE(WaitForRow(w.tid, [](auto r) { return !r.has_value(); }));
}

TEST_F(ThreadsTest, StopEndsACooperativeThread)
{
    Work w;
    CMVThread* t = BeginWorkerThread(&WaitForStopOrGo, &w, "FileMonitor");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(WaitForSingleObject(w.reached, LIMIT_MS), WAIT_OBJECT_0);
    EXPECT_FALSE(t->IsStopRequested());
    // StopOrDetach may change the pointer it is given, as the next test shows. A copy is passed so
    // that the comparison with t proves it was left as it was.
    CMVThread* held = t;
    EXPECT_TRUE(CMVThread::StopOrDetach(held, LIMIT_MS));
    EXPECT_EQ(held, t) << "the owner keeps the record";
    EXPECT_TRUE(t->IsStopRequested());
    EXPECT_EQ(t->GetExitCode(), 1u);
    delete t;
}

TEST_F(ThreadsTest, ThreadThatIgnoresTheStopIsDetachedAndCleansUpAfterItself)
{
    auto* w = new Work; // outlives the detached thread's use of it below
    CMVThread* t = BeginWorkerThread(&WaitForGo, w, "Stubborn");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(WaitForSingleObject(w->reached, LIMIT_MS), WAIT_OBJECT_0);
    const DWORD tid = w->tid;
    // WaitForGo ignores the stop event, so the short limit runs out. The record then belongs to
    // the thread, and the caller's pointer is cleared so that it cannot be deleted twice.
    EXPECT_FALSE(CMVThread::StopOrDetach(t, 10));
    EXPECT_EQ(t, nullptr);
    EXPECT_TRUE(FindThread(tid).has_value()) << "still running";
    w->go.Set();
    // The thread still uses w->go until its procedure returns. Waiting for the record to disappear
    // is what allows w to be deleted afterwards.
    EXPECT_TRUE(WaitForRow(tid, [](auto r) { return !r.has_value(); }));
    delete w;
}

TEST_F(ThreadsTest, DeletingARunningRecordStopsAndJoinsIt)
{
    Work w;
    // Nothing sets go in this test, so only a stop request made by the deletion can end the
    // thread.
    CMVThread* t = BeginWorkerThread(&WaitForStopOrGo, &w, "Owner gone");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(WaitForSingleObject(w.reached, LIMIT_MS), WAIT_OBJECT_0);
    delete t; // must neither crash nor leave the thread using a freed record
    EXPECT_FALSE(FindThread(w.tid).has_value());
}

namespace
{
// Stands in for the GUI thread: runs posted work on its own thread, one at a time.
class CFakeGuiThread final : public IUiThreadHost
{
  public:
    CFakeGuiThread() : m_thread([this] { Loop(); }) {}
    // The flag is set under the lock, so Loop cannot miss it between checking its condition and
    // going to sleep. Work that is already queued is still done before the join returns.
    ~CFakeGuiThread()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_quit = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    LRESULT RunOnGuiThread(const std::function<LRESULT()>& work) override
    {
        // Work asked for on the GUI thread itself runs at once. If it were queued, the thread
        // would wait for a job that only it can run.
        if (std::this_thread::get_id() == m_thread.get_id())
            return work();
        std::promise<LRESULT> done;
        auto result = done.get_future();
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // The job refers to work and done by reference. Both stay alive because the caller
            // does not leave before result.get() has the answer.
            m_queue.push_back([&] { done.set_value(work()); });
        }
        m_wake.notify_all();
        return result.get();
    }
    std::thread::id Id() const { return m_thread.get_id(); }

  private:
    void Loop()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;)
        {
            m_wake.wait(lock, [this] { return m_quit || !m_queue.empty(); });
            // The wait ends on quit or on work, so an empty queue here means quit. Testing the
            // queue and not the flag lets waiting jobs finish first.
            if (m_queue.empty())
                return;
            auto job = std::move(m_queue.front());
            m_queue.pop_front();
            // Jobs run without the lock, so other threads can queue work in the meantime.
            lock.unlock();
            job();
            lock.lock();
        }
    }
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    bool m_quit = false;
    // Declared last because members are built in order of declaration: Loop uses the lock, the
    // condition and the queue as soon as this thread starts.
    std::thread m_thread;
};

// A user-interface thread: its dialog runs on the GUI thread, the thread waits for the
// answer and then for its stop.
class CDialogThread final : public CMVThread
{
  public:
    CDialogThread() : CMVThread(nullptr, nullptr, "Blocked Dialog") {}
    // Blocks until the GUI thread has run the lambda, then keeps its answer. FALSE means that the
    // work was refused, and m_answer then stays 0.
    BOOL InitInstance() override
    {
        LRESULT answer = 0;
        if (!RunOnUiThread(
                [this]
                {
                    m_guiThread = std::this_thread::get_id();
                    return LRESULT{1}; // IDOK
                },
                &answer))
            return FALSE;
        m_answer = answer;
        return TRUE;
    }
    // Adding 40 makes the path visible in the exit code: 1 + 40 = 41 when the dialog was answered,
    // 0 + 40 = 40 when InitInstance failed.
    int ExitInstance() override { return static_cast<int>(m_answer) + 40; }
    std::thread::id m_guiThread;
    LRESULT m_answer = 0;
};
} // namespace

TEST_F(ThreadsTest, UserInterfaceThreadRunsItsWindowWorkOnTheGuiThread)
{
    CFakeGuiThread gui;
    SetUiThreadHost(&gui);
    // Declared after gui, so it is destroyed first and the host outlives the thread that uses it.
    CDialogThread t;
    t.SetSwitchDesktop(TRUE);
    ASSERT_TRUE(t.CreateThread());
    EXPECT_EQ(t.WaitForEnd(20), WAIT_TIMEOUT) << "runs until asked to stop";
    t.RequestStop();
    ASSERT_EQ(t.WaitForEnd(LIMIT_MS), WAIT_OBJECT_0);
    SetUiThreadHost(nullptr);
    EXPECT_EQ(t.m_guiThread, gui.Id());
    EXPECT_EQ(t.GetExitCode(), 41u);
}

TEST_F(ThreadsTest, WithoutAGuiThreadUiWorkIsRefused)
{
    SetUiThreadHost(nullptr);
    bool ran = false;
    LRESULT r = 5;
    SetLastError(0);
    EXPECT_FALSE(RunOnUiThread(
        [&]
        {
            ran = true;
            return LRESULT{1};
        },
        &r));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_STATE);
    EXPECT_FALSE(ran);
    // A user-interface thread whose InitInstance fails ends with ExitInstance.
    CDialogThread t;
    // No stop is requested here: a failed InitInstance has to end the thread by itself.
    ASSERT_TRUE(t.CreateThread());
    ASSERT_EQ(t.WaitForEnd(LIMIT_MS), WAIT_OBJECT_0);
    EXPECT_EQ(t.GetExitCode(), 40u);
}

TEST_F(ThreadsTest, InputDesktopOfALinuxSessionIsDefault)
{
    std::string name;
    EXPECT_TRUE(GetInputDesktopName(name));
    EXPECT_EQ(name, "Default");
    MV_DESKTOP saved = 0, input = 0;
    EXPECT_TRUE(SetThreadInputDesktop(&saved, &input));
    EXPECT_NE(input, 0u);
}

namespace
{
// Takes lines from the worker threads while the test searches them, hence the lock in both
// methods.
class CLogLines final : public ILogWindow
{
  public:
    void AddLine(const std::string& line) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_lines.push_back(line);
    }
    bool Has(const std::string& level, const std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The level and the start of the message are matched between tabs, so what precedes the
        // level in a line does not matter.
        for (const auto& l : m_lines)
            if (l.find("\t" + level + "\t" + text) != std::string::npos)
                return true;
        return false;
    }

  private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// Desktops whose steps fail as a test asks.
class CFailingDesktops final : public IDesktopAccess
{
  public:
    bool m_failOpen = false;
    bool m_failRestore = false;
    std::atomic<int> m_closed{0};
    // The thread's own desktop is 10 and the input desktop is 20, so the steps below can tell the
    // switch from the way back.
    MV_DESKTOP GetThreadDesktop() override { return 10; }
    BOOL GetDesktopName(MV_DESKTOP, std::string& name) override
    {
        name = "Winlogon";
        return TRUE;
    }
    MV_DESKTOP OpenInputDesktop() override
    {
        if (m_failOpen)
        {
            // This error code is 5, the number expected in the logged warning.
            SetLastError(ERROR_ACCESS_DENIED);
            return 0;
        }
        return 20;
    }
    BOOL SetThreadDesktop(MV_DESKTOP desktop) override
    {
        // Only setting the old desktop again fails; the switch to 20 still works. The error code
        // is 6, as the log check expects.
        if (desktop == 10 && m_failRestore)
        {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        return TRUE;
    }
    // Counts closings of the input desktop alone; another handle adds 0.
    void CloseDesktop(MV_DESKTOP desktop) override { m_closed += desktop == 20; }
};
} // namespace

TEST_F(ThreadsTest, DesktopSwitchFailuresAreLoggedAndTheThreadRunsAnyway)
{
    CTempMachine machine;
    CLogLines log;
    std::string error;
    ASSERT_TRUE(LogInit("QuillorvaneSrv", nullptr, &log, &error)) << error;
    CFailingDesktops desktops;
    SetDesktopAccess(&desktops);

    desktops.m_failOpen = true;
    Work w;
    w.go.Set();
    CMVThread* t = BeginDesktopThread(&WaitForGo, &w, "ResumeTerminateDlg");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->WaitForEnd(LIMIT_MS), WAIT_OBJECT_0);
    delete t;
    EXPECT_EQ(w.runs.load(), 1);
    EXPECT_TRUE(log.Has("WARNING", "OpenInputDesktop failed: 5"));
    EXPECT_TRUE(log.Has("WARNING", "ResumeTerminateDlg: SetThreadInputDesktop failed!"));

    // Switched, but the old desktop cannot be set again at the end: the input desktop is
    // closed all the same.
    desktops.m_failOpen = false;
    desktops.m_failRestore = true;
    t = BeginDesktopThread(&WaitForGo, &w, "LogWindow");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->WaitForEnd(LIMIT_MS), WAIT_OBJECT_0);
    delete t;
    SetDesktopAccess(nullptr);
    EXPECT_EQ(w.runs.load(), 2);
    EXPECT_TRUE(log.Has("ERROR", "SetThreadDesktop failed! error=6"));
    // The first thread could not open the input desktop and so had nothing to close. The single
    // closing comes from the second one.
    EXPECT_EQ(desktops.m_closed.load(), 1);
    // Takes the window off the log before the local object goes.
    LogInit("QuillorvaneSrv", nullptr, nullptr, nullptr);
}
