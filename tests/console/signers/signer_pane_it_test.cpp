// The trusted-signer pane against the service's real RPC server: the host's signers as rows,
// Add through the signer dialog and Remove of one row reaching the host, the refusals and
// the read-only session.
#include "../settings/SettingsFixture.h"

#include "console/panes/dialogs/EntryDialogs.h"
#include "console/panes/process/ProcessCommands.h"
#include "console/panes/signers/FrmCertificates.h"

namespace
{
class SignerPaneTest : public CSettingsFixture
{
  protected:
    // The session (a reader's, when asked) after the host got the signers and the document
    // read them.
    void OpenWithSigners(const std::vector<std::string>& signers, bool reader = false)
    {
        ASSERT_NO_FATAL_FAILURE(Open(reader));
        for (const std::string& name : signers)
            ASSERT_TRUE(m_certs->Add(name)) << name;
        ASSERT_TRUE(m_doc->LoadCertificates());
    }
    std::vector<std::string> HostSigners()
    {
        std::vector<std::string> names;
        CCertificate signer;
        for (int i = 0; i < m_certs->GetCount(); ++i)
            if (m_certs->GetAt(i, signer))
                names.push_back(signer.GetName());
        return names;
    }
    std::vector<std::string> Rows(CFrmCertificates& pane)
    {
        std::vector<std::string> rows;
        for (int row = 0; row < pane.GetListCtrl().GetItemCount(); ++row)
            rows.push_back(pane.GetListCtrl().GetItemText(row, 0));
        return rows;
    }
    // "Add..." with the name typed into the signer dialog.
    void Add(CFrmCertificates& pane, const std::string& name)
    {
        CNextDialog person("Insert Certificate",
                           [&](HWND dialog)
                           {
                               CNextDialog::Type(dialog, IDC_ENTRY_NAME, name);
                               CNextDialog::Click(dialog, IDOK);
                           });
        Click(pane, IDC_CERT_ADD);
        EXPECT_TRUE(person.Done());
    }
};

TEST_F(SignerPaneTest, AddAndRemoveReachTheHost)
{
    ASSERT_NO_FATAL_FAILURE(OpenWithSigners({"Acme Software Ltd", "Blue Tools"}));
    CFrmCertificates pane(*m_doc);
    m_frame->Show(pane);
    EXPECT_EQ((std::vector<std::string>{"Acme Software Ltd", "Blue Tools"}), Rows(pane));
    EXPECT_EQ("Name", pane.GetListCtrl().GetColumnText(0));
    for (int id : {IDC_CERT_LIST, IDC_CERT_ADD, IDC_CERT_REMOVE})
        EXPECT_TRUE(Enabled(pane, id)) << id;

    ASSERT_NO_FATAL_FAILURE(Add(pane, "Cyan Systems"));
    EXPECT_EQ((std::vector<std::string>{"Acme Software Ltd", "Blue Tools", "Cyan Systems"}),
              HostSigners());
    EXPECT_EQ(HostSigners(), Rows(pane));

    pane.GetListCtrl().SetItemSelected(0, TRUE);
    Click(pane, IDC_CERT_REMOVE);
    EXPECT_EQ((std::vector<std::string>{"Blue Tools", "Cyan Systems"}), HostSigners());
    EXPECT_EQ(HostSigners(), Rows(pane));
    EXPECT_TRUE(Messages().empty());

    // Refresh reads the host's list again.
    ASSERT_TRUE(m_certs->Add("Delta Labs"));
    ASSERT_TRUE(pane.OnCommand(ID_REFRESH_LIST));
    EXPECT_EQ(HostSigners(), Rows(pane));
}

TEST_F(SignerPaneTest, RemoveNeedsExactlyOneRowAndARefusalChangesNothing)
{
    ASSERT_NO_FATAL_FAILURE(OpenWithSigners({"Acme Software Ltd", "Blue Tools"}));
    CFrmCertificates pane(*m_doc);
    m_frame->Show(pane);
    for (const std::vector<int>& selected : {std::vector<int>{}, std::vector<int>{0, 1}})
    {
        pane.GetListCtrl().ClearSelection();
        for (int row : selected)
            pane.GetListCtrl().SetItemSelected(row, TRUE);
        Click(pane, IDC_CERT_REMOVE);
        EXPECT_EQ(std::vector<std::string>{"Please select the certificate to delete."}, Messages());
        EXPECT_EQ(2, m_certs->GetCount());
    }
    // A signer the host no longer has: its refusal leaves the row.
    ASSERT_TRUE(m_certs->Remove("Blue Tools"));
    pane.GetListCtrl().ClearSelection();
    pane.GetListCtrl().SetItemSelected(1, TRUE);
    Click(pane, IDC_CERT_REMOVE);
    EXPECT_EQ((std::vector<std::string>{"Acme Software Ltd", "Blue Tools"}), Rows(pane));
    const std::vector<std::string> refusal = Messages();
    ASSERT_EQ(1u, refusal.size());
    EXPECT_EQ(0u, refusal[0].rfind("The host refused to remove the signer (error ", 0))
        << refusal[0];
    // A name too long for the host is not added.
    ASSERT_NO_FATAL_FAILURE(Add(pane, std::string(300, 'x')));
    EXPECT_EQ(std::vector<std::string>{"Signed by name too long!"}, Messages());
    EXPECT_EQ(2, pane.GetListCtrl().GetItemCount());
    EXPECT_EQ(std::vector<std::string>{"Acme Software Ltd"}, HostSigners());
}

TEST_F(SignerPaneTest, AReaderSeesTheSignersWithEverythingDisabled)
{
    ASSERT_NO_FATAL_FAILURE(OpenWithSigners({"Acme Software Ltd"}, true));
    CFrmCertificates pane(*m_doc);
    m_frame->Show(pane);
    EXPECT_EQ((std::vector<std::string>{"Acme Software Ltd"}), Rows(pane));
    for (int id : {IDC_CERT_LIST, IDC_CERT_ADD, IDC_CERT_REMOVE})
        EXPECT_FALSE(Enabled(pane, id)) << id;
}
} // namespace
