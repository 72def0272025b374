// Insert into a rule ("/p <pid>:i:<x>:<y>") between three processes, as on a desktop: the
// real service holds a program announced by its scripted device, the console is started with
// the request as the blocked-process dialog starts it, and the test, as the person at the
// screen, finds the console's rule choice among the machine's windows, checks where it stands
// and clicks it through the message bus. The host's program files and rules are then read
// over RPC, and the process runs or stays held as the host now judges it.
#include "ConsoleProgram.h"
#include "tests/service/module/BlockedDialogRun.h"

#include "platform/ui/GuiThread.h"
#include "platform/ui/WindowPos.h"

#include <QWidget>

#include <algorithm>
#include <filesystem>

namespace
{
// The dialog's position as the blocked-process dialog packs it: x 300, y 200.
const std::string POSITION = std::to_string((200u << 16) | 300u);
const std::string HOST_SECTION = std::string(CONSOLE_HOST_SECTION_PREFIX) + "(local host)";

class CQuickAdminServiceTest : public CBlockedDialogRun<CServiceRunTest>
{
  protected:
    void SetUp() override
    {
        CBlockedDialogRun<CServiceRunTest>::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(QvUi::AttachGuiThread() || QvUi::IsGuiThread());
        SetProfileKey(CONSOLE_PROFILE_KEY);
        // The console checks that the installation folder is its own: it runs from there,
        // beside the service.
        std::error_code ec;
        std::filesystem::create_hard_link(std::string(QV_BIN_DIR) + "/Quillorvane", Console(), ec);
        if (ec)
            std::filesystem::copy_file(std::string(QV_BIN_DIR) + "/Quillorvane", Console());
        ASSERT_NO_FATAL_FAILURE(TurnOffStartupTips());
        ASSERT_NO_FATAL_FAILURE(StartShielded());
        for (const char* rule : {"Quarantine\t1\t2\t0\t\t\t\t0\t0", "Blocker\t1\t1\t0\t\t\t\t0\t0"})
            ASSERT_EQ(RPC_AddRule(m_context, rule), 0) << rule;
        ASSERT_NO_FATAL_FAILURE(ReadOnly());
        // The blocked-process dialog that asks: the owner of the rule choice.
        m_asking = RegisterWindow(new QWidget, "#32770", DefWindowProc);
        ASSERT_NE(0u, m_asking);
    }
    void TearDown() override
    {
        if (IsWindow(m_asking))
            DestroyWindow(m_asking);
        CBlockedDialogRun<CServiceRunTest>::TearDown();
    }

    std::string Console() const { return m_app + "/Quillorvane"; }

    // The test's login in place of the one it has.
    void Login(const char* user, const char* password, LONG expectedLevel)
    {
        RPC_Disconnect(m_context);
        LONG level = 0;
        char admin[32] = "";
        ASSERT_EQ(
            RPC_Connect(m_context, user, password, "Quillorvane", "TESTHOST", 0, 0, &level, admin),
            0);
        ASSERT_EQ(level, expectedLevel);
    }
    // The console's request takes the host's one administrator login: the test keeps a
    // read-only one for looking.
    void ReadOnly() { Login("", "", 2); }
    void AddAllowRule(const std::string& name)
    {
        ASSERT_NO_FATAL_FAILURE(Login("admin", "secret", 3));
        ASSERT_EQ(RPC_AddRule(m_context, (name + "\t0\t0\t0\t\t\t\t0\t0").c_str()), 0);
        ASSERT_NO_FATAL_FAILURE(ReadOnly());
    }

    // The rule choice of the console process, shown on its screen.
    std::optional<CEnumWindowInfo> Prompt(DWORD console)
    {
        std::optional<CEnumWindowInfo> found;
        EnumWindows(
            [&](const CEnumWindowInfo& w)
            {
                if (w.pid == console && w.text == "Insert Files" && (w.style & WS_VISIBLE) &&
                    w.rect.right > w.rect.left)
                    found = w;
                return !found;
            });
        return found;
    }

    // The host's answers: registered, the rules bound to the program file.
    bool Registered(const std::string& path)
    {
        char text[1025] = "";
        LONG rc = -1;
        return CodeOf([&] { rc = RPC_GetProcImage(path.c_str(), 0, text); }) == RPC_S_OK && rc == 0;
    }
    std::vector<std::string> Rules(const std::string& path)
    {
        std::vector<std::string> names;
        LONG cursor[2] = {0, 0};
        char name[33] = "";
        LONG rc = -1;
        CodeOf([&] { rc = RPC_GetFirstImageRule(path.c_str(), cursor, name); });
        while (rc == 0)
        {
            names.push_back(name);
            rc = -1;
            CodeOf([&] { rc = RPC_GetNextImageRule(path.c_str(), cursor, name); });
        }
        return names;
    }

