// The users form against the service's real RPC server: the host's users with their types,
// Add, Edit and Remove reaching the host, a refused change leaving the console's record as
// it was, the selection messages, the anonymous-login option, and the read-only session.
#include "SettingsFixture.h"

#include "console/panes/dialogs/EntryDialogs.h"
#include "console/panes/process/ProcessCommands.h"
#include "console/panes/settings/FrmSettingsUsers.h"

#include "common/registry/ProductValues.h"

#include <QComboBox>

namespace
{
// A change to a user shows in three places, and the tests compare them: the host's accounts
// through m_users, the document's records through GetUsers(), and the rows of the pane. They share
// one order, so index 2 is the reader in all three.
class UsersSettingsTest : public CSettingsFixture
{
  protected:
    // name level description, as the host has them.
    std::vector<std::string> HostUsers()
    {
        std::vector<std::string> users;
        CQVUser user;
        // GetUser returns false past the last account, which ends the loop.
        for (int i = 0; m_users->GetUser(i, user); ++i)
            users.push_back(user.GetName() + " " + std::to_string(user.GetLevel()) + " " +
                            user.GetDescription());
        return users;
    }
    static std::vector<std::string> Rows(CFrmSettingsUsers& pane)
    {
        std::vector<std::string> rows;
        // Name and type in one text, such as "guest|Unknown: 1".
        for (int row = 0; row < pane.GetListCtrl().GetItemCount(); ++row)
            rows.push_back(pane.GetListCtrl().GetItemText(row, 0) + "|" +
                           pane.GetListCtrl().GetItemText(row, 1));
        return rows;
    }
    static void Select(CFrmSettingsUsers& pane, std::vector<int> rows)
    {
        pane.GetListCtrl().ClearSelection();
        for (int row : rows)
            pane.GetListCtrl().SetItemSelected(row, TRUE);
    }
    // The user dialog filled in; the password field as it opened in *shownPassword.
    void InUserDialog(const char* caption, const std::string& name, const std::string& password,
                      int levelIndex, const std::function<void()>& open,
                      std::string* shownPassword = nullptr)
    {
        CNextDialog person(
            caption,
            [&](HWND dialog)
            {
                // Read before anything is typed; later it would give the test's own password back.
                if (shownPassword)
                    *shownPassword = GetWindowText(GetDlgItem(dialog, IDC_ENTRY_PASSWORD));
                // An empty name leaves the field as the dialog opened it, which is how the edits
                // keep the user's name.
                if (!name.empty())
                    CNextDialog::Type(dialog, IDC_ENTRY_NAME, name);
                CNextDialog::Type(dialog, IDC_ENTRY_PASSWORD, password);
                CNextDialog::Type(dialog, IDC_ENTRY_DESCRIPTION, "from the pane");
                // levelIndex is the position in the combo box and not the level: 0 gives level 2,
                // shown as User, and 1 gives level 3, shown as Administrator.
                qobject_cast<QComboBox*>(GetWindowWidget(GetDlgItem(dialog, IDC_ENTRY_USER_LEVEL)))
                    ->setCurrentIndex(levelIndex);
                CNextDialog::Click(dialog, IDOK);
            });
        open();
        EXPECT_TRUE(person.Done()) << caption;
    }
};

TEST_F(UsersSettingsTest, AddEditAndRemoveReachTheHost)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    // The fields are name, password, level and description, parted by tabs. Level 1 has no name of
    // its own in the pane and appears as "Unknown: 1".
    ASSERT_TRUE(m_users->AddUser("guest\tgpw\t1\told level"));
    // Open() has loaded the users already, before guest was there, so the document must load them
    // again.
    ASSERT_TRUE(m_doc->LoadUsers());
    CFrmSettingsUsers pane(*m_doc);
    m_frame->Show(pane);
    EXPECT_EQ((std::vector<std::string>{"admin|Administrator", "admin2|Administrator",
                                        "reader|User", "guest|Unknown: 1"}),
              Rows(pane));
    EXPECT_EQ("User Name", pane.GetListCtrl().GetColumnText(0));
    EXPECT_EQ("Type", pane.GetListCtrl().GetColumnText(1));

