// The console's set-up-or-exit start ("/Z") against a real service: a host not yet
// configured is set up through the wizard (and keeps its state when the wizard is
// cancelled); a configured host has its checksums renewed, the shield mode of the command
// line, a Quarantine rule and script patterns; the program itself does it and ends.
#include "SetupHostFixture.h"
#include "tests/console/app/ConsoleProgram.h"
#include "tests/console/startup/StartupScript.h"
#include "tests/console/wizards/UserScript.h"

#include "console/panes/setup/SetupOrExit.h"

namespace
{
class SetupOrExitTest : public CSetupHostFixture
{
  protected:
    // The mode as the console's start runs it, with the arguments after "/Z".
    int RunMode(const std::vector<std::string>& args)
    {
        CQVCmdLine line;
        line.ParseCommandLine(args);
        EXPECT_TRUE(line.m_bSetupOrExit);
        CQuillorvaneDoc doc;
        const int code = RunSetupOrExit(doc, line, "root");
        EXPECT_FALSE(doc.IsConnected());
        return code;
    }

    // The host's state through a session of the test's own.
    void Look()
    {
        ASSERT_NO_FATAL_FAILURE(OpenDoc());
        ASSERT_TRUE(m_doc->LoadProgramFiles());
        ASSERT_TRUE(m_doc->LoadUsers());
    }

    std::vector<std::string> Patterns()
    {
        // A host that never had patterns has no list to give.
        LONG enabled = -1;
        std::vector<std::string> texts;
        if (m_doc->GetScriptPatterns(&enabled, &texts) && !texts.empty())
        {
            EXPECT_EQ(enabled, 1);
        }
        return texts;
    }

    bool HasUser(const std::string& name)
    {
        for (const auto& user : m_doc->GetUsers())
            if (user->GetName() == name)
                return true;
        return false;
    }

    void ExpectQuarantine(int action = RULE_ACTION_TERMINATE)
    {
        const CRule* quarantine = m_doc->FindRule("Quarantine");
        ASSERT_NE(quarantine, nullptr);
        EXPECT_EQ(quarantine->GetType(), RULE_TYPE_BLOCK);
        EXPECT_EQ(quarantine->GetBlockAction(), action);
    }
};

struct CConfiguredCase
{
    const char* name;
    int hostMode;
    std::vector<std::string> args;
    int modeAfter;
    bool seeded; // the host has a Quarantine rule and a script pattern of its own
};

const CConfiguredCase kConfiguredCases[] = {
    {"TheGivenModeIsSet", MONITOR_AND_SUSPEND, {"/Z", "30"}, MONITOR_ONLY, false},
    {"WithoutAModeTheHostsStays", MONITOR_ONLY, {"/Z"}, MONITOR_ONLY, false},
    {"AnInvalidModeChangesNothing", MONITOR_AND_RECORD, {"/Z", "25"}, MONITOR_AND_RECORD, true},
    {"WhatTheHostHasIsKept", MONITOR_ONLY, {"-Z", "10"}, MONITOR_AND_SUSPEND, true},
};

class ConfiguredHostTest : public SetupOrExitTest,
                           public ::testing::WithParamInterface<CConfiguredCase>
{
};

TEST_P(ConfiguredHostTest, HasItsChecksumsRenewedAndItsShieldQuarantineAndPatternsSet)
{
    const CConfiguredCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartHost(c.hostMode));
    // A registered program whose file changed since.
    ASSERT_NO_FATAL_FAILURE(OpenDoc());
    const std::string editor = "D:\\apps\\editor.exe";
    ASSERT_TRUE(m_doc->AddProcImage(std::make_unique<CProcessImage>(editor.c_str())));
    if (c.seeded)
    {
        ASSERT_EQ(0u, m_rules->AddRule("Quarantine\t1\t1\t0\t\t\t\t0\t0"));
        std::string text;
        CScriptPattern("*.own", 0).ToString(text);
        ASSERT_TRUE(m_doc->SetScriptPatterns(1, {text}));
    }
    ASSERT_TRUE(m_doc->LoadProgramFiles());
    const DWORD stored = m_doc->FindProgramFile(editor)->GetChecksum();
    m_doc.reset();
    WriteFileText(m_machine.Path("d/apps/editor.exe"), "#!/bin/sh\necho changed\n");
    const DWORD now = ChecksumOf(editor);
    ASSERT_NE(stored, now);

    EXPECT_EQ(RunMode(c.args), SETUP_OR_EXIT_DONE);
    EXPECT_EQ(m_boxes.Calls().size(), 0u);

