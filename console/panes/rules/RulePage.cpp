/*
 * Gives the rule pages their shared work: finding the selected rule, sending a changed copy to the
 * host, and serving the Edit commands. SendRule asks the document to update the host and copies
 * the values into the local rule only on success, so a page must have set m_pRule beforehand. For
 * Edit commands, a short-lived CFocusedEdit wraps whichever text field of the page has the focus,
 * and both the enabling and the running of a command go through it.
 */
#include "console/panes/rules/RulePage.h"

#include "common/model/Rule.h"
#include "console/panes/rules/FrmRule.h"
#include "console/shell/CommandIds.h"
#include "console/shell/QuillorvaneDoc.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/MessageBox.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace
{
// The page's edit field with the focus, of either kind, as the Edit commands see it.
class CFocusedEdit
{
  public:
    // At most one of the two pointers is set. Both stay null when the focus lies outside the page
    // or on another kind of control, and the object then tests false.
    explicit CFocusedEdit(HWND page)
    {
        QWidget* focus = QApplication::focusWidget();
        QWidget* widget = GetWindowWidget(page);
        if (!focus || !widget || !widget->isAncestorOf(focus))
            return;
        m_line = qobject_cast<QLineEdit*>(focus);
        m_text = qobject_cast<QPlainTextEdit*>(focus);
    }
    explicit operator bool() const { return m_line || m_text; }

    // This and the other queries use m_text whenever m_line is null, so they may be called only
    // after the object has tested true.
    bool ReadOnly() const { return m_line ? m_line->isReadOnly() : m_text->isReadOnly(); }
    bool HasSelection() const
    {
        return m_line ? m_line->hasSelectedText() : m_text->textCursor().hasSelection();
    }
    bool CanUndo() const
    {
        return m_line ? m_line->isUndoAvailable() : m_text->document()->isUndoAvailable();
    }
    BOOL IsEnabled(UINT id) const
    {
        switch (id)
        {
        case ID_EDIT_COPY:
            return HasSelection();
        case ID_EDIT_CUT:
            return HasSelection() && !ReadOnly();
        case ID_EDIT_PASTE:
            return !ReadOnly() && IsClipboardFormatAvailable(CF_TEXT);
        case ID_EDIT_DELETE:
            return !ReadOnly();
        case ID_EDIT_UNDO:
            return CanUndo() && !ReadOnly();
        default:
            return TRUE;
        }
    }
    void Run(UINT id)
    {
        switch (id)
        {
        case ID_EDIT_COPY:
            m_line ? m_line->copy() : m_text->copy();
            break;
        case ID_EDIT_CUT:
            m_line ? m_line->cut() : m_text->cut();
            break;
        case ID_EDIT_PASTE:
            m_line ? m_line->paste() : m_text->paste();
            break;
        case ID_EDIT_UNDO:
            m_line ? m_line->undo() : m_text->undo();
            break;
        case ID_EDIT_SELECT_ALL:
            m_line ? m_line->selectAll() : m_text->selectAll();
            break;
        case ID_EDIT_DELETE:
            Delete();
            break;
        default:
            break;
        }
    }

  private:
    // The selection, else the character after the cursor.
    void Delete()
    {
        if (m_line)
        {
            // Inserting an empty text replaces the selection with nothing, which deletes it.
            if (m_line->hasSelectedText())
                m_line->insert("");
            else
                m_line->del();
            return;
        }
        // textCursor returns a copy, so the edit's own cursor follows only when the copy is set
        // back at the end.
        QTextCursor cursor = m_text->textCursor();
        if (cursor.hasSelection())
            cursor.removeSelectedText();
        else
            cursor.deleteChar();
        m_text->setTextCursor(cursor);
    }

    QLineEdit* m_line = nullptr;
    QPlainTextEdit* m_text = nullptr;
};

bool IsEditCommand(UINT id)
{
    return id == ID_EDIT_COPY || id == ID_EDIT_CUT || id == ID_EDIT_PASTE || id == ID_EDIT_DELETE ||
           id == ID_EDIT_UNDO || id == ID_EDIT_SELECT_ALL;
}
} // namespace

CRulePage::CRulePage(UINT templateId, CFrmRule& owner) : CDialog(templateId), m_owner(owner) {}

BOOL CRulePage::CreatePage(HWND tabControl)
{
    return CreateAsChild(GetTemplateId(), tabControl);
}

CQuillorvaneDoc& CRulePage::GetDocument() const
{
    return m_owner.GetDocument();
}

// Looks the rule up by name on each call; an empty name means nothing is selected and skips the
// search.
CRule* CRulePage::FindRule() const
{
    const std::string name = m_owner.GetSelectedRuleName();
    return name.empty() ? nullptr : GetDocument().FindRule(name);
}

BOOL CRulePage::SendRule(const CRule& changed)
{
    if (!m_pRule)
        return FALSE;
    if (!GetDocument().UpdateRule(changed))
    {
        // A session that may not change the host makes no call and leaves no code.
        const DWORD code =
            GetDocument().IsWritable() ? GetDocument().GetLastErrorCode() : ERROR_ACCESS_DENIED;
        // The code is shown as a signed number, so 0x80070005 reads -2147024891 while a plain 5
        // stays 5.
        Ask("The host refused to change the rule '" + m_pRule->GetName() +
                "'.\nError code: " + std::to_string(static_cast<LONG>(code)),
            MB_OK | MB_ICONEXCLAMATION);
        return FALSE;
    }
    // The fields are copied one by one into the existing rule, so pointers to it stay valid. The
    // name is not among them, and a new editable field has to be added here or the document would
    // keep its old value.
    m_pRule->SetType(changed.GetType());
    m_pRule->SetBlockAction(changed.GetBlockAction());
    m_pRule->SetDescription(changed.GetDescription());
    m_pRule->SetAllProcesses(changed.GetAllProcesses());
    m_pRule->SetUserMask(changed.GetUserMask());
    return TRUE;
}

int CRulePage::Ask(const std::string& text, UINT type) const
{
    return MessageBox(m_owner.GetOwnerWindow(), text, "Quillorvane", type);
}

BOOL CRulePage::OnUpdatePaneCommand(UINT id, BOOL* enabled)
{
    // The focus is looked up anew for each command. Without a focused edit the result is FALSE and
    // the caller may offer the command elsewhere.
    const CFocusedEdit edit(GetSafeHwnd());
    if (!edit || !IsEditCommand(id))
        return FALSE;
    *enabled = edit.IsEnabled(id);
    return TRUE;
}

BOOL CRulePage::OnPaneCommand(UINT id)
{
    CFocusedEdit edit(GetSafeHwnd());
    if (!edit || !IsEditCommand(id))
        return FALSE;
    // A command that cannot run now is still reported as served, so it does not pass on to another
    // handler.
    if (edit.IsEnabled(id))
        edit.Run(id);
    return TRUE;
}
