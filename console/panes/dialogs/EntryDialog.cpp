#include "console/panes/dialogs/EntryDialog.h"

#include "common/model/RecordText.h"
#include "platform/ui/MessageBox.h"

#include <QComboBox>
#include <QLineEdit>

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

bool CEntryDialog::Refuse(const std::string& message, UINT type) const
{
    MessageBox(m_hwnd, message, ENTRY_MESSAGE_CAPTION, type);
    return false;
}

bool CEntryDialog::RefuseRecordBreaks(const std::string& value, const char* what) const
{
    if (!HasRecordBreak(value))
        return true;
    return Refuse(std::string(what) + " cannot contain tabs or line breaks.",
                  MB_OK | MB_ICONINFORMATION);
}

CControlTemplate EntryLabel(int id, const char* text, int x, int y, int width)
{
    return CControlTemplate(id, EControlKind::Static, text, x, y, width, 20);
}

CControlTemplate EntryEdit(int id, int x, int y, int width, bool password)
{
    CControlTemplate edit(id, EControlKind::Custom, "", x, y, width, 24);
    edit.className = "Edit";
    edit.create = [password](QWidget* parent) -> QWidget*
    {
        auto* line = new QLineEdit(parent);
        if (password)
            line->setEchoMode(QLineEdit::Password);
        return line;
    };
    return edit;
}

CControlTemplate EntryDropDown(int id, std::vector<std::string> entries, int x, int y, int width)
{
    CControlTemplate list(id, EControlKind::Custom, "", x, y, width, 26);
    list.className = "ComboBox";
    list.create = [entries](QWidget* parent) -> QWidget*
    {
        auto* combo = new QComboBox(parent);
        for (const std::string& entry : entries)
            combo->addItem(QString::fromStdString(entry));
        return combo;
    };
    return list;
}
