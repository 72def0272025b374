// The console's application commands in its main window, against the service's real RPC
// server, rule manager and process monitor: the shield modes with their questions, marks
// and the blinking Record button, a refused change shown, Apply rules, Save All and the save
// before a new connect, Reload Current Processes; the reminders and the remembered target rule
// from the profile.
#include "../ModalRun.h"
#include "../connect/DialogScript.h"
#include "../frame/FrameFixture.h"

#include "FileText.h"
#include "console/app/AppCommands.h"
#include "console/registration/RegistrationHost.h"
#include "console/shell/CommandIds.h"
#include "console/shell/QVMessageDlg.h"

#include <QAction>

namespace
{
constexpr const char* SHIELD_OFF_QUESTION_START = "You are about to turn off the shield.";

class CAppCommandsTest : public CFrameFixture
{
  protected:
    void SetUp() override
    {
        CFrameFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(StartService(MONITOR_AND_SUSPEND));
    }

    BOOL Command(UINT id)
    {
        const BOOL done = m_frame->OnCmdMsg(id);
        QvUi::ProcessGuiEvents(0);
        return done;
    }

    // A question of the console's own message dialog answered as a person would.
    void AnswerNextQuestion(UINT id, int button)
    {
        RunModal([&] { return static_cast<LRESULT>(Command(id)); },
                 []
                 {
                     for (const CWindowInfo& window : GetTopLevelWindows(0))
                         if (window.className == "#32770" && window.visible)
                             return window.hwnd;
                     return static_cast<HWND>(0);
                 },
                 [button](HWND dialog)
                 {
                     if (IsWindow(dialog))
                         EndDialog(dialog, button);
                 });
    }

    BOOL Checked(UINT id)
    {
        QAction* button = m_frame->GetToolbar()->GetButton(id);
        return button && button->isCheckable() && button->isChecked();
    }

    std::vector<std::string> Texts()
    {
        std::vector<std::string> texts;
        for (const auto& call : m_boxes.Calls())
            texts.push_back(call.text);
        m_boxes.Clear();
        return texts;
    }
};

TEST_F(CAppCommandsTest, EachShieldCommandChangesTheHostsModeAndTheToolbar)
{
    ASSERT_NO_FATAL_FAILURE(OpenConnected());
    ASSERT_TRUE(WriteProfileString(QV_MESSAGE_SECTION, MSGBOX_BLOCK_INFO, "OK"));
    EXPECT_TRUE(Checked(ID_SHIELD_ON));
    const struct
    {
        UINT id;
        int answer; // of the plain question, 0 when none is asked
        int mode;
        BOOL blinking;
    } cases[] = {
        {ID_SHIELD_OFF, IDCANCEL, MONITOR_AND_SUSPEND, FALSE}, // asked, and kept
        {ID_SHIELD_RECORD, IDOK, MONITOR_AND_RECORD, TRUE},
        {ID_SHIELD_OFF, 0, MONITOR_ONLY, FALSE}, // from Record: nothing asked
        {ID_SHIELD_RECORD, 0, MONITOR_AND_RECORD, TRUE},
        {ID_SHIELD_ON, 0, MONITOR_AND_SUSPEND, FALSE}, // the answer is remembered
        {ID_SHIELD_ON, 0, MONITOR_AND_SUSPEND, FALSE}, // the same mode: nothing happens
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.id) + " to " + std::to_string(c.mode));
        if (c.answer)
            m_boxes.QueueAnswer(c.answer);
        EXPECT_TRUE(Command(c.id));
        const auto texts = Texts();
        ASSERT_EQ(texts.size(), c.answer ? 1u : 0u);
        if (c.answer)
        {
            EXPECT_EQ(texts[0].rfind(SHIELD_OFF_QUESTION_START, 0), 0u);
        }
        EXPECT_EQ(m_monitor->GetMonitorTask(), c.mode);
        EXPECT_EQ(m_doc->GetMonitorTask(), c.mode);
        EXPECT_EQ(m_frame->GetToolbar()->IsBlinking(), c.blinking);
        EXPECT_EQ(Checked(ID_SHIELD_ON), c.mode == MONITOR_AND_SUSPEND);
        EXPECT_EQ(Checked(ID_SHIELD_OFF), c.mode == MONITOR_ONLY);
        EXPECT_EQ(Checked(ID_SHIELD_RECORD), c.mode == MONITOR_AND_RECORD);
    }
}

