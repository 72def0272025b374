// The verdict on the notice's path: a registered program whose verdict cannot depend on its
// command line or user is let run before its details are read; any other keeps the full
// road (details read under the hold, then the verdict).
#include "MonitorFixture.h"
#include "WaitUntil.h"

namespace
{
const char* ALLOW_RULE = "LetRun\t0\t0\t0\t\t\t\t0\t0";
const char* SUSPEND_RULE = "HoldIt\t1\t1\t0\t\t\t\t0\t0";
const char* ROOT_ONLY_RULE = "RootOnly\t0\t0\t0\t\troot\t\t\t1";
const char* GLOBAL_ROOT_RULE = "EveryRoot\t0\t0\t1\t\troot\t\t\t1";

struct CCase
{
    const char* name;
    int task;
    int cmdLineMask;
    std::vector<std::string> ownRules;
    bool globalUserRule;
    bool pathAlone; // IsJudgedOnPathAlone
    bool early;     // let run before its details are read
    int status;     // what is published in the end
    bool blockedBy; // the reason is its blocked-by (else its allowed-by)
    const char* reason;
};

const CCase CASES[] = {
    {"allowed", MONITOR_AND_SUSPEND, 0, {"LetRun"}, false, true, true, PROCESS_STATUS_RUNNING,
     false, "LetRun"},
    {"blocked-in-mode-20-runs", MONITOR_AND_RECORD, 0, {"HoldIt"}, false, true, true,
     PROCESS_STATUS_RUNNING, true, "HoldIt"},
    {"blocked-in-mode-10", MONITOR_AND_SUSPEND, 0, {"HoldIt"}, false, true, false,
     PROCESS_STATUS_BLOCKED, true, "HoldIt"},
    {"command-line-mask", MONITOR_AND_SUSPEND, CMDLINE_MASK_NOT_EMPTY, {"LetRun"}, false, false,
     false, PROCESS_STATUS_RUNNING, false, "LetRun"},
    {"own-user-masked-rule", MONITOR_AND_SUSPEND, 0, {"LetRun", "RootOnly"}, false, false, false,
     PROCESS_STATUS_RUNNING, false, "LetRun"},
    {"global-user-masked-rule", MONITOR_AND_SUSPEND, 0, {"LetRun"}, true, false, false,
     PROCESS_STATUS_RUNNING, false, "LetRun"},
};

// The case's name where a test names its parameter, not the bytes of the case.
void PrintTo(const CCase& c, std::ostream* os)
{
    *os << c.name;
}
} // namespace

class MonitorEarlyVerdictTest : public CMonitorTest, public ::testing::WithParamInterface<CCase>
{
  protected:
    void SetUp() override
    {
        CMonitorTest::SetUp();
        // Details that cannot be read keep the full road waiting until the monitor stops.
        m_deadlineMs = 600000;
        for (const char* rule : {ALLOW_RULE, SUSPEND_RULE, ROOT_ONLY_RULE})
            ASSERT_EQ(m_rules->AddRule(rule), 0u);
        if (GetParam().globalUserRule)
        {
            ASSERT_EQ(m_rules->AddRule(GLOBAL_ROOT_RULE), 0u);
        }
    }

    // cat run by a user the account database does not know: its user cannot be read, so
    // only a process judged before its details are read is ever published while it runs.
    CChild& StartStranger()
    {
        const std::string setpriv = *ProgramPathToWindows("/usr/bin/setpriv");
        return StartCommand(m_cat, setpriv,
                            "\"" + setpriv +
                                "\" --reuid=12345 --regid=12345 --clear-groups /bin/cat");
    }

    const std::string m_cat =
        *ProgramPathToWindows(std::filesystem::canonical("/bin/cat").string());
};

TEST_P(MonitorEarlyVerdictTest, OnlyAProgramJudgedOnItsPathAloneRunsBeforeItsDetailsAreRead)
{
    const CCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartMonitor(c.task));
    ASSERT_NO_FATAL_FAILURE(Register(m_cat, c.ownRules, c.cmdLineMask));
    CProcess probe(INVALID_PID, m_cat.c_str());
    EXPECT_EQ(m_rules->IsJudgedOnPathAlone(probe), c.pathAlone ? TRUE : FALSE);
    CChild& child = StartStranger();
    PushStart(child);
    if (c.early)
    {
        auto published = m_subscriber.WaitFor(child.pid, c.status);
        ASSERT_TRUE(published);
        EXPECT_EQ(c.blockedBy ? published->GetBlockedBy() : published->GetAllowedBy(), c.reason);
        // The notice's path, the details that could be read, and no user.
        EXPECT_EQ(published->GetFullPath(), m_cat);
        EXPECT_EQ(published->GetUser(), "");
        EXPECT_TRUE(published->GetValidChecksum());
        EXPECT_TRUE(child.Echo('e', 10000));
        EXPECT_EQ(GetProcessHoldCount(child.handle), 0u);
        return;
    }
    // Held until its details are read, and they never are: nothing is published.
    EXPECT_TRUE(WaitUntil([&] { return GetProcessHoldCount(child.handle) > 0; }));
    EXPECT_FALSE(child.Echo('h', 300));
    EXPECT_EQ(m_subscriber.Count(), 0u);
    // A stop judges it one last time without them.
    m_monitor->Stop();
    auto published = m_subscriber.WaitFor(child.pid, c.status);
    ASSERT_TRUE(published);
    EXPECT_EQ(c.blockedBy ? published->GetBlockedBy() : published->GetAllowedBy(), c.reason);
}

INSTANTIATE_TEST_SUITE_P(Roads, MonitorEarlyVerdictTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<CCase>& info)
                         {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (ch == '-')
                                     ch = '_';
                             return name;
                         });