    // Index 0 of the level box, so the host gets dave with level 2.
    InUserDialog("New User", "dave", "dpw", 0, [&] { Click(pane, IDC_SETTINGS_ADD); });
    EXPECT_EQ("dave 2 from the pane", HostUsers().back());
    EXPECT_EQ("dave|User", Rows(pane).back());

    // Edit: the password is typed again, never shown.
    Select(pane, {2});
    // Starts as something other than empty, so that the empty text expected below must have been
    // read from the dialog.
    std::string shown = "?";
    InUserDialog(
        "Edit User", "", "new-rpw", 1, [&] { Click(pane, IDC_SETTINGS_EDIT); }, &shown);
    EXPECT_EQ("", shown);
    // The host had the reader at level 2; index 1 in the dialog makes it 3.
    EXPECT_EQ("reader 3 from the pane", HostUsers()[2]);
    EXPECT_EQ("reader|Administrator", Rows(pane)[2]);
    EXPECT_EQ(3, m_doc->GetUsers()[2]->GetLevel());
    // The document's record takes the new level, but doesn't keep the password that was typed.
    EXPECT_EQ("", m_doc->GetUsers()[2]->GetPassword());

    // Row 3 is guest. Of admin, admin2, reader, guest and dave, four remain, and dave moves up to
    // row 3.
    Select(pane, {3});
    Click(pane, IDC_SETTINGS_REMOVE);
    EXPECT_EQ(4u, HostUsers().size());
    EXPECT_EQ((std::vector<std::string>{"admin|Administrator", "admin2|Administrator",
                                        "reader|Administrator", "dave|User"}),
              Rows(pane));
    EXPECT_TRUE(Messages().empty());
}

TEST_F(UsersSettingsTest, ARefusedChangeLeavesTheRecordAndIsShown)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    CFrmSettingsUsers pane(*m_doc);
    m_frame->Show(pane);
    // The host lost the user meanwhile: it refuses the change.
    ASSERT_TRUE(m_users->RemoveUser("reader"));
    // The pane hasn't loaded again, so row 2 still shows the reader whom the host no longer has.
    Select(pane, {2});
    InUserDialog("Edit User", "", "x", 1, [&] { Click(pane, IDC_SETTINGS_EDIT); });
    const std::vector<std::string> messages = Messages();
    ASSERT_EQ(1u, messages.size());
    // rfind with position 0 returns 0 just when the message begins with this text; the error
    // number after it is left open.
    EXPECT_EQ(0u, messages[0].rfind("The host refused to change the user (error ", 0))
        << messages[0];
    // The dialog asked for level 3 and another description. Both keep their old values, so the
    // record is changed after the host has agreed and not before.
    EXPECT_EQ(2, m_doc->GetUsers()[2]->GetLevel());
    EXPECT_EQ("reads only", m_doc->GetUsers()[2]->GetDescription());
    EXPECT_EQ("reader|User", Rows(pane)[2]);
    // So does a removal.
    Click(pane, IDC_SETTINGS_REMOVE);
    EXPECT_EQ(1u, Messages().size());
    // The row stays as well, since the host didn't confirm the removal.
    EXPECT_EQ(3, pane.GetListCtrl().GetItemCount());
}

TEST_F(UsersSettingsTest, EditAndRemoveNeedExactlyOneUser)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    CFrmSettingsUsers pane(*m_doc);
    m_frame->Show(pane);
    // No row and two rows: both buttons work on a single user, so either selection gets the
    // message and no dialog opens.
    for (const std::vector<int>& rows : {std::vector<int>{}, std::vector<int>{0, 1}})
    {
        Select(pane, rows);
        Click(pane, IDC_SETTINGS_EDIT);
        EXPECT_EQ(std::vector<std::string>{"Please select the user to edit."}, Messages());
        Click(pane, IDC_SETTINGS_REMOVE);
        EXPECT_EQ(std::vector<std::string>{"Please select the user to delete."}, Messages());
    }
    // Neither click on Remove with two rows selected took an account away.
    EXPECT_EQ(3u, HostUsers().size());
}

