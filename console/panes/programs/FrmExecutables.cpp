/*
 * Lists program files from the document as private snapshots, and changes them only through the
 * document, by path. OnCreate fixes the kind of view from the filter rule, which then decides the
 * columns, the cell texts and the drag effects. Delete, a finished move and an insertion out of
 * the Quarantine all end in Remove, which unbinds files and optionally unregisters them. Changes
 * post a reload message instead of touching the rows, so the list is rebuilt after the running
 * command has returned.
 */
#include "console/panes/programs/FrmExecutables.h"

#include "common/model/ProcessImage.h"
#include "common/model/Rule.h"
#include "console/panes/process/ProcessColumns.h"
#include "console/panes/properties/RecordProperties.h"
#include "console/panes/rules/QuarantineRule.h"
#include "console/registration/PromptFilesDlg.h"
#include "console/shell/CommandGate.h"
#include "console/shell/CommandIds.h"
#include "console/shell/ConsoleMessages.h"
#include "console/shell/InsertIntoTarget.h"
#include "console/shell/LeftView.h"
#include "console/shell/QuillorvaneDoc.h"
#include "console/shell/ViewIds.h"
#include "platform/base/Clock.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/DragDrop.h"
#include "platform/ui/Resources.h"

#include <QApplication>
#include <QStyle>

#include <algorithm>
#include <cstdio>

namespace
{
// A row's own copy of a program file: what the columns and the row colours read.
std::shared_ptr<CProcessImage> Snapshot(const CProcessImage& file)
{
    // The lists are assigned one by one, so the snapshot does not depend on which of them the copy
    // constructor carries over. The rules are copied as pointers: the row owns its list, but not
    // the CRule objects in it.
    auto copy = std::make_shared<CProcessImage>(file);
    copy->CommandLines() = file.GetCommandLines();
    copy->RuleNames() = file.GetRuleNames();
    copy->Rules() = file.GetRules();
    copy->SetRuleListText(file.GetRuleListText());
    return copy;
}

ULONGLONG TimeValue(const FILETIME& time)
{
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 0 give 4294967296.
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// "Time added": the older first.
int CompareQuarantineTime(LPARAM a, LPARAM b, LPARAM descending)
{
    const ULONGLONG ta = TimeValue(reinterpret_cast<const CProcessImage*>(a)->GetQuarantineTime());
    const ULONGLONG tb = TimeValue(reinterpret_cast<const CProcessImage*>(b)->GetQuarantineTime());
    // The difference of two 64-bit times would not fit the int result, so the order is found by
    // comparing.
    const int order = ta < tb ? -1 : ta > tb ? 1 : 0;
    return descending ? -order : order;
}

std::string Replace(std::string text, const std::string& value)
{
    // Only the first placeholder is filled and the inserted value is not searched again, so a rule
    // name containing "%s" stays as it is. A text without a placeholder comes back unchanged.
    const size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, value);
    return text;
}

// The removal's icon, unless the program gave its own.
void EnsureRemoveIcon()
{
    // Needs a running QApplication for the style. Once registered, the icon is found and later
    // calls do nothing.
    if (LoadIcon(IDI_REMOVE_FILES).isNull())
        RegisterIcon(IDI_REMOVE_FILES,
                     QApplication::style()->standardIcon(QStyle::SP_MessageBoxQuestion));
}
} // namespace

std::string FileTimeToDisplayText(const FILETIME& time)
{
    SYSTEMTIME st;
    // An all-zero time is valid and reads 1601-01-01 00:00:00, the start of the FILETIME count.
    if (!FileTimeToSystemTime(&time, &st))
        return "???";
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", st.wYear, st.wMonth, st.wDay,
                  st.wHour, st.wMinute, st.wSecond);
    return text;
}

CFrmExecutables::CFrmExecutables(CQuillorvaneDoc& doc)
    : CFrmProcCommon(doc, {.leftDrag = DROPEFFECT_COPY,
                           .rightDrag = DROPEFFECT_COPY | DROPEFFECT_MOVE,
                           .sortColumn = 1,
                           .listId = 30,
                           .reloadMessage = WM_RELOAD_VIEW})
{
}

void CFrmExecutables::OnCreate()
{
    CFrmProcCommon::OnCreate();
    // Set before any row is filled: SetRowTexts writes three cells for the Quarantine and four
    // otherwise, which has to match the columns chosen below.
    m_bQuarantineView = CQuarantineRule::IsRule(m_pFilterRule);
    // A left drag out of the Quarantine moves the files: the target takes them, the
    // Quarantine lets them go.
    m_dwLeftDragEffects = m_bQuarantineView ? DROPEFFECT_MOVE : DROPEFFECT_COPY;
    if (m_bQuarantineView)
        SetColumns({{"Name", 100, LVCFMT_LEFT, CompareFileName},
                    {"Full Name", 300, LVCFMT_LEFT, CompareFullPath},
                    {"Time added", 200, LVCFMT_LEFT, CompareQuarantineTime}});
    else
        SetColumns({{"Name", 100, LVCFMT_LEFT, CompareFileName},
                    {"Full Name", 300, LVCFMT_LEFT, CompareFullPath},
                    {"Rule List", 200, LVCFMT_LEFT, CompareRuleList},
                    {"Check sum", 100, LVCFMT_RIGHT, CompareChecksum}});
    // The sort column of the other view may be one this view lacks.
    if (m_nSortColumn >= m_list.GetColumnCount())
    {
        // Sorting by "Check sum", column 3, cannot carry over to the Quarantine's columns 0 to 2;
        // the pane then falls back to the full name, ascending.
        m_nSortColumn = 1;
        m_bDescending = FALSE;
    }
    m_list.SetHeaderClickable(TRUE);
    // Rows of the previous filter have to go first, because FillAndSort adds files only to an
    // empty list.
    DeleteAllRows();
    FillAndSort();
}

