// The monitor's parts that need no pipeline: the reader's walk over a read, the shield
// mode, list access, the queued log writer, invalid-suspend counters and the ancestry.
#include "MonitorFixture.h"

#include "WaitUntil.h"
#include "common/collections/SafeRecordList.h"
#include "common/threads/MVThread.h"
#include "platform/base/Strings.h"
#include "platform/devices/ProcDet.h"
#include "platform/sync/Wait.h"
#include "service/monitor/ProcessQueue.h"

namespace
{
// The records hold UTF-16 while the walk gives its texts back in UTF-8, so the lengths expected
// below are counted in UTF-8 bytes.
std::u16string U(const std::string& s)
{
    return Utf8ToUtf16(s);
}
} // namespace

class ProcessQueueTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The callback writes into the fixture, so m_warnings is declared before m_queue: members
        // are destroyed in reverse order, and the list is still there if the queue warns while it
        // is being destroyed.
        m_queue = std::make_unique<CProcessQueue>([this](const std::string& t)
                                                  { m_warnings.push_back(t); });
        ASSERT_TRUE(m_queue->IsDeviceOpen());
        ASSERT_TRUE(m_queue->IsEventOpen());
    }

    // The buffer may be longer than bytes; only the count tells the walk where the device's data
    // ends.
    std::deque<std::string> Walk(const std::vector<BYTE>& buffer, DWORD bytes)
    {
        return m_queue->WalkRecords(buffer.data(), bytes);
    }

    CTempMachine m_machine;
    std::vector<std::string> m_warnings;
    std::unique_ptr<CProcessQueue> m_queue;
};

// The rows share one queue. A row's first number does not follow the last number of the row before
// (9 and then 7, 10 and then 1), and no row expects a warning for that: the sequence is compared
// inside one walk here.
TEST_F(ProcessQueueTest, AGapOrAnEmptyTextIsReportedAndTheRecordsAfterItAreKept)
{
    const FILETIME t{};
    struct CRow
    {
        const char* name;
        // The number and text of each record. An empty text yields no entry but its number still
        // counts: in 1, 2, 3 with an empty 2 there is one warning, for the text, and none for a
        // gap before 3. With an empty 1 followed by 5 there are two.
        std::vector<std::pair<DWORD, std::string>> records;
        std::vector<std::string> texts;
        size_t warnings;
    } rows[] = {
        {"in sequence", {{7, "a"}, {8, "b"}, {9, "c"}}, {"a", "b", "c"}, 0},
        {"a gap", {{7, "a"}, {8, "b"}, {10, "c"}}, {"a", "b", "c"}, 1},
        {"an empty text", {{1, "a"}, {2, ""}, {3, "c"}}, {"a", "c"}, 1},
        {"an empty text and a gap", {{1, ""}, {5, "b"}}, {"b"}, 2},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        m_warnings.clear();
        std::vector<BYTE> buffer;
        for (const auto& [sequence, text] : row.records)
            AppendProcDetRecord(buffer, sequence, 0, t, U(text));
        // Taken before the buffer is padded, so the count covers the records alone and the zeros
        // after them are not walked.
        const auto bytes = static_cast<DWORD>(buffer.size());
        // The reader's buffer is zeroed beyond what the device returned.
        buffer.resize(PROCDET_READ_BUFFER_SIZE, 0);
        const auto texts = Walk(buffer, bytes);
        EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.end()), row.texts);
        EXPECT_EQ(m_warnings.size(), row.warnings);
    }
}