TEST_F(CAppCommandsTest, TurningTheShieldOnAsksUnlessTheAnswerIsRemembered)
{
    ASSERT_TRUE(m_monitor->SetMonitorTask(MONITOR_ONLY));
    ASSERT_NO_FATAL_FAILURE(OpenConnected());
    // Cancel in the question: the shield stays off.
    AnswerNextQuestion(ID_SHIELD_ON, IDCANCEL);
    EXPECT_EQ(m_monitor->GetMonitorTask(), MONITOR_ONLY);
    // OK: on, and the rules are applied: the unknown program is held at once.
    CChild& unknown = StartCat("unknown");
    ASSERT_NO_FATAL_FAILURE(PushStart(unknown));
    CProcess p(INVALID_PID, "");
    ASSERT_TRUE(Until([&] { return m_monitor->FindProcess(40, unknown.pid, p); }));
    AnswerNextQuestion(ID_SHIELD_ON, IDOK);
    EXPECT_EQ(m_monitor->GetMonitorTask(), MONITOR_AND_SUSPEND);
    EXPECT_TRUE(Until([&] { return m_monitor->FindProcess(20, unknown.pid, p); }));
    EXPECT_TRUE(m_doc->IsSuspendedProcess(unknown.pid));
}

TEST_F(CAppCommandsTest, AReadOnlySessionIsRefusedWithAMessage)
{
    ASSERT_NO_FATAL_FAILURE(OpenConnected(TRUE));
    for (const UINT id : {ID_SHIELD_OFF, ID_SHIELD_RECORD})
    {
        EXPECT_TRUE(Command(id));
        EXPECT_EQ(Texts(), std::vector<std::string>{
                               "The shield mode cannot be changed using a read-only connection."});
        EXPECT_EQ(m_monitor->GetMonitorTask(), MONITOR_AND_SUSPEND);
    }
    // What changes the host is disabled for it.
    for (const UINT id : {ID_FILE_SAVE_ALL, ID_APPLY_RULES, ID_CHECK_PROGRAM_FILES})
        EXPECT_FALSE(m_frame->IsCommandEnabled(id)) << id;
}

TEST_F(CAppCommandsTest, ASaveTheHostCannotMakeIsShown)
{
    ASSERT_NO_FATAL_FAILURE(OpenConnected());
    ASSERT_TRUE(m_doc->AddRule(std::make_unique<CRule>("Unsaved")));
    // The host's configuration folder cannot take its files any more.
    const std::string config = m_machine.Path("app/Config");
    std::filesystem::rename(config, config + ".away");
    WriteFileText(config, "not a folder");
    EXPECT_TRUE(Command(ID_FILE_SAVE_ALL));
    const auto texts = Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind("Failed to save to disk.\nerror=", 0), 0u) << texts[0];
    EXPECT_NE(texts[0], "Failed to save to disk.\nerror=0");
    std::filesystem::remove(config);
    std::filesystem::rename(config + ".away", config);
    EXPECT_TRUE(Command(ID_FILE_SAVE_ALL));
    EXPECT_TRUE(Texts().empty());
    EXPECT_NE(ReadFileText(config + "/QVRules.xml").find("Unsaved"), std::string::npos);
}

