// Quick administration end to end: the host (the service's real RPC server, rule manager and
// process monitor on the scripted device) holds a process, and the console is started as the
// blocked-process dialog starts it, with "/p" and a command letter. The program file is
// registered into the Quarantine or a rule, its checksum updated or its command line
// allowed; the process runs again (or ends, for the Quarantine) and the host has saved.
#include "ConsoleHostFixture.h"

#include "console/shell/QVCmdLine.h"

#include <fstream>

namespace
{
constexpr LONG CURRENT_LIST = 40;
constexpr LONG SUSPENDED_LIST = 20;
// A dialog position as the blocked-process dialog packs it: x 300, y 200.
const std::string POSITION = std::to_string((200u << 16) | 300u);

class CQuickAdminTest : public CConsoleHostTest
{
  protected:
    void SetUp() override
    {
        CConsoleHostTest::SetUp();
        ASSERT_EQ(0u, m_rules->AddRule("Quarantine\t1\t2\t0\t\t\t\t0\t0"));
        ASSERT_NO_FATAL_FAILURE(AddRule("MyAllowRule", 0));
    }

    // A program started and held by the host: its process record as the host has it.
    CChild& StartHeld(const std::string& name, const std::string& arguments = "",
                      const std::string& reason = "/Notfound")
    {
        const std::string program = Program(name);
        m_children.push_back(StartPipedChild(
            program, program, "\"" + program + "\"" + (arguments.empty() ? "" : " " + arguments)));
        CChild& child = *m_children.back();
        EXPECT_NO_FATAL_FAILURE(PushStart(child));
        CProcess held(INVALID_PID, "");
        EXPECT_TRUE(Until([&] { return m_monitor->FindProcess(SUSPENDED_LIST, child.pid, held); }))
            << name;
        EXPECT_EQ(held.GetBlockedBy(), reason) << name;
        return child;
    }

    // Registers the program file on the host in the allow rule (mask: its command-line
    // mask).
    void Register(const std::string& name, DWORD mask = 0)
    {
        const std::string text = Program(name) + "\t0\t1\t0\t" + std::to_string(mask) + "\t0:0\t\v";
        ASSERT_EQ(0u, m_rules->AddProcImage(text.c_str(), nullptr));
        ASSERT_EQ(0u, m_rules->AddRuleToImage("MyAllowRule", Program(name).c_str()));
    }

    // The program file changes on disk after it was registered.
    void Modify(const std::string& name)
    {
        std::ofstream(m_machine.Path("bin/" + name), std::ios::app) << "changed";
    }

    // The console as the blocked-process dialog starts it; its exit code.
    int RunConsole(const std::vector<std::string>& args)
    {
        CProgram console("Quillorvane", args, m_machine.Path("console.out"));
        const int code = console.Wait(120000);
        m_consoleOutput = console.Output();
        return code;
    }

    std::vector<std::string> ImageRules(const std::string& path)
    {
        std::vector<std::string> names;
        char name[64];
        for (DWORD i = 0; m_rules->GetImageRule(path, i, name, sizeof name) == 0; ++i)
            names.push_back(name);
        return names;
    }

    bool Running(const CChild& child)
    {
        CProcess p(INVALID_PID, "");
        return m_monitor->FindProcess(CURRENT_LIST, child.pid, p) &&
               p.GetStatus() == PROCESS_STATUS_RUNNING;
    }

    std::string SavedFiles() { return ReadFileText(m_machine.Path("app/Config/QVExecutable.xml")); }

