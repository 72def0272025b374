/*
 * Edits the host's e-mail notification settings: the switch, sender, mail server, subject and
 * recipients. LoadValues reads them from the document into the controls, and the recipients travel
 * as one comma-separated text that is split into list rows and joined again on saving. Adding,
 * removing and switching change only the form. SaveValues sends everything in one call, then reads
 * the host's values back and compares them, so that the user learns which ones were taken.
 */
#include "console/panes/settings/FrmNotifySettings.h"

#include "common/util/StringUtil.h"
#include "console/panes/connect/HorzListBox.h"
#include "console/panes/dialogs/DialogControls.h"
#include "console/panes/dialogs/EntryDialogs.h"
#include "console/shell/QuillorvaneDoc.h"
#include "platform/ui/MessageBox.h"

#include <QListWidget>

namespace
{
constexpr int X = 20;
constexpr int WIDTH = 440;

// The five values of one save, by name.
struct CEmailValues
{
    DWORD flags = 0;
    std::string from, server, subject, recipients;
};

// The separator goes before every name but the first: "From" and "To" give "From, To". An empty
// list gives "none", so the message never ends in a gap.
std::string JoinNames(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text.empty() ? "none" : text;
}
} // namespace

CFrmNotifySettings::CFrmNotifySettings(CQuillorvaneDoc& doc) : CPaneFormView(doc) {}

// The window is released while this class is still whole; once the base destructor runs, virtual
// calls no longer reach the overrides here.
CFrmNotifySettings::~CFrmNotifySettings()
{
    ReleaseWindow();
}

CDialogTemplate CFrmNotifySettings::BuildTemplate()
{
    CDialogTemplate t;
    t.width = 480;
    t.height = 420;
    CControlTemplate group = GroupControl(IDC_NOTIFY_GROUP, "", 10, 10, 460, 400);
    CControlTemplate text = LabelControl(IDC_NOTIFY_TEXT,
                                         "Notification e-mails are sent whenever an unauthorized "
                                         "process is started and blocked by Quillorvane.",
                                         X, 44, WIDTH);
    // The text is too long for one line, so the label is made taller here and OnFormCreated turns
    // on its word wrap.
    text.height = 36;
    // Sorted as a person looks for a name; long addresses scroll sideways.
    const CControlTemplate recipients =
        HorzListBoxControl(IDC_NOTIFY_RECIPIENTS, X, 106, 330, 110, LBS_SORT);
    t.controls = {
        group,
        CheckBoxControl(IDC_NOTIFY_SEND, "Send notifications via e-mail", X, 18, WIDTH),
        text,
        LabelControl(IDC_NOTIFY_TO_LABEL, "To:", X, 84, 100),
        recipients,
        {IDC_SETTINGS_ADD, EControlKind::PushButton, "Add...", 360, 106, 90, 26},
        {IDC_SETTINGS_REMOVE, EControlKind::PushButton, "Remove", 360, 140, 90, 26},
        LabelControl(IDC_NOTIFY_SUBJECT_LABEL, "Subject:", X, 226, 200),
        EditControl(IDC_NOTIFY_SUBJECT, X, 248, WIDTH - 10),
        LabelControl(IDC_NOTIFY_FROM_LABEL, "From:", X, 280, 200),
        EditControl(IDC_NOTIFY_FROM, X, 302, WIDTH - 10),
        LabelControl(IDC_NOTIFY_SERVER_LABEL, "Outgoing mail server (SMTP):", X, 334, 300),
        EditControl(IDC_NOTIFY_SERVER, X, 356, WIDTH - 10),
    };
    return t;
}

void CFrmNotifySettings::OnFormCreated()
{
    if (auto* text = Control<QWidget>(IDC_NOTIFY_TEXT))
        text->setProperty("wordWrap", true);
    if (auto* list = Control<QListWidget>(IDC_NOTIFY_RECIPIENTS))
        list->setSelectionMode(QAbstractItemView::SingleSelection);
    LoadValues();
}

void CFrmNotifySettings::LoadValues()
{
    DWORD flags = 0;
    std::string from, server, subject, recipients;
    GetDocument().GetEmailNotify(&flags, &from, &server, &subject, &recipients);
    SetChecked(IDC_NOTIFY_SEND, (flags & EMAIL_NOTIFY_SEND) != 0);
    SetControlText(IDC_NOTIFY_FROM, from);
    SetControlText(IDC_NOTIFY_SERVER, server);
    SetControlText(IDC_NOTIFY_SUBJECT, subject);
    CHorzListBox list(GetDlgItem(IDC_NOTIFY_RECIPIENTS));
    list.ResetContent();
    std::vector<std::string> items;
    // A text such as "a,b" becomes two rows. The list sorts them, so the rows may stand in another
    // order than the host's text.
    SplitString(recipients, items, ',');
    for (const std::string& item : items)
        list.AddString(item);
    // This comes after the check box is set, because EnableControls reads the box to decide on the
    // other controls.
    EnableControls();
}

std::vector<std::string> CFrmNotifySettings::GetRecipients() const
{
    std::vector<std::string> out;
    if (const auto* list = Control<QListWidget>(IDC_NOTIFY_RECIPIENTS))
        for (int i = 0; i < list->count(); ++i)
            out.push_back(list->item(i)->text().toStdString());
    return out;
}

