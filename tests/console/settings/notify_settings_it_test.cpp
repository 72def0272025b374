// The e-mail notification form against the service's real RPC server: the host's values in
// the controls, recipients sorted, the check box enabling the rest, every value sent on
// leaving, values the host does not take named in the message, and the read-only session.
#include "SettingsFixture.h"

#include "common/registry/ProductValues.h"
#include "console/panes/connect/HorzListBox.h"
#include "console/panes/dialogs/EntryDialogs.h"
#include "console/panes/settings/FrmNotifySettings.h"

#include <QListWidget>

namespace
{
// The values are set and read back through ProductValue, past the document and its session. A
// check of what the host holds therefore doesn't rely on the pane or on the login under test, and
// a read-only session can be given values too.
class NotifySettingsTest : public CSettingsFixture
{
  protected:
    // Only the flags and the recipients differ between tests; the other three are fixed here and
    // repeated as literals in the tests, so a change here has to be made there too. A failed
    // ASSERT leaves just this function, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    // It is called before the pane is shown, so that the pane has these values to load.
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

// The controls that follow the check box. IDC_NOTIFY_SEND is left out because it stays enabled
// when the group is off; the tests check it on its own.
const int GROUP[] = {IDC_NOTIFY_TEXT,         IDC_NOTIFY_TO_LABEL,   IDC_NOTIFY_RECIPIENTS,
                     IDC_SETTINGS_ADD,        IDC_SETTINGS_REMOVE,   IDC_NOTIFY_SUBJECT_LABEL,
                     IDC_NOTIFY_SUBJECT,      IDC_NOTIFY_FROM_LABEL, IDC_NOTIFY_FROM,
                     IDC_NOTIFY_SERVER_LABEL, IDC_NOTIFY_SERVER};

TEST_F(NotifySettingsTest, TheHostsValuesAreEditedAndAllSentOnLeaving)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    // Flag value 2 is what a ticked box stands for. The recipients are out of order, with an empty
    // entry between the commas and a blank before amy, so the two sorted names expected below show
    // that the pane drops the empty entry, trims the blank and sorts.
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
                           CNextDialog::Type(dialog, IDC_ENTRY_RECIPIENT, "Bob@example.org");
                           CNextDialog::Click(dialog, IDOK);
                       });
    // The click opens the dialog and comes back once it is answered, so person has to exist before
    // it: its timer types and presses OK while the dialog is up.
    Click(pane, IDC_SETTINGS_ADD);
    ASSERT_TRUE(person.Done());
    // Sorted without regard to case, as a list box sorts.
    EXPECT_EQ((std::vector<std::string>{"amy@example.org", "Bob@example.org", "zed@example.org"}),
              pane.GetRecipients());
    Recipients(pane)->item(2)->setSelected(true); // zed, sorted last
    Click(pane, IDC_SETTINGS_REMOVE);
    EXPECT_EQ((std::vector<std::string>{"amy@example.org", "Bob@example.org"}),
              pane.GetRecipients());
    // The list scrolls sideways as far as its widest line, zed's gone.
    const CHorzListBox list(pane.GetDlgItem(IDC_NOTIFY_RECIPIENTS));
    ASSERT_TRUE(list.IsValid());
    const std::vector<int> widths = list.GetItemWidths();
    ASSERT_EQ(2u, widths.size());
    EXPECT_EQ(std::max(widths[0], widths[1]), list.GetHorizontalExtent());
    EXPECT_EQ("zed@example.org,, amy@example.org", ProductValue::EmailNotifySendList.Get());
    // Edited while the field is still enabled; the new text must reach the host although the field
    // is disabled by the time the pane is left.
    SetText(pane, IDC_NOTIFY_SUBJECT, "Blocked on the host");

    // Off: the rest of the group is disabled, and still everything is sent.
    Click(pane, IDC_NOTIFY_SEND);
    for (int id : GROUP)
        EXPECT_FALSE(Enabled(pane, id)) << id;
    // If the box went off with its group, nobody could turn the notification on again.
    EXPECT_TRUE(Enabled(pane, IDC_NOTIFY_SEND));
    Leave();
    // Unticking the box turns the 2 set at the start into 0.
    EXPECT_EQ(0u, ProductValue::EmailNotifyFlags.Get());
    EXPECT_EQ("amy@example.org,Bob@example.org", ProductValue::EmailNotifySendList.Get());
    EXPECT_EQ("Blocked on the host", ProductValue::EmailNotifySubject.Get());
    EXPECT_EQ("qv@example.org", ProductValue::EmailNotifyFrom.Get());
    EXPECT_EQ("smtp.example.org", ProductValue::EmailNotifySmtpSrv.Get());
    EXPECT_TRUE(Messages().empty());
}

