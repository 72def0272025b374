// The e-mail notifier against a real SMTP server (aiosmtpd) on 127.0.0.1: what arrives is
// read back and parsed by Python's email package, never compared as bytes.
#include "EmailFixture.h"
#include "SmtpSink.h"
#include "WaitUntil.h"

#include "platform/net/Resolver.h"
#include "platform/process/Accounts.h"

#include <map>
#include <set>

namespace
{
// The ten lines of each process in the messages, by PID; a line longer than a message line
// comes back as its pieces joined.
std::map<std::string, std::vector<std::string>> Blocks(const std::vector<SSinkMail>& mails,
                                                       std::multiset<std::string>* seen = nullptr)
{
    // Blocks tells a new line from the rest of a long one by these prefixes alone, so no
    // continuation piece in a test's data may begin with one of them.
    static const char* const labels[] = {
        "PID: ",      "Status: ", "Name: ",        "Path: ",       "Command Line: ",
        "Logon ID: ", "User: ",   "Parent Name: ", "Parent PID: ", "Timestamp: "};
    std::map<std::string, std::vector<std::string>> blocks;
    for (const auto& mail : mails)
    {
        // Starts as null for each message, so the sentence that opens a body is skipped and no
        // piece is joined to a block of the message before.
        std::vector<std::string>* block = nullptr;
        for (const auto& line : mail.body)
        {
            if (line.rfind("PID: ", 0) == 0)
            {
                const std::string pid = line.substr(5);
                // The map holds one block per PID, which would hide a process sent twice. The
                // multiset counts every PID line, so the burst test can see duplicates.
                if (seen)
                    seen->insert(pid);
                block = &blocks[pid];
                // A PID that comes again replaces its earlier lines; without this the block would
                // grow to twenty.
                block->clear();
            }
            if (!block || line.empty())
                continue;
            bool labelled = false;
            for (const char* label : labels)
                labelled = labelled || line.rfind(label, 0) == 0;
            if (labelled || block->empty())
                block->push_back(line);
            else
                block->back() += line; // the rest of a long line
        }
    }
    return blocks;
}
} // namespace

// Gives each test an SMTP server of its own and directs the notifier to its port, so the message
// counts waited for are those of one test.
class EmailSmtpTest : public CEmailTest
{
  protected:
    void SetUp() override
    {
        CEmailTest::SetUp();
        m_sink = std::make_unique<CSmtpSink>(m_machine.Path("mailbox"));
        // Port 0 means the server did not come up. The fatal assertion ends SetUp, and gtest then
        // skips the test body but still runs TearDown.
        ASSERT_NE(m_sink->Port(), 0);
        UsePort(m_sink->Port());
    }
    void TearDown() override
    {
        // The base class is torn down while the server still listens; the sink goes last so that
        // nothing ending there loses its peer.
        CEmailTest::TearDown();
        m_sink.reset();
    }

    std::unique_ptr<CSmtpSink> m_sink;
};

TEST_F(EmailSmtpTest, OneBlockedProcessGivesOneMessageWithItsHeadersAndTenLinesToThreeRecipients)
{
    // Fixes the time the Date header is made from, so its text can be compared exactly: 13:04:05
    // on 5 March 2024 must arrive as "5 MAR 2024 13:04:05 UT".
    CManualClock clock(FileTimeToU64(At(2024, 3, 5, 13, 4, 5)));
    SetClock(&clock);
    // The sender has a display name, which the envelope must drop and the From header must keep.
    // The recipients are separated both with and without a blank after the comma, and both forms
    // must give clean addresses.
    Configure(EMAIL_NOTIFY_BLOCKED | 1, "Quillorvane <qv@example.org>", "mail.test",
              "Blocked programs on the server",
              "first@example.org, second@example.org,third@example.net");
    CProcess p = Process(4242);
    p.SetPPid(-1);
    ASSERT_TRUE(m_notifier->StartThread());
    ASSERT_TRUE(m_notifier->Notify(p));
    ASSERT_TRUE(m_sink->WaitForCount(1));
    // The sink may count the message before the notifier has removed its text from the queue.
    // Waiting for both lets the sending finish before the clock, a local object, is taken away.
    ASSERT_TRUE(WaitUntil([&] { return m_notifier->GetQueueCount() == 0; }));
    SetClock(nullptr);

    const auto mails = m_sink->Mails();
    ASSERT_EQ(mails.size(), 1u);
    const SSinkMail& m = mails[0];
    std::string host;
    ASSERT_TRUE(GetHostName(host));
    EXPECT_EQ(m.helo, host);
    EXPECT_EQ(m.mailFrom, "qv@example.org");
    const std::vector<std::string> three = {"first@example.org", "second@example.org",
                                            "third@example.net"};
    EXPECT_EQ(m.recipients, three);
    EXPECT_EQ(m.Header("Date"), "5 MAR 2024 13:04:05 UT");
    EXPECT_EQ(m.dateUtc, "2024-03-05 13:04:05");
    EXPECT_EQ(m.Header("From"), "Quillorvane <qv@example.org>");
    EXPECT_EQ(m.toAddresses, three);
    EXPECT_EQ(m.Header("Subject"), "Blocked programs on the server");
    // Date, From, To and Subject are the whole header; a fifth one, for instance from a line break
    // in a setting, would fail here.
    EXPECT_EQ(m.headers.size(), 4u);

    std::vector<std::string> expected = {"The following process events has occurred on '" +
                                         GetAccountDomainName() + "':"};
    // ProcessLines describes the fixture's usual process with parent 321. This one has parent -1,
    // which is written as an empty value while the label stays.
    for (auto line : ProcessLines(4242))
        expected.push_back(line == "Parent PID: 321" ? "Parent PID: " : line);
    EXPECT_EQ(m.Lines(), expected);
}

