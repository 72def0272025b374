// The registration road against the service's real RPC server, rule manager and process
// monitor on the scripted process-creation device (the main window's fixture without the
// window): a document of this process logged in as the administrator with its lists
// loaded, and a window host that records what the road asked of the window.
#pragma once

#include "PromptAnswers.h"
#include "tests/console/frame/FrameFixture.h"

#include "common/registry/ProductValues.h"
#include "console/registration/RegisterProgramFiles.h"
#include "console/shell/QuillorvaneDoc.h"

// What the road asked of the window.
class CRecordingHost : public IRegistrationHost
{
  public:
    HWND GetOwnerWindow() const override { return m_owner; }
    void SetStatusText(const std::string& text) override { m_status.push_back(text); }
    void ReloadContentPane() override { ++m_reloads; }
    void UpdateItemCounts() override { ++m_counts; }
    void AddRuleNode(CRule& rule) override { m_ruleNodes.push_back(rule.GetName()); }

    HWND m_owner = 0;
    std::vector<std::string> m_status;
    int m_reloads = 0;
    int m_counts = 0;
    std::vector<std::string> m_ruleNodes;
};

class CRegistrationFixture : public CFrameFixture
{
  protected:
    void SetUp() override
    {
        CFrameFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(UseServiceLogFolder(m_machine));
        ASSERT_NO_FATAL_FAILURE(StartService());
        // Two allow rules (one for all processes) and two block rules.
        for (const char* rule : {"Office", "Games", "Barred", "Quarantine"})
            ASSERT_NO_FATAL_FAILURE(
                AddRule(rule, rule[0] == 'B' || rule[0] == 'Q' ? 1 : 0, rule[0] == 'G' ? 1 : 0));
        ASSERT_NO_FATAL_FAILURE(Connect());
    }

    void Connect(BOOL readOnly = FALSE)
    {
        m_doc = std::make_unique<CQuillorvaneDoc>();
        ASSERT_TRUE(m_doc->Connect("", readOnly ? "" : "admin", "", readOnly, TRUE, FALSE))
            << m_doc->GetLastErrorCode();
        ASSERT_TRUE(m_doc->LoadRules() && m_doc->LoadProgramFiles() && m_doc->UpdateRuleBindings());
        ASSERT_TRUE(m_doc->LoadCurrentList() && m_doc->LoadSuspendedList());
        ASSERT_EQ(MONITOR_AND_SUSPEND, m_doc->MonitorGetTask());
    }

    // A copy of cat registered on the host (bound to a rule when one is named).
    std::string Registered(const std::string& name, const std::string& rule = "", int mask = 0)
    {
        const std::string path = Program(name);
        const std::string text = path + "\t0\t1\t0\t" + std::to_string(mask) + "\t0:0\t\v";
        EXPECT_EQ(0u, m_rules->AddProcImage(text.c_str(), nullptr)) << name;
        if (!rule.empty())
        {
            EXPECT_EQ(0u, m_rules->AddRuleToImage(rule.c_str(), path.c_str())) << rule;
        }
        return path;
    }

    CRule* Rule(const std::string& name) { return m_doc->FindRule(name); }

    CRecordingHost m_host;
};