TEST_F(CAppCommandsTest, ApplyRulesSaveAllAndTheSaveBeforeANewConnect)
{
    ASSERT_NO_FATAL_FAILURE(OpenConnected());
    CChild& held = StartCat("held");
    ASSERT_NO_FATAL_FAILURE(PushStart(held));
    CProcess p(INVALID_PID, "");
    ASSERT_TRUE(Until([&] { return m_monitor->FindProcess(20, held.pid, p); }));
    // The host learns of the program behind the console's back: Apply rules lets it run.
    ASSERT_NO_FATAL_FAILURE(AddRule("Allowed", 0));
    ASSERT_NO_FATAL_FAILURE(AddBoundFile("held", "Allowed"));
    ASSERT_TRUE(WriteProfileString(QV_MESSAGE_SECTION, MSGBOX_WARN_APPLY, "OK"));
    EXPECT_TRUE(Command(ID_APPLY_RULES));
    EXPECT_TRUE(Until([&] { return m_monitor->FindProcess(40, held.pid, p); }));
    EXPECT_TRUE(m_doc->IsCurrentProcess(held.pid));
    EXPECT_TRUE(Texts().empty());

    // Save All: the host writes its lists.
    const std::string rules = m_machine.Path("app/Config/QVRules.xml");
    ASSERT_TRUE(m_rules->IsModified(0xFFFFFFFF));
    EXPECT_TRUE(Command(ID_FILE_SAVE_ALL));
    EXPECT_FALSE(m_rules->IsModified(0xFFFFFFFF));
    EXPECT_NE(ReadFileText(rules).find("Allowed"), std::string::npos);

    // A change made in the console is saved before the connection changes.
    auto rule = std::make_unique<CRule>("BeforeClosing");
    ASSERT_TRUE(m_doc->AddRule(std::move(rule)));
    ASSERT_TRUE(m_rules->IsModified(0xFFFFFFFF));
    ASSERT_TRUE(m_doc->QueryModified());
    ASSERT_TRUE(m_app->ConnectToHost("(local host)", "admin", "", FALSE));
    EXPECT_FALSE(m_rules->IsModified(0xFFFFFFFF));
    EXPECT_NE(ReadFileText(rules).find("BeforeClosing"), std::string::npos);
    EXPECT_TRUE(Texts().empty());
}

TEST_F(CAppCommandsTest, CommandsAreEnabledByTheSession)
{
    ASSERT_NO_FATAL_FAILURE(OpenFrame());
    const UINT ids[] = {
        ID_FILE_OPEN,           ID_FILE_SAVE_ALL,       ID_SHIELD_ON,         ID_APPLY_RULES,
        ID_CHECK_PROGRAM_FILES, ID_DIAG_RELOAD_CURRENT, ID_DIAG_THREAD_TIMES, ID_OPTIONS};
    const struct
    {
        const char* session;
        std::vector<BOOL> enabled;
    } sessions[] = {
        {"none", {TRUE, FALSE, FALSE, FALSE, FALSE, TRUE, TRUE, FALSE}},
        {"read-only", {TRUE, FALSE, TRUE, FALSE, FALSE, TRUE, TRUE, FALSE}},
        {"administrator", {TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, FALSE}},
    };
    for (const auto& s : sessions)
    {
        SCOPED_TRACE(s.session);
        if (std::string(s.session) != "none")
        {
            ASSERT_TRUE(m_app->ConnectToHost("(local host)", "admin", "",
                                             std::string(s.session) == "read-only"));
        }
        for (size_t i = 0; i < std::size(ids); ++i)
            EXPECT_EQ(m_frame->IsCommandEnabled(ids[i]), s.enabled[i]) << ids[i];
    }
}

TEST_F(CAppCommandsTest, ReloadCurrentProcessesRebuildsTheHostsList)
{
    ASSERT_NO_FATAL_FAILURE(OpenConnected());
    CChild& running = StartCat("running");
    ASSERT_NO_FATAL_FAILURE(AddBoundFile("running", ""));
    // The host does not know the process until it rebuilds its list from the system.
    CProcess p(INVALID_PID, "");
    ASSERT_FALSE(m_monitor->FindProcess(40, running.pid, p));
    EXPECT_TRUE(Command(ID_DIAG_RELOAD_CURRENT));
    EXPECT_TRUE(m_monitor->FindProcess(40, running.pid, p));
    // The current pane is told to refresh: it shows the process.
    EXPECT_TRUE(Until([&] { return m_doc->IsCurrentProcess(running.pid); }));
    EXPECT_TRUE(Texts().empty());
}

class CAppProfileTest : public CAppCommandsTest
{
  protected:
    static DWORD Now()
    {
        FILETIME now{};
        GetSystemTimeAsFileTime(&now);
        return static_cast<DWORD>((FileTimeToU64(now) - FILETIME_UNIX_EPOCH) /
                                  FILETIME_TICKS_PER_SECOND);
    }
};

