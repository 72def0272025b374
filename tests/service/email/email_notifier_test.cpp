// The e-mail notifier against an SMTP peer of the test's own: what it queues, the SMTP
// dialogue step by step with every reply that ends it, replies cut into packets, servers
// that never answer or drop the connection, and the "Email Notify" thread's life.
#include "../../platform/net/LoopbackListener.h"
#include "EmailFixture.h"
#include "ScriptedSmtpPeer.h"
#include "WaitUntil.h"

#include "platform/base/Errors.h"
#include "platform/process/Accounts.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace
{
// The plain dialogue's commands for one sender and recipients.
std::vector<std::string> DialogueCommands(const std::vector<std::string>& recipients)
{
    // HELO carries the machine's own name, so the expected text is built at run time. Two
    // recipients give six commands: HELO, MAIL, RCPT, RCPT, DATA, QUIT. The lines of the message
    // are not among them, because the peer keeps those apart.
    std::string host;
    GetHostName(host);
    std::vector<std::string> commands = {"HELO " + host, "MAIL FROM:<qv@example.org>"};
    for (const auto& r : recipients)
        commands.push_back("RCPT TO:<" + r + ">");
    commands.push_back("DATA");
    commands.push_back("QUIT");
    return commands;
}

// The PIDs of the "PID: " lines of a message, in order.
std::vector<std::string> Pids(const std::vector<std::string>& lines)
{
    std::vector<std::string> pids;
    // The prefix has to stand at the very start of the line, so "Parent PID: 321" is not picked
    // up. The number begins after the five characters of "PID: ".
    for (const auto& l : lines)
        if (l.rfind("PID: ", 0) == 0)
            pids.push_back(l.substr(5));
    return pids;
}
} // namespace

class EmailNotifierTest : public CEmailTest
{
};

TEST_F(EmailNotifierTest, OnlyBlockedProcessesAreQueuedAndOnlyWhileBitOneIsSet)
{
    const int statuses[] = {PROCESS_STATUS_RUNNING, PROCESS_STATUS_BLOCKED,
                            PROCESS_STATUS_SUSPENDED, PROCESS_STATUS_TERMINATED,
                            PROCESS_STATUS_BLOCKTERM};
    // The bit that counts has the value 2. It is set in 2 and 3 and missing in 0 and 1; 0xFFFFFFFD
    // has every bit except this one, so no other bit can stand in for it.
    for (DWORD flags : {0u, 1u, 2u, 3u, 0xFFFFFFFDu})
    {
        ASSERT_TRUE(ProductValue::EmailNotifyFlags.Set(flags));
        // A new notifier for each value, so that its queue starts empty.
        auto notifier = CEmailNotifier::Create(m_stop);
        for (int status : statuses)
            EXPECT_TRUE(notifier->Notify(Process(100, status)));
        // Of the five statuses just one may be queued, so the count is 1 or 0. Notify returned
        // TRUE for the others as well: TRUE means "go on notifying", not "queued".
        EXPECT_EQ(notifier->GetQueueCount(), (flags & 2) ? 1 : 0) << flags;
    }
}

TEST_F(EmailNotifierTest, LoadSettingsReadsTheFiveValuesAndSplitsTheRecipients)
{
    // The list has blanks around names, a blank entry and an empty one. Blanks are trimmed and
    // entries with nothing left are dropped, which leaves three recipients.
    Configure(3, "from@x", "smtp.example.org", "Subject text", " a@x , ,b@y,,c@z ");
    m_notifier->LoadSettings();
    EXPECT_EQ(m_notifier->GetFlags(), 3u);
    EXPECT_EQ(m_notifier->GetFrom(), "from@x");
    EXPECT_EQ(m_notifier->GetServer(), "smtp.example.org");
    EXPECT_EQ(m_notifier->GetSubject(), "Subject text");
    EXPECT_EQ(m_notifier->GetRecipients(), (std::vector<std::string>{"a@x", "b@y", "c@z"}));

    // Missing values read as their defaults.
    for (const auto* v : {&ProductValue::EmailNotifyFrom, &ProductValue::EmailNotifySmtpSrv,
                          &ProductValue::EmailNotifySubject, &ProductValue::EmailNotifySendList})
        ASSERT_TRUE(v->Delete());
    ASSERT_TRUE(ProductValue::EmailNotifyFlags.Delete());
    m_notifier->LoadSettings();
    EXPECT_EQ(m_notifier->GetFlags(), 0u);
    EXPECT_EQ(m_notifier->GetFrom(), "");
    EXPECT_EQ(m_notifier->GetServer(), "");
    EXPECT_TRUE(m_notifier->GetRecipients().empty());
}