void CFrmExecutables::SetRowTexts(int row, const CProcessImage& record)
{
    // The cells follow the order of the columns set in OnCreate; a change there needs the same
    // change here.
    std::vector<std::string> cells = {record.GetFileName(), record.GetFullPath()};
    if (m_bQuarantineView)
        cells.push_back(FileTimeToDisplayText(record.GetQuarantineTime()));
    else
    {
        cells.push_back(record.GetRuleListText());
        cells.push_back(std::to_string(static_cast<LONG>(record.GetChecksum())));
    }
    SetCells(row, cells);
}

void CFrmExecutables::FillAndSort()
{
    CFrmProcCommon::FillAndSort();
    // With rows present this call only sorts again; only an empty list is filled from the
    // document.
    if (m_list.GetItemCount() == 0)
    {
        DeleteAllRows();
        for (const auto& file : GetDocument().GetProgramFiles())
        {
            // The filter is matched by the rule's address, not its name, so it has to be the same
            // CRule object the files are bound to. Without a filter every file is taken.
            const std::vector<CRule*>& rules = file->GetRules();
            if (!m_pFilterRule ||
                std::find(rules.begin(), rules.end(), m_pFilterRule) != rules.end())
                AppendRow(Snapshot(*file));
        }
    }
    SortRows();
}

BOOL CFrmExecutables::CanChange() const
{
    return GetDocument().IsConnected() && GetDocument().IsWritable();
}

void CFrmExecutables::ReloadFromHost()
{
    SetStatusText("Reloading program files...");
    // The files are loaded before their bindings are updated, because FillAndSort picks the rows
    // of a rule by those bindings.
    GetDocument().LoadProgramFiles();
    SetStatusText("Updating rule bindings...");
    GetDocument().UpdateRuleBindings();
    SetStatusTextId(IDS_IDLE_MESSAGE);
}

BOOL CFrmExecutables::AskRemove(const std::vector<std::string>& paths)
{
    const std::string text =
        m_pFilterRule
            ? Replace("Are you sure you want to remove the following files from rule '%s'?",
                      m_pFilterRule->GetName())
            : std::string("Are you sure you want to remove the following files from list?");
    // The replacement gets the same caption, text and paths as the dialog, and returns before any
    // icon or window is needed.
    if (m_ask)
        return m_ask(REMOVE_FILES_CAPTION, text, paths);
    EnsureRemoveIcon();
    CPromptFilesDlg prompt(paths, GetMainWindow());
    prompt.m_strCaption = REMOVE_FILES_CAPTION;
    prompt.m_strTextAbove = text;
    prompt.m_nIcon = IDI_REMOVE_FILES;
    return prompt.DoModal() == IDOK;
}

void CFrmExecutables::ShowFileProperties()
{
    int row = -1;
    const CProcessImage* shown = GetCurrentItem(&row) ? GetRecord(row) : nullptr;
    // The sheet edits the document's own record; the row is a copy of it.
    CProcessImage* image = shown ? GetDocument().FindProgramFile(shown->GetXmlID()) : nullptr;
    // Also left here when the file has gone from the document since the row was filled.
    if (!image)
        return;
    // Only OK leads to a reload. It is posted, so it runs after this method is done with the
    // record.
    if (ShowImageProperties(GetDocument(), GetMainWindow(), *image) == IDOK)
        PostMessage(GetSafeHwnd(), WM_RELOAD_VIEW, 0, 0);
}

// The paths are copied out of the rows, so they stay usable when the rows are deleted.
std::vector<std::string> CFrmExecutables::SelectedPaths() const
{
    std::vector<std::string> paths;
    for (const CProcessImage* record : GetSelectedRecords())
        paths.push_back(record->GetXmlID());
    return paths;
}

void CFrmExecutables::RemoveSelected(BOOL ask)
{
    // Taken before the question, so what is removed is exactly what the prompt listed, even if the
    // selection changes while it is open.
    const std::vector<std::string> paths = SelectedPaths();
    if (paths.empty())
        return;
    if (ask && !AskRemove(paths))
        return;
    Remove(paths, TRUE);
}

