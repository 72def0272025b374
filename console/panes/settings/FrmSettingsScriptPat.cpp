/*
 * Shows the host's script file patterns as list rows, each paired by position with a record in
 * m_records. LoadControls fills both from the document; adding, editing and removing change both
 * and then call SavePatterns, which sends the check box and the whole list together. When the host
 * refuses, SavePatterns reloads the form, so row numbers and record references taken before the
 * call no longer hold.
 */
#include "console/panes/settings/FrmSettingsScriptPat.h"

#include "console/panes/configcheck/WaitCursor.h"
#include "console/panes/dialogs/DialogControls.h"
#include "console/panes/settings/ScriptPatternDlg.h"
#include "console/shell/QuillorvaneDoc.h"
#include "platform/base/Errors.h"
#include "platform/ui/MessageBox.h"

#include <QHeaderView>
#include <QTreeView>

namespace
{
constexpr int BUTTON_WIDTH = 90;
constexpr int BUTTON_HEIGHT = 26;
} // namespace

CFrmSettingsScriptPat::CFrmSettingsScriptPat(CQuillorvaneDoc& doc) : CPaneFormView(doc)
{
    // The list reports its events to the form, which is how a double click reaches EditPattern.
    m_list.SetEvents(this);
}

void CFrmSettingsScriptPat::OnDoubleClick(int row)
{
    (void)row;
    EditPattern();
}

CFrmSettingsScriptPat::~CFrmSettingsScriptPat()
{
    // Done here and not left to the base destructor, which runs only after m_list and m_records
    // are already destroyed.
    ReleaseWindow();
}

CDialogTemplate CFrmSettingsScriptPat::BuildTemplate()
{
    CDialogTemplate t;
    t.width = 480;
    t.height = 340;
    CControlTemplate text =
        LabelControl(IDC_SCRIPT_TEXT,
                     "Quillorvane will search the command line of new processes for script "
                     "files, based on the following file name patterns:",
                     20, 40, 440);
    text.height = 36;
    // The check box at y 14 sits on the top edge of the group, whose own caption is empty.
    t.controls = {
        GroupControl(IDC_SCRIPT_GROUP, "", 10, 10, 460, 320),
        CheckBoxControl(IDC_SCRIPT_ENABLE, "Enable script filtering", 20, 14, 300),
        text,
        CustomControl(IDC_SCRIPT_LIST, "SysListView32", 20, 84, 330, 230,
                      [this](QWidget* parent) { return m_list.Create(parent); }),
        {IDC_SETTINGS_ADD, EControlKind::PushButton, "Add...", 366, 84, BUTTON_WIDTH,
         BUTTON_HEIGHT},
        {IDC_SETTINGS_EDIT, EControlKind::PushButton, "Edit...", 366, 118, BUTTON_WIDTH,
         BUTTON_HEIGHT},
        {IDC_SETTINGS_REMOVE, EControlKind::PushButton, "Remove", 366, 152, BUTTON_WIDTH,
         BUTTON_HEIGHT},
    };
    return t;
}

void CFrmSettingsScriptPat::OnFormCreated()
{
    if (auto* text = Control<QWidget>(IDC_SCRIPT_TEXT))
        text->setProperty("wordWrap", true);
    // The column belongs to m_list, so a second run of this method must not insert it again.
    if (m_list.GetColumnCount() == 0)
        m_list.InsertColumn(0, "File pattern", LVCFMT_LEFT, 320);
    if (auto* view = qobject_cast<QTreeView*>(m_list.GetWidget()))
        view->setHeaderHidden(true);
    StretchLastColumn(m_list);
    m_bInitialised = TRUE;
    LoadControls(TRUE);
}

void CFrmSettingsScriptPat::OnFormSize(int width, int height)
{
    // At 480 x 340 the group is 460 x 320, the buttons start at x 370 and the list spans 20 to
    // 360, ten pixels short of them. Below 320 x 220 the minimum sizes hold and the group runs
    // past the form's edge.
    const int groupWidth = std::max(300, width - 20);
    const int groupHeight = std::max(200, height - 20);
    MoveWindow(GetDlgItem(IDC_SCRIPT_GROUP), 10, 10, groupWidth, groupHeight);
    const int buttonX = 10 + groupWidth - 10 - BUTTON_WIDTH;
    MoveWindow(GetDlgItem(IDC_SCRIPT_TEXT), 20, 40, groupWidth - 20, 36);
    MoveWindow(GetDlgItem(IDC_SCRIPT_LIST), 20, 84, buttonX - 30, groupHeight - 84);
    int y = 84;
    for (int id : {IDC_SETTINGS_ADD, IDC_SETTINGS_EDIT, IDC_SETTINGS_REMOVE})
    {
        MoveWindow(GetDlgItem(id), buttonX, y, BUTTON_WIDTH, BUTTON_HEIGHT);
        y += 34;
    }
}

