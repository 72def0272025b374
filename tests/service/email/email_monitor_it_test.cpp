// The e-mail notifier on the process monitor's e-mail seam: a real new process that the
// rules block is mailed through a real SMTP server.
#include "../monitor/MonitorFixture.h"
#include "SmtpSink.h"

#include "common/registry/ProductValues.h"
#include "platform/net/Resolver.h"
#include "service/email/EmailNotifier.h"

// Follows a blocked process from its start through the monitor and the notifier's own thread to a
// message stored by the server. SetUp needs its order: the server's port must be known before the
// resolver can name it, and the settings are stored before the notifier is created and its thread
// started. The test then gives the monitor a plain pointer to the notifier, which the fixture goes
// on owning.
class EmailMonitorTest : public CMonitorTest
{
  protected:
    void SetUp() override
    {
        CMonitorTest::SetUp();
        // The mailbox lies inside the test machine's own folder, which the base fixture provides.
        m_sink = std::make_unique<CSmtpSink>(m_machine.Path("mailbox"));
        ASSERT_NE(m_sink->Port(), 0);
        m_resolver.AddService("smtp", "tcp", m_sink->Port());
        SetResolver(&m_resolver);
        ASSERT_TRUE(ProductValue::EmailNotifyFlags.Set(EMAIL_NOTIFY_BLOCKED));
        ASSERT_TRUE(ProductValue::EmailNotifyFrom.Set("qv@example.org"));
        ASSERT_TRUE(ProductValue::EmailNotifySmtpSrv.Set("127.0.0.1"));
        ASSERT_TRUE(ProductValue::EmailNotifySubject.Set("Blocked"));
        ASSERT_TRUE(ProductValue::EmailNotifySendList.Set("admin@example.org"));
        // What the service's start-up does: create the notifier, start it, hand it over.
        m_notifier = CEmailNotifier::Create(m_stop);
        ASSERT_TRUE(m_notifier->StartThread());
    }

    void TearDown() override
    {
        CMonitorTest::TearDown(); // the monitor goes first: it holds the notifier
        m_notifier->StopThread();
        m_notifier.reset();
        SetResolver(nullptr);
        m_sink.reset();
    }

    CScriptedResolver m_resolver;
    std::unique_ptr<CSmtpSink> m_sink;
    std::shared_ptr<CEmailNotifier> m_notifier;
};

TEST_F(EmailMonitorTest, AProcessTheRulesBlockIsMailedWithItsDetails)
{
    ASSERT_NO_FATAL_FAILURE(StartMonitor(MONITOR_AND_SUSPEND));
    m_monitor->SetEmailQueue(m_notifier.get());
    CChild& c = StartChild("unknown-cat");
    PushStart(c);
    auto blocked = m_subscriber.WaitFor(c.pid, PROCESS_STATUS_BLOCKED);
    ASSERT_TRUE(blocked);
    // The mail is sent on another thread, so the subscriber can see the blocked status before the
    // message is stored.
    ASSERT_TRUE(m_sink->WaitForCount(1));

    const auto mails = m_sink->Mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].recipients, (std::vector<std::string>{"admin@example.org"}));
    const auto lines = mails[0].Lines();
    // The introduction plus the ten detail lines, with empty lines left out. Index 0 is the
    // introduction, so the PID stands at index 1.
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[1], "PID: " + std::to_string(c.pid));
    EXPECT_EQ(lines[2], "Status: BLOCKED");
    EXPECT_EQ(lines[3], "Name: " + blocked->GetProcessName());
    EXPECT_EQ(lines[4], "Path: " + c.windowsPath);
    EXPECT_EQ(lines[5], "Command Line: " + blocked->GetCommandLine());
    EXPECT_EQ(lines[7], "User: " + blocked->GetUser());
    EXPECT_EQ(lines[9], "Parent PID: " + std::to_string(blocked->GetPPid()));
    EXPECT_EQ(lines[10], "Timestamp: " + blocked->GetTimestampText());
}
