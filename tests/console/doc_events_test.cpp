// The work of callback 0 on the document's process lists: processes move between the
// current and suspended lists by status, the log and the recorded list keep their bounds,
// and only new RUNNING processes that no rule allowed are recorded.
#include "FakeHost.h"

namespace
{
// Feeds process records straight into a document that needs no host for it, and reads the lists
// back as process ids. Each test starts with a fresh document.
class CDocEventsTest : public ::testing::Test
{
  protected:
    void Event(DWORD pid, int status, const std::string& path = "C:\\app\\a.exe",
               const std::string& commandLine = "", const std::string& allowedBy = "")
    {
        m_doc.OnProcessEvent(ProcessText(pid, status, path, commandLine, allowedBy).c_str());
    }
    // The ids keep the order of the list, so the comparisons check the position of a process as
    // well as its presence.
    std::vector<DWORD> Pids(ProcessList&& list)
    {
        std::vector<DWORD> pids;
        for (const auto& p : list)
            pids.push_back(p->GetPid());
        return pids;
    }
    std::vector<DWORD> Current()
    {
        ProcessList l;
        m_doc.CopyCurrentList(l);
        return Pids(std::move(l));
    }
    std::vector<DWORD> Suspended()
    {
        ProcessList l;
        m_doc.CopySuspendedList(l);
        return Pids(std::move(l));
    }

