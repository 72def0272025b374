/*
 * Lists the console users the document holds and sends each addition, change or removal to the
 * host through the document. The row is touched only after the host agreed, so a refusal leaves
 * the list as it was. The anonymous login option takes another path: ticking it sends nothing, and
 * DoDataExchange passes it on when the form saves. LoadControls rebuilds the rows and sets the
 * check box; it runs when the form is created, when values are loaded and on the refresh command.
 */
#include "console/panes/settings/FrmSettingsUsers.h"

#include "console/panes/configcheck/WaitCursor.h"
#include "console/panes/dialogs/DialogControls.h"
#include "console/panes/dialogs/EntryDialogs.h"
#include "console/panes/process/ProcessCommands.h"
#include "console/shell/QuillorvaneDoc.h"
#include "platform/base/Errors.h"
#include "platform/ui/MessageBox.h"

#include <QPainter>
#include <QPixmap>

#include <cstdio>

namespace
{
constexpr int BUTTON_WIDTH = 90;
constexpr int BUTTON_HEIGHT = 26;
constexpr int LIST_X = 20;
constexpr int LIST_Y = 40;

// Bitmap 159: a person, blue for a user and red for an administrator.
QIcon PersonImage(QColor colour)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(5, 1, 6, 6);
    painter.drawRoundedRect(2, 8, 12, 7, 3, 3);
    return QIcon(pixmap);
}
} // namespace

CFrmSettingsUsers::CFrmSettingsUsers(CQuillorvaneDoc& doc) : CPaneFormView(doc)
{
    m_list.SetEvents(this);
}

CFrmSettingsUsers::~CFrmSettingsUsers()
{
    // Must happen while m_list still exists; by the time the base destructor runs, the members are
    // gone.
    ReleaseWindow();
}

std::string CFrmSettingsUsers::TypeText(LONG level)
{
    if (level == ENTRY_LEVEL_USER)
        return "User";
    if (level == ENTRY_LEVEL_ADMINISTRATOR)
        return "Administrator";
    // The longest text, "Unknown: -2147483648", takes 20 characters and the terminator, so 32
    // bytes are enough.
    char text[32];
    std::snprintf(text, sizeof text, "Unknown: %d", static_cast<int>(level));
    return text;
}

int CFrmSettingsUsers::ImageIndex(LONG level)
{
    // The result indexes m_images, blue at 0 and red at 1; -1 means no image and must be checked
    // before indexing.
    return level == ENTRY_LEVEL_USER ? 0 : level == ENTRY_LEVEL_ADMINISTRATOR ? 1 : -1;
}

CDialogTemplate CFrmSettingsUsers::BuildTemplate()
{
    CDialogTemplate t;
    t.width = 480;
    t.height = 360;
    CControlTemplate note = LabelControl(
        IDC_USERS_NOTE, "The host shows its users to administrators only.", LIST_X, 290, 420);
    note.hidden = true;
    t.controls = {
        GroupControl(IDC_USERS_GROUP, "Users for this computer", 10, 10, 460, 300),
        CustomControl(IDC_USERS_LIST, "SysListView32", LIST_X, LIST_Y, 330, 250,
                      [this](QWidget* parent) { return m_list.Create(parent); }),
        {IDC_SETTINGS_ADD, EControlKind::PushButton, "Add...", 366, LIST_Y, BUTTON_WIDTH,
         BUTTON_HEIGHT},
        {IDC_SETTINGS_EDIT, EControlKind::PushButton, "Edit...", 366, LIST_Y + 34, BUTTON_WIDTH,
         BUTTON_HEIGHT},
        {IDC_SETTINGS_REMOVE, EControlKind::PushButton, "Remove", 366, LIST_Y + 68, BUTTON_WIDTH,
         BUTTON_HEIGHT},
        note,
        CheckBoxControl(IDC_USERS_ANONYMOUS, "Allow anonymous login (read-only)", 10, 320, 400),
    };
    return t;
}

void CFrmSettingsUsers::OnFormCreated()
{
    // The images and columns have to be ready before LoadControls fills rows, which is what
    // m_bInitialised tells it.
    m_images[0] = PersonImage(QColor(40, 90, 200));
    m_images[1] = PersonImage(QColor(200, 40, 40));
    if (m_list.GetColumnCount() == 0)
    {
        m_list.InsertColumn(0, "User Name", LVCFMT_LEFT, 165);
        m_list.InsertColumn(1, "Type", LVCFMT_LEFT, 160);
    }
    StretchLastColumn(m_list);
    m_bInitialised = TRUE;
    LoadControls();
}

