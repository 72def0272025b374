// Quick administration end to end: the host (the service's real RPC server, rule manager and
// process monitor on the scripted device) holds a process, and the console is started as the
// blocked-process dialog starts it, with "/p" and a command letter. The program file is
// registered into the Quarantine or a rule, its checksum updated or its command line
// allowed; the process runs again (or ends, for the Quarantine) and the host has saved.
#include "ConsoleHostFixture.h"

#include "../registration/PromptAnswers.h"

#include "console/shell/QVCmdLine.h"
#include "platform/ui/WindowPos.h"

#include <QComboBox>
#include <QTimer>

#include <algorithm>
#include <fstream>

namespace
{
constexpr LONG CURRENT_LIST = 40;
constexpr LONG SUSPENDED_LIST = 20;
// A dialog position as the blocked-process dialog packs it: x 300, y 200.
const std::string POSITION = std::to_string((200u << 16) | 300u);
const std::string HOST_SECTION = std::string(CONSOLE_HOST_SECTION_PREFIX) + "(local host)";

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
             EXPECT_EQ(HostRules(c.windowsPath), std::vector<std::string>{"Quarantine"});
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
// are answered by the test as a person would.
class CQuickAdminInProcessTest : public CQuickAdminTest
{
  protected:
    void SetUp() override
    {
        CQuickAdminTest::SetUp();
        // The blocked-process dialog that asked: the owner of the rule choice.
        m_asking = RegisterWindow(new QWidget, "#32770", DefWindowProc);
        ASSERT_NE(0u, m_asking);
    }
    void TearDown() override
    {
        if (IsWindow(m_asking))
            DestroyWindow(m_asking);
        CQuickAdminTest::TearDown();
    }

    BOOL Request(const std::vector<std::string>& args)
    {
        m_doc = std::make_unique<CQuillorvaneDoc>();
        m_app = std::make_unique<CQuillorvaneApp>(*m_doc, m_noWindow);
        CQVCmdLine line;
        line.ParseCommandLine(args);
        line.m_strUser = "root";
        const BOOL done = m_app->QuickAdmin(line);
        m_app.reset();
        m_doc.reset();
        return done;
    }
    // An "i" request from the asking dialog at POSITION.
    BOOL Insert(const CChild& held)
    {
        return Request({"(local host)", "/p", std::to_string(held.pid) + ":i:" + POSITION, "/h",
                        std::to_string(m_asking)});
    }

    // What the rule choice showed when it came up.
    struct CSeenChoice
    {
        std::string selected;
        RECT rect{};
        DWORD exStyle = 0;
    };
    std::function<void(HWND)> Look(CSeenChoice& seen, std::function<void(HWND)> then = nullptr)
    {
        return [&seen, then](HWND dialog)
        {
            auto* combo = qobject_cast<QComboBox*>(CPromptAnswers::Control(dialog, 1049));
            seen.selected = combo ? combo->currentText().toStdString() : "<no list>";
            GetWindowRect(dialog, &seen.rect);
            seen.exStyle = GetWindowExStyle(dialog);
            if (then)
                then(dialog);
        };
    }

