// The verdict cache of the live device under the service's process monitor: an allowed
// program judged on its path alone is let go at the gate on its next execs, and every change
// of what its verdict rests on - its file, the rules, its registration, the signers, the
// shield mode, the drive map - has it judged again before it runs.
#include "LiveMonitorFixture.h"
#include "WaitUntil.h"

#include "platform/devices/ExecVerdictCache.h"
#include "service/certs/CertMgr.h"
#include "service/rules/ImageUtil.h"

#include <fstream>
#include <functional>

namespace
{
constexpr const char* SIGNER = "Trusted Signer Ltd";
} // namespace

class CVerdictCacheLiveTest : public CLiveMonitorTest
{
  protected:
    void SetUp() override
    {
        CLiveMonitorTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // A byte given to a program the verdict ended finds its pipe closed.
        signal(SIGPIPE, SIG_IGN);
        // The image checksum routine itself: a rewritten file must show.
        m_rules->SetChecksumFunction(GetCheckSum);
        m_certs = std::make_unique<CCertMgr>(m_app);
        ASSERT_TRUE(m_certs->Add(SIGNER));
        m_rules->SetCertMgr(m_certs.get());
    }
    void TearDown() override
    {
        CLiveMonitorTest::TearDown();
        if (m_rules)
            m_rules->SetCertMgr(nullptr);
    }

    // Waits until a later change of the program must change its identity, so that its
    // verdict may be remembered.
    void WaitUntilSettled(const char* name)
    {
        const std::string path = Program(name);
        ASSERT_TRUE(WaitUntil(
            [&]
            {
                CExecFileIdentity id;
                const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
                const bool settled =
                    fd >= 0 && GetExecFileIdentity(fd, id) && IsSettledIdentity(id);
                if (fd >= 0)
                    close(fd);
                return settled;
            },
            (EXEC_IDENTITY_SETTLE_SECONDS + 3) * 1000))
            << path;
    }

    // Runs cat once: what was published of it (its status), and whether the gate let it go
    // from the cache. It echoes a byte when it runs.
    struct CRun
    {
        std::optional<CProcess> record;
        bool answered = false;
        bool ran = false;
    };
    CRun RunCat(int status, const std::string& arguments = {})
    {
        const auto cache = GetExecVerdictCache();
        const ULONGLONG before = cache ? cache->Answered() : 0;
        CLiveChild& c = StartOnMount("cat", arguments);
        CRun run;
        if (auto record = m_subscriber.WaitFor(c.pid, status))
            run.record.emplace(*record);
        run.answered = cache && cache->Answered() > before;
        // A held or ended one must not answer within a short while; a running one answers.
        run.ran = c.Echo('r', status == PROCESS_STATUS_RUNNING ? 10000 : 300);
        if (!c.handle.HasExited())
            TerminateProcess(c.handle, 0);
        for (int i = 0; i < 16 && GetProcessHoldCount(c.handle) > 0; ++i)
            ResumeProcessThreads(c.handle);
        EXPECT_TRUE(c.handle.WaitForExit(10000));
        return run;
    }

    std::unique_ptr<CCertMgr> m_certs;
};

TEST_F(CVerdictCacheLiveTest, ARewrittenProgramIsJudgedAgainWithItsChecksum)
{
    ASSERT_NO_FATAL_FAILURE(WaitUntilSettled("cat"));
    ASSERT_NO_FATAL_FAILURE(StartMonitor());
    Register(WindowsProgram("cat"), {"LetRun"});
    const auto cache = GetExecVerdictCache();
    ASSERT_TRUE(cache) << "the running monitor gives the device its cache";

    const CRun first = RunCat(PROCESS_STATUS_RUNNING);
    ASSERT_TRUE(first.record);
    EXPECT_EQ(first.record->GetAllowedBy(), "LetRun");
    EXPECT_TRUE(first.ran);
    EXPECT_FALSE(first.answered) << "the first exec waits for its verdict";
    EXPECT_EQ(cache->Count(), 1u) << "its verdict is remembered before its exec goes";

    const CRun second = RunCat(PROCESS_STATUS_RUNNING);
    ASSERT_TRUE(second.record) << "an exec let go at the gate is still recorded and published";
    EXPECT_EQ(second.record->GetAllowedBy(), "LetRun");
    EXPECT_TRUE(second.ran);
    EXPECT_TRUE(second.answered);

    // One byte more, written in place: the same inode, another file.
    {
        std::ofstream out(Program("cat"), std::ios::app | std::ios::binary);
        out.put('\0');
        ASSERT_TRUE(out.good());
    }
    const CRun third = RunCat(PROCESS_STATUS_BLOCKED);
    ASSERT_TRUE(third.record);
    EXPECT_EQ(third.record->GetBlockedBy(), REASON_CHECKSUM);
    EXPECT_FALSE(third.answered);
    EXPECT_FALSE(third.ran) << "the rewritten program must not run before its verdict";
}

