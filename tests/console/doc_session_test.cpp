// The session against a fake host: binding, versions in both directions, the login's
// answers with their messages, take-over, disconnect and the cancelled long call.
#include "FakeHost.h"

#include "common/registry/ProductValues.h"
#include "console/shell/HostNames.h"

#include <thread>

namespace
{
using CDocSessionTest = CFakeHostTest;

// Flattens the recorded boxes to their texts, so that one comparison with a list checks the
// wording, the order and the number of boxes together.
std::vector<std::string> Texts(CRecordingMessageBoxService& boxes)
{
    std::vector<std::string> texts;
    for (const auto& call : boxes.Calls())
        texts.push_back(call.text);
    return texts;
}

TEST_F(CDocSessionTest, LocalNamesConnectOverTheLocalChannel)
{
    // The first entry is the empty name, which the other tests use for a local session. Each
    // spelling has to end up with the one title "(local host)".
    for (const char* host : {"", "(local host)", "localhost", "127.0.0.1", "local host"})
    {
        SCOPED_TRACE(host);
        // The call list is compared whole further down, so what the previous host name left behind
        // has to go first.
        m_host.ClearCalls();
        ASSERT_TRUE(m_doc->Connect(host, "admin", "", FALSE, TRUE, FALSE));
        EXPECT_TRUE(m_doc->IsConnected());
        EXPECT_EQ("(local host)", m_doc->GetTitle());
        EXPECT_TRUE(m_doc->IsLocalConnection());
        EXPECT_TRUE(m_doc->IsWritable());
        EXPECT_EQ(30, m_doc->GetMonitorTask());
        // The monitor's long call does not run on the test's thread. Comparing the list before the
        // host reports it as running could miss the last entries, 8 and 12.
        ASSERT_TRUE(WaitUntil([&] { return m_host.MonitorRunning(); }));
        // Ping, version, login, mode, modified, then the monitor's subscription and call.
        EXPECT_EQ((std::vector<unsigned>{0, 2, 4, 17, 24, 8, 12}), m_host.Calls());
        // The cookie names the session, it is not the document's address.
        EXPECT_NE(0, m_host.LastCookie());
        // On a 64-bit build the cast keeps the low 32 bits of the pointer, which is all of an
        // address that a LONG cookie could carry.
        EXPECT_NE(static_cast<LONG>(reinterpret_cast<std::uintptr_t>(m_doc.get())),
                  m_host.LastCookie());
        m_doc->Disconnect(FALSE);
        EXPECT_FALSE(m_doc->IsConnected());
        // Without this wait the next pass could take the old session's long call for its own and
        // compare the call list too early.
        EXPECT_TRUE(WaitUntil([&] { return !m_host.MonitorRunning(); }));
    }
    EXPECT_TRUE(m_boxes.Calls().empty());
    // The password given for the local login was sent once and is not kept.
    EXPECT_EQ("admin/", m_host.Received(4).back());
}

TEST_F(CDocSessionTest, VersionsAreCheckedInBothDirections)
{
    // The required numbers are the lowest console version the host accepts, the service numbers
    // are the host's own version. A null message means that no box may appear.
    struct CCase
    {
        const char* name;
        std::vector<LONG> required;
        std::vector<LONG> service;
        bool connects;
        const char* message;
    };
    const CCase cases[] = {
        {"equal versions", {1, 1, 0, 11}, {1, 1, 0, 15}, true, nullptr},
        {"the oldest accepted service", {1, 1, 0, 15}, {1, 1, 0, 11}, true, nullptr},
        {"a requirement left unset", {-1, -1, -1, -1}, {1, 1, 0, 15}, true, nullptr},
        {"the host needs a newer console",
         {1, 1, 0, 16},
         {1, 1, 0, 20},
         false,
         "The version of your Quillorvane Administrator program is too low.\n\nYour current "
         "version is 1.1.0.15 and the Quillorvane server you are trying to\nconnect to requires "
         "version 1.1.0.16 or higher.\n\nYou must upgrade in order to connect to this host."},
        {"the host is too old",
         {1, 1, 0, 1},
         {1, 1, 0, 10},
         false,
         "The version of the Quillorvane server you are trying to connect to\nis too low.\n\nThe "
         "current version is 1.1.0.10 and must be of version 1.1.0.11,\nor higher.\n\nEither "
         "upgrade upgrade the Quillorvane software on the server, or\nuse an older version of "
         "the Quillorvane client software to connect\nto this host."},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // std::copy checks no bounds, so a new row must keep to four numbers in both vectors, as
        // the present ones do.
        std::copy(c.required.begin(), c.required.end(), m_host.required);
        std::copy(c.service.begin(), c.service.end(), m_host.version);
        m_host.ClearCalls();
        m_boxes.Clear();
        // Comparing with FALSE turns the BOOL into a bool, so any nonzero result counts as
        // connected.
        EXPECT_EQ(c.connects, m_doc->Connect("", "admin", "", FALSE, TRUE, FALSE) != FALSE);
        EXPECT_EQ(c.connects, m_doc->IsConnected() != FALSE);
        if (c.message)
        {
            ASSERT_EQ(1u, m_boxes.Calls().size());
            EXPECT_EQ(c.message, m_boxes.Calls()[0].text);
            // The mask drops the button bits, so the check covers the icon and nothing else of the
            // box type.
            EXPECT_EQ(MB_ICONINFORMATION, m_boxes.Calls()[0].type & MB_ICONMASK);
            // Procedure 4 is the login. A version mismatch has to end the attempt before the user
            // name and password go out.
            EXPECT_EQ(0u, m_host.CountOf(4));
        }
        else
            EXPECT_TRUE(m_boxes.Calls().empty());
        m_doc->Disconnect(TRUE);
    }
    // A failing version call.
    m_host.Answer(2, 5);
    // Here procedure 2 itself returns a status, 5, so there are no version numbers to compare and
    // a general text replaces both version messages.
    m_boxes.Clear();
    EXPECT_FALSE(m_doc->Connect("", "admin", "", FALSE, TRUE, FALSE));
    EXPECT_EQ((std::vector<std::string>{"Unexpected error. Please try to re-connect later."}),
              Texts(m_boxes));
}

TEST_F(CDocSessionTest, LoginAnswersAndTheirMessages)
{
    // The results are handed out login by login: with {183, 0} the first attempt gets 183 and the
    // second gets 0. The flags list what each login passed as its take-over flag, so its length is
    // also the number of logins.
    struct CCase
    {
        const char* name;
        std::vector<LONG> results;
        const char* user;
        BOOL askTakeOver;
        int answer; // to the take-over question
        bool connects;
        std::vector<LONG> takeOverFlags;
        const char* message; // the first box
        size_t boxes;
    };
    // For {183, 0} answered with yes, the login with flag 0 gets 183, the question appears, and
    // the login with flag 1 gets 0 and connects: flags {0, 1}, one box. With no, the second login
    // is not made. Where 183 stands alone it serves both logins, so the question is followed by a
    // failure box, two in total.
    const CCase cases[] = {
        {"take-over answered yes",
         {183, 0},
         "admin",
         TRUE,
         IDYES,
         true,
         {0, 1},
         "Administrator 'boss' has already opened a connection for editing\nto the specified "
         "host. Continuing will terminate the current connection.\n\nDo you want to continue?",
         1},
        {"take-over answered no",
         {183, 0},
         "admin",
         TRUE,
         IDNO,
         false,
         {0},
         "Administrator 'boss' has already opened a connection for editing\nto the specified "
         "host. Continuing will terminate the current connection.\n\nDo you want to continue?",
         1},
        {"take-over refused twice asks once",
         {183},
         "admin",
         TRUE,
         IDYES,
         false,
         {0, 1},
         "Administrator 'boss' has already opened a connection for editing\nto the specified "
         "host. Continuing will terminate the current connection.\n\nDo you want to continue?",
         2},
        {"no take-over question",
         {183},
         "admin",
         FALSE,
         0,
         false,
         {0},
         "Connect failed because administrator 'boss' already has an open\nconnection to the "
         "specified host.",
         1},
        {"too many connections",
         {71},
         "reader",
         TRUE,
         0,
         false,
         {0},
         "The maximum number of connections has been reached.\n\nSome other connection to this "
         "host must be closed\nbefore a new connection can be established.",
         1},
        {"wrong password",
         {5},
         "admin",
         TRUE,
         0,
         false,
         {0},
         "Login failed.\n\nPlease check your user name and password.\n",
         1},
        {"anonymous refused",
         {5},
         "",
         TRUE,
         0,
         false,
         {0},
         "Login failed.\n\nYou may need to provide a user name and password.\n",
         1},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A host of its own gives each case fresh login results and an empty list of take-over
        // flags. The fixture's host is stopped first because the document reaches either one under
        // the same local name.
        CFakeHost host;
        m_host.Stop();
        host.loginResults = c.results;
        ASSERT_NO_FATAL_FAILURE(host.Start());
        m_boxes.Clear();
        // A zero stands for a row in which no question is expected, so no answer is queued for it.
        if (c.answer)
            m_boxes.QueueAnswer(c.answer);
        EXPECT_EQ(c.connects,
                  m_doc->Connect("", c.user, "pw", FALSE, c.askTakeOver, FALSE) != FALSE);
        EXPECT_EQ(c.connects, m_doc->IsConnected() != FALSE);
        EXPECT_EQ(c.takeOverFlags, host.TakeOverFlags());
        // This has to be an ASSERT, since the next check indexes the first box.
        ASSERT_FALSE(m_boxes.Calls().empty());
        EXPECT_EQ(c.message, m_boxes.Calls()[0].text);
        EXPECT_EQ(c.boxes, m_boxes.Calls().size());
        if (!c.connects)
        {
            // The document keeps the login's status as its last error, for instance 183 even when
            // the user was asked and answered no.
            EXPECT_EQ(c.results.front(), static_cast<LONG>(m_doc->GetLastErrorCode()));
        }
        // The session is closed while its host still serves, and the host is stopped before the
        // next pass starts another one.
        m_doc->Disconnect(TRUE);
        host.Stop();
    }
}

TEST_F(CDocSessionTest, ALoginThatBreaksOffIsShownWithItsCode)
{
    // Fault makes the call end in an exception, where Answer would return a status. The box then
    // shows the text for the code with the code in parentheses.
    m_host.Fault(4, 1726);
    EXPECT_FALSE(m_doc->Connect("", "admin", "pw", FALSE, TRUE, FALSE));
    EXPECT_EQ((std::vector<std::string>{"The remote procedure call failed. (1726)"}),
              Texts(m_boxes));
    EXPECT_FALSE(m_doc->IsConnected());
}

TEST_F(CDocSessionTest, AHostThatDoesNotAnswer)
{
    m_host.Stop();
    // The endpoint is gone: one message, no session.
    EXPECT_FALSE(m_doc->Connect("", "admin", "", FALSE, TRUE, FALSE));
    EXPECT_EQ((std::vector<std::string>{
                  "Host is not responding.\n\nPlease make sure that you have a working network "
                  "connection to the\nspecified host and that the Quillorvane service is "
                  "started.\n"}),
              Texts(m_boxes));
    EXPECT_FALSE(m_doc->IsConnected());

    // With the retry flag a service that starts meanwhile is connected without a message.
    m_boxes.Clear();
    CFakeHost late;
    // Connect may begin before or after the host is up. The retry has to cover the first order,
    // and the expected result is the same for both.
    std::thread starter([&] { late.Start(); });
    EXPECT_TRUE(m_doc->Connect("", "admin", "", FALSE, TRUE, TRUE));
    // Joining here makes sure that Start has returned before the host is stopped, and before the
    // thread object is destroyed.
    starter.join();
    EXPECT_TRUE(m_boxes.Calls().empty());
    m_doc->Disconnect(TRUE);
    late.Stop();
}

TEST_F(CDocSessionTest, ARemoteNameLongerThanTheAddressIsRefused)
{
    // One character over the limit makes this the shortest name that has to be refused.
    const std::string name(MAX_REMOTE_HOST_CHARS + 1, 'h');
    EXPECT_FALSE(m_doc->Connect(name, "admin", "pw", FALSE, TRUE, FALSE));
    ASSERT_EQ(1u, m_boxes.Calls().size());
    EXPECT_NE(std::string::npos, m_boxes.Calls()[0].text.find(name));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), m_doc->GetLastErrorCode());
    // Not even the ping went out: the length is checked before the host is contacted.
    EXPECT_TRUE(m_host.Calls().empty());
    // Connecting anew closed the earlier session first.
    ASSERT_NO_FATAL_FAILURE(ConnectDoc());
    EXPECT_FALSE(m_doc->Connect(name, "admin", "pw", FALSE, TRUE, FALSE));
    EXPECT_FALSE(m_doc->IsConnected());
    // Procedure 6 is the disconnect. The count is one because the first refusal had no session to
    // close, while the second closed the one opened in between.
    EXPECT_EQ(1u, m_host.CountOf(6));
}

