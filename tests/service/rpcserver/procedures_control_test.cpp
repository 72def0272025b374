// The administrator's suspend, resume and terminate of real processes from a client in
// another process, and the processes they never touch.
#include "ProceduresFixture.h"

namespace
{
// Each helper here returns a closure that RunTable hands to the client; the closure calls one
// procedure with the client's context handle and gives the return code as text, which is compared
// with the third column of the row.
class ControlProcedures : public CProceduresFixture
{
  protected:
    static ClientCall Suspend(DWORD pid)
    {
        // The pid is captured by value, so the closure stays valid after the helper has returned.
        return [pid](CChildClient& c)
        { return Num(RPC_MonitorSuspend(c.Context, static_cast<LONG>(pid))); };
    }
    static ClientCall Resume(DWORD pid)
    {
        return [pid](CChildClient& c)
        { return Num(RPC_MonitorResume(c.Context, static_cast<LONG>(pid))); };
    }
    static ClientCall Terminate(DWORD pid, const char* name)
    {
        // Only the pointer to the name is captured, so its text must outlive the table run. A
        // literal does, and a null pointer reaches the procedure unchanged.
        return [pid, name](CChildClient& c)
        { return Num(RPC_TerminateProcess(c.Context, static_cast<LONG>(pid), name)); };
    }
};

// A pid that names no process (above any pid the kernel gives).
constexpr DWORD NO_SUCH_PID = 0x7ffffff0;

TEST_F(ControlProcedures, SuspendResumeAndTerminate)
{
    // Both children are started before LoadCurrent, since Suspend answers 6 for a process that is
    // not in the Current list.
    ASSERT_NO_FATAL_FAILURE(StartServices());
    CChild& held = StartCat("control-held");
    CChild& ended = StartCat("control-ended");
    ASSERT_TRUE(m_monitor->LoadCurrent());

    // The order counts: the first suspend takes the process out of Current, so the same call then
    // answers 6.
    RunTable(ADMIN, {
                        {"suspend", Suspend(held.pid), "0"},
                        {"suspended already: not in Current", Suspend(held.pid), "6"},
                    });
    CProcess record(INVALID_PID, "");
    ASSERT_TRUE(m_monitor->FindProcess(LIST_ID_SUSPENDED, held.pid, record));
    EXPECT_EQ(PROCESS_STATUS_SUSPENDED, record.GetStatus());
    EXPECT_EQ(REASON_ADMIN, record.GetBlockedBy());
    EXPECT_GT(GetProcessHoldCount(held.handle), 0u);
    // The 'x' sent here gets no answer while the child is held. It is not lost: Collect waits for
    // this same 'x' after the resume.
    EXPECT_FALSE(held.Echo('x', 300));

    // The refused terminations come first because they need the child alive. The last row ends it:
    // "TROL-END" is found inside "control-ended" once case is ignored, while "control-held" is not
    // part of that name.
    RunTable(ADMIN, {
                        {"resume", Resume(held.pid), "0"},
                        {"running already: not in Suspended", Resume(held.pid), "6"},
                        {"no name", Terminate(ended.pid, nullptr), "87"},
                        {"empty name", Terminate(ended.pid, ""), "87"},
                        {"another program's name", Terminate(ended.pid, "control-held"), "87"},
                        {"a pid that names no process", Terminate(NO_SUCH_PID, "cat"), "87"},
                        {"suspend of a pid that is in no list", Suspend(NO_SUCH_PID), "6"},
                        {"part of its name in another case", Terminate(ended.pid, "TROL-END"), "0"},
                    });
    EXPECT_TRUE(held.Collect('x', 10000));
    EXPECT_EQ(0u, GetProcessHoldCount(held.handle));
    ASSERT_TRUE(m_monitor->FindProcess(LIST_ID_CURRENT, held.pid, record));
    EXPECT_EQ(REASON_ADMIN, record.GetAllowedBy());
    EXPECT_TRUE(ended.handle.WaitForExit(10000));
    EXPECT_FALSE(held.handle.HasExited());
    EXPECT_EQ(1, m_log.Count("TerminateProcess: Process name mismatch. pid=" +
                             std::to_string(ended.pid) + ", input_name=control-held"));
    // Two lines, one for the null name and one for the empty name.
    EXPECT_EQ(
        2, m_log.Count("RPC_TerminateProcess: No process name! pid=" + std::to_string(ended.pid)));
}

// Code 5 must win over the other checks: resuming a process that was never suspended would
// otherwise answer 6.
TEST_F(ControlProcedures, TheServiceInitAndTheSystemsProcessesAreRefused)
{
    ASSERT_NO_FATAL_FAILURE(StartServices());
    ASSERT_TRUE(m_monitor->LoadCurrent());
    // The server runs inside this test process, so its own pid is the service's.
    const DWORD service = GetCurrentProcessId();
    const DWORD kthreadd = 2;
    struct CProtected
    {
        const char* Name;
        DWORD Pid;
    };
    const CProtected protectedOnes[] = {
        {"the service itself", service},
        {"init", 1},
        {"the kernel's thread starter", kthreadd},
        {"the system pid", 4},
        {"the idle pid", 0},
    };
    std::vector<CCallCase> cases;
    for (const CProtected& p : protectedOnes)
    {
        cases.push_back({p.Name, Suspend(p.Pid), "5"});
        cases.push_back({p.Name, Resume(p.Pid), "5"});
        cases.push_back({p.Name, Terminate(p.Pid, "a"), "5"});
    }
    RunTable(ADMIN, cases);
    // Compares line ends, since a search for "pid=1" anywhere would also hit "pid=1234". The size
    // test comes first because the subtraction would wrap on a shorter line.
    const auto linesEndingWith = [&](const std::string& end)
    {
        int n = 0;
        for (const std::string& line : m_log.Lines())
            n += line.size() >= end.size() &&
                 line.compare(line.size() - end.size(), end.size(), end) == 0;
        return n;
    };
    for (const CProtected& p : protectedOnes)
        for (const char* procedure :
             {"RPC_MonitorSuspend", "RPC_MonitorResume", "RPC_TerminateProcess"})
            EXPECT_EQ(1, linesEndingWith(
                             std::string(procedure) +
                             ": Access denied. Protected process: pid=" + std::to_string(p.Pid)))
                << p.Name << " " << procedure;
    // The service is still in its list and runs.
    CProcess record(INVALID_PID, "");
    EXPECT_TRUE(m_monitor->FindProcess(LIST_ID_CURRENT, service, record));
    EXPECT_EQ(0u, GetProcessHoldCount(OpenProcess(PROCESS_MAXIMUM_ALLOWED, 1)));
}
} // namespace