// With filter A, a file bound to A and B only loses A; one bound to A alone is also unregistered
// if unregister is set. Without a filter, unregister alone decides, and FALSE leaves every file as
// it was. One file's refusal does not stop the rest.
void CFrmExecutables::Remove(const std::vector<std::string>& paths, BOOL unregister)
{
    CQuillorvaneDoc& doc = GetDocument();
    // The rule's name now: the questions above may have let the tree rename it.
    const std::string ruleName = m_pFilterRule ? m_pFilterRule->GetName() : std::string();
    for (const std::string& path : paths)
    {
        if (!m_pFilterRule)
        {
            if (unregister)
                doc.RemoveProcImage(path);
            continue;
        }
        // A refusal leaves the file bound; the document keeps the host's error.
        if (!doc.RemoveRuleFromImage(ruleName, path))
            continue;
        // Looked up after the unbinding, since the rules left over decide whether the file stays
        // registered. It may be absent, hence the null test.
        const CProcessImage* file = doc.FindProgramFile(path);
        if (unregister && file && file->GetRules().empty())
            doc.RemoveProcImage(path);
    }
    // The pane can be used without a window; then there is nothing to reload, but the counts are
    // still updated.
    if (GetSafeHwnd())
        PostMessage(GetSafeHwnd(), WM_RELOAD_VIEW, 0, 0);
    UpdateItemCounts();
}

void CFrmExecutables::Paste()
{
    const UINT format = GetPrivateFormat();
    // Plain text alone holds no program files.
    if (!format || !IsClipboardFormatAvailable(format) || !OpenClipboard(GetSafeHwnd()))
        return;
    std::vector<BYTE> data;
    const BOOL got = GetClipboardData(format, &data);
    // Closed before the insertion starts, because no other program can open the clipboard while
    // this one holds it.
    CloseClipboard();
    if (!got)
        return;
    std::string text(data.begin(), data.end());
    // Clipboard memory may be longer than its text, so everything from the first null on is cut.
    // Without a null, find gives npos and the whole text is kept.
    text = text.substr(0, text.find('\0'));
    // Whatever rule the pane shows, pasted files go into All Program Files.
    if (InsertIntoTarget(GetDocument(), DefaultRegistrationHost(), SplitClipboardText(text),
                         VIEW_PROGRAM_FILES, nullptr, TRUE, TRUE, FALSE))
    {
        if (GetSafeHwnd())
            PostMessage(GetSafeHwnd(), WM_RELOAD_VIEW, 0, 0);
        UpdateItemCounts();
    }
}

// Works on the selection as it is when the drag ends. A copy or a cancelled drag changes nothing,
// and without a filter a move unbinds nothing either.
void CFrmExecutables::OnDragFinished(DWORD dropEffect)
{
    // The target has the files now: they leave the rule shown, but stay registered.
    if (dropEffect == DROPEFFECT_MOVE)
        Remove(SelectedPaths(), FALSE);
}

BOOL CFrmExecutables::OnUpdateCommand(UINT id, BOOL* enabled)
{
    switch (id)
    {
    case ID_EDIT_DELETE:
        *enabled = CanChange() && m_list.GetSelectedCount() > 0;
        return TRUE;
    case ID_EDIT_PASTE:
        *enabled = CanChange() && IsClipboardFormatAvailable(CF_TEXT);
        return TRUE;
    default:
        return CFrmProcCommon::OnUpdateCommand(id, enabled);
    }
}

BOOL CFrmExecutables::OnCommand(UINT id)
{
    return RunEnabledCommand(*this, id, &CFrmExecutables::RunCommand);
}

// The cases need no checks of their own for write access or selection, as a command disabled by
// OnUpdateCommand does not get here.
BOOL CFrmExecutables::RunCommand(UINT id)
{
    switch (id)
    {
    case ID_EDIT_DELETE:
        RemoveSelected(TRUE);
        return TRUE;
    case ID_EDIT_PASTE:
        Paste();
        return TRUE;
    case ID_PROPERTIES:
        ShowFileProperties();
        return TRUE;
    default:
        // Names the base explicitly: a plain OnCommand call would enter the gate again and never
        // end.
        return CFrmProcCommon::OnCommand(id);
    }
}

std::vector<CPaneMenuItem> CFrmExecutables::GetContextMenuItems(int row)
{
    (void)row;
    // Submenu "Executable Item" of menu 139.
    return MenuItems({{ID_FILEACT_PROGRAM_FILE, "Show File Activities"},
                      {0, ""},
                      {ID_INSERT_INTO_RULE, "Insert File(s) into Rule..."},
                      {ID_UPDATE_CHECKSUM, "Update Checksum..."},
                      {0, ""},
                      {ID_EDIT_DELETE, "Delete"},
                      {0, ""},
                      {ID_PROPERTIES, "Properties"}},
                     ID_PROPERTIES);
}

// In other views the files keep their present rule and merely gain another.
void CFrmExecutables::OnInsertedIntoRule()
{
    // Files inserted from the Quarantine leave it; they stay registered, also when they
    // went into All Program Files only.
    if (m_bQuarantineView)
        Remove(SelectedPaths(), FALSE);
}