    HWND m_asking = 0;
};

TEST_F(CQuickAdminServiceTest, TheConsolesRuleChoiceDecidesWhereTheProgramGoes)
{
    const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
    ASSERT_GT(sw, 0);
    const struct
    {
        const char* name;
        std::vector<std::string> allowRules; // added to the host first
        const char* remembered;              // the host's remembered choice (nullptr: none)
        int button;                          // clicked in the rule choice; 0: its owner closes
        int exitCode;
        bool registered;
        std::vector<std::string> rules;
        int status; // of the process afterwards
        const char* rememberedAfter;
    } cases[] = {
        // No allow rule on the host: the list of program files only is proposed.
        {"the list only", {}, nullptr, IDOK, 0, true, {}, PROCESS_STATUS_BLOCKED, "<none>"},
        // The remembered rule, whatever its case, is proposed (not "MyAllowRule") and taken.
        {"a rule",
         {"MyAllowRule", "Office"},
         "office",
         IDOK,
         0,
         true,
         {"Office"},
         PROCESS_STATUS_RUNNING,
         "Office"},
        {"cancelled", {}, "Office", IDCANCEL, 0, false, {}, PROCESS_STATUS_BLOCKED, "Office"},
        // The blocked-process dialog goes away: the choice ends by itself.
        {"the asking dialog gone", {}, "Office", 0, 0, false, {}, PROCESS_STATUS_BLOCKED, "Office"},
    };
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (const std::string& rule : c.allowRules)
            ASSERT_NO_FATAL_FAILURE(AddAllowRule(rule));
        DeleteProfileEntry(HOST_SECTION, CONSOLE_INSERT_INTO_VALUE);
        if (c.remembered)
            WriteProfileString(HOST_SECTION, CONSOLE_INSERT_INTO_VALUE, c.remembered);
        if (!IsWindow(m_asking))
            m_asking = RegisterWindow(new QWidget, "#32770", DefWindowProc);
        CChild& held = StartAnnounced("insert" + std::to_string(n++));
        ASSERT_TRUE(WaitStatus(held.pid, PROCESS_STATUS_BLOCKED)) << LogText();

        CProgram console(Console(),
                         {"(local host)", "/p", std::to_string(held.pid) + ":i:" + POSITION, "/h",
                          std::to_string(m_asking)},
                         m_machine.Path("console.out"));
        std::optional<CEnumWindowInfo> prompt;
        ASSERT_TRUE(WaitUntil([&] { return (prompt = Prompt(console.Pid())).has_value(); }, 120000))
            << console.Output() << LogText();
        // Centred on the point the blocked-process dialog gave, inside the screen.
        const int w = prompt->rect.right - prompt->rect.left;
        const int h = prompt->rect.bottom - prompt->rect.top;
        EXPECT_EQ(prompt->rect.left, std::clamp(300 - w / 2, 0, std::max(0, sw - w)));
        EXPECT_EQ(prompt->rect.top, std::clamp(200 - h / 2, 0, std::max(0, sh - h)));
        if (c.button)
            Click(prompt->hwnd, c.button);
        else
            DestroyWindow(m_asking);
        EXPECT_EQ(console.Wait(120000), c.exitCode) << console.Output();

        EXPECT_EQ(Registered(held.windowsPath), c.registered);
        EXPECT_EQ(Rules(held.windowsPath), c.rules);
        EXPECT_TRUE(WaitStatus(held.pid, c.status))
            << (Record(held.pid) ? Record(held.pid)->GetStatus() : -1);
        EXPECT_EQ(GetProfileString(HOST_SECTION, CONSOLE_INSERT_INTO_VALUE, "<none>"),
                  c.rememberedAfter);
        // What the console did, the host has saved.
        EXPECT_EQ(ReadFileText(m_app + "/Config/QVExecutable.xml").find(held.windowsPath) !=
                      std::string::npos,
                  c.registered);
    }
    EXPECT_EQ(LogText().find("QuickAdmin"), std::string::npos) << LogText();
}
} // namespace
