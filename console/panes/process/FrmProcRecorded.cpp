#include "console/panes/process/FrmProcRecorded.h"

#include "common/model/Process.h"
#include "console/panes/process/ProcessColumns.h"
#include "console/shell/ConsoleMessages.h"
#include "console/shell/QuillorvaneDoc.h"
#include "platform/base/Strings.h"
#include "platform/ui/DragDrop.h"

CFrmProcRecorded::CFrmProcRecorded(CQuillorvaneDoc& doc) : CFrmProcCommon(doc)
{
    m_dwLeftDragEffects = DROPEFFECT_MOVE;
    m_dwRightDragEffects = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    m_nSortColumn = 0;
}

void CFrmProcRecorded::OnCreate()
{
    CFrmProcCommon::OnCreate();
    SetColumns({{"Time", 120, LVCFMT_LEFT},
                {"PID", 60, LVCFMT_RIGHT},
                {"Image", 100, LVCFMT_LEFT},
                {"User", 70, LVCFMT_LEFT},
                {"Parent", 85, LVCFMT_LEFT},
                {"Command Line", 85, LVCFMT_LEFT},
                {"Path", 250, LVCFMT_LEFT}});
    m_list.SetHeaderClickable(TRUE);
    FillAndSort();
}

PFNLVCOMPARE CFrmProcRecorded::GetComparator(int column) const
{
    static const PFNLVCOMPARE comparators[] = {CompareTimestamp, ComparePid,    CompareProcessName,
                                               CompareUser,      CompareParent, CompareCommandLine,
                                               CompareFullPath};
    return column >= 0 && column < 7 ? comparators[column] : nullptr;
}

void CFrmProcRecorded::SetRowTexts(int row, const CProcessImage& record)
{
    const auto& p = static_cast<const CProcess&>(record);
    SetCells(row, {p.GetTimestampText(), std::to_string(p.GetPid()), p.GetProcessName(),
                   p.GetUser(), p.GetParent(), p.GetCommandLine(), p.GetFullPath()});
}

void CFrmProcRecorded::FillAndSort()
{
    CFrmProcCommon::FillAndSort();
    if (m_list.GetItemCount() == 0)
    {
        DeleteAllRows();
        ProcessList copies;
        GetDocument().CopyRecordedList(copies);
        AppendCopies(std::move(copies));
    }
    SortRows();
}

void CFrmProcRecorded::OnProcessNotify(std::shared_ptr<CProcess> process)
{
    if (GetDocument().GetMonitorTask() != 20)
        return;
    BOOL duplicatesAreOurs = FALSE;
    if (!GetDocument().IsRecordCandidate(*process, &duplicatesAreOurs))
        return;
    for (int row = 0; row < m_list.GetItemCount(); ++row)
    {
        const auto* shown = static_cast<const CProcess*>(GetRecord(row));
        if (EqualNoCase(shown->GetFullPath(), process->GetFullPath()) &&
            shown->GetCommandLine() == process->GetCommandLine())
            return;
    }
    while (m_list.GetItemCount() >= 256)
        DeleteRow(0);
    AppendProcess(std::move(process));
}

void CFrmProcRecorded::DeleteSelected()
{
    for (const auto& record : GetSelectedShares())
    {
        if (!GetDocument().RemoveFromList(*static_cast<const CProcess*>(record.get())))
            continue;
        const int row = m_list.FindItemData(reinterpret_cast<LPARAM>(record.get()));
        if (row >= 0)
            DeleteRow(row);
    }
}

void CFrmProcRecorded::RemoveSelectedRecorded()
{
    for (const auto& record : GetSelectedShares())
        GetDocument().RemoveFromList(*static_cast<const CProcess*>(record.get()));
    const std::vector<int> rows = m_list.GetSelectedItems();
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        DeleteRow(*it);
    UpdateItemCounts();
}

void CFrmProcRecorded::OnDragFinished(DWORD dropEffect)
{
    if (dropEffect == DROPEFFECT_MOVE)
        RemoveSelectedRecorded();
}

BOOL CFrmProcRecorded::OnUpdateCommand(UINT id, BOOL* enabled)
{
    switch (id)
    {
    case ID_REFRESH_LIST:
        *enabled = TRUE;
        return TRUE;
    case ID_EDIT_DELETE:
        *enabled = CanChangeSelected();
        return TRUE;
    default:
        return CFrmProcCommon::OnUpdateCommand(id, enabled);
    }
}

BOOL CFrmProcRecorded::OnCommand(UINT id)
{
    switch (id)
    {
    case ID_REFRESH_LIST:
        RefreshRows([this] { GetDocument().LoadRecordedList(); });
        return TRUE;
    case ID_EDIT_DELETE:
        if (CanChangeSelected())
            DeleteSelected();
        return TRUE;
    default:
        return CFrmProcCommon::OnCommand(id);
    }
}

std::vector<CPaneMenuItem> CFrmProcRecorded::GetContextMenuItems(int row)
{
    (void)row;
    std::vector<CPaneMenuItem> items = ProcessMenuItems();
    for (UINT id : {ID_PROCESS_TERMINATE, ID_PROCESS_RESUME, ID_PROCESS_SUSPEND})
        RemoveMenuItem(items, id);
    RemoveDoubleSeparators(items);
    return items;
}

LRESULT CFrmProcRecorded::WindowProc(CWindowMessage& msg)
{
    if (msg.message == WM_RECORDING_STARTED)
    {
        DeleteAllRows();
        FillAndSort();
        return 0;
    }
    return CFrmProcCommon::WindowProc(msg);
}