TEST_F(EmailNotifierTest, OneSendingCarriesEveryQueuedTextThroughThePlainDialogue)
{
    // A fixed time makes the Date header predictable: the day has no leading zero and the hour is
    // in 24-hour form, "5 MAR 2024 13:04:05 UT".
    CManualClock clock(FileTimeToU64(At(2024, 3, 5, 13, 4, 5)));
    SetClock(&clock);
    CScriptedSmtpPeer peer;
    UsePort(peer.Port());
    Configure(EMAIL_NOTIFY_BLOCKED, "qv@example.org", "mail.test", "Blocked",
              "a@example.org, b@example.org");
    for (DWORD pid : {11u, 12u})
        ASSERT_TRUE(m_notifier->Notify(Process(pid)));
    // The thread is not started in this test, so loading the settings and sending, which it would
    // otherwise do, are called here directly.
    m_notifier->LoadSettings();
    const BOOL sent = m_notifier->SendMail();
    // The clock is put back before the result is asserted: a failing ASSERT leaves the function,
    // and the global pointer would then refer to a clock that no longer exists.
    SetClock(nullptr);
    ASSERT_TRUE(sent);
    EXPECT_EQ(m_notifier->GetQueueCount(), 0);

    // The peer records lines on its own thread, so its copy is complete only once the connection
    // has ended.
    ASSERT_TRUE(peer.WaitForEnded(1));
    const auto c = peer.Connections().at(0);
    EXPECT_EQ(c.commands, DialogueCommands({"a@example.org", "b@example.org"}));
    std::vector<std::string> expected = {"Date: 5 MAR 2024 13:04:05 UT",
                                         "From: qv@example.org",
                                         "To: a@example.org, b@example.org",
                                         "Subject: Blocked",
                                         "", // the headers end here
                                         "The following process events has occurred on '" +
                                             GetAccountDomainName() + "':",
                                         ""};
    // Each process adds its ten lines and an empty one, and one more empty line closes the
    // message: 7 + 2 * 11 + 1 = 30 lines.
    for (DWORD pid : {11u, 12u})
    {
        for (const auto& line : ProcessLines(pid))
            expected.push_back(line);
        expected.push_back("");
    }
    expected.push_back("");
    EXPECT_EQ(c.message, expected);
}

