// The e-mail notification form against the service's real RPC server: the host's values in
// the controls, recipients sorted, the check box enabling the rest, every value sent on
// leaving, values the host does not take named in the message, and the read-only session.
#include "SettingsFixture.h"

#include "common/registry/ProductValues.h"
#include "console/panes/dialogs/EntryDialogs.h"
#include "console/panes/settings/FrmNotifySettings.h"

#include <QListWidget>

namespace
{
class NotifySettingsTest : public CSettingsFixture
{
  protected:
    void HostValues(DWORD flags, const std::string& recipients)
    {
        ASSERT_TRUE(ProductValue::EmailNotifyFlags.Set(flags));
        ASSERT_TRUE(ProductValue::EmailNotifyFrom.Set("qv@example.org"));
        ASSERT_TRUE(ProductValue::EmailNotifySmtpSrv.Set("smtp.example.org"));
        ASSERT_TRUE(ProductValue::EmailNotifySubject.Set("Blocked"));
        ASSERT_TRUE(ProductValue::EmailNotifySendList.Set(recipients));
    }
    static QListWidget* Recipients(CFrmNotifySettings& pane)
    {
        return pane.Control<QListWidget>(IDC_NOTIFY_RECIPIENTS);
    }
    static void SetText(CFrmNotifySettings& pane, int id, const std::string& text)
    {
        pane.Control<QLineEdit>(id)->setText(QString::fromStdString(text));
    }
};

const int GROUP[] = {IDC_NOTIFY_TEXT,         IDC_NOTIFY_TO_LABEL,   IDC_NOTIFY_RECIPIENTS,
                     IDC_SETTINGS_ADD,        IDC_SETTINGS_REMOVE,   IDC_NOTIFY_SUBJECT_LABEL,
                     IDC_NOTIFY_SUBJECT,      IDC_NOTIFY_FROM_LABEL, IDC_NOTIFY_FROM,
                     IDC_NOTIFY_SERVER_LABEL, IDC_NOTIFY_SERVER};

TEST_F(NotifySettingsTest, TheHostsValuesAreEditedAndAllSentOnLeaving)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(HostValues(2, "zed@example.org,, amy@example.org"));
    CFrmNotifySettings pane(*m_doc);
    m_frame->Show(pane);
    EXPECT_TRUE(IsWindowEnabled(pane.GetDlgItem(IDC_NOTIFY_SEND)));
    EXPECT_TRUE(pane.Control<QAbstractButton>(IDC_NOTIFY_SEND)->isChecked());
    EXPECT_EQ((std::vector<std::string>{"amy@example.org", "zed@example.org"}),
              pane.GetRecipients());
    EXPECT_EQ("Blocked", GetWindowText(pane.GetDlgItem(IDC_NOTIFY_SUBJECT)));
    EXPECT_EQ("qv@example.org", GetWindowText(pane.GetDlgItem(IDC_NOTIFY_FROM)));
    EXPECT_EQ("smtp.example.org", GetWindowText(pane.GetDlgItem(IDC_NOTIFY_SERVER)));
    for (int id : GROUP)
        EXPECT_TRUE(Enabled(pane, id)) << id;

    // Add and Remove change the list only; the host hears of it on leaving.
    CNextDialog person("New Recipient",
                       [](HWND dialog)
                       {
                           CNextDialog::Type(dialog, IDC_ENTRY_RECIPIENT, "bob@example.org");
                           CNextDialog::Click(dialog, IDOK);
                       });
    Click(pane, IDC_SETTINGS_ADD);
    ASSERT_TRUE(person.Done());
    Recipients(pane)->item(2)->setSelected(true); // zed, sorted last
    Click(pane, IDC_SETTINGS_REMOVE);
    EXPECT_EQ((std::vector<std::string>{"amy@example.org", "bob@example.org"}),
              pane.GetRecipients());
    EXPECT_EQ("zed@example.org,, amy@example.org", ProductValue::EmailNotifySendList.Get());
    SetText(pane, IDC_NOTIFY_SUBJECT, "Blocked on the host");

    // Off: the rest of the group is disabled, and still everything is sent.
    Click(pane, IDC_NOTIFY_SEND);
    for (int id : GROUP)
        EXPECT_FALSE(Enabled(pane, id)) << id;
    EXPECT_TRUE(Enabled(pane, IDC_NOTIFY_SEND));
    Leave();
    EXPECT_EQ(0u, ProductValue::EmailNotifyFlags.Get());
    EXPECT_EQ("amy@example.org,bob@example.org", ProductValue::EmailNotifySendList.Get());
    EXPECT_EQ("Blocked on the host", ProductValue::EmailNotifySubject.Get());
    EXPECT_EQ("qv@example.org", ProductValue::EmailNotifyFrom.Get());
    EXPECT_EQ("smtp.example.org", ProductValue::EmailNotifySmtpSrv.Get());
    EXPECT_TRUE(Messages().empty());
}

TEST_F(NotifySettingsTest, AValueTheHostDoesNotTakeIsNamed)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    const std::string tooLong(200, 'x'); // the host keeps at most 128 characters
    struct
    {
        int id;
        const char* kept;
        const char* lost;
    } cases[] = {
        {IDC_NOTIFY_SUBJECT, "Send notifications, From, Outgoing mail server, To", "Subject"},
        {IDC_NOTIFY_FROM, "Send notifications, Outgoing mail server, Subject, To", "From"},
        {IDC_NOTIFY_SERVER, "Send notifications, From, Subject, To", "Outgoing mail server"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.lost);
        ASSERT_NO_FATAL_FAILURE(HostValues(0, "amy@example.org"));
        CFrmNotifySettings pane(*m_doc);
        m_frame->Show(pane);
        Click(pane, IDC_NOTIFY_SEND);
        SetText(pane, c.id, tooLong);
        Leave();
        EXPECT_EQ(
            std::vector<std::string>{
                std::string(
                    "The e-mail settings were not saved completely.\n\nThe host holds what was "
                    "sent for: ") +
                c.kept + ".\nThe host did not take: " + c.lost + "."},
            Messages());
        // The values before the long one reached the host.
        EXPECT_EQ(2u, ProductValue::EmailNotifyFlags.Get());
    }
}

TEST_F(NotifySettingsTest, AReaderSeesTheFormDisabledAndSendsNothing)
{
    ASSERT_NO_FATAL_FAILURE(Open(true));
    ASSERT_NO_FATAL_FAILURE(HostValues(2, "amy@example.org"));
    CFrmNotifySettings pane(*m_doc);
    m_frame->Show(pane);
    EXPECT_FALSE(Enabled(pane, IDC_NOTIFY_SEND));
    for (int id : GROUP)
        EXPECT_FALSE(Enabled(pane, id)) << id;
    pane.Control<QAbstractButton>(IDC_NOTIFY_SEND)->setChecked(false);
    Leave();
    EXPECT_EQ(2u, ProductValue::EmailNotifyFlags.Get());
    EXPECT_EQ(std::vector<std::string>{}, Messages());
}
} // namespace
