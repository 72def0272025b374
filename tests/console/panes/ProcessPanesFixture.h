// The process panes on a document connected to a scripted host, each shown in a frame of
// the test; events of the host reach them as the process monitor delivers them.
#pragma once

#include "../FakeHost.h"
#include "PaneFrame.h"

#include "console/panes/process/FrmProc.h"
#include "console/panes/process/FrmProcCurrent.h"
#include "console/panes/process/FrmProcLog.h"
#include "console/panes/process/FrmProcRecorded.h"
#include "console/panes/process/FrmProcSuspended.h"

#include <functional>
#include <string>
#include <vector>

class CProcessPanesFixture : public CFakeHostTest
{
  protected:
    void SetUp() override
    {
        CFakeHostTest::SetUp();
        m_doc->SetMainWindow(m_frame.Main());
    }
    void TearDown() override
    {
        m_frame.Show(m_empty);
        CFakeHostTest::TearDown();
    }

    // An event of the host as the process monitor delivers it; waits until the shown pane
    // has it.
    void Event(const CProcessFields& fields) { m_doc->OnProcessEvent(fields.Text().c_str()); }
    bool Until(const std::function<bool()>& f) { return PumpUntil(f, 10000); }

    static std::vector<std::string> Column(const CFrmProcCommon& pane, int column)
    {
        std::vector<std::string> cells;
        const CListCtrl& list = pane.GetListCtrl();
        for (int row = 0; row < list.GetItemCount(); ++row)
            cells.push_back(list.GetItemText(row, column));
        return cells;
    }
    static std::string LastCell(const CFrmProcCommon& pane, int column)
    {
        const int rows = pane.GetListCtrl().GetItemCount();
        return rows ? pane.GetListCtrl().GetItemText(rows - 1, column) : std::string();
    }
    static void Select(CFrmProcCommon& pane, const std::vector<int>& rows)
    {
        pane.GetListCtrl().ClearSelection();
        for (int row : rows)
            pane.GetListCtrl().SetItemSelected(row, TRUE);
    }

    CPaneFrame m_frame;
    CFrmEmpty m_empty{*m_doc};
};