TEST_F(EmailNotifierTest, EachReplyThatEndsTheDialogueEndsItAtOnceWithoutQuitAndKeepsTheTexts)
{
    // step and count pick the one reply that is replaced; the others are the plain server's. A
    // refusal of the second RCPT (count 1) comes after HELO, MAIL, RCPT and RCPT, hence 4
    // commands. The 221 after MAIL and the 250 after DATA show that a reply from the success range
    // is not enough: the code has to fit the step.
    struct
    {
        const char* step;
        int count;
        const char* reply;
        size_t commands; // the commands the peer got
        const char* logged;
    } cases[] = {
        {"greeting", 0, "554 no service here\r\n", 0, "failed at greeting: reply '554 no"},
        {"greeting", 0, "hello there\r\n", 0, "failed at greeting: reply 'hello there'"},
        {"HELO", 0, "501 bad name\r\n", 1, "failed at HELO: reply '501 bad name'"},
        {"MAIL", 0, "550 sender refused\r\n", 2, "failed at MAIL FROM: reply '550"},
        {"MAIL", 0, "221 closing\r\n", 2, "failed at MAIL FROM: reply '221 closing'"},
        {"RCPT", 0, "550 no such user\r\n", 3, "failed at RCPT TO: reply '550"},
        {"RCPT", 1, "553 not allowed\r\n", 4, "failed at RCPT TO: reply '553"},
        {"DATA", 0, "451 try later\r\n", 5, "failed at DATA: reply '451"},
        {"DATA", 0, "250 OK\r\n", 5, "failed at DATA: reply '250 OK'"},
        {"END", 0, "552 too big\r\n", 5, "failed at end of message: reply '552"},
    };
    UsePort(0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.step) + " " + c.reply);
        // The script runs on the peer's thread and refers to c. The peer is destroyed at the end
        // of each round, which joins that thread before c moves on.
        CScriptedSmtpPeer peer(
            [&](const std::string& step, int count, int) -> std::optional<SPeerAnswer>
            {
                if (step == c.step && count == c.count)
                    return SPeerAnswer{{c.reply}};
                return std::nullopt;
            });
        UsePort(peer.Port());
        Configure(EMAIL_NOTIFY_BLOCKED, "qv@example.org", "mail.test", "Blocked",
                  "a@example.org,b@example.org");
        // A new notifier for each case, so the text kept by the case before does not count here.
        auto notifier = CEmailNotifier::Create(m_stop);
        ASSERT_TRUE(notifier->Notify(Process(77)));
        notifier->LoadSettings();
        EXPECT_FALSE(notifier->SendMail());
        EXPECT_EQ(notifier->GetQueueCount(), 1);
        ASSERT_TRUE(peer.WaitForEnded(1));
        const auto got = peer.Connections().at(0);
        const auto all = DialogueCommands({"a@example.org", "b@example.org"});
        // Comparing with the first commands of the full dialogue also proves that nothing followed
        // the bad reply, not even QUIT.
        EXPECT_EQ(got.commands, std::vector<std::string>(all.begin(), all.begin() + c.commands));
        // The log is shared by all the cases, so exactly one match works only while each case
        // expects a text of its own.
        EXPECT_EQ(m_log.Count(c.logged), 1) << c.logged;
    }
}

TEST_F(EmailNotifierTest, ARecipientForwardedWith251CountsAsAccepted)
{
    CScriptedSmtpPeer peer(
        [](const std::string& step, int count, int) -> std::optional<SPeerAnswer>
        {
            // Only the first recipient gets 251; the second gets the usual 250, so both codes
            // occur in one dialogue.
            if (step == "RCPT" && count == 0)
                return SPeerAnswer{{"251 User not local; will forward\r\n"}};
            return std::nullopt;
        });
    UsePort(peer.Port());
    Configure(EMAIL_NOTIFY_BLOCKED, "qv@example.org", "mail.test", "s", "a@x,b@y");
    ASSERT_TRUE(m_notifier->Notify(Process(5)));
    m_notifier->LoadSettings();
    EXPECT_TRUE(m_notifier->SendMail());
    EXPECT_EQ(m_notifier->GetQueueCount(), 0);
}

TEST_F(EmailNotifierTest, RepliesCutIntoPacketsAnywhereAreReadAsWholeLinesToTheLastLine)
{
    // A hyphen after the code announces more lines and a space marks the last one. The cuts fall
    // within a word, within the number 10000, within the code 250 and between \r and \n. The peer
    // sends a packet only after the client has read the one before, so the client really receives
    // these pieces one by one.
    CScriptedSmtpPeer peer(
        [](const std::string& step, int, int) -> std::optional<SPeerAnswer>
        {
            if (step == "greeting")
                return SPeerAnswer{{"220-peer.test wel", "come\r\n220 ready\r\n"}};
            if (step == "HELO")
                return SPeerAnswer{{"250-peer.test hello\r\n250-SIZE 1000", "0\r\n250-8BIT",
                                    "MIME\r\n250 HELP\r\n"}};
            if (step == "END")
                return SPeerAnswer{{"2", "5", "0 queued\r", "\n"}};
            return std::nullopt;
        });
    UsePort(peer.Port());
    ASSERT_TRUE(m_notifier->Notify(Process(6)));
    m_notifier->LoadSettings();
    EXPECT_TRUE(m_notifier->SendMail());
    EXPECT_EQ(m_notifier->GetQueueCount(), 0);
    ASSERT_TRUE(peer.WaitForEnded(1));
    // The full list of commands shows that each multi-line reply was taken as one: the client
    // neither stopped early nor repeated a step.
    EXPECT_EQ(peer.Connections().at(0).commands, DialogueCommands({"admin@example.org"}));
}

