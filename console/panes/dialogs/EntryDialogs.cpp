/*
 * Builds the entry forms and moves their values between the public fields and the controls. Each
 * constructor hands the base a register function that describes the form's controls and files them
 * under the dialog id. LoadData copies the fields into the controls; SaveData reads the controls
 * into locals, runs the checks in order and assigns the fields only after the last check has
 * passed, so a refused OK leaves the caller's values as they were. The user form also has an edit
 * mode, which is prepared before the fields are loaded.
 */
#include "console/panes/dialogs/EntryDialogs.h"

#include "common/model/RecordText.h"
#include "common/model/Rule.h"
#include "console/panes/dialogs/DialogControls.h"
#include "console/panes/dialogs/QuarantineName.h"
#include "platform/base/Strings.h"
#include "platform/ui/MessageBox.h"

#include <QComboBox>

#include <cstdio>

namespace
{
constexpr UINT INFO = MB_OK | MB_ICONINFORMATION;
// The characters a user name may not hold, in the order the message lists them.
constexpr const char* USER_NAME_FORBIDDEN = "\\/:*?\"<>|";

// Labels start at 12 and are 96 wide, so they end at 108 and leave 8 before the fields at FIELD_X.
constexpr int LABEL_WIDTH = 96;
constexpr int FIELD_X = 116;

// The result is a string of its own, so a caller may pass the temporary that GetControlText
// returns.
std::string Trimmed(const std::string& text)
{
    return std::string(TrimBlanks(text));
}

// One edit under its label, with OK and Cancel below: the signer, command line and
// recipient dialogs.
void RegisterOneField(UINT id, const char* caption, int editId, const char* label, int width)
{
    // The template is built once per dialog id; a later opening finds it and stops here.
    if (HasDialogTemplate(id))
        return;
    CDialogTemplate t;
    t.caption = caption;
    t.width = width;
    t.height = 128;
    // A margin of 12 on both sides: a width of 380 leaves 356 for the label and the edit.
    const int inner = width - 24;
    // The buttons are placed from the right edge: at width 380 OK spans 196 to 276 and Cancel 288
    // to 368, with 12 between them and 12 to the edge.
    t.controls = {LabelControl(IDC_ENTRY_TEXT_LABEL, label, 12, 12, inner),
                  EditControl(editId, 12, 36, inner),
                  {IDOK, EControlKind::DefPushButton, "OK", width - 184, 84, 80, 28},
                  {IDCANCEL, EControlKind::PushButton, "Cancel", width - 92, 84, 80, 28}};
    RegisterDialogTemplate(id, t);
}

void RegisterCertificateTemplate()
{
    RegisterOneField(IDD_NEW_CERTIFICATE, "Insert Certificate", IDC_ENTRY_NAME, "Issued by:", 380);
}

void RegisterEntryTemplate()
{
    RegisterOneField(IDD_NEW_ENTRY, "Add Command Line", IDC_ENTRY_COMMAND_LINE,
                     "Command Line:", 440);
}

void RegisterRecipientTemplate()
{
    RegisterOneField(IDD_NEW_RECIPIENT, "New Recipient", IDC_ENTRY_RECIPIENT,
                     "Please enter the e-mail address of the new recipient:", 420);
}

void RegisterRuleTemplate()
{
    if (HasDialogTemplate(IDD_NEW_RULE))
        return;
    CDialogTemplate t;
    t.caption = "New Rule";
    t.width = 380;
    t.height = 170;
    // The fields run from FIELD_X to the right margin: 380 - 116 - 12 = 252.
    const int field = t.width - FIELD_X - 12;
    // The order "Allow", "Block" is part of the data: SaveData stores the list index in m_nType,
    // so swapping the lines would swap the meaning of the rules.
    t.controls = {LabelControl(IDC_ENTRY_NAME_LABEL, "Name:", 12, 16, LABEL_WIDTH),
                  EditControl(IDC_ENTRY_NAME, FIELD_X, 14, field),
                  LabelControl(IDC_ENTRY_DESCRIPTION_LABEL, "Description:", 12, 50, LABEL_WIDTH),
                  EditControl(IDC_ENTRY_DESCRIPTION, FIELD_X, 48, field),
                  LabelControl(IDC_ENTRY_TYPE_LABEL, "Type:", 12, 84, LABEL_WIDTH),
                  DropDownControl(IDC_ENTRY_RULE_TYPE, {"Allow", "Block"}, FIELD_X, 82, 140),
                  {IDOK, EControlKind::DefPushButton, "OK", t.width - 184, 128, 80, 28},
                  {IDCANCEL, EControlKind::PushButton, "Cancel", t.width - 92, 128, 80, 28}};
    RegisterDialogTemplate(IDD_NEW_RULE, t);
}

void RegisterUserTemplate()
{
    if (HasDialogTemplate(IDD_NEW_USER))
        return;
    CDialogTemplate t;
    t.caption = "New User";
    t.width = 380;
    t.height = 204;
    const int field = t.width - FIELD_X - 12;
    // The level lines are used in two ways: LoadData selects them by index, SaveData recognises
    // them by their text. A change of order or wording here must be made in both.
    t.controls = {
        LabelControl(IDC_ENTRY_NAME_LABEL, "User name:", 12, 16, LABEL_WIDTH),
        EditControl(IDC_ENTRY_NAME, FIELD_X, 14, field),
        LabelControl(IDC_ENTRY_PASSWORD_LABEL, "Password:", 12, 50, LABEL_WIDTH),
        EditControl(IDC_ENTRY_PASSWORD, FIELD_X, 48, field, true),
        LabelControl(IDC_ENTRY_TYPE_LABEL, "Type:", 12, 84, LABEL_WIDTH),
        DropDownControl(IDC_ENTRY_USER_LEVEL, {"User", "Administrator"}, FIELD_X, 82, 160),
        LabelControl(IDC_ENTRY_DESCRIPTION_LABEL, "Description:", 12, 118, LABEL_WIDTH),
        EditControl(IDC_ENTRY_DESCRIPTION, FIELD_X, 116, field),
        {IDOK, EControlKind::DefPushButton, "OK", t.width - 184, 162, 80, 28},
        {IDCANCEL, EControlKind::PushButton, "Cancel", t.width - 92, 162, 80, 28}};
    RegisterDialogTemplate(IDD_NEW_USER, t);
}
} // namespace

