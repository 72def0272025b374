#include "console/panes/process/FrmProcCurrent.h"

#include "common/model/Process.h"
#include "common/model/SystemChecks.h"
#include "console/panes/process/ProcessColumns.h"
#include "console/shell/ConsoleMessages.h"
#include "console/shell/QuillorvaneDoc.h"
#include "platform/ui/DragDrop.h"
#include "platform/ui/Resources.h"

namespace
{
std::string StringOr(UINT id, const char* fallback)
{
    BOOL found = FALSE;
    std::string text = LoadString(id, &found);
    return found ? text : fallback;
}
} // namespace

CFrmProcCurrent::CFrmProcCurrent(CQuillorvaneDoc& doc) : CFrmProcCommon(doc)
{
    m_dwLeftDragEffects = DROPEFFECT_COPY;
    m_dwRightDragEffects = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    m_nSortColumn = 1;
}

void CFrmProcCurrent::OnCreate()
{
    CFrmProcCommon::OnCreate();
    SetColumns({{"Name", 120, LVCFMT_LEFT},
                {"PID", 60, LVCFMT_RIGHT},
                {"User", 70, LVCFMT_LEFT},
                {"Allowed by", 100, LVCFMT_LEFT},
                {"Parent", 85, LVCFMT_LEFT},
                {"Command Line", 85, LVCFMT_LEFT},
                {"Path", 250, LVCFMT_LEFT}});
    m_list.SetHeaderClickable(TRUE);
    FillAndSort();
}

PFNLVCOMPARE CFrmProcCurrent::GetComparator(int column) const
{
    static const PFNLVCOMPARE comparators[] = {
        CompareProcessName, ComparePid,         CompareUser,    CompareAllowedBy,
        CompareParent,      CompareCommandLine, CompareFullPath};
    return column >= 0 && column < 7 ? comparators[column] : nullptr;
}

void CFrmProcCurrent::SetRowTexts(int row, const CProcessImage& record)
{
    const auto& p = static_cast<const CProcess&>(record);
    SetCells(row,
             {p.GetProcessName(), std::to_string(p.GetPid()), p.GetUser(),
              AllowedByText(p.GetAllowedBy()), p.GetParent(), p.GetCommandLine(), p.GetFullPath()});
}

int CFrmProcCurrent::AppendProcess(std::shared_ptr<CProcess> process)
{
    if (process->GetPid() == 0 || process->GetPid() == 4 || process->GetPid() == 8)
    {
        process->SetProcessName(process->GetPid() == 0
                                    ? StringOr(IDS_SYSTEM_IDLE_PROCESS, "System Idle Process")
                                    : StringOr(IDS_SYSTEM_PROCESS, "System"));
        process->SetFullPath("[N/A]");
    }
    return AppendRow(std::move(process));
}

void CFrmProcCurrent::FillAndSort()
{
    CFrmProcCommon::FillAndSort();
    if (m_list.GetItemCount() == 0)
    {
        DeleteAllRows();
        ProcessList copies;
        GetDocument().CopyCurrentList(copies);
        AppendCopies(std::move(copies));
    }
    SortRows();
}

void CFrmProcCurrent::OnProcessNotify(std::shared_ptr<CProcess> process)
{
    const std::vector<int> rows = FindRowsOfPid(process->GetPid());
    if (process->GetStatus() != PROCESS_STATUS_RUNNING)
    {
        for (auto it = rows.rbegin(); it != rows.rend(); ++it)
            DeleteRow(*it);
        return;
    }
    if (rows.empty())
    {
        AppendProcess(std::move(process));
        return;
    }
    // A system process keeps the names it was given.
    if (IsSystemPid(process->GetPid()))
        return;
    auto* shown = static_cast<CProcess*>(GetRecord(rows.front()));
    shown->Copy(*process);
    SetRowTexts(rows.front(), *shown);
}

BOOL CFrmProcCurrent::OnUpdateCommand(UINT id, BOOL* enabled)
{
    switch (id)
    {
    case ID_REFRESH_LIST:
        *enabled = TRUE;
        return TRUE;
    case ID_PROCESS_SUSPEND:
    case ID_PROCESS_TERMINATE:
        *enabled = CanChangeSelected();
        return TRUE;
    default:
        return CFrmProcCommon::OnUpdateCommand(id, enabled);
    }
}

BOOL CFrmProcCurrent::OnCommand(UINT id)
{
    switch (id)
    {
    case ID_REFRESH_LIST:
        RefreshRows(
            [this]
            {
                GetDocument().RefreshCurrentList();
                GetDocument().LoadCurrentList();
            });
        return TRUE;
    case ID_PROCESS_SUSPEND:
        if (CanChangeSelected())
            SuspendResumeSelected(TRUE);
        return TRUE;
    default:
        return CFrmProcCommon::OnCommand(id);
    }
}

std::vector<CPaneMenuItem> CFrmProcCurrent::GetContextMenuItems(int row)
{
    std::vector<CPaneMenuItem> items = ProcessMenuItems();
    DisableMenuItem(items, ID_PROCESS_RESUME);
    if (IsSystemProcess(dynamic_cast<const CProcess*>(GetRecord(row))))
        DisableMenuItem(items, ID_FILEACT_PROGRAM_FILE);
    return items;
}

LRESULT CFrmProcCurrent::WindowProc(CWindowMessage& msg)
{
    if (msg.message == WM_RELOAD_VIEW)
    {
        DeleteAllRows();
        FillAndSort();
        return 0;
    }
    return CFrmProcCommon::WindowProc(msg);
}