TEST_F(EmailNotifierTest, AServerThatNeverAnswersEndsTheSendingByTimeOutAndTheTextsStay)
{
    // An answer without packets and without close is silence: the connection stays open and the
    // client has to end the wait itself.
    CScriptedSmtpPeer peer(
        [](const std::string& step, int, int) -> std::optional<SPeerAnswer>
        { return step == "greeting" ? std::optional(SPeerAnswer{}) : std::nullopt; });
    UsePort(peer.Port());
    ASSERT_TRUE(m_notifier->Notify(Process(7)));
    m_notifier->LoadSettings();
    EXPECT_FALSE(m_notifier->SendMail());
    EXPECT_EQ(m_notifier->GetQueueCount(), 1);
    EXPECT_EQ(m_log.Count("failed at greeting: no reply"), 1);
    ASSERT_TRUE(peer.WaitForEnded(1));
    // The client says nothing before it has the greeting, so even HELO is missing.
    EXPECT_TRUE(peer.Connections().at(0).commands.empty());
}

TEST_F(EmailNotifierTest, UnreachableUnnamedOrTooLongServersFailBeforeAnyDialogue)
{
    // A port nothing listens on: bound by the test, never listening.
    const CLoopbackListener notListening(AF_INET, 0, false);
    UsePort(notListening.Port());
    // 70 characters and the 9 of ".mail.tst" make 79, the longest name accepted here; one more
    // makes 80, which is refused.
    const std::string name79 = std::string(70, 'n') + ".mail.tst"; // 79 characters
    const std::string name80 = name79 + "x";
    ASSERT_TRUE(m_resolver.AddHost(name79, "127.0.0.1"));
    ASSERT_TRUE(m_resolver.AddHost(name80, "127.0.0.1"));
    // The last case has a server name but no recipient left after trimming. It fails at RCPT TO
    // although nothing listens on the port, so the recipients are checked before the connection is
    // tried.
    struct
    {
        std::string server;
        std::string recipients;
        const char* logged;
    } cases[] = {
        {"mail.test", "a@x", "failed at connect: No connection could be made"},
        {name79, "a@x", "failed at connect: No connection could be made"},
        {name80, "a@x", "failed at connect: An invalid argument"},
        {"unknown.test", "a@x", "failed at connect: No such host is known."},
        {"", "a@x", "failed at connect: no SMTP server is set"},
        {"mail.test", " , ", "failed at RCPT TO: no recipients are set"},
    };
    for (const auto& c : cases)
    {
        Configure(EMAIL_NOTIFY_BLOCKED, "qv@x", c.server, "s", c.recipients);
        auto notifier = CEmailNotifier::Create(m_stop);
        ASSERT_TRUE(notifier->Notify(Process(8)));
        notifier->LoadSettings();
        EXPECT_FALSE(notifier->SendMail()) << c.server;
        EXPECT_EQ(notifier->GetQueueCount(), 1);
        // At least one, not exactly one: the first two cases log the same text, so it is there
        // twice after the second.
        EXPECT_GE(m_log.Count(c.logged), 1) << c.logged;
    }
    // The name of 80 characters never reached the resolver.
    EXPECT_EQ(m_resolver.GetHostQueries(name79), 1);
    EXPECT_EQ(m_resolver.GetHostQueries(name80), 0);
}