TEST_F(CAppProfileTest, TheUpdateReminderIsDueByItsIntervalAndLastCheck)
{
    ASSERT_NO_FATAL_FAILURE(OpenFrame());
    CAppCommands& commands = m_app->GetCommands();
    const DWORD day = 86400;
    const struct
    {
        const char* name;
        std::optional<int> interval;
        std::optional<DWORD> lastAgo; // seconds before now; nullopt: never checked
        BOOL due;
        int days;
        int storedInterval;
        bool clockStarted; // "UpdChkTime" became now
    } cases[] = {
        {"seven days, eight ago", 7, 8 * day, TRUE, 7, 7, true},
        {"seven days, six ago", 7, 6 * day, FALSE, 7, 7, false},
        {"never", 0, 100 * day, FALSE, 0, 0, false},
        {"missing: 14 stored, not due", std::nullopt, 100 * day, FALSE, -1, 14, false},
        {"first run only starts the clock", 7, std::nullopt, FALSE, 7, 7, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        DeleteProfileSection(CONSOLE_SETTINGS_SECTION);
        if (c.interval)
            WriteProfileInt(CONSOLE_SETTINGS_SECTION, PROFILE_UPDATE_INTERVAL,
                            static_cast<UINT>(*c.interval));
        const DWORD last = c.lastAgo ? Now() - *c.lastAgo : 0;
        if (c.lastAgo)
            WriteProfileInt(CONSOLE_SETTINGS_SECTION, PROFILE_UPDATE_TIME, last);
        int days = 1234;
        EXPECT_EQ(commands.IsUpdateCheckDue(&days), c.due);
        EXPECT_EQ(days, c.days);
        EXPECT_EQ(static_cast<int>(GetProfileInt(CONSOLE_SETTINGS_SECTION, PROFILE_UPDATE_INTERVAL,
                                                 static_cast<UINT>(-1))),
                  c.storedInterval);
        const DWORD stored = GetProfileInt(CONSOLE_SETTINGS_SECTION, PROFILE_UPDATE_TIME, 0);
        if (c.clockStarted)
            EXPECT_GE(stored + 5, Now());
        else
            EXPECT_EQ(stored, last);
    }
}

TEST_F(CAppProfileTest, TheTipIsDueOncePerDayWhileItsOptionIsOn)
{
    ASSERT_NO_FATAL_FAILURE(OpenFrame());
    CAppCommands& commands = m_app->GetCommands();
    SYSTEMTIME today{};
    GetLocalTime(&today);
    const DWORD packed = PackTipDate(today.wYear, today.wMonth - 1, today.wDay);
    EXPECT_EQ(packed >> 16, static_cast<DWORD>(today.wYear - 1900));
    // Yesterday's (or any other) day: due, and today is stored.
    WriteProfileInt(CONSOLE_SETTINGS_SECTION, PROFILE_TIP_TIME, packed - 1);
    EXPECT_TRUE(commands.IsTipOfDayDue());
    EXPECT_EQ(GetProfileInt(CONSOLE_SETTINGS_SECTION, PROFILE_TIP_TIME, 0), packed);
    // The second start of the day.
    EXPECT_FALSE(commands.IsTipOfDayDue());
    // The tip's own option turned off.
    WriteProfileInt(CONSOLE_SETTINGS_SECTION, PROFILE_TIP_TIME, 0);
    WriteProfileInt(CONSOLE_SETTINGS_SECTION, CONSOLE_TIP_OF_DAY_OPTION, 0);
    EXPECT_FALSE(commands.IsTipOfDayDue());
    EXPECT_EQ(GetProfileInt(CONSOLE_SETTINGS_SECTION, PROFILE_TIP_TIME, 0), 0u);
}

TEST_F(CAppProfileTest, TheRememberedTargetRuleMustBeAnAllowRuleOfTheHost)
{
    ASSERT_NO_FATAL_FAILURE(AddRule("First", 0));
    ASSERT_NO_FATAL_FAILURE(AddRule("MyAllowRule", 0));
    ASSERT_NO_FATAL_FAILURE(AddRule("Blocker", 1));
    ASSERT_NO_FATAL_FAILURE(AddRule("Chosen", 0));
    ASSERT_NO_FATAL_FAILURE(OpenConnected());
    CAppCommands& commands = m_app->GetCommands();
    // The registration road's prompts ask the same question of their host.
    IRegistrationHost& road = DefaultRegistrationHost();
    const std::string section = std::string(CONSOLE_HOST_SECTION_PREFIX) + "(local host)";
    const std::string other = std::string(CONSOLE_HOST_SECTION_PREFIX) + "otherhost";
    const struct
    {
        const char* stored;    // nullptr: nothing stored for this host
        const char* otherHost; // what another host has remembered
        const char* expected;
    } cases[] = {
        {nullptr, nullptr, "MyAllowRule"},
        {"chosen", nullptr, "Chosen"},       // without regard to case
        {"First", "Chosen", "First"},        // each host its own
        {nullptr, "Chosen", "MyAllowRule"},  // another host's choice is not this one's
        {"Blocker", nullptr, "MyAllowRule"}, // a block rule is not a target
        {"Removed", nullptr, "MyAllowRule"}, // gone from the host
        {"", nullptr, "MyAllowRule"},
        {"Choose", nullptr, "MyAllowRule"}, // only a whole name counts
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.stored ? c.stored : "nothing");
        DeleteProfileSection(section);
        DeleteProfileSection(other);
        if (c.stored)
            WriteProfileString(section, CONSOLE_INSERT_INTO_VALUE, c.stored);
        if (c.otherHost)
            WriteProfileString(other, CONSOLE_INSERT_INTO_VALUE, c.otherHost);
        EXPECT_EQ(commands.GetInsertIntoRule(), c.expected);
        EXPECT_EQ(road.GetInsertIntoRule(*m_doc), c.expected);
    }
    // Setting keeps only an allow rule of the host, under its own name; either road writes
    // the one value.
    DeleteProfileSection(other);
    WriteProfileString(section, CONSOLE_INSERT_INTO_VALUE, "Removed");
    commands.SetInsertIntoRule("Blocker");
    road.SetInsertIntoRule(*m_doc, "Nothing");
    EXPECT_EQ(GetProfileString(section, CONSOLE_INSERT_INTO_VALUE), "Removed");
    commands.SetInsertIntoRule("first");
    EXPECT_EQ(GetProfileString(section, CONSOLE_INSERT_INTO_VALUE), "First");
    road.SetInsertIntoRule(*m_doc, "Chosen");
    EXPECT_EQ(commands.GetInsertIntoRule(), "Chosen");
    EXPECT_EQ(GetProfileString(other, CONSOLE_INSERT_INTO_VALUE, "<none>"), "<none>");
    // Without MyAllowRule the first allow rule of the host's list serves.
    ASSERT_EQ(0u, m_doc->RemoveRule("MyAllowRule"));
    WriteProfileString(section, CONSOLE_INSERT_INTO_VALUE, "Blocker");
    std::string first;
    for (const auto& rule : m_doc->GetRules())
        if (first.empty() && rule->GetType() == RULE_TYPE_ALLOW)
            first = rule->GetName();
    EXPECT_NE(first, "");
    EXPECT_EQ(commands.GetInsertIntoRule(), first);
    EXPECT_EQ(road.GetInsertIntoRule(*m_doc), first);
    // Without any allow rule there is nothing to propose.
    for (const char* name : {"First", "Chosen"})
        ASSERT_EQ(0u, m_doc->RemoveRule(name));
    EXPECT_EQ(commands.GetInsertIntoRule(), "");
    EXPECT_EQ(road.GetInsertIntoRule(*m_doc), "");
}

