/*
 * Shows the recorded processes, adds new ones while recording runs and takes entries out of the
 * document's list and the view together. An event passes the task check, the document's candidate
 * check and a search for an equal row before it is appended. Removal has two ways: DeleteSelected
 * serves the delete command, and RemoveSelectedRecorded follows a drag that ended as a move.
 */
#include "console/panes/process/FrmProcRecorded.h"

#include "common/model/Process.h"
#include "console/panes/process/ProcessColumns.h"
#include "console/shell/ConsoleMessages.h"
#include "console/shell/QuillorvaneDoc.h"
#include "platform/base/Strings.h"
#include "platform/ui/DragDrop.h"

CFrmProcRecorded::CFrmProcRecorded(CQuillorvaneDoc& doc)
    : CFrmProcCommon(doc,
                     {.columns = WithProcessTail({{"Time", 120, LVCFMT_LEFT, CompareTimestamp},
                                                  {"PID", 60, LVCFMT_RIGHT, ComparePid},
                                                  {"Image", 100, LVCFMT_LEFT, CompareProcessName},
                                                  {"User", 70, LVCFMT_LEFT, CompareUser}}),
                      .leftDrag = DROPEFFECT_MOVE,
                      .rightDrag = DROPEFFECT_COPY | DROPEFFECT_MOVE,
                      .sortColumn = 0,
                      .listId = 10,
                      .copyList = &CQuillorvaneDoc::CopyRecordedList,
                      .reloadMessage = WM_RECORDING_STARTED})
{
}

void CFrmProcRecorded::SetRowTexts(int row, const CProcessImage& record)
{
    const auto& p = static_cast<const CProcess&>(record);
    SetCells(row, {p.GetTimestampText(), std::to_string(p.GetPid()), p.GetProcessName(),
                   p.GetUser(), p.GetParent(), p.GetCommandLine(), p.GetFullPath()});
}

void CFrmProcRecorded::OnProcessNotify(std::shared_ptr<CProcess> process)
{
    if (GetDocument().GetMonitorTask() != 20)
        return;
    BOOL duplicatesAreOurs = FALSE;
    if (!GetDocument().IsRecordCandidate(*process, &duplicatesAreOurs))
        return;
    // The same program with other arguments counts as a new entry: paths are compared without
    // regard to case, command lines exactly. This comes before the trimming below, so a repeat
    // costs no existing row.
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
    // The shares keep each record alive after DeleteRow drops the pane's own.
    for (const auto& record : GetSelectedShares())
    {
        // A row goes only if the document removed its entry; otherwise it stays visible.
        if (!GetDocument().RemoveFromList(*static_cast<const CProcess*>(record.get())))
            continue;
        // Looked up afresh by record, because each deletion shifts the rows below it.
        const int row = m_list.FindItemData(reinterpret_cast<LPARAM>(record.get()));
        if (row >= 0)
            DeleteRow(row);
    }
}

void CFrmProcRecorded::RemoveSelectedRecorded()
{
    for (const auto& record : GetSelectedShares())
        GetDocument().RemoveFromList(*static_cast<const CProcess*>(record.get()));
    // Here the selected rows go whatever the document answered, last one first so that the
    // remaining indices stay valid.
    const std::vector<int> rows = m_list.GetSelectedItems();
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        DeleteRow(*it);
    UpdateItemCounts();
}

void CFrmProcRecorded::OnDragFinished(DWORD dropEffect)
{
    // After a copy the entries stay where they are.
    if (dropEffect == DROPEFFECT_MOVE)
        RemoveSelectedRecorded();
}

void CFrmProcRecorded::ReloadFromHost()
{
    GetDocument().LoadRecordedList();
}

BOOL CFrmProcRecorded::OnUpdateCommand(UINT id, BOOL* enabled)
{
    if (id != ID_EDIT_DELETE)
        return CFrmProcCommon::OnUpdateCommand(id, enabled);
    *enabled = CanChangeSelected();
    return TRUE;
}

BOOL CFrmProcRecorded::OnCommand(UINT id)
{
    if (id != ID_EDIT_DELETE)
        return CFrmProcCommon::OnCommand(id);
    // Tested again here because this branch bypasses the base's command handling. The command
    // counts as handled even when nothing may be deleted.
    if (CanChangeSelected())
        DeleteSelected();
    return TRUE;
}
