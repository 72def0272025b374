// Holds taken on the scripted device's thread before a new process's notice is queued: the
// judge takes them over (released with an allowing verdict, kept by a blocking one), and a
// hold whose notice never reaches the judge is released, so that nothing stays held for
// nothing and nothing runs before its verdict.
#include "MonitorFixture.h"

#include "WaitUntil.h"
#include "platform/base/Strings.h"
#include "platform/devices/DeviceIo.h"
#include "service/monitor/HoldsAhead.h"

namespace
{
const char* ALLOW_RULE = "LetRun\t0\t0\t0\t\t\t\t0\t0";
const char* SUSPEND_RULE = "HoldIt\t1\t1\t0\t\t\t\t0\t0";

CProcDetNotice NoticeOf(const std::string& text, DWORD kind)
{
    CProcDetNotice n;
    n.text = Utf8ToUtf16(text);
    n.kind = kind;
    return n;
}
} // namespace

class MonitorHoldsAheadTest : public CMonitorTest
{
  protected:
    void SetUp() override
    {
        CMonitorTest::SetUp();
        for (const char* rule : {ALLOW_RULE, SUSPEND_RULE})
            ASSERT_EQ(m_rules->AddRule(rule), 0u);
    }
};

TEST_F(MonitorHoldsAheadTest, OnlyTheImageLoadOfAnotherRunningProcessIsHeldAhead)
{
    CChild& c = StartChild("ahead-cat");
    const struct
    {
        const char* name;
        int status;
        std::string processName;
        DWORD kind;
        DWORD ownPid; // the monitor's own
        bool held;
    } cases[] = {
        {"image load", PROCESS_STATUS_RUNNING, "", PROCDET_NOTICE_IMAGE_LOADED, 1, true},
        {"image load of no stated kind", PROCESS_STATUS_RUNNING, "", PROCDET_NOTICE_UNSPECIFIED, 1,
         true},
        {"creation", PROCESS_STATUS_RUNNING, "ahead-cat", PROCDET_NOTICE_CREATED, 1, false},
        {"end", PROCESS_STATUS_TERMINATED, "", PROCDET_NOTICE_ENDED, 1, false},
        {"let go by the device", PROCESS_STATUS_RUNNING, "", PROCDET_NOTICE_IMAGE_ANSWERED, 1,
         false},
        {"the monitor's own process", PROCESS_STATUS_RUNNING, "", PROCDET_NOTICE_IMAGE_LOADED,
         c.pid, false},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.name);
        CHoldsAhead ahead(k.ownPid);
        ahead.BeforeQueued(
            NoticeOf(Notice(c, k.status, k.processName, c.windowsPath, c.created), k.kind));
        EXPECT_EQ(ahead.Count(), k.held ? 1u : 0u);
        EXPECT_EQ(GetProcessHoldCount(c.handle), k.held ? 1u : 0u);
        // Held before anything reads the notice: the program runs no further.
        EXPECT_EQ(c.Echo('a', k.held ? 300 : 10000), !k.held);
        ahead.ReleaseAll();
        EXPECT_EQ(GetProcessHoldCount(c.handle), 0u);
        if (k.held)
        {
            EXPECT_TRUE(c.Collect('a', 10000));
        }
    }
    CHoldsAhead ahead(1);
    ahead.BeforeQueued(NoticeOf("no record at all", PROCDET_NOTICE_IMAGE_LOADED));
    EXPECT_EQ(ahead.Count(), 0u);
}

TEST_F(MonitorHoldsAheadTest, AHoldIsTakenOverOnlyForItsOwnProcessAndOtherwiseReleased)
{
    CChild& c = StartChild("takeover-cat");
    CChild& other = StartChild("other-cat");
    const std::string image = Notice(c, PROCESS_STATUS_RUNNING, "", c.windowsPath, c.created);
    const struct
    {
        const char* name;
        const CProcessHandle* judged; // the handle of the judge's record (nullptr: none)
        bool notQueued;               // the device did not queue the notice
        bool takenOver;
    } cases[] = {
        {"its own process", &c.handle, false, true},
        {"another process of the pid", &other.handle, false, false},
        {"no handle to tell", nullptr, false, false},
        {"not queued", &c.handle, true, false},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.name);
        CHoldsAhead ahead(1);
        const CProcDetNotice notice = NoticeOf(image, PROCDET_NOTICE_IMAGE_LOADED);
        ahead.BeforeQueued(notice);
        ASSERT_EQ(GetProcessHoldCount(c.handle), 1u);
        if (k.notQueued)
            ahead.NotQueued(notice);
        const CProcessHandle none;
        EXPECT_EQ(ahead.TakeOver(c.pid, k.judged ? *k.judged : none), k.takenOver);
        EXPECT_EQ(ahead.Count(), 0u);
        // Taken over, it is the caller's hold: nothing lets it go but the caller.
        ahead.ReleaseAll();
        EXPECT_EQ(GetProcessHoldCount(c.handle), k.takenOver ? 1u : 0u);
        EXPECT_EQ(GetProcessHoldCount(other.handle), 0u);
        if (k.takenOver)
        {
            EXPECT_FALSE(c.Echo('t', 300));
            EXPECT_EQ(ResumeProcessThreads(c.handle), 1u);
            EXPECT_TRUE(c.Collect('t', 10000));
        }
        else
        {
            EXPECT_TRUE(c.Echo('t', 10000));
        }
    }
}

