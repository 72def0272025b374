// The console's main window against the service's real RPC server, rule manager and process
// monitor on the scripted device, with a person at the prompts: the commands of the panes
// go through the window as a menu choice does, and what they changed is read at the host.
#pragma once

#include "tests/console/frame/FrameFixture.h"
#include "tests/console/registration/PromptAnswers.h"

#include "console/panes/process/FrmProcCommon.h"
#include "console/panes/programs/FrmExecutables.h"
#include "console/shell/QuillorvaneFrame.h"

class CCommandsFixture : public CFrameFixture
{
  protected:
    CPaneView* Active() { return m_frame->GetPaneFrame()->GetActivePane(); }
    CFrmProcCommon& ListPane()
    {
        auto* pane = dynamic_cast<CFrmProcCommon*>(Active());
        EXPECT_NE(nullptr, pane);
        return *pane;
    }
    CFrmExecutables& FilesPane()
    {
        auto* pane = dynamic_cast<CFrmExecutables*>(Active());
        EXPECT_NE(nullptr, pane);
        return *pane;
    }
    // The pane's row whose cells hold the text (in any column), -1 without one.
    int RowWith(const std::string& text)
    {
        const CListCtrl& list = ListPane().GetListCtrl();
        for (int row = 0; row < list.GetItemCount(); ++row)
            for (int c = 0; c < list.GetColumnCount(); ++c)
                if (list.GetItemText(row, c) == text)
                    return row;
        return -1;
    }
    void SelectRows(const std::vector<std::string>& texts)
    {
        CListCtrl& list = ListPane().GetListCtrl();
        list.ClearSelection();
        for (const std::string& text : texts)
        {
            const int row = RowWith(text);
            ASSERT_GE(row, 0) << text;
            list.SetItemSelected(row, TRUE);
        }
    }
    // A menu choice: the window routes the command to the pane.
    void Choose(UINT id)
    {
        ASSERT_TRUE(m_frame->IsCommandEnabled(id)) << id;
        ASSERT_TRUE(m_frame->OnCmdMsg(id)) << id;
    }
};
