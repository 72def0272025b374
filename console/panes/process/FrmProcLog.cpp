#include "console/panes/process/FrmProcLog.h"

#include "common/model/Process.h"
#include "console/shell/QuillorvaneDoc.h"
#include "platform/ui/DragDrop.h"

CFrmProcLog::CFrmProcLog(CQuillorvaneDoc& doc) : CFrmProcCommon(doc)
{
    m_dwLeftDragEffects = DROPEFFECT_COPY;
    m_dwRightDragEffects = DROPEFFECT_COPY;
}

void CFrmProcLog::OnCreate()
{
    CFrmProcCommon::OnCreate();
    SetColumns({{"Time", 120, LVCFMT_LEFT},
                {"Status", 80, LVCFMT_LEFT},
                {"PID", 40, LVCFMT_RIGHT},
                {"Image", 100, LVCFMT_LEFT},
                {"User", 70, LVCFMT_LEFT},
                {"Parent", 85, LVCFMT_LEFT},
                {"Command Line", 85, LVCFMT_LEFT},
                {"Path", 250, LVCFMT_LEFT}});
    m_list.SetHeaderClickable(FALSE);
    FillAndSort();
}

void CFrmProcLog::SetRowTexts(int row, const CProcessImage& record)
{
    const auto& p = static_cast<const CProcess&>(record);
    SetCells(row,
             {p.GetTimestampText(), p.GetStatusName(), std::to_string(p.GetPid()),
              p.GetProcessName(), p.GetUser(), p.GetParent(), p.GetCommandLine(), p.GetFullPath()});
}

void CFrmProcLog::FillAndSort()
{
    DeleteAllRows();
    std::vector<ProcessRecord> log;
    GetDocument().CopyProcessLog(log, FALSE);
    // The rows only read the document's records.
    for (const ProcessRecord& record : log)
        AppendRow(std::const_pointer_cast<CProcess>(record));
}

void CFrmProcLog::OnProcessNotify(std::shared_ptr<CProcess> process)
{
    std::unique_ptr<CProcess> entry =
        GetDocument().FindLogEntry(process->GetPid(), process->GetFullPath());
    if (!entry)
        return;
    while (m_list.GetItemCount() >= 1024)
        DeleteRow(0);
    AppendRow(std::move(entry));
}

BOOL CFrmProcLog::OnUpdateCommand(UINT id, BOOL* enabled)
{
    if (id == ID_REFRESH_LIST)
    {
        *enabled = TRUE;
        return TRUE;
    }
    return CFrmProcCommon::OnUpdateCommand(id, enabled);
}

BOOL CFrmProcLog::OnCommand(UINT id)
{
    if (id == ID_REFRESH_LIST)
    {
        RefreshRows([this] { GetDocument().LoadProcessLog(); });
        return TRUE;
    }
    return CFrmProcCommon::OnCommand(id);
}

std::vector<CPaneMenuItem> CFrmProcLog::GetContextMenuItems(int row)
{
    (void)row;
    std::vector<CPaneMenuItem> items = ProcessMenuItems();
    for (UINT id : {ID_PROCESS_TERMINATE, ID_PROCESS_RESUME, ID_PROCESS_SUSPEND})
        RemoveMenuItem(items, id);
    RemoveDoubleSeparators(items);
    return items;
}