TEST_F(EmailNotifierTest, TextsQueuedDuringASendingJoinItsMessage)
{
    // The script needs a notifier it can call from the peer's thread while SendMail is still
    // running on the test's thread.
    std::shared_ptr<CEmailNotifier> notifier = m_notifier;
    CScriptedSmtpPeer peer(
        [&](const std::string& step, int, int) -> std::optional<SPeerAnswer>
        {
            // The script runs before the 354 goes out, so the second text is queued before the
            // client may send its message. It can join only if the texts are collected after that
            // reply, and Notify must not wait for the running sending, or both sides would stand
            // still.
            if (step == "DATA")
            {
                EXPECT_TRUE(notifier->Notify(Process(32)));
            }
            return std::nullopt;
        });
    UsePort(peer.Port());
    ASSERT_TRUE(m_notifier->Notify(Process(31)));
    m_notifier->LoadSettings();
    ASSERT_TRUE(m_notifier->SendMail());
    EXPECT_EQ(m_notifier->GetQueueCount(), 0);
    ASSERT_TRUE(peer.WaitForEnded(1));
    // One connection carried both, the older text first.
    EXPECT_EQ(Pids(peer.Connections().at(0).message), (std::vector<std::string>{"31", "32"}));
}

TEST_F(EmailNotifierTest, AFullQueueDropsTheNewestWithOneLogLinePerBurstAndStaysOn)
{
    // The last five find the queue full and are dropped, yet Notify still returns TRUE: a full
    // queue is no reason to stop notifying.
    for (DWORD pid = 1; pid <= EMAIL_QUEUE_MAX + 5; ++pid)
        EXPECT_TRUE(m_notifier->Notify(Process(pid)));
    EXPECT_EQ(m_notifier->GetQueueCount(), static_cast<int>(EMAIL_QUEUE_MAX));
    EXPECT_EQ(m_log.Count("E-mail queue is full"), 1);

    CScriptedSmtpPeer peer;
    UsePort(peer.Port());
    m_notifier->LoadSettings();
    ASSERT_TRUE(m_notifier->SendMail());
    ASSERT_TRUE(peer.WaitForEnded(1));
    const auto pids = Pids(peer.Connections().at(0).message);
    ASSERT_EQ(pids.size(), EMAIL_QUEUE_MAX);
    // The first and the last PID show that the oldest texts were kept and the newest were lost.
    EXPECT_EQ(pids.front(), "1");
    EXPECT_EQ(pids.back(), std::to_string(EMAIL_QUEUE_MAX));

    // Room again: queued; a second burst logs once more.
    EXPECT_TRUE(m_notifier->Notify(Process(9000)));
    EXPECT_EQ(m_notifier->GetQueueCount(), 1);
    // One text is queued already, so EMAIL_QUEUE_MAX - 1 more fit and the last 3 of these are
    // dropped. They add a single log line, which makes two in all.
    for (DWORD pid = 1; pid <= EMAIL_QUEUE_MAX + 2; ++pid)
        EXPECT_TRUE(m_notifier->Notify(Process(pid)));
    EXPECT_EQ(m_log.Count("E-mail queue is full"), 2);
}

TEST_F(EmailNotifierTest, TheThreadSendsOnEachNotificationAndRetriesWhatAFailedSendingKept)
{
    // The first connection is dropped once the message is in.
    CScriptedSmtpPeer peer(
        [](const std::string& step, int, int connection) -> std::optional<SPeerAnswer>
        {
            // The peer has the whole message but closes without a reply. Without the 250 the
            // sending counts as failed, so the same text goes out again later.
            if (step == "END" && connection == 0)
                return SPeerAnswer{{}, true};
            return std::nullopt;
        });
    UsePort(peer.Port());
    ASSERT_TRUE(m_notifier->StartThread());
    EXPECT_FALSE(m_notifier->StartThread()); // one thread only
    ASSERT_TRUE(m_notifier->Notify(Process(41)));
    ASSERT_TRUE(peer.WaitForEnded(1));
    // The peer sees the end of the connection before the notifier's thread has dealt with it; the
    // log line shows that the failure has been handled.
    ASSERT_TRUE(WaitUntil([&] { return m_log.Count("failed at end of message") == 1; }));
    EXPECT_EQ(m_notifier->GetQueueCount(), 1);

    // The second notification brings the second sending, which takes the kept text first and the
    // new one after it.
    ASSERT_TRUE(m_notifier->Notify(Process(42)));
    ASSERT_TRUE(peer.WaitForEnded(2));
    // The queue is emptied on the notifier's thread, so this too has to be waited for.
    ASSERT_TRUE(WaitUntil([&] { return m_notifier->GetQueueCount() == 0; }));
    const auto connections = peer.Connections();
    EXPECT_EQ(Pids(connections.at(0).message), (std::vector<std::string>{"41"}));
    EXPECT_EQ(Pids(connections.at(1).message), (std::vector<std::string>{"41", "42"}));
    EXPECT_EQ(connections.at(1).commands.back(), "QUIT");
}