TEST_F(ProcessQueueTest, LongTextsAreCutAndTheWalkNeverReadsPastTheBytesReturned)
{
    std::vector<BYTE> buffer;
    // 1500 letters are more than a text may keep: 1023 bytes of them remain. The record after it
    // must still be found, so the walk has to step by the record's full size and not by the length
    // of the cut text.
    AppendProcDetRecord(buffer, 1, 0, FILETIME{}, U(std::string(1500, 'x')));
    AppendProcDetRecord(buffer, 2, 0, FILETIME{}, U("after"));
    const auto whole = static_cast<DWORD>(buffer.size());
    auto texts = Walk(buffer, whole);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], std::string(1023, 'x'));
    EXPECT_EQ(texts[1], "after");

    // A cut never splits a character: 1022 letters and a two-byte one keep 1022 bytes.
    std::vector<BYTE> wide;
    // In UTF-8 this is 1022 + 2 + 1 = 1025 bytes. A plain cut at 1023 would keep the first half of
    // the two-byte character, so the whole character goes.
    AppendProcDetRecord(wide, 1, 0, FILETIME{}, U(std::string(1022, 'y') + "\xC3\xA9z"));
    texts = Walk(wide, static_cast<DWORD>(wide.size()));
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], std::string(1022, 'y'));

    // A record cut by the end of the bytes ends the walk without reading beyond them.
    m_warnings.clear();
    // Without its last four bytes the second record is incomplete. The first is still returned,
    // and the lost one costs one warning.
    std::vector<BYTE> cut(buffer.begin(), buffer.end() - 4);
    texts = Walk(cut, static_cast<DWORD>(cut.size()));
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(m_warnings.size(), 1u);
    // Bytes after the count are not records.
    texts = Walk(buffer, ProcDetRecordSize(1500) + 10);
    // The count ends ten bytes into the second record. The buffer does hold that record whole, but
    // the count decides, so only the first one is returned.
    EXPECT_EQ(texts.size(), 1u);
}