// Open Connection is served once, by the application: one connect dialog per click.
TEST_F(CAppCommandsTest, OpenConnectionFromTheMenuIsTheApplicationsCommand)
{
    for (const bool connected : {true, false})
    {
        SCOPED_TRACE(connected ? "connected" : "not connected");
        if (connected)
        {
            ASSERT_NO_FATAL_FAILURE(OpenConnected());
        }
        else
        {
            CloseFrame();
            ASSERT_NO_FATAL_FAILURE(OpenFrame());
        }
        QAction* open = nullptr;
        for (QAction* item : m_frame->GetWidget()->findChildren<QAction*>())
            if (item->text().startsWith("&Open Connection..."))
                open = item;
        ASSERT_NE(nullptr, open);
        EXPECT_TRUE(open->isEnabled());
        CDialogScript cancel(
            {{"Connect to host", [](HWND dialog) { EndDialog(dialog, IDCANCEL); }}});
        open->trigger();
        QvUi::ProcessGuiEvents(0);
        EXPECT_EQ(1u, cancel.Done());
        EXPECT_EQ(0, cancel.Unexpected());
        // Cancel keeps a session; without one the console says it closes.
        EXPECT_EQ(m_doc->IsConnected(), connected ? TRUE : FALSE);
        const std::vector<std::string> told =
            connected ? std::vector<std::string>{}
                      : std::vector<std::string>{"You are no longer connected to any host.\nThe "
                                                 "application will be closed."};
        EXPECT_EQ(Texts(), told);
    }
}
} // namespace