void CFrmNotifySettings::EnableControls()
{
    const BOOL writable = GetDocument().IsWritable();
    // The other controls need both a writable session and a checked box, while the box itself
    // needs only the session, so that sending can be switched on again.
    const BOOL on = writable && IsChecked(IDC_NOTIFY_SEND);
    EnableControl(IDC_NOTIFY_SEND, writable);
    for (int id :
         {IDC_NOTIFY_TEXT, IDC_NOTIFY_TO_LABEL, IDC_NOTIFY_RECIPIENTS, IDC_SETTINGS_ADD,
          IDC_SETTINGS_REMOVE, IDC_NOTIFY_SUBJECT_LABEL, IDC_NOTIFY_SUBJECT, IDC_NOTIFY_FROM_LABEL,
          IDC_NOTIFY_FROM, IDC_NOTIFY_SERVER_LABEL, IDC_NOTIFY_SERVER})
        EnableControl(id, on);
}

void CFrmNotifySettings::AddRecipient()
{
    CNewRecipientDlg dialog(GetMainWindow());
    if (dialog.DoModal() != IDOK)
        return;
    CHorzListBox(GetDlgItem(IDC_NOTIFY_RECIPIENTS)).AddString(dialog.m_strRecipient);
}

void CFrmNotifySettings::RemoveRecipients()
{
    const auto* widget = Control<QListWidget>(IDC_NOTIFY_RECIPIENTS);
    if (!widget)
        return;
    CHorzListBox list(GetDlgItem(IDC_NOTIFY_RECIPIENTS));
    // Rows are removed from the end, because deleting one shifts those below it up. Going
    // forwards, deleting row 1 would move row 2 into its place and the loop would step over it.
    for (int i = widget->count() - 1; i >= 0; --i)
        if (widget->item(i)->isSelected())
            list.DeleteString(i);
}

BOOL CFrmNotifySettings::OnFormCommand(WORD id)
{
    switch (id)
    {
    case IDC_NOTIFY_SEND:
        // Only the enabled state follows the click; the new setting goes to the host when the form
        // is saved.
        EnableControls();
        return TRUE;
    case IDC_SETTINGS_ADD:
        AddRecipient();
        return TRUE;
    case IDC_SETTINGS_REMOVE:
        RemoveRecipients();
        return TRUE;
    default:
        return CPaneFormView::OnFormCommand(id);
    }
}

BOOL CFrmNotifySettings::DoDataExchange(BOOL save)
{
    if (!save)
    {
        LoadValues();
        return TRUE;
    }
    // A read-only session changes nothing.
    return GetDocument().IsWritable() ? SaveValues() : TRUE;
}

// Returns TRUE only when the save succeeded and the values read back match, or cannot be read back
// at all. Every FALSE comes after a message to the user.
BOOL CFrmNotifySettings::SaveValues()
{
    CEmailValues sent;
    // The texts below are read even when the box is off and their fields are disabled, so
    // switching e-mails off keeps the addresses and the subject.
    sent.flags = IsChecked(IDC_NOTIFY_SEND) ? EMAIL_NOTIFY_SEND : 0;
    sent.from = GetControlText(IDC_NOTIFY_FROM);
    sent.server = GetControlText(IDC_NOTIFY_SERVER);
    sent.subject = GetControlText(IDC_NOTIFY_SUBJECT);
    // Rows "a" and "b" are sent as "a,b", and no rows as an empty text. The rows are taken in list
    // order, which is sorted.
    for (const std::string& recipient : GetRecipients())
        sent.recipients += (sent.recipients.empty() ? "" : ",") + recipient;
    CQuillorvaneDoc& doc = GetDocument();
    const BOOL saved =
        doc.SetEmailNotify(sent.flags, sent.from, sent.server, sent.subject, sent.recipients);
    // The code is taken before GetEmailNotify is called, so that a failure of that second call
    // cannot replace the reason for the first.
    const DWORD error = doc.GetLastErrorCode();
    // What the host holds now tells which values it took: a refused value stops the save
    // halfway, and the values after it keep what the host had.
    CEmailValues held;
    if (!doc.GetEmailNotify(&held.flags, &held.from, &held.server, &held.subject, &held.recipients))
    {
        // Without the values to compare, the result of the save alone decides.
        if (saved)
            return TRUE;
        Message("The e-mail settings could not be saved (error " + std::to_string(error) +
                    ").\nThe host could not be asked which of the values it kept.",
                MB_OK | MB_ICONSTOP);
        return FALSE;
    }
    std::vector<std::string> kept, lost;
    // Each value is compared as a whole, so one recipient more or less counts the entire "To" as
    // not taken.
    const std::pair<const char*, bool> values[] = {
        {"Send notifications", held.flags == sent.flags},
        {"From", held.from == sent.from},
        {"Outgoing mail server", held.server == sent.server},
        {"Subject", held.subject == sent.subject},
        {"To", held.recipients == sent.recipients},
    };
    // If the host took the sender but kept another subject, "From" goes to kept and "Subject" to
    // lost, and the message names each on its own line.
    for (const auto& [name, same] : values)
        (same ? kept : lost).push_back(name);
    // Both conditions are needed: a call that reports success while a value differs is still shown
    // as incomplete, only without an error number.
    if (saved && lost.empty())
        return TRUE;
    Message("The e-mail settings were not saved completely" +
                (saved ? std::string() : " (error " + std::to_string(error) + ")") +
                ".\n\nThe host holds what was sent for: " + JoinNames(kept) +
                ".\nThe host did not take: " + JoinNames(lost) + ".",
            MB_OK | MB_ICONSTOP);
    return FALSE;
}