// ---- signer -----------------------------------------------------------------------------

CNewCertificateDlg::CNewCertificateDlg(HWND parent)
    : CEntryDialog(IDD_NEW_CERTIFICATE, RegisterCertificateTemplate, parent)
{
}

// The name is shown as the caller preset it; an empty field gives an empty edit.
void CNewCertificateDlg::LoadData()
{
    SetControlText(IDC_ENTRY_NAME, m_strName);
}

bool CNewCertificateDlg::SaveData()
{
    // Nothing is trimmed and an empty name passes; only the characters that would break a record
    // refuse it.
    const std::string name = GetControlText(IDC_ENTRY_NAME);
    if (!RefuseRecordBreaks(name, "A signer name"))
        return false;
    m_strName = name;
    return true;
}

// ---- command line -----------------------------------------------------------------------

CNewEntryDlg::CNewEntryDlg(HWND parent) : CEntryDialog(IDD_NEW_ENTRY, RegisterEntryTemplate, parent)
{
}

void CNewEntryDlg::LoadData()
{
    SetControlText(IDC_ENTRY_COMMAND_LINE, m_strEntry);
}

bool CNewEntryDlg::SaveData()
{
    // Trimming comes before the empty check, so an entry of blanks alone counts as empty, and the
    // field receives the text without its outer blanks.
    const std::string entry = Trimmed(GetControlText(IDC_ENTRY_COMMAND_LINE));
    if (entry.empty())
        return Refuse("Please enter a name.", MB_OK);
    if (!RefuseRecordBreaks(entry, "A command line"))
        return false;
    m_strEntry = entry;
    return true;
}

// ---- recipient --------------------------------------------------------------------------

CNewRecipientDlg::CNewRecipientDlg(HWND parent)
    : CEntryDialog(IDD_NEW_RECIPIENT, RegisterRecipientTemplate, parent)
{
}

void CNewRecipientDlg::LoadData()
{
    SetControlText(IDC_ENTRY_RECIPIENT, m_strRecipient);
}

bool CNewRecipientDlg::SaveData()
{
    // Handled like the signer name: blanks are kept, empty text passes, and the form of the
    // address is not checked.
    const std::string recipient = GetControlText(IDC_ENTRY_RECIPIENT);
    if (!RefuseRecordBreaks(recipient, "An e-mail address"))
        return false;
    m_strRecipient = recipient;
    return true;
}

// ---- rule -------------------------------------------------------------------------------

CNewRuleDlg::CNewRuleDlg(HWND parent) : CEntryDialog(IDD_NEW_RULE, RegisterRuleTemplate, parent) {}

void CNewRuleDlg::LoadData()
{
    SetControlText(IDC_ENTRY_NAME, m_strName);
    SetControlText(IDC_ENTRY_DESCRIPTION, m_strDescription);
    if (auto* type = Control<QComboBox>(IDC_ENTRY_RULE_TYPE))
        type->setCurrentIndex(m_nType >= 0 && m_nType < type->count() ? m_nType : -1);
}