TEST_F(EmailNotifierTest, TheThreadDiscardsTheQueueWhenBitOneWasClearedMeanwhile)
{
    CScriptedSmtpPeer peer;
    UsePort(peer.Port());
    // Both are queued while the bit is still set; it is cleared only afterwards, and before the
    // thread runs.
    ASSERT_TRUE(m_notifier->Notify(Process(51)));
    ASSERT_TRUE(m_notifier->Notify(Process(52)));
    ASSERT_TRUE(ProductValue::EmailNotifyFlags.Set(1));
    ASSERT_TRUE(m_notifier->StartThread()); // the queue's event is set already
    ASSERT_TRUE(WaitUntil([&] { return m_notifier->GetQueueCount() == 0; }));
    m_notifier->StopThread();
    // An empty queue alone could also mean that the texts were sent; that no connection was made
    // shows they were discarded.
    EXPECT_TRUE(peer.Connections().empty());
}

TEST_F(EmailNotifierTest, TheStopEventsEndTheThreadAndAStopCancelsASendingAtOnce)
{
    // The service's stop event.
    ASSERT_TRUE(m_notifier->StartThread());
    ASSERT_TRUE(m_stop.Set());
    m_notifier->StopThread();
    // The warning is logged when a thread does not end in time, so its absence means that
    // StopThread saw the thread finish.
    EXPECT_EQ(m_log.Count("Warning: Terminating email thread."), 0);
    // Without the reset the thread started next would find the stop event set and end at once.
    ASSERT_TRUE(m_stop.Reset());

    // A stop while the thread waits for a server that never answers: the wait ends at once
    // (well inside the 5 seconds of the time-out) and the text stays queued.
    CScriptedSmtpPeer peer([](const std::string&, int, int)
                           { return std::optional(SPeerAnswer{}); });
    UsePort(peer.Port());
    ASSERT_TRUE(m_notifier->StartThread());
    ASSERT_TRUE(m_notifier->Notify(Process(61)));
    // Only once the peer has accepted is the thread known to be inside the dialogue, so that the
    // stop meets a running sending and not an idle thread.
    ASSERT_TRUE(WaitUntil([&] { return !peer.Connections().empty(); }));
    const auto before = std::chrono::steady_clock::now();
    m_notifier->StopThread();
    // Four seconds lie below the time-out of five, so a wait that merely ran out would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(4));
    EXPECT_EQ(m_log.Count("Warning: Terminating email thread."), 0);
    EXPECT_EQ(m_notifier->GetQueueCount(), 1);
    ASSERT_TRUE(peer.WaitForEnded(1));
}

namespace
{
// A resolver that holds every lookup until the test lets it go, or throws.
class CHoldingResolver : public IResolver
{
  public:
    BOOL ResolveHost(std::string_view, std::vector<CSocketAddress>& addresses) override
    {
        std::unique_lock<std::mutex> lock(m_cs);
        // Counted under the lock before the wait begins, so WaitForLookup finds the lookup even
        // when it is called later.
        ++m_waiting;
        m_changed.notify_all();
        // The wait gives up the lock, which lets Release take it. m_release stays true from then
        // on, so later lookups pass without stopping.
        m_changed.wait(lock, [&] { return m_release; });
        if (m_throw)
            throw std::runtime_error("resolver failure");
        addresses.clear();
        // Once let go, a lookup that does not throw fails like one for an unknown host, so the
        // sending ends before any connection.
        WSASetLastError(WSAHOST_NOT_FOUND);
        return FALSE;
    }
    BOOL ResolveService(std::string_view, std::string_view, USHORT&) override { return FALSE; }