TEST_F(MonitorHoldsAheadTest, ACreationNoticeOpensTheHandleForTheJudgeAndForTheHold)
{
    CChild& c = StartChild("opened-cat");
    const CProcDetNotice creation = NoticeOf(CreationNotice(c), PROCDET_NOTICE_CREATED);
    const CProcDetNotice image = NoticeOf(ImageNotice(c), PROCDET_NOTICE_IMAGE_LOADED);
    {
        CHoldsAhead ahead(1);
        ahead.BeforeQueued(creation);
        EXPECT_EQ(GetProcessHoldCount(c.handle), 0u);
        ahead.BeforeQueued(image);
        const CProcessHandle opened = ahead.TakeOpened(c.pid);
        ASSERT_TRUE(opened.IsValid());
        EXPECT_EQ(opened.Pid(), c.pid);
        EXPECT_EQ(opened.StartTicks(), c.handle.StartTicks());
        // Once only: a second creation notice of the pid is the judge's to open.
        EXPECT_FALSE(ahead.TakeOpened(c.pid).IsValid());
        EXPECT_TRUE(ahead.TakeOver(c.pid, opened));
        EXPECT_EQ(ResumeProcessThreads(opened), 1u);
    }
    {
        // Not queued: nothing is left for a judge that never reads it.
        CHoldsAhead ahead(1);
        ahead.BeforeQueued(creation);
        ahead.NotQueued(creation);
        EXPECT_FALSE(ahead.TakeOpened(c.pid).IsValid());
    }
    EXPECT_TRUE(c.Echo('o', 10000));
}

TEST_F(MonitorHoldsAheadTest, TwoImageLoadsOfOnePidBeforeTheJudgeReadsAreTwoHolds)
{
    CChild& c = StartChild("twice-cat");
    CHoldsAhead ahead(1);
    const CProcDetNotice notice =
        NoticeOf(Notice(c, PROCESS_STATUS_RUNNING, "", c.windowsPath, c.created),
                 PROCDET_NOTICE_IMAGE_LOADED);
    ahead.BeforeQueued(notice);
    ahead.BeforeQueued(notice);
    EXPECT_EQ(GetProcessHoldCount(c.handle), 2u);
    ahead.NotQueued(notice);
    EXPECT_EQ(GetProcessHoldCount(c.handle), 1u);
    EXPECT_TRUE(ahead.TakeOver(c.pid, c.handle));
    EXPECT_FALSE(ahead.TakeOver(c.pid, c.handle));
    EXPECT_EQ(ResumeProcessThreads(c.handle), 1u);
    EXPECT_TRUE(c.Echo('w', 10000));
}

TEST_F(MonitorHoldsAheadTest, TwoStartsOfOnePidBeforeTheJudgeReadsGiveTheJudgeAHandleEach)
{
    CChild& c = StartChild("twice-opened-cat");
    CHoldsAhead ahead(1);
    const CProcDetNotice creation = NoticeOf(CreationNotice(c), PROCDET_NOTICE_CREATED);
    const CProcDetNotice image = NoticeOf(ImageNotice(c), PROCDET_NOTICE_IMAGE_LOADED);
    for (int start = 0; start < 2; ++start)
    {
        ahead.BeforeQueued(creation);
        ahead.BeforeQueued(image);
    }
    // A third creation that the device did not queue leaves the first two in place.
    ahead.BeforeQueued(creation);
    ahead.NotQueued(creation);
    for (int start = 0; start < 2; ++start)
    {
        SCOPED_TRACE(start);
        const CProcessHandle opened = ahead.TakeOpened(c.pid);
        ASSERT_TRUE(opened.IsValid());
        EXPECT_EQ(opened.StartTicks(), c.handle.StartTicks());
        EXPECT_TRUE(ahead.TakeOver(c.pid, opened));
    }
    EXPECT_FALSE(ahead.TakeOpened(c.pid).IsValid());
    EXPECT_EQ(GetProcessHoldCount(c.handle), 2u);
    EXPECT_EQ(ResumeProcessThreads(c.handle), 2u);
    EXPECT_EQ(ResumeProcessThreads(c.handle), 1u);
    EXPECT_TRUE(c.Echo('p', 10000));
}

