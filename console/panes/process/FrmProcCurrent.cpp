/*
 * Shows the host's current processes and keeps the rows in step with its process events.
 * OnProcessNotify matches an event to rows by PID: a running process without a row gets one
 * through AppendProcess, a known one is rewritten in place, and one that no longer runs loses its
 * rows. AppendProcess gives the PIDs 0, 4 and 8 fixed texts, which later events must not
 * overwrite.
 */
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

// Columns count from zero, so sort column 1 is the PID. The cells in SetRowTexts must follow this
// order: the four columns here, then the three of the process tail.
CFrmProcCurrent::CFrmProcCurrent(CQuillorvaneDoc& doc)
    : CFrmProcCommon(
          doc, {.columns = WithProcessTail({{"Name", 120, LVCFMT_LEFT, CompareProcessName},
                                            {"PID", 60, LVCFMT_RIGHT, ComparePid},
                                            {"User", 70, LVCFMT_LEFT, CompareUser},
                                            {"Allowed by", 100, LVCFMT_LEFT, CompareAllowedBy}}),
                .leftDrag = DROPEFFECT_COPY,
                .rightDrag = DROPEFFECT_COPY | DROPEFFECT_MOVE,
                .sortColumn = 1,
                .listId = 40,
                .copyList = &CQuillorvaneDoc::CopyCurrentList,
                .reloadMessage = WM_RELOAD_VIEW,
                .holdCommand = ID_PROCESS_SUSPEND})
{
}

void CFrmProcCurrent::SetRowTexts(int row, const CProcessImage& record)
{
    const auto& p = static_cast<const CProcess&>(record);
    SetCells(row,
             {p.GetProcessName(), std::to_string(p.GetPid()), p.GetUser(),
              AllowedByText(p.GetAllowedBy()), p.GetParent(), p.GetCommandLine(), p.GetFullPath()});
}

// Changes the record it is handed, so that must be the pane's own copy. PID 4 and PID 8 both get
// the system process name; only 0 gets the idle one.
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

void CFrmProcCurrent::OnProcessNotify(std::shared_ptr<CProcess> process)
{
    const std::vector<int> rows = FindRowsOfPid(process->GetPid());
    if (process->GetStatus() != PROCESS_STATUS_RUNNING)
    {
        // From the bottom up, since deleting a row shifts the indices of those below it.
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
    // Copying into the shown record keeps its address, which the row carries as item data, so the
    // row stays tied to it.
    auto* shown = static_cast<CProcess*>(GetRecord(rows.front()));
    shown->Copy(*process);
    SetRowTexts(rows.front(), *shown);
}

void CFrmProcCurrent::ReloadFromHost()
{
    GetDocument().RefreshCurrentList();
    GetDocument().LoadCurrentList();
}

std::vector<CPaneMenuItem> CFrmProcCurrent::GetContextMenuItems(int row)
{
    std::vector<CPaneMenuItem> items = ProcessMenuItems();
    if (IsSystemProcess(dynamic_cast<const CProcess*>(GetRecord(row))))
        DisableMenuItem(items, ID_FILEACT_PROGRAM_FILE);
    return items;
}