// Follows one reader through its whole life: no read started, a read waiting, notices taken,
// waiting again, shut down. TakeRecords gives FALSE whenever no finished read is there to take.
TEST_F(ProcessQueueTest, TheWaitingReadTakesTheDevicesNoticesInOrderAndTheNextOneWaitsAgain)
{
    std::vector<CProcessQueue::CRecord> records;
    EXPECT_FALSE(m_queue->TakeRecords(records)) << "no read was started";
    ASSERT_TRUE(m_queue->StartRead());
    ASSERT_TRUE(m_queue->StartRead()) << "one read waits, a second start changes nothing";
    // A timeout of 0 only polls: the event must not be signalled while the device has nothing to
    // give.
    EXPECT_EQ(WaitForSingleObject(m_queue->ReadEvent(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_FALSE(m_queue->TakeRecords(records));
    EXPECT_TRUE(records.empty());

    CProcDetPusher pusher;
    // The first notice completes the waiting read; the next two wait at the device for the
    // read that TakeRecords starts.
    ASSERT_EQ(pusher.Push("one", PROCDET_NOTICE_CREATED, 7), ERROR_SUCCESS);
    ASSERT_EQ(pusher.Push(""), ERROR_SUCCESS);
    ASSERT_EQ(pusher.Push("three", PROCDET_NOTICE_IMAGE_ANSWERED, 10), ERROR_SUCCESS);
    std::vector<std::pair<std::string, DWORD>> seen;
    // The notices may arrive in one take or in several, so the loop goes on until both texts are
    // seen. The empty notice never becomes a record, which is why it waits for two and not three.
    while (seen.size() < 2)
    {
        ASSERT_EQ(WaitForSingleObject(m_queue->ReadEvent(), 10000), WAIT_OBJECT_0);
        ASSERT_TRUE(m_queue->TakeRecords(records));
        for (auto& r : records)
            seen.emplace_back(r.text, r.kind);
        // Emptied before the next take, so that no record is counted twice in seen.
        records.clear();
    }
    const std::vector<std::pair<std::string, DWORD>> expected = {
        {"one", PROCDET_NOTICE_CREATED}, {"three", PROCDET_NOTICE_IMAGE_ANSWERED}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(m_warnings.size(), 2u) << "the empty record and the gap before 10";
    // Taken: the next read waits for the device again.
    EXPECT_EQ(WaitForSingleObject(m_queue->ReadEvent(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_FALSE(m_queue->TakeRecords(records));
    // Number 11 follows the 10 taken last, so this notice leaves no gap.
    ASSERT_EQ(pusher.Push("four", 0, 11), ERROR_SUCCESS);
    ASSERT_EQ(WaitForSingleObject(m_queue->ReadEvent(), 10000), WAIT_OBJECT_0);
    ASSERT_TRUE(m_queue->TakeRecords(records));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, "four");
    // Ended: a notice queued afterwards is never written into the reader's buffer.
    m_queue->Shutdown();
    ASSERT_EQ(pusher.Push("five", 0, 12), ERROR_SUCCESS);
    EXPECT_FALSE(m_queue->TakeRecords(records));
    // The one record is still "four" from the take before: a take that fails leaves the caller's
    // list as it was.
    EXPECT_EQ(records.size(), 1u);
}

class MonitorListsTest : public CMonitorTest
{
  protected:
    // Each test calls this when it is ready: a registry value or list file that the monitor is to
    // find must be written before the call.
    std::unique_ptr<CProcessMonitor> NewMonitor()
    {
        return std::make_unique<CProcessMonitor>(*m_rules, m_stop, MonitorSetup());
    }
};

// A stored 15 or 0 is no known mode and reads as 30. A missing value is a different case from a
// stored 0: it reads as MONITOR_NOT_CONFIGURED.
TEST_F(MonitorListsTest, TheShieldModeComesFromTheRegistryAndOnlyTheThreeModesCanBeSet)
{
    struct
    {
        DWORD stored;
        int read;
    } rows[] = {{10, 10}, {20, 20}, {30, 30}, {40, 40}, {15, 30}, {0, 30}};
    for (const auto& row : rows)
    {
        ASSERT_TRUE(SetProductDword("monitor_task", row.stored));
        EXPECT_EQ(NewMonitor()->GetMonitorTask(), row.read) << row.stored;
    }
    DeleteProductValue("monitor_task");
    auto monitor = NewMonitor();
    EXPECT_EQ(monitor->GetMonitorTask(), MONITOR_NOT_CONFIGURED);
    // That state can be read but not set. Both refused calls leave the mode as it was.
    EXPECT_FALSE(monitor->SetMonitorTask(MONITOR_NOT_CONFIGURED));
    EXPECT_FALSE(monitor->SetMonitorTask(11));
    EXPECT_EQ(monitor->GetMonitorTask(), MONITOR_NOT_CONFIGURED);
    EXPECT_TRUE(monitor->SetMonitorTask(MONITOR_AND_SUSPEND));
    // An accepted mode is also written to the registry, here as 10; the default of 0 would show
    // that nothing was stored.
    EXPECT_EQ(GetProductDword("monitor_task", 0), 10u);
}

TEST_F(MonitorListsTest, RemoveFromListTakesOnlyRecordedAndRemovesEveryMatch)
{
    // The time is part of what identifies an entry, so all three entries get the same one and only
    // the pid tells them apart.
    const FILETIME t{50000000, 30000000};
    {
        // Lives in a scope of its own: the file is saved and this list is gone before the monitor
        // opens the same file.
        CSafeRecordList<CProcess> stored(RECORDED_LIST_SIZE);
        stored.Load(m_machine.Path("app/Config/QVRecorded.xml"), "Recorded");
        for (DWORD pid : {100u, 100u, 101u})
        {
            auto* p = new CProcess(pid, "C:\\p\\a.exe");
            p->SetProcessName("a.exe");
            p->SetStatus(PROCESS_STATUS_RUNNING);
            p->SetTimestamp(t);
            stored.Add(p);
        }
        ASSERT_TRUE(stored.Save());
    }
    auto monitor = NewMonitor();
    ASSERT_EQ(monitor->GetListCount(LIST_ID_RECORDED), 3);
    EXPECT_EQ(monitor->RemoveFromList(LIST_ID_SUSPENDED, 100, "a.exe", t), ERROR_INVALID_PARAMETER);
    // The name matches in any case but the time does not, so nothing is removed. The result is
    // still 0: success does not mean that an entry was found.
    EXPECT_EQ(monitor->RemoveFromList(LIST_ID_RECORDED, 100, "A.EXE", FILETIME{1, 0}), 0u);
    EXPECT_EQ(monitor->GetListCount(LIST_ID_RECORDED), 3);
    // Both entries of pid 100 go in one call, which leaves 3 - 2 = 1, the entry of pid 101.
    EXPECT_EQ(monitor->RemoveFromList(LIST_ID_RECORDED, 100, "A.EXE", t), 0u);
    EXPECT_EQ(monitor->GetListCount(LIST_ID_RECORDED), 1);
    EXPECT_EQ(monitor->GetListCount(77), 0);
    XmlCursor cursor;
    EXPECT_EQ(monitor->GetFirstListItem(77, cursor), nullptr);
    std::vector<UINT> buckets;
    EXPECT_EQ(monitor->GetHashDispersion(LIST_ID_CURRENT, buckets), 64);
    EXPECT_EQ(monitor->GetHashDispersion(LIST_ID_SUSPENDED, buckets), 32);
    // The recorded list has no hash buckets, hence 0 and not an error.
    EXPECT_EQ(monitor->GetHashDispersion(LIST_ID_RECORDED, buckets), 0);
}

TEST_F(MonitorListsTest, CountedInvalidSuspendsAreUndoneOncePerCount)
{
    auto monitor = NewMonitor();
    CChild& c = StartChild("twice-held-cat");
    // Holds add up: after two of them the process runs only when both are undone. The test makes
    // the real holds itself, and AddInvalidSuspend merely counts them, so the hold count is still
    // 2 after both calls.
    ASSERT_NE(SuspendProcessThreads(c.handle), HOLD_FAILED);
    ASSERT_NE(SuspendProcessThreads(c.handle), HOLD_FAILED);
    monitor->AddInvalidSuspend(c.pid);
    monitor->AddInvalidSuspend(c.pid);
    EXPECT_EQ(GetProcessHoldCount(c.handle), 2u);
    monitor->ClearMultiSuspend(c.pid, "twice-held-cat.exe");
    EXPECT_EQ(GetProcessHoldCount(c.handle), 0u);
    // Cleared: a second call changes nothing.
    monitor->ClearMultiSuspend(c.pid, "twice-held-cat.exe");
    // An answer from the child proves that its threads really run again, beyond what the hold
    // count says.
    EXPECT_TRUE(c.Echo('i', 10000));
}

TEST_F(MonitorListsTest, AncestorsComeFromCurrentParentFirst)
{
    auto monitor = NewMonitor();
    CChild& c = StartChild("child-cat");
    // Loaded after the child was started, so that the list holds both this test process and its
    // child.
    ASSERT_TRUE(monitor->LoadCurrent());
    // Only a place for the result: FindProcess fills it in.
    CProcess self(INVALID_PID, "");
    ASSERT_TRUE(monitor->FindProcess(LIST_ID_CURRENT, ::getpid(), self));
    CProcess child(INVALID_PID, "");
    ASSERT_TRUE(monitor->FindProcess(LIST_ID_CURRENT, c.pid, child));
    EXPECT_EQ(child.GetFullPath(), c.windowsPath);
    EXPECT_EQ(child.GetBlockedBy(), REASON_NOTFOUND);
    // The parent is kept as a process name, not as a path or a pid.
    EXPECT_EQ(child.GetParent(), self.GetProcessName());
    const auto ancestors = monitor->GetAncestors(child);
    ASSERT_FALSE(ancestors.empty());
    EXPECT_EQ(ancestors[0].m_pid, static_cast<DWORD>(::getpid()));
    EXPECT_TRUE(ancestors[0].IsSame(CProcessId(::getpid(), self.GetCreateTime(), 0)));
    // An older process is no descendant of a younger one.
    CProcess early(c.pid, "");
    early.SetPPid(static_cast<LONG>(::getpid()));
    // The parent pid is right, but the creation time lies long before that of the test process.
    // Pids are reused, so a parent younger than its child cannot be the real one, and the chain
    // ends there.
    early.SetCreateTime(FILETIME{1, 0});
    EXPECT_TRUE(monitor->GetAncestors(early).empty());
    // The second number is the mask and the third the value. A pid that is in no list is refused,
    // as the next line shows.
    EXPECT_TRUE(monitor->SetProcessFlags(c.pid, 0xF0, 0x30));
    EXPECT_FALSE(monitor->SetProcessFlags(0x7FFFFFF0, 1, 1));
}

// A thread that waits for a list shows in the lock trace which lock it is: the list's own.
TEST_F(MonitorListsTest, ListAccessWaitsUnderTheListLocksOwnName)
{
    auto monitor = NewMonitor();
    struct
    {
        int id;
        std::string lock;
    } const rows[] = {
        {LIST_ID_RECORDED, "m_csRecorded"},
        {LIST_ID_SUSPENDED, "m_csSuspended"},
        {LIST_ID_PROGRAM_FILES, "m_csProcImages"},
        {LIST_ID_CURRENT, "m_csCurrent"},
        {LIST_ID_LOGGED, "m_csLogged"},
        {LIST_ID_RULES, "m_csRules"},
    };
    // Shared by the test thread and the worker. The first three fields are set before the thread
    // starts; done is atomic because the worker writes it while the test reads it.
    struct CWork
    {
        CProcessMonitor* monitor;
        int id;
        int kind; // 0 count, 1 first item, 2 hash dispersion
        std::atomic<bool> done{false};
    };
    for (const auto& row : rows)
        for (int kind = 0; kind < 3; ++kind)
        {
            SCOPED_TRACE(row.lock + " " + std::to_string(kind));
            CXmlCollection* list = nullptr;
            CCriticalSection* lock = nullptr;
            const char* name = nullptr;
            ASSERT_TRUE(monitor->SelectList(row.id, list, lock, &name));
            EXPECT_EQ(name, row.lock);
            CWork work{monitor.get(), row.id, kind};
            // Taken before the worker starts, otherwise the worker could pass the lock before the
            // test holds it.
            lock->Enter();
            CMVThread* t = BeginWorkerThread(
                [](void* p) -> UINT
                {
                    auto* w = static_cast<CWork*>(p);
                    XmlCursor cursor;
                    std::vector<UINT> buckets;
                    if (w->kind == 0)
                        w->monitor->GetListCount(w->id);
                    else if (w->kind == 1)
                    {
                        // The item returned belongs to the caller, who has to delete it.
                        if (IXmlObj* item = w->monitor->GetFirstListItem(w->id, cursor))
                            item->Delete();
                    }
                    else
                        w->monitor->GetHashDispersion(w->id, buckets);
                    w->done = true;
                    return 0;
                },
                &work, "Lister");
            ASSERT_NE(t, nullptr);
            const std::string waiting = "Waiting: " + row.lock + ", ProcessMonitor.cpp<";
            // The hash dispersion of a bounded list takes no lock: it has no buckets.
            const bool locks =
                kind != 2 || (row.id != LIST_ID_RECORDED && row.id != LIST_ID_LOGGED);
            if (locks)
            {
                // Only the start of the state is compared, because what follows the "<" is not
                // fixed here.
                EXPECT_TRUE(WaitUntil([&] { return t->GetState().rfind(waiting, 0) == 0; }))
                    << t->GetState();
                EXPECT_FALSE(work.done);
            }
            // Must come before the wait for the end, since the worker cannot finish without the
            // lock. The checks above are EXPECTs for the same reason: an ASSERT would return with
            // the lock held and the worker still using work, which lives on this stack.
            lock->Leave();
            EXPECT_EQ(t->WaitForEnd(30000), WAIT_OBJECT_0);
            EXPECT_TRUE(work.done);
            delete t;
        }
}