    // Declared before the document, so it is set up first and goes away last.
    CTempMachine m_machine;
    CQuillorvaneDoc m_doc;
};

TEST_F(CDocEventsTest, StatusDecidesTheList)
{
    // One event and both lists as they must stand after it. The steps build on each other, so
    // changing or moving one alters the expectations of all that follow.
    struct CStep
    {
        DWORD pid;
        int status;
        std::vector<DWORD> current;
        std::vector<DWORD> suspended;
    };
    // Blocked and suspended processes share the suspended list, and a process that changes sides
    // goes to the end of the other one: pid 1 lands behind 3. TERMINATED and BLOCKTERM take a
    // process out of its list.
    const CStep steps[] = {
        {1, PROCESS_STATUS_RUNNING, {1}, {}},
        {2, PROCESS_STATUS_BLOCKED, {1}, {2}},
        {3, PROCESS_STATUS_SUSPENDED, {1}, {2, 3}},
        // Resumed: from suspended to current, at the end.
        {2, PROCESS_STATUS_RUNNING, {1, 2}, {3}},
        {1, PROCESS_STATUS_SUSPENDED, {2}, {3, 1}},
        {3, PROCESS_STATUS_TERMINATED, {2}, {1}},
        {1, PROCESS_STATUS_BLOCKTERM, {2}, {}},
        {2, PROCESS_STATUS_TERMINATED, {}, {}},
    };
    for (const CStep& s : steps)
    {
        SCOPED_TRACE(std::to_string(s.pid) + "/" + std::to_string(s.status));
        Event(s.pid, s.status);
        EXPECT_EQ(s.current, Current());
        EXPECT_EQ(s.suspended, Suspended());
    }
    // Each of the eight events is logged, including those that only remove a process.
    EXPECT_EQ(std::size(steps), m_doc.GetLogCount());
    // A text that is no process record changes nothing.
    m_doc.OnProcessEvent("garbage");
    EXPECT_EQ(std::size(steps), m_doc.GetLogCount());
}

TEST_F(CDocEventsTest, TheLogKeepsTheNewest1024)
{
    // One event more than the log holds: pid 1 falls out, which leaves 2 to 1025.
    for (DWORD pid = 1; pid <= 1025; ++pid)
        Event(pid, PROCESS_STATUS_TERMINATED);
    EXPECT_EQ(1024u, m_doc.GetLogCount());
    std::vector<ProcessRecord> log;
    m_doc.CopyProcessLog(log, FALSE);
    EXPECT_EQ(2u, log.front()->GetPid());
    EXPECT_EQ(1025u, log.back()->GetPid());
    // The document's own records stay valid for the caller when the log drops them.
    Event(2000, PROCESS_STATUS_TERMINATED);
    // The log has dropped pid 2 by now, yet the copy taken earlier can still read it.
    EXPECT_EQ(2u, log.front()->GetPid());
    EXPECT_NE(nullptr, m_doc.FindLogEntry(1025, "C:\\app\\a.exe"));
    // The path has to match with its case, unlike the paths compared for recording below.
    EXPECT_EQ(nullptr, m_doc.FindLogEntry(1025, "C:\\app\\A.exe"));
}

TEST_F(CDocEventsTest, RecordingInModeTwenty)
{
    // Not in another mode.
    Event(1, PROCESS_STATUS_RUNNING);
    EXPECT_EQ(0u, m_doc.GetRecordedCount());

    CFakeHost host;
    CRecordingMessageBoxService boxes;
    CRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE, PRODUCT_KEY));
    // Set before the document connects, which takes the task over from the host.
    host.monitorTask = 20;
    ASSERT_NO_FATAL_FAILURE(host.Start());
    ASSERT_TRUE(m_doc.Connect("", "admin", "", FALSE, TRUE, FALSE));
    m_doc.Disconnect(TRUE);
    ASSERT_EQ(20, m_doc.GetMonitorTask());
    // Closed: events are ignored.
    Event(1, PROCESS_STATUS_RUNNING);
    // The one entry is the event from before the connection. The task is still 20 after closing,
    // so the closed state alone keeps the second event out.
    EXPECT_EQ(1u, m_doc.GetLogCount());
    host.Stop();

    CFakeHost again;
    again.monitorTask = 20;
    // A new document begins with an empty recorded list, so the counts below start from 0.
    CQuillorvaneDoc doc;
    ASSERT_NO_FATAL_FAILURE(again.Start());
    ASSERT_TRUE(doc.Connect("", "admin", "", FALSE, TRUE, FALSE));
    ASSERT_EQ(20, doc.GetMonitorTask());
    struct CCase
    {
        const char* name;
        DWORD pid;
        int status;
        const char* path;
        const char* commandLine;
        const char* allowedBy;
        bool recorded;
    };
    // The cases run in order against one growing list, with counts of 1, 1, 2, 3, 3, 3. The path
    // is compared without case and the command line with it; a new pid alone does not make a
    // program new.
    const CCase cases[] = {
        {"a new program", 10, PROCESS_STATUS_RUNNING, "C:\\a.exe", "a.exe -x", "", true},
        {"the same program and command line", 11, PROCESS_STATUS_RUNNING, "C:\\A.EXE", "a.exe -x",
         "", false},
        {"another command line", 12, PROCESS_STATUS_RUNNING, "C:\\a.exe", "a.exe -y", "", true},
        {"command lines compare with case", 13, PROCESS_STATUS_RUNNING, "C:\\a.exe", "A.exe -y", "",
         true},
        {"allowed by a rule", 14, PROCESS_STATUS_RUNNING, "C:\\b.exe", "", "MyAllowRule", false},
        {"not running", 15, PROCESS_STATUS_BLOCKED, "C:\\c.exe", "", "", false},
    };
    size_t expected = 0;
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        doc.OnProcessEvent(
            ProcessText(c.pid, c.status, c.path, c.commandLine, c.allowedBy).c_str());
        expected += c.recorded ? 1 : 0;
        EXPECT_EQ(expected, doc.GetRecordedCount());
    }
    // This program and command line are recorded already. With a flag passed, the process still
    // counts as a candidate and the flag is set; without one it is turned down.
    CProcess candidate(INVALID_PID, "");
    candidate.FromString(ProcessText(16, PROCESS_STATUS_RUNNING, "C:\\a.exe", "a.exe -x"));
    BOOL flag = FALSE;
    EXPECT_TRUE(doc.IsRecordCandidate(candidate, &flag));
    EXPECT_TRUE(flag);
    EXPECT_FALSE(doc.IsRecordCandidate(candidate));

    // The 257th recorded process drops the oldest.
    for (DWORD i = 0; i < 300; ++i)
        doc.OnProcessEvent(
            ProcessText(100 + i, PROCESS_STATUS_RUNNING, "C:\\p" + std::to_string(i) + ".exe")
                .c_str());
    EXPECT_EQ(256u, doc.GetRecordedCount());
    ProcessList recorded;
    doc.CopyRecordedList(recorded);
    // The three programs from the cases plus 300 new ones make 303, so 47 are dropped: those three
    // and pids 100 to 143. The oldest one left is 144.
    EXPECT_EQ(100u + 300 - 256, recorded.front()->GetPid());
    EXPECT_EQ(399u, recorded.back()->GetPid());
    doc.Disconnect(TRUE);
}

TEST_F(CDocEventsTest, QuietDocumentsIgnoreEvents)
{
    m_doc.SetQuiet(TRUE);
    Event(1, PROCESS_STATUS_RUNNING);
    EXPECT_EQ(0u, m_doc.GetLogCount());
    // A quiet document skips the process lists too, not just the log.
    EXPECT_TRUE(Current().empty());
}
} // namespace