// A burst through the device: every start is judged and published, the allowed ones run
// (their holds released), the blocked ones stay held under the verdict, none is left over.
TEST_F(MonitorHoldsAheadTest, NothingIsLostOrLeftHeldInABurst)
{
    ASSERT_NO_FATAL_FAILURE(StartMonitor(MONITOR_AND_SUSPEND));
    constexpr int STARTS = 12;
    std::vector<CChild*> children;
    std::vector<std::string> texts;
    for (int i = 0; i < STARTS; ++i)
    {
        CChild& c = StartChild("burst-ahead-" + std::to_string(i));
        Register(c.windowsPath, i % 3 == 0 ? std::vector<std::string>{"LetRun", "HoldIt"}
                                           : std::vector<std::string>{"LetRun"});
        children.push_back(&c);
        texts.push_back(CreationNotice(c));
        texts.push_back(ImageNotice(c));
    }
    std::vector<CProcDetPush> batch;
    for (size_t i = 0; i < texts.size(); ++i)
        batch.push_back({texts[i], i % 2 ? PROCDET_NOTICE_IMAGE_LOADED : PROCDET_NOTICE_CREATED});
    ASSERT_EQ(m_pusher.PushBatch(batch), ERROR_SUCCESS);
    for (int i = 0; i < STARTS; ++i)
    {
        CChild& c = *children[i];
        SCOPED_TRACE(c.windowsPath);
        const bool blocked = i % 3 == 0;
        const auto published =
            m_subscriber.WaitFor(c.pid, blocked ? PROCESS_STATUS_BLOCKED : PROCESS_STATUS_RUNNING);
        ASSERT_TRUE(published);
        if (blocked)
        {
            EXPECT_EQ(published->GetBlockedBy(), "HoldIt");
            EXPECT_EQ(GetProcessHoldCount(c.handle), 1u);
            EXPECT_FALSE(c.Echo('b', 200));
        }
        else
        {
            EXPECT_TRUE(c.Echo('b', 10000));
            EXPECT_EQ(GetProcessHoldCount(c.handle), 0u);
        }
    }
    EXPECT_EQ(m_subscriber.Count(), static_cast<size_t>(STARTS));
}

// Through the scripted device itself: the notices of a burst are held before the device has
// queued them (before any reader could have read them), a lone notice is left to its reader,
// and a burst the device does not queue leaves nothing held.
TEST_F(MonitorHoldsAheadTest, TheDeviceHoldsTheNoticesOfABurstBeforeItQueuesThem)
{
    ASSERT_NO_FATAL_FAILURE(StartMonitor(MONITOR_ONLY));
    // In place of the monitor's own, so that the judge takes over nothing of these.
    CHoldsAhead ahead(1);
    SetProcDetNoticeAhead(&ahead);
    CChild& burst = StartChild("device-burst-cat");
    CChild& lone = StartChild("device-lone-cat");
    CChild& refused = StartChild("device-refused-cat");
    auto startOf = [&](const CChild& c, std::vector<std::string>& texts)
    {
        texts = {CreationNotice(c), ImageNotice(c)};
        return std::vector<CProcDetPush>{{texts[0], PROCDET_NOTICE_CREATED},
                                         {texts[1], PROCDET_NOTICE_IMAGE_LOADED}};
    };
    std::vector<std::string> texts;
    ASSERT_EQ(m_pusher.PushBatch(startOf(burst, texts)), ERROR_SUCCESS);
    EXPECT_EQ(ahead.Count(), 1u);
    EXPECT_GE(GetProcessHoldCount(burst.handle), 1u);
    Push(ImageNotice(lone), PROCDET_NOTICE_IMAGE_LOADED);
    EXPECT_EQ(ahead.Count(), 1u);
    // Stopped, the device queues nothing: what was held for the burst is let go.
    CDeviceHandle device = OpenDevice(PROCDET_DEVICE_PATH, GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
    ASSERT_TRUE(device.IsOpen()) << GetLastError();
    DWORD n = 0;
    ASSERT_TRUE(DeviceIoControl(device, IOCTL_PROCDET_STOP, nullptr, 0, nullptr, 0, &n, nullptr));
    std::vector<DWORD> codes;
    m_pusher.PushBatch(startOf(refused, texts), &codes);
    ASSERT_EQ(codes.size(), 2u);
    EXPECT_EQ(codes[1], static_cast<DWORD>(ERROR_INVALID_STATE));
    EXPECT_EQ(ahead.Count(), 1u);
    EXPECT_EQ(GetProcessHoldCount(refused.handle), 0u);
    EXPECT_TRUE(refused.Echo('r', 10000));
    SetProcDetNoticeAhead(nullptr);
    ahead.ReleaseAll();
    // The judge let the burst's process run (its own hold released); so it runs now.
    EXPECT_TRUE(WaitUntil([&] { return GetProcessHoldCount(burst.handle) == 0; }));
    EXPECT_TRUE(burst.Echo('b', 10000));
    EXPECT_TRUE(lone.Echo('l', 10000));
}