void CFrmSettingsUsers::OnFormSize(int width, int height)
{
    // At 480 x 360 the group is 460 x 300 and the list 340 x 230, ending at y 270. The note takes
    // 274 to 294 inside the group, whose bottom is at 310, and the check box follows at 320. The
    // 60 pixels taken off the height make room for that check box.
    const int groupWidth = std::max(300, width - 20);
    const int groupHeight = std::max(200, height - 60);
    MoveWindow(GetDlgItem(IDC_USERS_GROUP), 10, 10, groupWidth, groupHeight);
    const int buttonX = 10 + groupWidth - 10 - BUTTON_WIDTH;
    const int listHeight = groupHeight - LIST_Y - 30;
    MoveWindow(GetDlgItem(IDC_USERS_LIST), LIST_X, LIST_Y, buttonX - 30, listHeight);
    MoveWindow(GetDlgItem(IDC_USERS_NOTE), LIST_X, LIST_Y + listHeight + 4, buttonX - 30, 20);
    int y = LIST_Y;
    for (int id : {IDC_SETTINGS_ADD, IDC_SETTINGS_EDIT, IDC_SETTINGS_REMOVE})
    {
        MoveWindow(GetDlgItem(id), buttonX, y, BUTTON_WIDTH, BUTTON_HEIGHT);
        y += 34;
    }
    MoveWindow(GetDlgItem(IDC_USERS_ANONYMOUS), 10, groupHeight + 20, 400, 24);
}

void CFrmSettingsUsers::LoadControls()
{
    CQuillorvaneDoc& doc = GetDocument();
    LONG anonymous = 0;
    doc.GetLoginOptions(&anonymous);
    SetChecked(IDC_USERS_ANONYMOUS, anonymous != 0);
    // Before OnFormCreated has prepared the list, only the check box can be set.
    if (!m_bInitialised)
        return;
    const BOOL writable = doc.IsWritable();
    // A level that may not read the accounts gets none: the host says so, and so does the
    // form.
    BOOL refused = FALSE;
    // Only an access denial counts as refused: it shows the note and leaves the list empty. After
    // another load error the note stays hidden and the users the document holds are listed.
    if (!writable && !doc.LoadUsers())
        refused = doc.GetLastErrorCode() == ERROR_ACCESS_DENIED;
    ShowWindow(GetDlgItem(IDC_USERS_NOTE), refused ? SW_SHOW : SW_HIDE);
    m_list.DeleteAllItems();
    if (!refused)
        for (const auto& user : doc.GetUsers())
            SetRow(m_list.InsertItem(m_list.GetItemCount(), user->GetName()), *user);
    // Without write access the rows can be seen but not used, and the check box is locked as well.
    for (int id : {IDC_USERS_LIST, IDC_SETTINGS_ADD, IDC_SETTINGS_EDIT, IDC_SETTINGS_REMOVE,
                   IDC_USERS_ANONYMOUS})
        EnableControl(id, writable);
}

void CFrmSettingsUsers::SetRow(int row, const CQVUser& user)
{
    m_list.SetItemText(row, 0, user.GetName());
    m_list.SetItemText(row, 1, TypeText(user.GetLevel()));
    const int image = ImageIndex(user.GetLevel());
    // An unknown level sets an empty icon, which also clears the image an edited row had before.
    m_list.SetItemImage(row, image < 0 ? QIcon() : m_images[image]);
}

int CFrmSettingsUsers::SelectedRow(const char* message) const
{
    // Several selected rows count as none: the caller's message appears and -1 comes back, on
    // which the callers stop.
    if (m_list.GetSelectedCount() == 1)
        return m_list.GetSelectedItems().front();
    Message(message, MB_OK | MB_ICONINFORMATION);
    return -1;
}