    IConnectHooks m_noWindow;
    HWND m_asking = 0;
};

TEST_F(CQuickAdminInProcessTest, InsertIntoARuleTakesTheRuleChosenInTheDialog)
{
    const struct
    {
        const char* name;
        int button;
        const char* line; // chosen before the button; nullptr: the one proposed
        bool registered;
        std::vector<std::string> rules;
        const char* outcome;  // "runs", "held", "ended"
        const char* proposed; // the line selected when the dialog came up
    } cases[] = {
        // Nothing remembered yet: "MyAllowRule"; then the allow rule chosen last.
        {"a rule", IDOK, "Office", true, {"Office"}, "runs", "MyAllowRule"},
        {"the one proposed", IDOK, nullptr, true, {"Office"}, "runs", "Office"},
        {"the list only", IDOK, "<All Program Files> list only", true, {}, "held", "Office"},
        {"the Quarantine", IDOK, "<Quarantine>", true, {"Quarantine"}, "ended", "Office"},
        {"cancelled", IDCANCEL, "MyAllowRule", false, {}, "held", "Office"},
    };
    ASSERT_NO_FATAL_FAILURE(AddRule("Office", 0));
    ASSERT_NO_FATAL_FAILURE(AddRule("Blocker", 1));
    const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
    ASSERT_GT(sw, 0);
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CChild& held = StartHeld("insert" + std::to_string(n++));
        CSeenChoice seen;
        CPromptAnswers person;
        person.Answer(c.button, Look(seen, c.line ? CPromptAnswers::Choose(c.line) : nullptr));
        EXPECT_EQ(Insert(held), c.button == IDOK ? TRUE : FALSE);
        ASSERT_EQ(1u, person.Shown().size());
        // The list only, the Quarantine, then the host's other rules.
        EXPECT_EQ(person.Shown()[0].caption, "Insert Files");
        std::vector<std::string> lines = person.Shown()[0].lines;
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(lines[0], "<All Program Files> list only");
        EXPECT_EQ(lines[1], "<Quarantine>");
        std::sort(lines.begin() + 2, lines.end());
        EXPECT_EQ(lines, (std::vector<std::string>{"<All Program Files> list only", "<Quarantine>",
                                                   "Blocker", "MyAllowRule", "Office"}));
        EXPECT_EQ(seen.selected, c.proposed);
        // Above everything, centred on the point the blocked-process dialog gave.
        EXPECT_NE(0u, seen.exStyle & WS_EX_TOPMOST);
        const int w = seen.rect.right - seen.rect.left, h = seen.rect.bottom - seen.rect.top;
        EXPECT_EQ(seen.rect.left, std::clamp(300 - w / 2, 0, std::max(0, sw - w)));
        EXPECT_EQ(seen.rect.top, std::clamp(200 - h / 2, 0, std::max(0, sh - h)));
        // The host's program files and rules, the process as the host judges it now.
        EXPECT_EQ(m_rules->FindProcImage(held.windowsPath) != FALSE, c.registered);
        EXPECT_EQ(HostRules(held.windowsPath), c.rules);
        if (std::string(c.outcome) == "runs")
        {
            EXPECT_TRUE(Until([&] { return Running(held); }));
        }
        else if (std::string(c.outcome) == "ended")
        {
            EXPECT_TRUE(Until([&] { return held.handle.HasExited(); }));
        }
        else
        {
            CProcess p(INVALID_PID, "");
            EXPECT_TRUE(m_monitor->FindProcess(SUSPENDED_LIST, held.pid, p));
            EXPECT_FALSE(held.handle.HasExited());
        }
        EXPECT_EQ(SavedFiles().find(held.windowsPath) != std::string::npos, c.registered);
        EXPECT_FALSE(m_rules->IsModified(0xFFFFFFFF));
        // Only an allow rule is remembered for the host.
        EXPECT_EQ(GetProfileString(HOST_SECTION, CONSOLE_INSERT_INTO_VALUE), "Office");
        EXPECT_EQ(std::vector<std::string>{}, m_boxes.Texts());
    }
    EXPECT_EQ(LogText().find("QuickAdmin"), std::string::npos) << LogText();
}

TEST_F(CQuickAdminInProcessTest, TheRuleChoiceEndsByItselfWhenTheAskingDialogIsGone)
{
    CChild& held = StartHeld("orphaned");
    // The blocked-process dialog closed before the console came up: its handle names no
    // window now. Nobody answers; past the deadline the prompt is ended here.
    DestroyWindow(m_asking);
    bool deadline = false;
    QTimer late;
    late.setSingleShot(true);
    QObject::connect(&late, &QTimer::timeout,
                     [&]
                     {
                         for (const CWindowInfo& w : GetTopLevelWindows(0))
                             if (w.title == "Insert Files")
                             {
                                 deadline = true;
                                 EndDialog(w.hwnd, IDCANCEL);
                             }
                     });
    late.start(30000);
    EXPECT_FALSE(Insert(held));
    EXPECT_FALSE(deadline);
    EXPECT_FALSE(m_rules->FindProcImage(held.windowsPath));
    CProcess p(INVALID_PID, "");
    EXPECT_TRUE(m_monitor->FindProcess(SUSPENDED_LIST, held.pid, p));
    EXPECT_EQ(std::vector<std::string>{}, m_boxes.Texts());
}

TEST_F(CQuickAdminInProcessTest, RequestsThatDoNothing)
{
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