    bool WaitForLookup()
    {
        std::unique_lock<std::mutex> lock(m_cs);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_waiting > 0; });
    }
    // Both flags change under one lock, so a woken lookup cannot see the release without the
    // choice between throwing and failing.
    void Release(bool fail)
    {
        std::lock_guard<std::mutex> lock(m_cs);
        m_release = true;
        m_throw = fail;
        m_changed.notify_all();
    }

  private:
    std::mutex m_cs;
    std::condition_variable m_changed;
    int m_waiting = 0;
    bool m_release = false;
    bool m_throw = false;
};
} // namespace

TEST_F(EmailNotifierTest, AThreadThatDoesNotStopInTimeIsLeftToEndAndKeepsItsNotifier)
{
    CHoldingResolver resolver;
    SetResolver(&resolver);
    ASSERT_TRUE(m_notifier->StartThread());
    ASSERT_TRUE(m_notifier->Notify(Process(71)));
    // The thread must be inside the lookup before the stop; otherwise it could end in time and no
    // warning would come.
    ASSERT_TRUE(resolver.WaitForLookup());
    m_notifier->StopThread(); // the lookup cannot be cancelled
    EXPECT_EQ(m_log.Count("Warning: Terminating email thread."), 1);
    // A weak pointer shows whether the notifier still exists without keeping it alive.
    std::weak_ptr<CEmailNotifier> left = m_notifier;
    m_notifier.reset();
    EXPECT_FALSE(left.expired()); // the thread still has it
    resolver.Release(false);
    // Once the lookup returns, the thread ends and drops the last reference. Waiting for that also
    // keeps the resolver, a local of this test, in place until the thread is done with it.
    EXPECT_TRUE(WaitUntil([&] { return left.expired(); }, 30000));
}

TEST_F(EmailNotifierTest, AnExceptionEndsTheThreadAndNotifyThenAsksToStopNotifying)
{
    CHoldingResolver resolver;
    SetResolver(&resolver);
    ASSERT_TRUE(m_notifier->StartThread());
    ASSERT_TRUE(m_notifier->Notify(Process(81)));
    ASSERT_TRUE(resolver.WaitForLookup());
    // The exception is thrown on the notifier's thread, inside its sending; it is caught there and
    // logged, and the process goes on.
    resolver.Release(true);
    ASSERT_TRUE(WaitUntil(
        [&] {
            return m_log.Count("ERROR: Exception in email thread! code=0. Thread terminated.") == 1;
        }));
    // Asked repeatedly, because the log line can appear a moment before Notify learns that the
    // thread has ended. From then on FALSE tells the caller to stop notifying.
    ASSERT_TRUE(WaitUntil([&] { return !m_notifier->Notify(Process(82)); }));
    // Processes it would not mail are still no reason to stop.
    EXPECT_TRUE(m_notifier->Notify(Process(83, PROCESS_STATUS_RUNNING)));
}

TEST_F(EmailNotifierTest, ANotifierLeftToItsThreadGoesWithItWhenTheServiceStops)
{
    // The count before the start is the baseline; threads the process has for other reasons are
    // part of it and must not change during the test.
    const int threads = GetThreadCount();
    ASSERT_TRUE(m_notifier->StartThread());
    EXPECT_EQ(GetThreadCount(), threads + 1);
    std::weak_ptr<CEmailNotifier> left = m_notifier;
    // The running thread now holds the only reference. Nobody can call StopThread any more, so the
    // service's stop event is what remains to end it.
    m_notifier.reset();
    EXPECT_FALSE(left.expired());
    ASSERT_TRUE(m_stop.Set());
    EXPECT_TRUE(WaitUntil([&] { return left.expired(); }));
    // Waited for separately: the notifier can be gone while its thread is still on its way out.
    EXPECT_TRUE(WaitUntil([&] { return GetThreadCount() == threads; }));
    EXPECT_EQ(m_log.Count("Warning: Terminating email thread."), 0);
}
