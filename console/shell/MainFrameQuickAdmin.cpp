// Requests of other programs for quick administration: show a process, insert it into a rule,
// update its checksum, register or quarantine its program file.
#include "console/shell/MainFrame.h"

#include "common/log/Log.h"
#include "common/ui/BringToFront.h"
#include "console/panes/process/FrmProcCommon.h"
#include "console/shell/CommandIds.h"
#include "console/shell/ConsoleMessages.h"
#include "console/shell/QuillorvaneDoc.h"
#include "console/shell/ViewIds.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Resources.h"

#include <QWidget>

#include <cstdio>

namespace
{
std::string FormatPid(const char* format, DWORD pid)
{
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, static_cast<unsigned long>(pid));
    return buffer;
}
} // namespace

// Gives 0 when the process was found in one of the two lists and 1 when it was not, which
// OnQuickAdmin uses as its test for going on. The tree selection comes first, because the code
// below works on whichever pane is active after it. A process found by the document but without a
// row in that pane leaves nothing selected, and the result is still 0.
LRESULT CMainFrame::ShowProcess(DWORD pid)
{
    UINT kind = 0;
    // The suspended list is asked first, so a process that is in both lists is shown among the
    // suspended ones.
    if (m_doc.IsSuspendedProcess(pid))
        kind = VIEW_SUSPENDED;
    else if (m_doc.IsCurrentProcess(pid))
        kind = VIEW_CURRENT;
    else
    {
        Message(FormatPid("Process ID %lu does not exist.", pid), MB_OK | MB_ICONINFORMATION);
        return 1;
    }
    m_tree->SelectItem(kind);
    if (auto* pane = dynamic_cast<CFrmProcCommon*>(m_panes->GetActivePane()))
    {
        CListCtrl& list = pane->GetListCtrl();
        // Cleared before the search, so that the requested process ends up as the single selected
        // row.
        list.ClearSelection();
        for (int row = 0; row < list.GetItemCount(); ++row)
        {
            // A row whose record is not a CProcess gives nullptr here and is passed over.
            const auto* process = dynamic_cast<const CProcess*>(pane->GetRecord(row));
            if (process && process->GetPid() == pid)
            {
                list.SetItemSelected(row, TRUE);
                list.SetSelectionMark(row);
                break;
            }
        }
        if (QWidget* widget = pane->GetWidget())
            widget->setFocus(Qt::OtherFocusReason);
    }
    return 0;
}

// Answers 0 when the request was carried out or handed on, and 1 when it was refused, declined,
// failed or unknown.
LRESULT CMainFrame::OnQuickAdmin(UINT message, WPARAM wParam, DWORD pid)
{
    LogUser(nullptr, 0, "Quick administration request %u for process %lu.", message - WM_USER,
            static_cast<unsigned long>(pid));
    // While a dialog is open only showing a process and updating a checksum get through.
    // WM_QA_UPDATE_CHECKSUM_CHECK is not exempt, so it is turned away here, before it can send the
    // plain update.
    if (message != WM_QA_SHOW_PROCESS && message != WM_QA_UPDATE_CHECKSUM && IsDialogOpen())
        return 1;
    switch (message)
    {
    case WM_QA_SHOW_PROCESS:
        return ShowProcess(pid);
    case WM_QA_INSERT_INTO_RULE:
        if (ShowProcess(pid) != 0)
            return 1;
        // Posted, not sent: the command runs later from the message queue, so the requesting
        // program gets its 0 without waiting. ShowProcess has to come first, since it selects the
        // process.
        PostMessage(m_hwnd, WM_COMMAND, ID_INSERT_INTO_RULE, 0);
        return 0;
    case WM_QA_UPDATE_CHECKSUM:
    {
        std::string text;
        CProcess process(INVALID_PID, "");
        if (!m_doc.GetProcessText(pid, text) || !process.FromString(text))
        {
            Message(FormatPid("Process ID %lu does not exist.", pid), MB_OK | MB_ICONINFORMATION);
            return 1;
        }
        // Another program asked: the administrator decides.
        if (Message("Do you want Quillorvane to update the checksum of the program file:\n\n" +
                        process.GetFullPath() + "\n\nand let it run?",
                    MB_YESNO | MB_ICONQUESTION) != IDYES)
            return 1;
        if (!m_doc.UpdateChecksum(process))
            return 1;
        m_doc.ApplyExecRules(process.GetFullPath());
        // Bit 0 of wParam means that the process is not to be brought to the front.
        // WM_QA_UPDATE_CHECKSUM_CHECK sends 1 and so gets no window raised.
        if (!(wParam & 1))
            BringProcessToFront(pid, 500);
        m_doc.SaveAll();
        return 0;
    }
    case WM_QA_REGISTER:
    case WM_QA_QUARANTINE:
    {
        if (ShowProcess(pid) != 0)
            return 1;
        std::string text;
        if (!m_doc.GetProcessText(pid, text))
            return 1;
        const bool quarantine = message == WM_QA_QUARANTINE;
        CRule* rule = nullptr;
        if (quarantine)
        {
            // The quarantine rule is known only by its name, which must equal the string resource.
            // There is no break, so the last of several rules with that name is taken. The
            // document keeps ownership; registering leaves the pointer null.
            for (const auto& r : m_doc.GetRules())
                if (r->GetName() == LoadString(IDS_QUARANTINE))
                    rule = r.get();
        }
        else
        {
            CProcess process(INVALID_PID, "");
            process.FromString(text);
            // Another program asked: the administrator decides.
            if (Message("Do you want to register the program file:\n\n" + process.GetFullPath() +
                            "\n\nin the 'All Program Files' list?",
                        MB_YESNO | MB_ICONQUESTION) != IDYES)
                return 1;
        }
        return Insert({text}, quarantine ? VIEW_BLOCK_RULE : VIEW_PROGRAM_FILES, rule,
                      quarantine ? TRUE : FALSE, TRUE, TRUE)
                   ? 0
                   : 1;
    }
    case WM_QA_UPDATE_CHECKSUM_CHECK:
    {
        // SendMessage returns only after the update has run with its question, so the
        // configuration check is offered afterwards, whatever the update answered. The update's
        // result goes back to the caller unchanged.
        const LRESULT result =
            SendMessage(m_hwnd, WM_QA_UPDATE_CHECKSUM, 1, static_cast<LPARAM>(pid));
        if (m_app)
            m_app->OfferConfigurationCheck(m_hwnd);
        return result;
    }
    default:
        return 1;
    }
}
