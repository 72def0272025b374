// The process panes' fixture against the service's real RPC server and process monitor on
// the scripted process-creation device: one registered program that its rule lets run, a
// connected document whose events reach the panes through a frame, and real processes.
#pragma once

#include "../ConsoleServiceFixture.h"
#include "PaneFrame.h"

#include "common/registry/ProductValues.h"
#include "console/panes/PaneListView.h"
#include "console/panes/process/FrmProcCommon.h"
#include "console/shell/DocumentCallbacks.h"
#include "platform/devices/ScriptedProcDetBackend.h"

class CPaneServiceFixture : public CConsoleServiceFixture
{
  protected:
    void SetUp() override
    {
        CConsoleServiceFixture::SetUp();
        if (HasFatalFailure())
            return;
        m_frame = std::make_unique<CPaneFrame>();
        ASSERT_NO_FATAL_FAILURE(StartConsoleService(MONITOR_AND_SUSPEND));
        // One registered program that its rule lets run.
        ASSERT_EQ(0u, m_rules->AddRule("allowed\t0\t0\t0\t\t\t\t0\t0"));
        m_allowed = Program("allowed");
        ASSERT_EQ(0u,
                  m_rules->AddProcImage((m_allowed + "\t0\t1\t0\t0\t0:0\t\v").c_str(), nullptr));
        ASSERT_EQ(0u, m_rules->AddRuleToImage("allowed", m_allowed.c_str()));

        m_doc->SetMainWindow(m_frame->Main());
        ASSERT_TRUE(m_doc->Connect("", "admin", "", FALSE, TRUE, FALSE));
        ASSERT_TRUE(m_doc->LoadCurrentList() && m_doc->LoadSuspendedList());
    }

    void TearDown() override
    {
        if (m_frame)
            m_frame->Show(m_empty);
        m_doc.reset();
        StopConsoleService();
        CConsoleServiceFixture::TearDown();
    }

    bool Until(const std::function<bool()>& f) { return PumpUntil(f, 30000); }
    static int RowOf(const CFrmProcCommon& pane, DWORD pid)
    {
        for (int row = 0; row < pane.GetListCtrl().GetItemCount(); ++row)
            if (pane.GetListCtrl().GetItemText(row, 1) == std::to_string(pid))
                return row;
        return -1;
    }
    static void SelectPid(CFrmProcCommon& pane, DWORD pid)
    {
        pane.GetListCtrl().ClearSelection();
        pane.GetListCtrl().SetItemSelected(RowOf(pane, pid), TRUE);
    }

    CRecordingMessageBoxService m_boxes;
    // Made in SetUp, after a test that shows its windows on a display has chosen it.
    std::unique_ptr<CPaneFrame> m_frame;
    std::string m_allowed;
    std::unique_ptr<CQuillorvaneDoc> m_doc = std::make_unique<CQuillorvaneDoc>();
    CFrmEmpty m_empty{*m_doc};
};