    std::string m_consoleOutput;
};

TEST_F(CQuickAdminTest, EachRequestOfTheDialogIsCarriedOutByTheConsole)
{
    struct CCase
    {
        const char* name;
        std::function<void()> prepare; // before the program starts
        std::string arguments;
        const char* reason;
        std::vector<std::string> form; // after the pid
        std::function<void(const CChild&)> check;
    };
    const CCase cases[] = {
        {"quarantine",
         {},
         "",
         "/Notfound",
         {":q"},
         [this](const CChild& c)
         {
             EXPECT_EQ(ImageRules(c.windowsPath), std::vector<std::string>{"Quarantine"});
             // The Quarantine ends what it holds.
             EXPECT_TRUE(Until([&] { return c.handle.HasExited(); }));
         }},
        {"update checksum",
         [this]
         {
             Register("changed");
             Modify("changed");
         },
         "",
         "/Checksum",
         {":u:" + POSITION, "/h", "0"},
         [this](const CChild& c)
         {
             DWORD checksum = 0;
             ASSERT_TRUE(m_rules->FindProcImage(c.windowsPath, &checksum));
             EXPECT_EQ(checksum, ChecksumOf(c.windowsPath));
             EXPECT_TRUE(Until([&] { return Running(c); }));
         }},
        {"allow the command line",
         [this] { Register("lines", 1); },
         "-",
         "/CmdLine",
         {":c:" + POSITION, "/h", "0"},
         [this](const CChild& c)
         {
             CProcessImage file(c.windowsPath.c_str());
             ASSERT_EQ(0u, m_rules->GetProcImage(CFullName(c.windowsPath), file));
             EXPECT_NE(SavedFiles().find("-"), std::string::npos);
             EXPECT_TRUE(Until([&] { return Running(c); }));
         }},
    };
    const char* programs[] = {"quarantined", "changed", "lines"};
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const CCase& c = cases[i];
        SCOPED_TRACE(c.name);
        if (c.prepare)
        {
            ASSERT_NO_FATAL_FAILURE(c.prepare());
        }
        CChild& held = StartHeld(programs[i], c.arguments, c.reason);
        std::vector<std::string> args = {"(local host)", "/p",
                                         std::to_string(held.pid) + c.form[0]};
        args.insert(args.end(), c.form.begin() + 1, c.form.end());
        EXPECT_EQ(0, RunConsole(args)) << m_consoleOutput;
        c.check(held);
        // The host saved what changed.
        EXPECT_NE(SavedFiles().find(held.windowsPath), std::string::npos);
        EXPECT_FALSE(m_rules->IsModified(0xFFFFFFFF));
    }
    EXPECT_EQ(LogText().find("QuickAdmin:"), std::string::npos) << LogText();
}

TEST_F(CQuickAdminTest, AStoppedLocalServiceMakesTheRequestDoNothing)
{
    CChild& held = StartHeld("waiting");
    SERVICE_STATUS stopped;
    stopped.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    stopped.dwCurrentState = SERVICE_STOPPED;
    ASSERT_TRUE(SetServiceStatus(LOCAL_SERVICE_NAME, stopped));
    EXPECT_EQ(0, RunConsole({"(local host)", "/p", std::to_string(held.pid) + ":q"}))
        << m_consoleOutput;
    // Nothing was asked, started or registered; the process stays held.
    EXPECT_FALSE(m_rules->FindProcImage(held.windowsPath));
    CProcess p(INVALID_PID, "");
    EXPECT_TRUE(m_monitor->FindProcess(SUSPENDED_LIST, held.pid, p));
    CServiceHandle scm = OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT);
    SERVICE_STATUS now;
    ASSERT_TRUE(
        QueryServiceStatus(OpenService(scm, LOCAL_SERVICE_NAME, SERVICE_QUERY_STATUS), &now));
    EXPECT_EQ(now.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
}

// The same road in the test's own process, where the rule-choice dialog and the questions
// are answered by the test.
class CQuickAdminInProcessTest : public CQuickAdminTest
{
  protected:
    BOOL Request(const std::vector<std::string>& args)
    {
        m_doc = std::make_unique<CQuillorvaneDoc>();
        m_app = std::make_unique<CQuillorvaneApp>(*m_doc, m_noWindow);
        m_app->SetRuleChooser(
            [this](HWND owner, std::optional<WORD> x, std::optional<WORD> y, std::string& rule)
            {
                m_chooserOwner = owner;
                m_chooserX = x;
                m_chooserY = y;
                if (!m_chosen)
                    return FALSE;
                rule = *m_chosen;
                return TRUE;
            });
        CQVCmdLine line;
        line.ParseCommandLine(args);
        line.m_strUser = "root";
        const BOOL done = m_app->QuickAdmin(line);
        m_app.reset();
        m_doc.reset();
        return done;
    }

    IConnectHooks m_noWindow;
    std::optional<std::string> m_chosen;
    HWND m_chooserOwner = static_cast<HWND>(-1);
    std::optional<WORD> m_chooserX, m_chooserY;
};

TEST_F(CQuickAdminInProcessTest, InsertIntoARuleTakesTheChosenRule)
{
    CChild& held = StartHeld("chosen");
    m_chosen = "MyAllowRule";
    EXPECT_TRUE(Request({"(local host)", "/p", std::to_string(held.pid) + ":i:" + POSITION}));
    // The dialog is placed where the blocked-process dialog asked.
    EXPECT_EQ(m_chooserOwner, 0u);
    EXPECT_EQ(m_chooserX, std::optional<WORD>(300));
    EXPECT_EQ(m_chooserY, std::optional<WORD>(200));
    EXPECT_EQ(ImageRules(held.windowsPath), std::vector<std::string>{"MyAllowRule"});
    EXPECT_TRUE(Until([&] { return Running(held); }));
    EXPECT_FALSE(m_rules->IsModified(0xFFFFFFFF));
    EXPECT_EQ(std::vector<std::string>{}, m_boxes.Texts());
}