// Each turn makes one value too long and leaves the others as the host has them. The message names
// the values in a fixed order: Send notifications, From, Outgoing mail server, Subject, To. In the
// Subject case To is listed as held although it comes after the refused value; its text is the one
// the host had from the start.
TEST_F(NotifySettingsTest, AValueTheHostDoesNotTakeIsNamed)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    const std::string tooLong(200, 'x'); // the host keeps at most 128 characters
    struct
    {
        // The control that gets the long text; kept and lost are the two lists the message is
        // expected to name.
        int id;
        const char* kept;
        const char* lost;
    } cases[] = {
        {IDC_NOTIFY_SUBJECT, "Send notifications, From, Outgoing mail server, To", "Subject"},
        {IDC_NOTIFY_FROM, "Send notifications, Outgoing mail server, Subject, To", "From"},
        {IDC_NOTIFY_SERVER, "Send notifications, From, Subject, To", "Outgoing mail server"},
        {IDC_NOTIFY_RECIPIENTS, "Send notifications, From, Outgoing mail server, Subject", "To"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.lost);
        // Set anew in each turn, so that nothing from the turn before remains. The flags start at
        // 0 and the click below ticks the box, so the 2 read at the end can only have come from
        // this pane.
        ASSERT_NO_FATAL_FAILURE(HostValues(0, "amy@example.org"));
        CFrmNotifySettings pane(*m_doc);
        m_frame->Show(pane);
        Click(pane, IDC_NOTIFY_SEND);
        // The recipients have no edit field of their own in the form, so the text goes straight
        // into the list, past the entry dialog. With amy, a comma and 400 characters the joined
        // list is 416 long.
        if (c.id == IDC_NOTIFY_RECIPIENTS) // the host keeps at most 260 characters of them
            CHorzListBox(pane.GetDlgItem(c.id)).AddString(tooLong + tooLong);
        else
            SetText(pane, c.id, tooLong);
        Leave();
        // Comparing the whole vector also checks that one message appears, not one for each value.
        // Error 87 is ERROR_INVALID_PARAMETER.
        EXPECT_EQ(
            std::vector<std::string>{
                std::string("The e-mail settings were not saved completely (error 87).\n\nThe "
                            "host holds what was sent for: ") +
                c.kept + ".\nThe host did not take: " + c.lost + "."},
            Messages());
        // The values before the long one reached the host.
        EXPECT_EQ(2u, ProductValue::EmailNotifyFlags.Get());
    }
}

// The host answers 87 for a value it refuses: the document reports the save as failed with
// that error, and the values after the refused one are not sent.
TEST_F(NotifySettingsTest, AValueTheHostRefusesFailsTheSave)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    struct CCase
    {
        const char* what;
        std::string from, server, subject, recipients;
        // The number is also the index into before, sent and held below, so those arrays must keep
        // the order from, server, subject, recipients.
        int refused; // the first value the host refuses: 0 from .. 3 recipients, -1 none
    };
    const std::string ok = "new@example.org";
    // The lengths are tried on both sides of the limit: 128 is taken and 129 refused for the
    // single values, 260 and 261 for the recipients. Texts with a return or a line feed are short
    // enough and still refused; in a mail header a line break would begin another header line, as
    // the Bcc and X-Spam texts show.
    const CCase cases[] = {
        {"all taken", ok, "mail.example.org", "New", "bob@example.org", -1},
        {"longest taken", std::string(128, 'f'), std::string(128, 's'), std::string(128, 't'),
         std::string(260, 'r'), -1},
        {"from too long", std::string(129, 'f'), "mail.example.org", "New", "bob@example.org", 0},
        {"from with a line feed", "new@example.org\nBcc: eve@example.org", "mail.example.org",
         "New", "bob@example.org", 0},
        {"server too long", ok, std::string(129, 's'), "New", "bob@example.org", 1},
        {"server with a return", ok, "mail.example.org\r", "New", "bob@example.org", 1},
        {"subject too long", ok, "mail.example.org", std::string(129, 't'), "bob@example.org", 2},
        {"subject with a line break", ok, "mail.example.org", "New\r\nX-Spam: yes",
         "bob@example.org", 2},
        {"recipients too long", ok, "mail.example.org", "New", std::string(261, 'r'), 3},
        {"recipients with a line feed", ok, "mail.example.org", "New",
         "bob@example.org\nBcc: eve@example.org", 3},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(HostValues(0, "amy@example.org"));
        // The same literals as in HostValues, in the order of the refused index.
        const std::string before[] = {"qv@example.org", "smtp.example.org", "Blocked",
                                      "amy@example.org"};
        const std::string sent[] = {c.from, c.server, c.subject, c.recipients};
        const BOOL saved = m_doc->SetEmailNotify(2, c.from, c.server, c.subject, c.recipients);
        EXPECT_EQ(c.refused < 0, saved != FALSE);
        // The error code is checked after a good save as well: it must then read ERROR_SUCCESS.
        EXPECT_EQ(c.refused < 0 ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER,
                  m_doc->GetLastErrorCode());
        // The flags go out ahead of the four texts, so they change from 0 to 2 even when the very
        // first text is refused.
        EXPECT_EQ(2u, ProductValue::EmailNotifyFlags.Get()) << "sent first";
        const std::string held[] = {
            ProductValue::EmailNotifyFrom.Get(), ProductValue::EmailNotifySmtpSrv.Get(),
            ProductValue::EmailNotifySubject.Get(), ProductValue::EmailNotifySendList.Get()};
        // With refused = 2 the sender and the server (0 and 1) hold the new texts, while the
        // subject and the recipients (2 and 3) hold the old ones. With -1 all four are new.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(c.refused < 0 || i < c.refused ? sent[i] : before[i], held[i]) << i;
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
    // setChecked instead of a click, because Qt ignores click() on a disabled button. The form now
    // differs from the host, so a pane that sent its data on leaving would turn the 2 into 0.
    pane.Control<QAbstractButton>(IDC_NOTIFY_SEND)->setChecked(false);
    Leave();
    EXPECT_EQ(2u, ProductValue::EmailNotifyFlags.Get());
    // No message either: a save that was tried and refused would have shown one.
    EXPECT_EQ(std::vector<std::string>{}, Messages());
}
} // namespace