TEST_F(CVerdictCacheLiveTest, AProgramThatNeedsItsDetailsIsHeldAtEveryExec)
{
    ASSERT_NO_FATAL_FAILURE(WaitUntilSettled("cat"));
    ASSERT_NO_FATAL_FAILURE(StartMonitor());
    const std::string cat = WindowsProgram("cat");
    const std::string text =
        cat + "\t0\t1\t0\t" + std::to_string(CMDLINE_MASK_LISTED_ONLY) + "\t0:0\t\v";
    ASSERT_EQ(m_rules->AddProcImage(text.c_str(), nullptr), 0u);
    ASSERT_EQ(m_rules->AddRuleToImage("LetRun", cat.c_str()), 0u);
    const auto cache = GetExecVerdictCache();
    ASSERT_TRUE(cache);

    // No command line listed yet: held and blocked on what its details say.
    const CRun unlisted = RunCat(PROCESS_STATUS_BLOCKED, "-u");
    ASSERT_TRUE(unlisted.record);
    EXPECT_EQ(unlisted.record->GetBlockedBy(), REASON_CMDLINE);
    EXPECT_FALSE(unlisted.ran);
    const std::string commandLine = unlisted.record->GetCommandLine();
    ASSERT_FALSE(commandLine.empty());
    ASSERT_EQ(m_rules->AddCmdLineToImage(commandLine.c_str(), cat.c_str()), 0u);

    for (int i = 0; i < 2; ++i)
    {
        const CRun listed = RunCat(PROCESS_STATUS_RUNNING, "-u");
        ASSERT_TRUE(listed.record) << i;
        EXPECT_EQ(listed.record->GetAllowedBy(), "LetRun") << i;
        EXPECT_TRUE(listed.ran) << i;
        EXPECT_FALSE(listed.answered) << i;
    }
    EXPECT_EQ(cache->Count(), 0u) << "a verdict that rests on the command line is never kept";
    const CRun other = RunCat(PROCESS_STATUS_BLOCKED, "-v");
    ASSERT_TRUE(other.record);
    EXPECT_EQ(other.record->GetBlockedBy(), REASON_CMDLINE);
    EXPECT_FALSE(other.ran);
}

class CVerdictCacheInvalidationTest;

struct CInvalidation
{
    const char* what;
    std::function<void(CVerdictCacheInvalidationTest&)> change;
    int status;         // of the next exec, judged again
    const char* reason; // its allowing or blocking reason
};

void PrintTo(const CInvalidation& c, std::ostream* out)
{
    *out << c.what;
}

class CVerdictCacheInvalidationTest : public CVerdictCacheLiveTest,
                                      public ::testing::WithParamInterface<CInvalidation>
{
  public:
    CRuleManager& Rules() { return *m_rules; }
    CProcessMonitor& Monitor() { return *m_monitor; }
    CCertMgr& Certs() { return *m_certs; }
    std::string Cat() const { return WindowsProgram("cat"); }
    std::string Mount() const { return m_mount; }
};

TEST_P(CVerdictCacheInvalidationTest, AChangeOfWhatTheVerdictRestsOnHasTheProgramJudgedAgain)
{
    const CInvalidation& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(WaitUntilSettled("cat"));
    ASSERT_NO_FATAL_FAILURE(StartMonitor());
    Register(WindowsProgram("cat"), {"LetRun"});
    const auto cache = GetExecVerdictCache();
    ASSERT_TRUE(cache);
    ASSERT_TRUE(RunCat(PROCESS_STATUS_RUNNING).ran);
    ASSERT_EQ(cache->Count(), 1u);

    ASSERT_NO_FATAL_FAILURE(c.change(*this));
    // The device learns of a new drive map through its own watch; the rest at once.
    EXPECT_TRUE(WaitUntil([&] { return cache->Count() == 0; })) << c.what;
    const CRun next = RunCat(c.status);
    ASSERT_TRUE(next.record) << c.what;
    EXPECT_FALSE(next.answered) << c.what;
    EXPECT_EQ(c.status == PROCESS_STATUS_RUNNING ? next.record->GetAllowedBy()
                                                 : next.record->GetBlockedBy(),
              c.reason)
        << c.what;
    EXPECT_EQ(next.ran, c.status == PROCESS_STATUS_RUNNING) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Changes, CVerdictCacheInvalidationTest,
    ::testing::Values(
        CInvalidation{"a terminating rule given to the program",
                      [](CVerdictCacheInvalidationTest& t)
                      { ASSERT_EQ(t.Rules().AddRuleToImage("EndIt", t.Cat().c_str()), 0u); },
                      PROCESS_STATUS_BLOCKTERM, "EndIt"},
        CInvalidation{"the program's registration removed",
                      [](CVerdictCacheInvalidationTest& t)
                      { ASSERT_EQ(t.Rules().RemoveProcImage(t.Cat().c_str()), 0u); },
                      PROCESS_STATUS_BLOCKED, REASON_NOTFOUND},
        CInvalidation{"its rule edited into a global terminating one",
                      [](CVerdictCacheInvalidationTest& t)
                      { ASSERT_EQ(t.Rules().UpdateRule("LetRun\t1\t2\t1\t\t\t\t0\t0"), 0u); },
                      PROCESS_STATUS_BLOCKTERM, "LetRun"},
        CInvalidation{"a signer removed",
                      [](CVerdictCacheInvalidationTest& t)
                      { ASSERT_TRUE(t.Certs().Remove(SIGNER)); },
                      PROCESS_STATUS_RUNNING, "LetRun"},
        CInvalidation{"the shield mode set",
                      [](CVerdictCacheInvalidationTest& t)
                      { ASSERT_TRUE(t.Monitor().SetMonitorTask(MONITOR_AND_SUSPEND)); },
                      PROCESS_STATUS_RUNNING, "LetRun"},
        CInvalidation{"the drive map gives the mount a letter of its own",
                      [](CVerdictCacheInvalidationTest& t) {
                          ASSERT_TRUE(SetMachineSetting(
                              "Drive.Q", t.Mount() + ";\\Device\\HarddiskVolume9;fixed"));
                      },
                      PROCESS_STATUS_BLOCKED, REASON_NOTFOUND}),
    [](const ::testing::TestParamInfo<CInvalidation>& info)
    {
        std::string name;
        for (const char* p = info.param.what; *p; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p)))
                name += *p;
        return name;
    });