void CFrmSettingsScriptPat::LoadControls(BOOL tellCut)
{
    CQuillorvaneDoc& doc = GetDocument();
    LONG enabled = 0;
    std::vector<std::string> texts;
    // A failed read does not end the load: whatever arrived in texts is still listed. tellCut is
    // FALSE after a refused save, where the user has just seen a message.
    if (!doc.GetScriptPatterns(&enabled, &texts) &&
        doc.GetLastErrorCode() == ERROR_BUFFER_OVERFLOW && tellCut)
        Message("Not all patterns could be read - too many patterns!", MB_OK | MB_ICONEXCLAMATION);
    m_list.DeleteAllItems();
    m_records.clear();
    for (const std::string& text : texts)
    {
        // A text that does not parse gets neither a row nor a record, so the two stay in step.
        auto pattern = std::make_unique<CScriptPattern>();
        if (pattern->FromString(text))
            AppendRow(std::move(pattern));
    }
    // Only the lowest bit counts: 3 ticks the box, 2 does not.
    SetChecked(IDC_SCRIPT_ENABLE, (enabled & 1) != 0);
    EnableControls();
}

int CFrmSettingsScriptPat::AppendRow(std::unique_ptr<CScriptPattern> pattern)
{
    // Row and record both go to the end, which keeps row n and m_records[n] the same pattern.
    const int row = m_list.InsertItem(m_list.GetItemCount(), pattern->GetPattern());
    m_records.push_back(std::move(pattern));
    return row;
}

const CScriptPattern* CFrmSettingsScriptPat::GetPattern(int row) const
{
    return row >= 0 && row < static_cast<int>(m_records.size()) ? m_records[row].get() : nullptr;
}

void CFrmSettingsScriptPat::EnableControls()
{
    const BOOL writable = GetDocument().IsWritable();
    EnableControl(IDC_SCRIPT_ENABLE, writable);
    // The check box follows write access alone, so that filtering can be turned on again; the rest
    // also needs the box ticked.
    const BOOL on = writable && IsChecked(IDC_SCRIPT_ENABLE);
    for (int id : {IDC_SCRIPT_TEXT, IDC_SCRIPT_LIST, IDC_SETTINGS_ADD, IDC_SETTINGS_EDIT,
                   IDC_SETTINGS_REMOVE})
        EnableControl(id, on);
}

BOOL CFrmSettingsScriptPat::SavePatterns()
{
    std::vector<std::string> texts;
    for (const auto& record : m_records)
    {
        std::string text;
        record->ToString(text);
        texts.push_back(text);
    }
    BOOL saved = FALSE;
    {
        // The inner block ends the wait cursor before a message box can open.
        CWaitCursor wait;
        saved = GetDocument().SetScriptPatterns(IsChecked(IDC_SCRIPT_ENABLE) ? 1 : 0, texts);
    }
    if (saved)
        return TRUE;
    Message("Failed to save the pattern list!\nYou may have entered too many items",
            MB_OK | MB_ICONSTOP);
    // The form shows what the host has, not a list it refused.
    LoadControls(FALSE);
    return FALSE;
}

void CFrmSettingsScriptPat::AddPattern()
{
    CScriptPatternDlg dialog(GetMainWindow());
    if (dialog.DoModal() != IDOK)
        return;
    AppendRow(std::make_unique<CScriptPattern>(dialog.m_strPattern,
                                               dialog.m_bRegExp ? SCRIPT_PATTERN_REGEX : 0));
    SavePatterns();
}

BOOL CFrmSettingsScriptPat::HasSelection() const
{
    if (m_list.GetSelectedCount() > 0)
        return TRUE;
    Message("Please select an item from the list.", MB_OK | MB_ICONINFORMATION);
    return FALSE;
}

void CFrmSettingsScriptPat::EditPattern()
{
    if (!HasSelection())
        return;
    // With several rows selected, the first one reported is edited.
    const int row = m_list.GetSelectedItems().front();
    CScriptPattern& record = *m_records[row];
    CScriptPatternDlg dialog(GetMainWindow());
    dialog.m_strPattern = record.GetPattern();
    dialog.m_bRegExp = record.IsRegex() ? TRUE : FALSE;
    dialog.m_bEditMode = TRUE;
    if (dialog.DoModal() != IDOK)
        return;
    record.SetPattern(dialog.m_strPattern);
    // Only the regex bit changes; other option bits of the record survive the edit.
    record.SetOptions(dialog.m_bRegExp ? (record.GetOptions() | SCRIPT_PATTERN_REGEX)
                                       : (record.GetOptions() & ~SCRIPT_PATTERN_REGEX));
    m_list.SetItemText(row, 0, dialog.m_strPattern);
    SavePatterns();
}

void CFrmSettingsScriptPat::RemovePatterns()
{
    if (!HasSelection())
        return;
    // Goes through the selection backwards, so a deletion does not shift the rows still to come:
    // with rows 1 and 3 selected, 3 goes first and 1 keeps its number. This relies on the
    // selection being in ascending order. Each removal is saved on its own.
    const std::vector<int> rows = m_list.GetSelectedItems();
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
    {
        m_list.DeleteItem(*it);
        m_records.erase(m_records.begin() + *it);
        // A refusal brings back the host's list: the rest of the selection is gone with it.
        if (!SavePatterns())
            return;
    }
}

BOOL CFrmSettingsScriptPat::OnFormCommand(WORD id)
{
    switch (id)
    {
    case IDC_SETTINGS_ADD:
        AddPattern();
        return TRUE;
    case IDC_SETTINGS_EDIT:
        EditPattern();
        return TRUE;
    case IDC_SETTINGS_REMOVE:
        RemovePatterns();
        return TRUE;
    case IDC_SCRIPT_ENABLE:
        // A successful save leaves the controls' enabled state alone, so it is brought in line
        // with the new tick afterwards.
        SavePatterns();
        EnableControls();
        return TRUE;
    default:
        return CPaneFormView::OnFormCommand(id);
    }
}
