/*
 * Lists the host's process log in the order the document keeps it. FillAndSort rebuilds all rows
 * from the document's log, while OnProcessNotify adds a single row for a new event and drops rows
 * from the top to make room. The columns have no comparison and the header takes no clicks, so row
 * 0 stays the first one added.
 */
#include "console/panes/process/FrmProcLog.h"

#include "common/model/Process.h"
#include "console/shell/QuillorvaneDoc.h"
#include "platform/ui/DragDrop.h"

CFrmProcLog::CFrmProcLog(CQuillorvaneDoc& doc)
    : CFrmProcCommon(doc, {.columns = WithProcessTail({{"Time", 120, LVCFMT_LEFT},
                                                       {"Status", 80, LVCFMT_LEFT},
                                                       {"PID", 40, LVCFMT_RIGHT},
                                                       {"Image", 100, LVCFMT_LEFT},
                                                       {"User", 70, LVCFMT_LEFT}}),
                           .headerClickable = FALSE,
                           .leftDrag = DROPEFFECT_COPY,
                           .rightDrag = DROPEFFECT_COPY,
                           .listId = 50})
{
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
    // The event only serves as a key: the row shows the log entry found for its PID and path, and
    // without one nothing is added.
    std::unique_ptr<CProcess> entry =
        GetDocument().FindLogEntry(process->GetPid(), process->GetFullPath());
    if (!entry)
        return;
    // Trims before appending: at 1024 rows one goes, leaving 1023, and the new row makes it 1024
    // again.
    while (m_list.GetItemCount() >= 1024)
        DeleteRow(0);
    AppendRow(std::move(entry));
}

void CFrmProcLog::ReloadFromHost()
{
    GetDocument().LoadProcessLog();
}