TEST_F(CDocSessionTest, ALongCallThatOutlivesTheDisconnectIsCancelled)
{
    ASSERT_NO_FATAL_FAILURE(ConnectDoc());
    // The host keeps procedure 12 running after the disconnect.
    m_host.Answer(6, 0);
    // The scripted 0 stands in for the fake's own handling of procedure 6, so the host does not
    // end the long call and the document has to do it from its side.
    m_doc->Disconnect(FALSE);
    EXPECT_FALSE(m_doc->IsConnected());
    // Cancelled, not left behind: no message, and the host sees the client go.
    EXPECT_TRUE(m_boxes.Calls().empty());
    EXPECT_TRUE(WaitUntil([&] { return !m_host.MonitorRunning(); }));
}

TEST_F(CDocSessionTest, TheFileMonitorRunsOnRequest)
{
    ASSERT_NO_FATAL_FAILURE(ConnectDoc());
    EXPECT_FALSE(m_doc->IsFileMonitorRunning());
    EXPECT_FALSE(m_doc->StopFileMonitor());
    ASSERT_TRUE(m_doc->StartFileMonitor(FILE_MONITOR_ALL, 77, "C:\\x.exe"));
    // One file monitor runs at a time. The second request is refused although it names another
    // mode, and the mode read back below is still the first one.
    EXPECT_FALSE(m_doc->StartFileMonitor(FILE_MONITOR_PID, 77, ""));
    LONG mode = 0;
    EXPECT_TRUE(m_doc->IsFileMonitorRunning(&mode));
    EXPECT_EQ(FILE_MONITOR_ALL, mode);
    // Procedure 16 follows the subscription in 14, so once it has arrived the subscription can be
    // read without a race.
    ASSERT_TRUE(WaitUntil([&] { return m_host.CountOf(16) == 1; }));
    // The text is mode, pid and path. With FILE_MONITOR_ALL the given pid 77 is replaced by -1,
    // whereas FILE_MONITOR_PID at the end of the test sends 77.
    EXPECT_EQ(std::vector<std::string>{"1/-1/C:\\x.exe"}, m_host.Received(14));
    EXPECT_TRUE(m_doc->StopFileMonitor());
    EXPECT_FALSE(m_doc->IsFileMonitorRunning());
    EXPECT_EQ(1u, m_host.CountOf(15));
    // A refused subscription is shown and logged; the monitor can be asked for again.
    m_host.Answer(14, 87);
    // Starting succeeds although the host will refuse: the subscription is made afterwards, so the
    // refusal arrives as a box and not as the return value.
    ASSERT_TRUE(m_doc->StartFileMonitor(FILE_MONITOR_PID, 77, ""));
    ASSERT_TRUE(WaitUntil([&] { return m_boxes.Calls().size() == 1; }));
    EXPECT_EQ("RPC error!<1> Return code 87. File monitor is disconnected\n",
              m_boxes.Calls()[0].text);
    // The running state may drop a little after the box appears, hence a second wait before the
    // monitor is started again.
    EXPECT_TRUE(WaitUntil([&] { return !m_doc->IsFileMonitorRunning(); }));
    m_host.Unscript(14);
    EXPECT_TRUE(m_doc->StartFileMonitor(FILE_MONITOR_PID, 77, ""));
    // Two entries and not three: the refused subscription got a scripted answer, and those calls
    // do not reach the record of received texts.
    ASSERT_TRUE(WaitUntil([&] { return m_host.Received(14).size() == 2; }));
    EXPECT_EQ("3/77/", m_host.Received(14).back());
}
} // namespace