    ASSERT_NO_FATAL_FAILURE(Look());
    EXPECT_EQ(m_monitor->GetMonitorTask(), c.modeAfter);
    EXPECT_EQ(m_doc->FindProgramFile(editor)->GetChecksum(), now);
    // The host's own rule keeps its block action (suspend), its pattern list stays.
    ASSERT_NO_FATAL_FAILURE(ExpectQuarantine(c.seeded ? 1 : RULE_ACTION_TERMINATE));
    if (c.seeded)
        EXPECT_EQ(Patterns().size(), 1u);
    else
        EXPECT_EQ(Patterns().size(), 21u);
    EXPECT_FALSE(HasUser("Administrator"));
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfiguredHostTest, ::testing::ValuesIn(kConfiguredCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupOrExitTest, ANewHostIsSetUpThroughTheWizard)
{
    ASSERT_NO_FATAL_FAILURE(StartHost(MONITOR_NOT_CONFIGURED));
    CUserScript user;
    ScriptFinish(user, [] {});
    // The mode's own windows run while the user plays: its result comes when they end.
    int code = -1;
    EXPECT_EQ(user.Run(
                  [&]
                  {
                      code = RunMode({"/Z"});
                      return 0;
                  },
                  120000),
              0);
    EXPECT_EQ(code, SETUP_OR_EXIT_DONE);
    EXPECT_EQ(m_boxes.Calls().size(), 0u);

    ASSERT_NO_FATAL_FAILURE(Look());
    EXPECT_EQ(m_monitor->GetMonitorTask(), MONITOR_ONLY);
    ASSERT_NO_FATAL_FAILURE(ExpectQuarantine());
    for (const char* rule : {"System", "Startup", "Screen savers", "Office", "MyAllowRule"})
        EXPECT_NE(m_doc->FindRule(rule), nullptr) << rule;
    EXPECT_NE(m_doc->FindProgramFile("D:\\apps\\editor.exe"), nullptr);
    EXPECT_TRUE(HasUser("Setup Admin"));
    EXPECT_FALSE(m_doc->QueryModified());
    EXPECT_FALSE(std::filesystem::exists(m_machine.Path("reader.args")));
}

TEST_F(SetupOrExitTest, ACancelledWizardLeavesTheHostAsItWas)
{
    ASSERT_NO_FATAL_FAILURE(StartHost(MONITOR_NOT_CONFIGURED));
    CUserScript user;
    ScriptCancel(user);
    int code = -1;
    user.Run(
        [&]
        {
            code = RunMode({"/Z"});
            return 0;
        },
        60000);
    EXPECT_EQ(code, SETUP_OR_EXIT_FAILED);

    ASSERT_NO_FATAL_FAILURE(Look());
    EXPECT_EQ(m_monitor->GetMonitorTask(), MONITOR_NOT_CONFIGURED);
    EXPECT_EQ(m_doc->FindRule("Quarantine"), nullptr);
    EXPECT_EQ(m_doc->GetProgramFiles().size(), 0u);
    EXPECT_FALSE(HasUser("Administrator"));
    // The patterns were seeded when the scans began.
    EXPECT_EQ(Patterns().size(), 21u);
}

// The program "Quillorvane /Z ..." in a process of its own (as nobody when asked); its exit
// code.
int RunProgram(const std::vector<std::string>& args, const std::string& output, bool asNobody)
{
    CProgram program("Quillorvane", args, output, asNobody);
    const int code = program.Wait(60000);
    EXPECT_GE(code, 0) << "it ended";
    return code;
}

TEST_F(SetupOrExitTest, TheProgramDoesItAndEnds)
{
    ASSERT_NO_FATAL_FAILURE(StartHost(MONITOR_AND_SUSPEND));
    // The installation the program checks: its own folder.
    ASSERT_TRUE(ProductValue::ApplicationPath.Set(*LinuxPathToWindows(QV_BIN_DIR)));
    const std::string output = m_machine.Path("console.out");
    struct CCase
    {
        const char* who;
        bool asNobody;
        int code;
        int modeAfter;
    };
    for (const CCase& c : {CCase{"root", false, SETUP_OR_EXIT_DONE, MONITOR_AND_RECORD}})
    {
        SCOPED_TRACE(c.who);
        EXPECT_EQ(RunProgram({"/Z", "20"}, output, c.asNobody), c.code) << ReadFileText(output);
        EXPECT_EQ(m_monitor->GetMonitorTask(), c.modeAfter);
        ASSERT_NO_FATAL_FAILURE(Look());
        EXPECT_EQ(m_doc->FindRule("Quarantine") != nullptr, !c.asNobody);
        EXPECT_EQ(Patterns().size(), c.asNobody ? 0u : 21u);
        m_doc.reset();
    }
}
} // namespace
