#include "console/panes/process/FrmProcSuspended.h"

#include "common/model/Process.h"
#include "console/panes/process/ProcessColumns.h"
#include "console/shell/ConsoleMessages.h"
#include "console/shell/QuillorvaneDoc.h"
#include "platform/ui/DragDrop.h"

CFrmProcSuspended::CFrmProcSuspended(CQuillorvaneDoc& doc) : CFrmProcCommon(doc)
{
    m_dwLeftDragEffects = DROPEFFECT_COPY;
    m_dwRightDragEffects = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    m_nSortColumn = 1;
}

void CFrmProcSuspended::OnCreate()
{
    CFrmProcCommon::OnCreate();
    SetColumns({{"Image", 120, LVCFMT_LEFT},
                {"PID", 60, LVCFMT_RIGHT},
                {"User", 70, LVCFMT_LEFT},
                {"Blocked by", 70, LVCFMT_LEFT},
                {"Parent", 85, LVCFMT_LEFT},
                {"Command Line", 85, LVCFMT_LEFT},
                {"Path", 250, LVCFMT_LEFT}});
    m_list.SetHeaderClickable(TRUE);
    FillAndSort();
}

PFNLVCOMPARE CFrmProcSuspended::GetComparator(int column) const
{
    // "Blocked by" sorts by the text it shows.
    static const PFNLVCOMPARE comparators[] = {
        CompareProcessName, ComparePid,         CompareUser,    CompareBlockedBy,
        CompareParent,      CompareCommandLine, CompareFullPath};
    return column >= 0 && column < 7 ? comparators[column] : nullptr;
}

void CFrmProcSuspended::SetRowTexts(int row, const CProcessImage& record)
{
    const auto& p = static_cast<const CProcess&>(record);
    SetCells(row,
             {p.GetProcessName(), std::to_string(p.GetPid()), p.GetUser(),
              BlockedByText(p.GetBlockedBy()), p.GetParent(), p.GetCommandLine(), p.GetFullPath()});
}

void CFrmProcSuspended::FillAndSort()
{
    CFrmProcCommon::FillAndSort();
    if (m_list.GetItemCount() == 0)
    {
        DeleteAllRows();
        ProcessList copies;
        GetDocument().CopySuspendedList(copies);
        AppendCopies(std::move(copies));
    }
    SortRows();
}

void CFrmProcSuspended::OnProcessNotify(std::shared_ptr<CProcess> process)
{
    const std::vector<int> rows = FindRowsOfPid(process->GetPid());
    if (process->GetStatus() == PROCESS_STATUS_BLOCKED ||
        process->GetStatus() == PROCESS_STATUS_SUSPENDED)
    {
        if (!rows.empty())
            DeleteRow(rows.front());
        AppendProcess(std::move(process));
        return;
    }
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        DeleteRow(*it);
}

BOOL CFrmProcSuspended::OnUpdateCommand(UINT id, BOOL* enabled)
{
    switch (id)
    {
    case ID_REFRESH_LIST:
        *enabled = TRUE;
        return TRUE;
    case ID_PROCESS_RESUME:
    case ID_PROCESS_TERMINATE:
        *enabled = CanChangeSelected();
        return TRUE;
    case ID_RESUME_ALL:
        *enabled = GetDocument().IsWritable();
        return TRUE;
    default:
        return CFrmProcCommon::OnUpdateCommand(id, enabled);
    }
}

BOOL CFrmProcSuspended::OnCommand(UINT id)
{
    switch (id)
    {
    case ID_REFRESH_LIST:
        RefreshRows(
            [this]
            {
                GetDocument().RefreshSuspendedList();
                GetDocument().LoadSuspendedList();
            });
        return TRUE;
    case ID_PROCESS_RESUME:
        if (CanChangeSelected())
            SuspendResumeSelected(FALSE);
        return TRUE;
    case ID_RESUME_ALL:
        // Every row, with the same question as Resume.
        if (GetDocument().IsWritable() && m_list.GetItemCount() > 0)
        {
            SelectAll();
            SuspendResumeSelected(FALSE);
        }
        return TRUE;
    default:
        return CFrmProcCommon::OnCommand(id);
    }
}

std::vector<CPaneMenuItem> CFrmProcSuspended::GetContextMenuItems(int row)
{
    (void)row;
    std::vector<CPaneMenuItem> items = ProcessMenuItems();
    DisableMenuItem(items, ID_PROCESS_SUSPEND);
    return items;
}

LRESULT CFrmProcSuspended::WindowProc(CWindowMessage& msg)
{
    if (msg.message == WM_RELOAD_VIEW)
    {
        DeleteAllRows();
        FillAndSort();
        return 0;
    }
    return CFrmProcCommon::WindowProc(msg);
}