// Unlike the changes to users, which go to the host at once, this option waits until the pane is
// left. Both directions are tried, from 1 to 0 and from 0 to 1.
TEST_F(UsersSettingsTest, TheAnonymousLoginIsSavedOnLeaving)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    for (DWORD before : {1u, 0u})
    {
        // Set before a new pane is shown in each turn, so the box must take its state from the
        // host and not from the turn before.
        ASSERT_TRUE(ProductValue::AllowAnonymousRead.Set(before));
        CFrmSettingsUsers pane(*m_doc);
        m_frame->Show(pane);
        EXPECT_EQ(before != 0, pane.Control<QAbstractButton>(IDC_USERS_ANONYMOUS)->isChecked());
        Click(pane, IDC_USERS_ANONYMOUS);
        Leave();
        EXPECT_EQ(before ? 0u : 1u, ProductValue::AllowAnonymousRead.Get());
    }
}

TEST_F(UsersSettingsTest, AReaderSeesTheUsersWithEveryControlDisabled)
{
    ASSERT_NO_FATAL_FAILURE(Open(true));
    CFrmSettingsUsers pane(*m_doc);
    m_frame->Show(pane);
    EXPECT_EQ(
        (std::vector<std::string>{"admin|Administrator", "admin2|Administrator", "reader|User"}),
        Rows(pane));
    for (int id : {IDC_USERS_LIST, IDC_SETTINGS_ADD, IDC_SETTINGS_EDIT, IDC_SETTINGS_REMOVE,
                   IDC_USERS_ANONYMOUS})
        EXPECT_FALSE(Enabled(pane, id)) << id;
    // The note belongs to a login that gets no accounts; a reader does get them, so it stays
    // hidden.
    EXPECT_FALSE(IsWindowVisible(pane.GetDlgItem(IDC_USERS_NOTE)));
    ASSERT_TRUE(ProductValue::AllowAnonymousRead.Set(0));
    // A click would do nothing on the disabled box, so its state is set directly. It now differs
    // from the host's 0, which must still be there after leaving.
    pane.Control<QAbstractButton>(IDC_USERS_ANONYMOUS)->setChecked(true);
    Leave();
    EXPECT_EQ(0u, ProductValue::AllowAnonymousRead.Get());
}

TEST_F(UsersSettingsTest, ALoginBelowTheReadLevelGetsNoAccountsAndIsToldSo)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    // Switched off before the login below, so that the login without a name gets less than the
    // reader's rights.
    ASSERT_TRUE(ProductValue::AllowAnonymousRead.Set(0));
    m_doc->Disconnect(TRUE);
    // An anonymous login while anonymous reading is off.
    ASSERT_TRUE(m_doc->Connect("", "", "", TRUE, FALSE, FALSE));
    ASSERT_FALSE(m_doc->IsWritable());
    CFrmSettingsUsers pane(*m_doc);
    m_frame->Show(pane);
    // LoadUsers isn't called after the new login, so the accounts that Open() loaded for the
    // administrator must not turn up here either.
    EXPECT_EQ(0, pane.GetListCtrl().GetItemCount());
    // The reader's session isn't writable either, yet has no note: what counts here is the missing
    // right to read the accounts, and the empty list is explained instead of looking like a host
    // without users.
    EXPECT_TRUE(IsWindowVisible(pane.GetDlgItem(IDC_USERS_NOTE)));
    EXPECT_EQ("The host shows its users to administrators only.",
              GetWindowText(pane.GetDlgItem(IDC_USERS_NOTE)));
}
} // namespace