TEST_F(EmailSmtpTest, CommandLinesWithLineBreaksDotsOrGreatLengthArriveWholeInTheirOwnLine)
{
    // "Command Line: " takes 14 of the first line's 998 characters: a long command line
    // goes on in the next line, here beginning with a dot.
    std::string longLine(2500, 'a');
    // 998 - 14 = 984 is the index of the first character that no longer fits. A dot there opens
    // the second line, is doubled for the transfer and must come back single.
    longLine[984] = '.';
    longLine[984 + 998] = '.';
    struct
    {
        DWORD pid;
        std::string commandLine;
        // CR and LF are removed and blanks stay, so the pieces close up: "tool.exe \n.\n arg"
        // becomes "tool.exe . arg". Left in, the lone dot would end the message and the text after
        // it would be read as SMTP commands.
        std::string arrives;
    } cases[] = {
        {901, "tool.exe\r\n.\r\nMAIL FROM:<x@y>\r\nQUIT\r\n", "tool.exe.MAIL FROM:<x@y>QUIT"},
        {902, "\r\n.\r\n", "."},
        {903, ".", "."},
        {904, "tool.exe \n.\n arg", "tool.exe . arg"},
        {905, longLine, longLine},
    };
    // The notifier's thread is not started here, so the five texts collect in the queue and the
    // one SendMail call below puts them all into a single message.
    for (const auto& c : cases)
        ASSERT_TRUE(m_notifier->Notify(Process(c.pid, PROCESS_STATUS_BLOCKED, c.commandLine)));
    m_notifier->LoadSettings();
    ASSERT_TRUE(m_notifier->SendMail());
    ASSERT_TRUE(m_sink->WaitForCount(1));

    const auto mails = m_sink->Mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].recipients, (std::vector<std::string>{"admin@example.org"}));
    const auto blocks = Blocks(mails);
    EXPECT_EQ(blocks.size(), std::size(cases));
    for (const auto& c : cases)
    {
        auto it = blocks.find(std::to_string(c.pid));
        ASSERT_NE(it, blocks.end()) << c.pid;
        ASSERT_EQ(it->second.size(), 10u) << c.pid;
        EXPECT_EQ(it->second[4], "Command Line: " + c.arrives) << c.pid;
        // The line after the command line is checked too: it would be displaced if any part of the
        // command line had become a line of its own.
        EXPECT_EQ(it->second[5], "Logon ID: 0:4711") << c.pid;
    }
}

TEST_F(EmailSmtpTest, ABurstOf200BlockedProcessesArrivesWithNoneLostAndNoneTwice)
{
    // The thread runs before the first Notify, so texts are added while others are being sent. How
    // many messages result depends on timing, hence only a lower bound for them below.
    ASSERT_TRUE(m_notifier->StartThread());
    for (DWORD pid = 1000; pid < 1200; ++pid)
        ASSERT_TRUE(m_notifier->Notify(Process(pid)));
    // A text leaves the queue once the server accepted its message.
    ASSERT_TRUE(WaitUntil([&] { return m_notifier->GetQueueCount() == 0; }, 120000));

    std::multiset<std::string> seen;
    const auto mails = m_sink->Mails();
    const auto blocks = Blocks(mails, &seen);
    EXPECT_GE(mails.size(), 1u);
    // The total rules out PIDs that were never sent, and the count of 1 for each PID in the loop
    // rules out losses and repeats.
    EXPECT_EQ(seen.size(), 200u);
    for (DWORD pid = 1000; pid < 1200; ++pid)
    {
        const std::string key = std::to_string(pid);
        EXPECT_EQ(seen.count(key), 1u) << pid;
        auto it = blocks.find(key);
        ASSERT_NE(it, blocks.end()) << pid;
        EXPECT_EQ(it->second, ProcessLines(pid));
    }
}

TEST_F(EmailSmtpTest, TheSettingsAreReadBeforeEachSending)
{
    Configure(EMAIL_NOTIFY_BLOCKED, "qv@example.org", "mail.test", "First", "first@example.org");
    ASSERT_TRUE(m_notifier->StartThread());
    ASSERT_TRUE(m_notifier->Notify(Process(1)));
    ASSERT_TRUE(m_sink->WaitForCount(1));
    // The first text must have left the queue before the settings change, or it could still be
    // sent with the second set.
    ASSERT_TRUE(WaitUntil([&] { return m_notifier->GetQueueCount() == 0; }));

    // Server name, sender, subject and recipients all change while the thread keeps running; no
    // restart takes place between the two messages.
    Configure(EMAIL_NOTIFY_BLOCKED, "other@example.org", "127.0.0.1", "Second",
              "second@example.org,third@example.org");
    ASSERT_TRUE(m_notifier->Notify(Process(2)));
    ASSERT_TRUE(m_sink->WaitForCount(2));

    const auto mails = m_sink->Mails();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0].recipients, (std::vector<std::string>{"first@example.org"}));
    EXPECT_EQ(mails[0].Header("Subject"), "First");
    EXPECT_EQ(Blocks({mails[0]}).count("1"), 1u);
    EXPECT_EQ(mails[1].recipients,
              (std::vector<std::string>{"second@example.org", "third@example.org"}));
    EXPECT_EQ(mails[1].mailFrom, "other@example.org");
    EXPECT_EQ(mails[1].Header("To"), "second@example.org, third@example.org");
    EXPECT_EQ(mails[1].Header("Subject"), "Second");
    const auto second = Blocks({mails[1]});
    // Only process 2 may be in the second message: a text already accepted is not sent again.
    EXPECT_EQ(second.size(), 1u);
    EXPECT_EQ(second.count("2"), 1u);
}