void CFrmSettingsUsers::AddUser()
{
    CNewUserDlg dialog(GetMainWindow());
    if (dialog.DoModal() != IDOK)
        return;
    auto user = std::make_unique<CQVUser>(dialog.m_strName, dialog.m_strDescription,
                                          dialog.m_strPassword, dialog.m_nLevel);
    // The record itself is moved away in the call below, so the row is filled from this copy,
    // which carries no password.
    const CQVUser shown(dialog.m_strName, dialog.m_strDescription, "", dialog.m_nLevel);
    // The document keeps the record once the host took it; a refusal frees it.
    if (GetDocument().AddUser(std::move(user)))
        SetRow(m_list.InsertItem(m_list.GetItemCount(), shown.GetName()), shown);
    else
        Refused("add the user");
}

void CFrmSettingsUsers::EditUser()
{
    const int row = SelectedRow("Please select the user to edit.");
    if (row < 0)
        return;
    CQVUser* record = nullptr;
    // The record is found by the name in the row, not by the row number, so the list need not
    // match the document's order. If no record has that name, the edit ends without a dialog.
    for (const auto& user : GetDocument().GetUsers())
        if (user->GetName() == m_list.GetItemText(row, 0))
            record = user.get();
    if (!record)
        return;
    CNewUserDlg dialog(GetMainWindow());
    dialog.m_strName = record->GetName();
    dialog.m_strDescription = record->GetDescription();
    dialog.m_nLevel = record->GetLevel();
    dialog.m_nEditMode = 1;
    if (dialog.DoModal() != IDOK)
        return;
    // The edits go into a copy, so a refused update leaves the document's record with its old
    // values.
    CQVUser changed(*record);
    changed.SetName(dialog.m_strName);
    changed.SetDescription(dialog.m_strDescription);
    changed.SetPassword(dialog.m_strPassword);
    changed.SetLevel(dialog.m_nLevel);
    // The document's record follows only what the host took; it keeps no password.
    if (!GetDocument().UpdateUser(changed))
    {
        Refused("change the user");
        return;
    }
    changed.SetPassword("");
    *record = changed;
    SetRow(row, *record);
}

void CFrmSettingsUsers::RemoveUser()
{
    const int row = SelectedRow("Please select the user to delete.");
    if (row < 0)
        return;
    // The host is asked by user name; the row number serves only to delete the row afterwards.
    if (GetDocument().RemoveUser(m_list.GetItemText(row, 0)))
        m_list.DeleteItem(row);
    else
        Refused("remove the user");
}

void CFrmSettingsUsers::OnDoubleClick(int row)
{
    (void)row;
    EditUser();
}

BOOL CFrmSettingsUsers::OnFormCommand(WORD id)
{
    switch (id)
    {
    case IDC_SETTINGS_ADD:
        AddUser();
        return TRUE;
    case IDC_SETTINGS_EDIT:
        EditUser();
        return TRUE;
    case IDC_SETTINGS_REMOVE:
        RemoveUser();
        return TRUE;
    default:
        return CPaneFormView::OnFormCommand(id);
    }
}

BOOL CFrmSettingsUsers::OnUpdateCommand(UINT id, BOOL* enabled)
{
    // Refresh is offered whatever the write access, since it only reads.
    if (id == ID_REFRESH_LIST)
    {
        *enabled = TRUE;
        return TRUE;
    }
    return CPaneFormView::OnUpdateCommand(id, enabled);
}

BOOL CFrmSettingsUsers::OnCommand(UINT id)
{
    if (id != ID_REFRESH_LIST)
        return CPaneFormView::OnCommand(id);
    {
        // The users are fetched first, because LoadControls builds its rows from what the document
        // holds. The block ends the wait cursor before the rows are rebuilt.
        CWaitCursor wait;
        GetDocument().LoadUsers();
    }
    LoadControls();
    return TRUE;
}

// Loading refills the form. Saving sends the anonymous option alone, as user changes have already
// gone to the host one by one, and returns FALSE with a message if the host did not take it.
BOOL CFrmSettingsUsers::DoDataExchange(BOOL save)
{
    if (!save)
    {
        LoadControls();
        return TRUE;
    }
    CQuillorvaneDoc& doc = GetDocument();
    // A session without write access has nothing to send, which counts as success.
    if (!doc.IsWritable())
        return TRUE;
    if (doc.SetLoginOptions(IsChecked(IDC_USERS_ANONYMOUS) ? 1 : 0))
        return TRUE;
    Message("The anonymous login option could not be saved (error " +
                std::to_string(doc.GetLastErrorCode()) + ").",
            MB_OK | MB_ICONSTOP);
    return FALSE;
}