TEST_F(CQuickAdminInProcessTest, InsertChoicesAndRequestsThatDoNothing)
{
    const struct
    {
        const char* name;
        std::optional<std::string> chosen;
        bool registered;
        std::vector<std::string> rules;
    } cases[] = {
        {"the list of program files only", std::string(), true, {}},
        {"the Quarantine", std::string("Quarantine"), true, {"Quarantine"}},
        {"cancelled", std::nullopt, false, {}},
    };
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CChild& held = StartHeld("insert" + std::to_string(n++));
        m_chosen = c.chosen;
        EXPECT_EQ(Request({"(local host)", "/p", std::to_string(held.pid) + ":i:" + POSITION}),
                  c.registered ? TRUE : FALSE);
        EXPECT_EQ(m_rules->FindProcImage(held.windowsPath) != FALSE, c.registered);
        EXPECT_EQ(ImageRules(held.windowsPath), c.rules);
    }
    // A process the host does not know: nothing happens, nothing is logged or shown.
    EXPECT_FALSE(Request({"(local host)", "/p", "4194000:q"}));
    EXPECT_EQ(LogText().find("QuickAdmin"), std::string::npos) << LogText();
    // Another host than the local one is never served this way.
    CChild& remote = StartHeld("remote");
    EXPECT_FALSE(Request({"otherhost", "/p", std::to_string(remote.pid) + ":q"}));
    EXPECT_FALSE(m_rules->FindProcImage(remote.windowsPath));
    EXPECT_EQ(std::vector<std::string>{}, m_boxes.Texts());
}

TEST_F(CQuickAdminInProcessTest, AllowingACommandLineTrustsAChangedFileOnlyWhenAskedTo)
{
    // The file was changed and is also run with another command line: the checksum is the
    // reason it is held, so allowing the command line asks before trusting the new file.
    for (const int answer : {IDNO, IDYES})
    {
        SCOPED_TRACE(answer);
        const std::string name = answer == IDNO ? "refused" : "accepted";
        Register(name, 1);
        Modify(name);
        CChild& held = StartHeld(name, "-", "/Checksum");
        const DWORD registered = [&]
        {
            DWORD sum = 0;
            m_rules->FindProcImage(held.windowsPath, &sum);
            return sum;
        }();
        m_boxes.Clear();
        m_boxes.QueueAnswer(answer);
        EXPECT_TRUE(Request({"(local host)", "/p", std::to_string(held.pid) + ":c:" + POSITION}));
        const auto calls = m_boxes.Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_NE(calls[0].text.find("has been modified since it was registered"),
                  std::string::npos);
        DWORD checksum = 0;
        ASSERT_TRUE(m_rules->FindProcImage(held.windowsPath, &checksum));
        EXPECT_EQ(checksum, answer == IDYES ? ChecksumOf(held.windowsPath) : registered);
    }
    // Held for its command line only: the checksum is not touched and nothing is asked.
    Register("plain", 1);
    CChild& plain = StartHeld("plain", "-", "/CmdLine");
    m_boxes.Clear();
    EXPECT_TRUE(Request({"(local host)", "/p", std::to_string(plain.pid) + ":c:" + POSITION}));
    EXPECT_EQ(std::vector<std::string>{}, m_boxes.Texts());
    EXPECT_TRUE(Until([&] { return Running(plain); }));
}

TEST_F(CQuickAdminInProcessTest, AFailureIsShownToTheUser)
{
    // A checksum update of a file the host does not know fails: the user learns it.
    CChild& held = StartHeld("unknown");
    EXPECT_FALSE(Request({"(local host)", "/p", std::to_string(held.pid) + ":u:" + POSITION}));
    const auto calls = m_boxes.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].text.find("QuickAdmin: UpdateChecksum failed. error="), std::string::npos);
    EXPECT_NE(calls[0].text.find(held.windowsPath), std::string::npos);
}

TEST_F(CQuickAdminInProcessTest, AnUpdateWithTheFileCheckOffersTheConfigurationCheck)
{
    Register("offered");
    Modify("offered");
    CChild& held = StartHeld("offered", "", "/Checksum");
    m_boxes.QueueAnswer(IDCANCEL);
    EXPECT_TRUE(Request(
        {"(local host)", "/p", std::to_string(held.pid) + ":u:" + POSITION, "/h", "0", "/F"}));
    const auto calls = m_boxes.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].owner, 0u);
    EXPECT_EQ(calls[0].type & MB_TYPEMASK, static_cast<UINT>(MB_OKCANCEL));
    EXPECT_NE(calls[0].text.find("Do you want to perform a configuration check now"),
              std::string::npos);
    EXPECT_TRUE(Until([&] { return Running(held); }));
}
} // namespace
