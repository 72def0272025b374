// The shield mode, saving and the modified test, the log window, and applying the rules to
// real processes, from an administrator's client in another process.
#include "ProceduresFixture.h"

#include "FileText.h"

namespace
{
// Each test prepares state inside the test process, sends calls from a client process and then
// checks the managers, the log or the real processes directly. RunTable compares every answer with
// a fixed text, while RunClient hands the answers back where the test has to parse them. Steps run
// in order on shared state, so a row often depends on the one before it. Lists written to disk
// must be in place before StartServices, which loads them. The tests that hold processes start
// them before LoadCurrent, so that the Current list contains them.
const char* LET_RUN = "LetRun\t0\t0\t0\t\t\t\t0\t0";

class ModeAndApplyProcedures : public CProceduresFixture
{
};

TEST_F(ModeAndApplyProcedures, ShieldModeSavingModifiedAndLogWindow)
{
    WriteProcessList("QVRecorded.xml", "Recorded",
                     {Record(9001, "C:\\Tools\\one.exe", "one.exe"),
                      Record(9002, "C:\\Tools\\two.exe", "two.exe")});
    ASSERT_NO_FATAL_FAILURE(StartServices());
    // Proves that both records were loaded, since the count of 0 at the end would otherwise show
    // nothing about the mode change.
    ASSERT_EQ(2, m_monitor->GetListCount(LIST_ID_RECORDED));
    ASSERT_EQ(0u, m_rules->AddRule(LET_RUN)); // not saved yet

    const auto getTask = [](CChildClient&) { return Num(RPC_MonitorGetTask()); };
    // The mode is captured by value because the inner lambda runs after setTask has returned.
    const auto setTask = [](LONG mode)
    { return [mode](CChildClient& c) { return Num(RPC_MonitorSetTask(c.Context, mode)); }; };
    const auto isModified = [](CChildClient&) { return Num(RPC_IsModified(0)); };
    const auto saveAll = [](CChildClient& c) { return Num(RPC_SaveAll(c.Context)); };
    // The order of the rows matters. The two refusals come before the first accepted mode, so
    // reading 40 afterwards shows that 25 changed nothing. 40 is what is read while no mode is
    // stored, yet it is refused as a value to set. The rule added after the save is what turns the
    // modified answer from 0 back to 1.
    RunTable(ADMIN,
             {
                 {"no mode stored yet", getTask, "40"},
                 {"25 is no mode", setTask(25), "87"},
                 {"unchanged after the refusal", getTask, "40"},
                 {"40 cannot be set", setTask(40), "87"},
                 {"record", setTask(MONITOR_AND_RECORD), "0"},
                 {"reads record", getTask, "20"},
                 {"monitor only", setTask(MONITOR_ONLY), "0"},
                 {"reads monitor only", getTask, "30"},
                 {"an unsaved rule", isModified, "1"},
                 {"save", saveAll, "0"},
                 {"nothing changed since the save", isModified, "0"},
                 {"a new rule",
                  [](CChildClient& c)
                  { return Num(RPC_AddRule(c.Context, "Other\t1\t1\t0\t\t\t\t0\t0")); },
                  "0"},
                 {"changed again", isModified, "1"},
                 {"22 is not implemented",
                  [](CChildClient& c) { return Num(RPC_NotImplemented(c.Context, 1)); }, "120"},
                 {"log window", [](CChildClient&) { return Num(RPC_ShowLogWindow()); }, "0"},
             });

    // The stored value is the last accepted mode, 30, and not the 20 that was set before it.
    EXPECT_EQ(static_cast<DWORD>(MONITOR_ONLY), GetProductDword("monitor_task", 0));
    // Setting mode 20 emptied Recorded.
    EXPECT_EQ(0, m_monitor->GetListCount(LIST_ID_RECORDED));
    EXPECT_EQ(1, m_logWindowShown);
    // Four modes were sent, 25, 40, 20 and 30, and only the accepted 20 leaves this line.
    EXPECT_EQ(1, m_log.Count("MONITOR AND RECORD"));
    // The save wrote the rules and the users; the rule added afterwards is still unsaved.
    EXPECT_NE(std::string::npos,
              ReadFileText(m_machine.Path("app/Config/QVRules.xml")).find("LetRun"));
    EXPECT_TRUE(std::filesystem::exists(m_machine.Path("Users.dat")));
    EXPECT_TRUE(m_rules->IsModified(RULEMGR_DIRTY_RULES));
    EXPECT_FALSE(m_users->IsModified());
}

TEST_F(ModeAndApplyProcedures, AFailedSaveIsReportedAndStaysModified)
{
    ASSERT_NO_FATAL_FAILURE(StartServices());
    // Gives the save something to write and sets the modified mark that must survive the failure.
    ASSERT_EQ(0u, m_rules->AddRule(LET_RUN));
    // A folder where the rule file goes: the rename over it fails.
    const std::string blocker = m_machine.Path("app/Config/QVRules.xml/in-the-way");
    // This creates QVRules.xml itself as a folder with a folder inside. It comes after
    // StartServices, so that the services do not meet a folder when they load their rules.
    std::filesystem::create_directories(blocker);
    const auto saveAll = [](CChildClient& c) { return Num(RPC_SaveAll(c.Context)); };
    const auto isModified = [](CChildClient&) { return Num(RPC_IsModified(0)); };
    RunTable(ADMIN, {{"save fails", saveAll, "29"}, {"still modified", isModified, "1"}});
    EXPECT_EQ(1, m_log.Count("RPC_SaveAll: Failed to save the rules and program files."));
    // The other stores were saved all the same.
    EXPECT_TRUE(std::filesystem::exists(m_machine.Path("Users.dat")));

    // With the folder gone the same save succeeds without another edit, because the failed one
    // left the rules marked as modified.
    std::filesystem::remove_all(m_machine.Path("app/Config/QVRules.xml"));
    RunTable(ADMIN, {{"save again", saveAll, "0"}, {"saved", isModified, "0"}});
}

TEST_F(ModeAndApplyProcedures, NoLogWindowIsAnError)
{
    ASSERT_NO_FATAL_FAILURE(StartServices());
    // A missing callback and a callback that returns FALSE are told apart by their answers, 1062
    // and 31.
    Server().SetLogWindow(nullptr);
    RunTable(ADMIN, {{"none", [](CChildClient&) { return Num(RPC_ShowLogWindow()); }, "1062"}});
    Server().SetLogWindow([] { return FALSE; });
    RunTable(ADMIN, {{"fails", [](CChildClient&) { return Num(RPC_ShowLogWindow()); }, "31"}});
    EXPECT_EQ(1, m_log.Count("RPC_ShowLogWindow: The log window could not be opened."));
}

// Rules applied to real processes: in shield mode 10 an unregistered program is held, and
// once registered it runs again. The whole machine's processes are in Current, so the rules
// are applied to all of them only outside mode 10.
TEST_F(ModeAndApplyProcedures, ApplyingRulesHoldsAndReleasesRealProcesses)
{
    ASSERT_NO_FATAL_FAILURE(StartServices());
    // The rule exists from the start but is not attached to the program yet, so the first apply
    // finds the program unregistered.
    ASSERT_EQ(0u, m_rules->AddRule(LET_RUN));
    CChild& cat = StartCat("apply-cat");
    CChild& bystander = StartCat("apply-bystander");
    // Both programs are already running here, so the list holds the one to be held and the one to
    // be left alone.
    ASSERT_TRUE(m_monitor->LoadCurrent());
    ASSERT_TRUE(m_monitor->SetMonitorTask(MONITOR_AND_SUSPEND));
    const std::string path = cat.windowsPath;
    // Another spelling of the same path: other case, blanks around it.
    std::string spelled = "  " + path + " ";
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    for (char& ch : spelled)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

    RunTable(
        ADMIN,
        {
            {"21 without a path",
             [](CChildClient& c) { return Num(RPC_ApplyExecRules(c.Context, nullptr)); }, "87"},
            {"21 on the unregistered program",
             [&](CChildClient& c) { return Num(RPC_ApplyExecRules(c.Context, spelled.c_str())); },
             "0"},
        });
    CProcess record(INVALID_PID, "");
    ASSERT_TRUE(m_monitor->FindProcess(LIST_ID_SUSPENDED, cat.pid, record));
    EXPECT_EQ(PROCESS_STATUS_BLOCKED, record.GetStatus());
    EXPECT_EQ(REASON_NOTFOUND, record.GetBlockedBy());
    // The list entry alone would not show that the process was stopped, so the hold on the real
    // process is checked as well.
    EXPECT_GT(GetProcessHoldCount(cat.handle), 0u);
    // The byte is sent while the program is held and gets no echo within 300 ms. The Collect call
    // at the end waits for this same byte.
    EXPECT_FALSE(cat.Echo('x', 300));
    // Only that program was touched.
    EXPECT_TRUE(m_monitor->FindProcess(LIST_ID_CURRENT, bystander.pid, record));
    EXPECT_TRUE(bystander.Echo('b', 10000));

    // The lookup of the bystander overwrote record, so the held process has to be read again
    // before its text is taken.
    ASSERT_TRUE(m_monitor->FindProcess(LIST_ID_SUSPENDED, cat.pid, record));
    const std::string text = TextOf(record);
    const std::string programFile = path + "\t0\t1\t0\t0\t0:0\t\v";
    // The client registers the program and attaches the rule before the last call, as the process
    // is allowed only when both are in place. The first two calls are refusals whose prefilled
    // array must come back as it was.
    const std::vector<std::string> lines = RunClient(
        ADMIN,
        {
            [](CChildClient& c)
            {
                LONG flags = 5;
                char out[1025] = "unchanged";
                return Num(RPC_ApplyProcessRules(c.Context, nullptr, &flags, out)) + " " + out;
            },
            [](CChildClient& c)
            {
                LONG flags = 0;
                char out[1025] = "unchanged";
                return Num(RPC_ApplyProcessRules(c.Context, "no process here", &flags, out)) + " " +
                       out;
            },
            [&](CChildClient& c)
            {
                LONG sum = 0;
                return Num(RPC_AddProcImage(c.Context, programFile.c_str(), &sum));
            },
            [&](CChildClient& c)
            { return Num(RPC_AddRuleToImage(c.Context, "LetRun", path.c_str())); },
            [&](CChildClient& c)
            {
                // Starts at 0, so the 1 expected below was set by the call.
                LONG flags = 0;
                char updated[1025] = "";
                const LONG r = RPC_ApplyProcessRules(c.Context, text.c_str(), &flags, updated);
                return Num(r) + " " + Num(flags) + " " + updated;
            },
        });
    ASSERT_EQ(5u, lines.size());
    EXPECT_EQ("87 unchanged", lines[0]);
    EXPECT_EQ("87 unchanged", lines[1]);
    EXPECT_EQ("0", lines[2]);
    EXPECT_EQ("0", lines[3]);
    // Details read (flag 1), and the record as it stands now: running, allowed by the rule.
    ASSERT_EQ(0u, lines[4].rfind("0 1 ", 0)) << lines[4];
    CProcess updated(INVALID_PID, "");
    // Skips the four characters "0 1 ", the result and the flags, which the check above has
    // confirmed.
    ASSERT_TRUE(updated.FromString(lines[4].substr(4)));
    EXPECT_EQ(cat.pid, updated.GetPid());
    EXPECT_EQ(PROCESS_STATUS_RUNNING, updated.GetStatus());
    EXPECT_EQ("LetRun", updated.GetAllowedBy());
    // The byte sent during the hold is echoed now, so the process went on with its input intact.
    EXPECT_TRUE(cat.Collect('x', 10000));
    EXPECT_EQ(0u, GetProcessHoldCount(cat.handle));
    EXPECT_TRUE(m_monitor->FindProcess(LIST_ID_CURRENT, cat.pid, record));
}

TEST_F(ModeAndApplyProcedures, TheUpdatedTextIsCutAfter1023Characters)
{
    // A running process whose stored record is longer than the array (the service keeps
    // at most 260 characters of a command line it reads itself; a stored list may hold
    // more).
    CChild& cat = StartCat("apply-long");
    WriteProcessList("QVSuspended.xml", "Suspended",
                     {Record(cat.pid, cat.windowsPath, "apply-long", std::string(1100, 'p'))});
    ASSERT_NO_FATAL_FAILURE(StartServices());
    CProcess record(INVALID_PID, "");
    ASSERT_TRUE(m_monitor->FindProcess(LIST_ID_SUSPENDED, cat.pid, record));
    const std::string full = TextOf(record);
    ASSERT_GT(full.size(), 1100u);

    const std::vector<std::string> lines =
        RunClient(ADMIN, {[&](CChildClient& c)
                          {
                              LONG flags = 0;
                              char updated[1025];
                              // Without a terminator from the service, strnlen would run through
                              // the filling and return 1025 instead of 1023.
                              std::memset(updated, 'z', sizeof updated);
                              const LONG r =
                                  RPC_ApplyProcessRules(c.Context, full.c_str(), &flags, updated);
                              return Num(r) + " " + Num(flags) + " " + Num(strnlen(updated, 1025)) +
                                     " " + std::string(updated, strnlen(updated, 1025));
                          }});
    // Either list will do. The search stops at the first hit, so record holds the entry that was
    // found.
    ASSERT_TRUE(m_monitor->FindProcess(LIST_ID_CURRENT, cat.pid, record) ||
                m_monitor->FindProcess(LIST_ID_SUSPENDED, cat.pid, record));
    // The text is taken again after the call, because applying the rules may have changed the
    // record.
    const std::string now = TextOf(record);
    ASSERT_GT(now.size(), 1023u);
    EXPECT_EQ("0 1 1023 " + now.substr(0, 1023), lines[0]);
    // The log quotes the last 99 characters that were kept, those at positions 924 to 1022.
    EXPECT_EQ(1, m_log.Count("STRING TRUNCATED: buf=\"..." + now.substr(1023 - 99, 99) + "\""));
}

TEST_F(ModeAndApplyProcedures, AllRulesAreAppliedOutsideMode10AndReleaseHeldProcesses)
{
    ASSERT_NO_FATAL_FAILURE(StartServices());
    CChild& cat = StartCat("apply-all");
    ASSERT_TRUE(m_monitor->LoadCurrent());
    ASSERT_TRUE(m_monitor->SetMonitorTask(MONITOR_AND_SUSPEND));
    RunTable(ADMIN,
             {
                 {"held",
                  [&](CChildClient& c)
                  { return Num(RPC_ApplyExecRules(c.Context, cat.windowsPath.c_str())); },
                  "0"},
             });
    // Without a real hold here, the release checked below would prove nothing.
    ASSERT_GT(GetProcessHoldCount(cat.handle), 0u);
    // The mode is changed first, because applying all rules in mode 10 would reach every process
    // of the machine.
    RunTable(
        ADMIN,
        {
            {"monitor only",
             [](CChildClient& c) { return Num(RPC_MonitorSetTask(c.Context, MONITOR_ONLY)); }, "0"},
            {"apply all", [](CChildClient& c) { return Num(RPC_ApplyAllRules(c.Context)); }, "0"},
        });
    // Blocked processes may run outside mode 10.
    EXPECT_EQ(0u, GetProcessHoldCount(cat.handle));
    EXPECT_TRUE(cat.Echo('a', 10000));
    CProcess record(INVALID_PID, "");
    EXPECT_TRUE(m_monitor->FindProcess(LIST_ID_CURRENT, cat.pid, record));
}
} // namespace
