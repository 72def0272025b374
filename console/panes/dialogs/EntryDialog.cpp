/*
 * Runs the common course of an entry dialog: the derived class fills the controls in LoadData, and
 * OK closes the dialog only if its SaveData returns true.
 */
#include "console/panes/dialogs/EntryDialog.h"

#include "common/model/RecordText.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/MessageBox.h"

void CEntryDialog::OnInitDialog()
{
    LoadData();
}

BOOL CEntryDialog::OnCommand(WORD id)
{
    switch (id)
    {
    case IDOK:
        if (SaveData())
            End(IDOK);
        // A refused OK counts as handled too; the dialog just stays open.
        return TRUE;
    case IDCANCEL:
        End(IDCANCEL);
        return TRUE;
    default:
        return FALSE;
    }
}

std::string CEntryDialog::GetControlText(int id) const
{
    return GetWindowText(GetDlgItem(m_hwnd, id));
}

void CEntryDialog::SetControlText(int id, const std::string& text)
{
    SetWindowText(GetDlgItem(m_hwnd, id), text);
}

// Always returns false, so SaveData can show the message and fail in one return statement.
bool CEntryDialog::Refuse(const std::string& message, UINT type) const
{
    MessageBox(m_hwnd, message, ENTRY_MESSAGE_CAPTION, type);
    return false;
}

bool CEntryDialog::RefuseRecordBreaks(const std::string& value, const char* what) const
{
    // True means the value is acceptable and no message was shown.
    if (!HasRecordBreak(value))
        return true;
    return Refuse(std::string(what) + " cannot contain tabs or line breaks.",
                  MB_OK | MB_ICONINFORMATION);
}
