/*
 * Keeps a live list of held processes from two sources: a full load through the document, and
 * single process events that replace, add or delete rows in between. The constructor hands the
 * shared pane its columns, drag effects and command ids, and commands other than Resume All go on
 * to the base. Rows are read back as CProcess here and in the sort callbacks, so nothing else may
 * become a row.
 */
#include "console/panes/process/FrmProcSuspended.h"

#include "common/model/Process.h"
#include "console/panes/process/ProcessColumns.h"
#include "console/shell/ConsoleMessages.h"
#include "console/shell/QuillorvaneDoc.h"
#include "platform/ui/DragDrop.h"

CFrmProcSuspended::CFrmProcSuspended(CQuillorvaneDoc& doc)
    : CFrmProcCommon(
          doc, {.columns = WithProcessTail({{"Image", 120, LVCFMT_LEFT, CompareProcessName},
                                            {"PID", 60, LVCFMT_RIGHT, ComparePid},
                                            {"User", 70, LVCFMT_LEFT, CompareUser},
                                            // Sorted by the text it shows.
                                            {"Blocked by", 70, LVCFMT_LEFT, CompareBlockedBy}}),
                .leftDrag = DROPEFFECT_COPY,
                .rightDrag = DROPEFFECT_COPY | DROPEFFECT_MOVE,
                .sortColumn = 1,
                .listId = 20,
                .copyList = &CQuillorvaneDoc::CopySuspendedList,
                .reloadMessage = WM_RELOAD_VIEW,
                .holdCommand = ID_PROCESS_RESUME})
{
}

void CFrmProcSuspended::SetRowTexts(int row, const CProcessImage& record)
{
    // The cast is unchecked: a plain CProcessImage in this pane would be read as something it is
    // not.
    const auto& p = static_cast<const CProcess&>(record);
    SetCells(row,
             {p.GetProcessName(), std::to_string(p.GetPid()), p.GetUser(),
              BlockedByText(p.GetBlockedBy()), p.GetParent(), p.GetCommandLine(), p.GetFullPath()});
}

void CFrmProcSuspended::OnProcessNotify(std::shared_ptr<CProcess> process)
{
    const std::vector<int> rows = FindRowsOfPid(process->GetPid());
    if (process->GetStatus() == PROCESS_STATUS_BLOCKED ||
        process->GetStatus() == PROCESS_STATUS_SUSPENDED)
    {
        // A process listed already is replaced, not doubled, so a new blocking reason shows in its
        // row.
        if (!rows.empty())
            DeleteRow(rows.front());
        // The move empties the pointer, so pid and status have to be read before this.
        AppendProcess(std::move(process));
        return;
    }
    // Any other status means the process is no longer held. Going from the back keeps ascending
    // row numbers valid: with rows 2 and 5, deleting 2 first would turn 5 into 4.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        DeleteRow(*it);
}

void CFrmProcSuspended::ReloadFromHost()
{
    GetDocument().RefreshSuspendedList();
    GetDocument().LoadSuspendedList();
}

BOOL CFrmProcSuspended::OnUpdateCommand(UINT id, BOOL* enabled)
{
    if (id != ID_RESUME_ALL)
        return CFrmProcCommon::OnUpdateCommand(id, enabled);
    *enabled = GetDocument().IsWritable();
    return TRUE;
}

BOOL CFrmProcSuspended::OnCommand(UINT id)
{
    if (id != ID_RESUME_ALL)
        return CFrmProcCommon::OnCommand(id);
    // Every row, with the same question as Resume.
    if (GetDocument().IsWritable() && m_list.GetItemCount() > 0)
    {
        // Resuming works on the selection, so selecting every row first makes it cover the whole
        // list.
        SelectAll();
        SuspendResumeSelected(FALSE);
    }
    // TRUE also when nothing was resumed: the command belongs to this pane either way.
    return TRUE;
}