bool CNewRuleDlg::SaveData()
{
    const std::string name = Trimmed(GetControlText(IDC_ENTRY_NAME));
    if (name.empty())
        return Refuse("Please enter a name.", INFO);
    std::string message;
    // ValidateName supplies the reason for a refusal, which is shown unchanged.
    if (!CRule::ValidateName(name, &message))
        return Refuse(message, INFO);
    const std::string quarantine = QuarantineName();
    // The comparison ignores case, so a name that differs from the reserved one only in its
    // capitals is refused too.
    if (EqualNoCase(name, quarantine))
    {
        char text[256];
        // The text is limited to the buffer, so a very long name is cut instead of running over
        // its end.
        std::snprintf(text, sizeof text,
                      "The '%s' name is reserved and cannot be used for new rules.",
                      quarantine.c_str());
        return Refuse(text, INFO);
    }
    const auto* type = Control<QComboBox>(IDC_ENTRY_RULE_TYPE);
    // A missing control is treated like a list with no line chosen.
    const int index = type ? type->currentIndex() : -1;
    if (index < 0)
        return Refuse("Please select a type.", INFO);
    // The description is optional and keeps its blanks, unlike the name above.
    const std::string description = GetControlText(IDC_ENTRY_DESCRIPTION);
    if (!RefuseRecordBreaks(description, "A description"))
        return false;
    m_strName = name;
    m_strDescription = description;
    m_nType = index;
    return true;
}

// ---- user -------------------------------------------------------------------------------

CNewUserDlg::CNewUserDlg(HWND parent) : CEntryDialog(IDD_NEW_USER, RegisterUserTemplate, parent) {}

void CNewUserDlg::OnInitDialog()
{
    // The caller has to set the edit mode before the dialog runs, as it is only looked at here and
    // not while the dialog is open.
    if (m_nEditMode)
    {
        SetWindowText(m_hwnd, "Edit User");
        // The disabled edit still holds the name, so SaveData reads and checks it the same way as
        // for a new user.
        EnableWindow(GetDlgItem(m_hwnd, IDC_ENTRY_NAME), FALSE);
        // The host never sends a stored password; nothing the caller held is shown either.
        m_strPassword.clear();
    }
    // The base comes last because it puts the fields into the controls: the password has to be
    // cleared by then, or the old one would stand in the edit.
    CEntryDialog::OnInitDialog();
}

void CNewUserDlg::LoadData()
{
    SetControlText(IDC_ENTRY_NAME, m_strName);
    SetControlText(IDC_ENTRY_PASSWORD, m_strPassword);
    SetControlText(IDC_ENTRY_DESCRIPTION, m_strDescription);
    if (auto* level = Control<QComboBox>(IDC_ENTRY_USER_LEVEL))
        level->setCurrentIndex(m_nLevel == ENTRY_LEVEL_USER            ? 0
                               : m_nLevel == ENTRY_LEVEL_ADMINISTRATOR ? 1
                                                                       : -1);
}

bool CNewUserDlg::SaveData()
{
    const std::string name = Trimmed(GetControlText(IDC_ENTRY_NAME));
    if (name.empty())
        return Refuse("Please enter a user name.", INFO);
    // One listed character anywhere is enough: a name typed as "DOMAIN\anna" is refused for its
    // backslash.
    if (name.find_first_of(USER_NAME_FORBIDDEN) != std::string::npos)
        return Refuse(std::string("A user name cannot contain any of the following "
                                  "characters:\n\n\t") +
                          USER_NAME_FORBIDDEN,
                      INFO);
    if (!RefuseRecordBreaks(name, "A user name"))
        return false;
    // Blanks may belong to a password, so it is not trimmed, and one made of blanks alone is not
    // empty.
    const std::string password = GetControlText(IDC_ENTRY_PASSWORD);
    // This holds for editing as well: the edit starts empty there, so the password has to be typed
    // before OK succeeds.
    if (password.empty())
        return Refuse("Please enter a password.", INFO);
    if (!RefuseRecordBreaks(password, "A password"))
        return false;
    const std::string description = Trimmed(GetControlText(IDC_ENTRY_DESCRIPTION));
    if (!RefuseRecordBreaks(description, "A description"))
        return false;
    const auto* level = Control<QComboBox>(IDC_ENTRY_USER_LEVEL);
    if (!level || level->currentIndex() < 0)
        return false;
    // The level comes from the line's text, not its index, and must match the template's wording
    // exactly. The starting value 0 does not reach the field, since an unknown text is refused.
    const std::string chosen = level->currentText().toStdString();
    LONG value = 0;
    if (chosen == "User")
        value = ENTRY_LEVEL_USER;
    else if (chosen == "Administrator")
        value = ENTRY_LEVEL_ADMINISTRATOR;
    else
        return Refuse("Please select a user type.", INFO);
    m_strName = name;
    m_strPassword = password;
    m_strDescription = description;
    m_nLevel = value;
    return true;
}
