// Connecting from the console's window to a real service: the RPC server, user database,
// rule manager and process monitor of the service on the test's machine root, reached over
// the network channel (TCP with TLS) through the connect dialog. A refused login shows its
// message and asks again; an anonymous login is read-only; Cancel keeps the session; the
// host selector asks for the login of the other host; the client list opens against the
// host; no password reaches the log or "HostUsers".
#include "../frame/FrameFixture.h"
#include "DialogScript.h"
#include "FileText.h"

#include "console/panes/connect/ClientManager.h"
#include "console/panes/connect/ConnectDlg.h"
#include "console/shell/CommandIds.h"
#include "console/shell/HostNames.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QTreeWidget>

// Qt's fonts leave fontconfig's caches to the end of the process; nothing else is suppressed.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\n";
}

namespace
{
constexpr const char* REMOTE = "127.0.0.2";
constexpr const char* CONNECT_TITLE = "Connect to host";

// What a connect dialog showed when it opened.
struct CSeen
{
    std::string host;
    std::vector<std::string> lines;
    BOOL login = FALSE;
    std::string user;
};

class ConnectFrameTest : public CFrameFixture
{
  protected:
    void SetUp() override
    {
        CFrameFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(UseServiceLogFolder(m_machine));
    }

    // The service with its TCP channel on the second loopback address.
    void StartNetworkService()
    {
        ASSERT_TRUE(ProductValue::StartupFlags.Set(STARTUP_FLAG_TCPIP));
        SetMachineSetting("RpcTcpPort", std::to_string(FreeTcpPort()));
        SetMachineSetting("RpcTcpAddress", REMOTE);
        ASSERT_NO_FATAL_FAILURE(StartService());
    }

    template <class T> static T* Control(HWND dialog, int id)
    {
        return dynamic_cast<T*>(GetWindowWidget(GetDlgItem(dialog, id)));
    }

    // A step that notes what the dialog shows, fills it in and presses OK (or Cancel).
    CDialogScript::CStep Answer(const char* host, BOOL login, const char* user,
                                const char* password, bool cancel = false)
    {
        return {CONNECT_TITLE, [=, this](HWND dialog)
                {
                    CSeen seen;
                    auto* hosts = Control<QComboBox>(dialog, IDC_CONNECT_HOST);
                    seen.host = hosts->currentText().toStdString();
                    for (int i = 0; i < hosts->count(); ++i)
                        seen.lines.push_back(hosts->itemText(i).toStdString());
                    seen.login = Control<QCheckBox>(dialog, IDC_CONNECT_LOGIN)->isChecked();
                    seen.user = Control<QLineEdit>(dialog, IDC_CONNECT_USER)->text().toStdString();
                    m_seen.push_back(seen);
                    if (cancel)
                    {
                        Control<QAbstractButton>(dialog, IDCANCEL)->click();
                        return;
                    }
                    if (host)
                        hosts->setEditText(host);
                    Control<QCheckBox>(dialog, IDC_CONNECT_LOGIN)->setChecked(login);
                    Control<QLineEdit>(dialog, IDC_CONNECT_USER)->setText(user);
                    Control<QLineEdit>(dialog, IDC_CONNECT_PASSWORD)->setText(password);
                    Control<QAbstractButton>(dialog, IDOK)->click();
                }};
    }

    std::string LogText()
    {
        std::string all = ServiceLogText(m_machine);
        for (const auto& line : m_log.Lines())
            all += line + "\n";
        return all;
    }

    std::vector<std::string> BoxTexts()
    {
        std::vector<std::string> texts;
        for (const auto& call : m_boxes.Calls())
            texts.push_back(call.text);
        return texts;
    }

    std::vector<CSeen> m_seen;
};

TEST_F(ConnectFrameTest, OpenConnectionLogsInOverTheNetworkAfterARefusedPassword)
{
    ASSERT_NO_FATAL_FAILURE(StartNetworkService());
    ASSERT_NO_FATAL_FAILURE(OpenFrame());
    CDialogScript person(
        {Answer(REMOTE, TRUE, "admin", "wrong"), Answer(nullptr, TRUE, "admin", "secret")});
    ASSERT_TRUE(m_frame->OnCmdMsg(ID_FILE_OPEN));
    ASSERT_EQ(2u, person.Done());
    EXPECT_EQ(0, person.Unexpected());

    // The first dialog: nothing known yet, login ticked. The refusal, then the same dialog
    // again with the host and user of the refused attempt.
    ASSERT_EQ(2u, m_seen.size());
    EXPECT_EQ("", m_seen[0].host);
    EXPECT_TRUE(m_seen[0].lines.empty());
    EXPECT_TRUE(m_seen[0].login);
    EXPECT_EQ(std::vector<std::string>{"Login failed.\n\nPlease check your user name and "
                                       "password.\n"},
              BoxTexts());
    EXPECT_EQ(MB_OK | MB_ICONERROR, m_boxes.Calls().at(0).type);
    EXPECT_EQ(REMOTE, m_seen[1].host);
    EXPECT_TRUE(m_seen[1].login);
    EXPECT_EQ("admin", m_seen[1].user);

    // Connected to the host over TCP as its administrator, with the host's lists.
    ASSERT_TRUE(m_doc->IsConnected());
    EXPECT_TRUE(m_doc->IsWritable());
    EXPECT_EQ(REMOTE, m_doc->GetTitle());
    EXPECT_EQ("127.0.0.2:admin", m_frame->GetConnectionText());
    EXPECT_EQ("127.0.0.2 - Quillorvane - [Current]", m_frame->GetTitle());
    EXPECT_EQ(std::vector<std::string>{REMOTE},
              m_frame->GetToolbar()->GetHostSelector()->GetHosts());
    EXPECT_EQ(3u, m_doc->GetUsers().size());
    EXPECT_EQ(1, m_log.Count("New client: user=admin, app=Quillorvane"));
    EXPECT_EQ("127.0.0.2=admin", ProductValue::HostUsers.Get());
    // No password is kept or written anywhere.
    const std::string log = LogText();
    EXPECT_EQ(std::string::npos, log.find("secret"));
    EXPECT_EQ(std::string::npos, log.find("wrong"));
    EXPECT_EQ(
        nullptr,
        std::strstr(m_frame->GetToolbar()->GetHostSelector()->FindEntry(REMOTE)->password.c_str(),
                    "secret"));
}

TEST_F(ConnectFrameTest, AnAnonymousLoginReadsOnlyAndCancelKeepsTheSession)
{
    ASSERT_NO_FATAL_FAILURE(StartNetworkService());
    ASSERT_NO_FATAL_FAILURE(OpenFrame());
    {
        CDialogScript person({Answer(REMOTE, FALSE, "ignored", "ignored")});
        ASSERT_TRUE(m_frame->OnCmdMsg(ID_FILE_OPEN));
        ASSERT_EQ(1u, person.Done());
    }
    ASSERT_TRUE(m_doc->IsConnected());
    EXPECT_FALSE(m_doc->IsWritable());
    EXPECT_EQ("", m_doc->GetUser());
    EXPECT_EQ("127.0.0.2:<anonymous>", m_frame->GetConnectionText());
    EXPECT_EQ("127.0.0.2=", ProductValue::HostUsers.Get());
    EXPECT_TRUE(m_boxes.Calls().empty());

    // Open Connection again, cancelled: the session stays, nothing is said.
    {
        CDialogScript person({Answer(nullptr, FALSE, "", "", true)});
        ASSERT_TRUE(m_frame->OnCmdMsg(ID_FILE_OPEN));
        ASSERT_EQ(1u, person.Done());
    }
    EXPECT_EQ(std::vector<std::string>{REMOTE}, m_seen.at(1).lines);
    EXPECT_EQ(REMOTE, m_seen.at(1).host);
    EXPECT_TRUE(m_doc->IsConnected());
    EXPECT_EQ(REMOTE, m_doc->GetTitle());
    EXPECT_TRUE(m_boxes.Calls().empty());
    EXPECT_TRUE(m_doc->LoadCurrentList()) << "the session still answers";
}

TEST_F(ConnectFrameTest, TheHostSelectorAsksForTheLoginOfTheOtherHost)
{
    ASSERT_NO_FATAL_FAILURE(StartNetworkService());
    ASSERT_NO_FATAL_FAILURE(OpenConnected());
    ASSERT_EQ(LOCAL_HOST_NAME, m_doc->GetTitle());
    // The remote host through Open Connection: the local one is proposed first.
    {
        CDialogScript person({Answer(REMOTE, TRUE, "admin", "secret")});
        ASSERT_TRUE(m_frame->OnCmdMsg(ID_FILE_OPEN));
        ASSERT_EQ(1u, person.Done());
    }
    EXPECT_EQ(std::vector<std::string>{LOCAL_HOST_NAME}, m_seen.at(0).lines);
    EXPECT_EQ("admin", m_seen.at(0).user);
    ASSERT_EQ(REMOTE, m_doc->GetTitle());
    QComboBox* selector = m_frame->GetToolbar()->GetHostSelector()->GetWidget();
    EXPECT_EQ((std::vector<std::string>{LOCAL_HOST_NAME, REMOTE}),
              m_frame->GetToolbar()->GetHostSelector()->GetHosts());

    // Back to the local host: its login needs no dialog.
    {
        CDialogScript person({});
        selector->setCurrentIndex(selector->findText(LOCAL_HOST_NAME));
        EXPECT_EQ(0, person.Unexpected());
    }
    ASSERT_EQ(LOCAL_HOST_NAME, m_doc->GetTitle());
    EXPECT_EQ(LOCAL_HOST_NAME, selector->currentText().toStdString());

    // To the remote host again: the password was not kept, so the dialog asks for it with
    // the host and user filled in.
    {
        CDialogScript person({Answer(nullptr, TRUE, "admin", "secret")});
        selector->setCurrentIndex(selector->findText(REMOTE));
        ASSERT_EQ(1u, person.Done());
    }
    ASSERT_EQ(2u, m_seen.size());
    EXPECT_EQ(REMOTE, m_seen[1].host);
    EXPECT_EQ("admin", m_seen[1].user);
    EXPECT_TRUE(m_seen[1].login);
    ASSERT_TRUE(m_doc->IsConnected());
    EXPECT_EQ(REMOTE, m_doc->GetTitle());
    EXPECT_TRUE(m_doc->IsWritable());
    EXPECT_EQ("(local host)=admin;127.0.0.2=admin", ProductValue::HostUsers.Get());
    EXPECT_TRUE(m_boxes.Calls().empty()) << BoxTexts().at(0);
}

TEST_F(ConnectFrameTest, TheClientListOpensAgainstTheHost)
{
    ASSERT_NO_FATAL_FAILURE(StartNetworkService());
    ASSERT_NO_FATAL_FAILURE(OpenFrame());
    {
        CDialogScript person({Answer(REMOTE, TRUE, "admin", "secret")});
        ASSERT_TRUE(m_frame->OnCmdMsg(ID_FILE_OPEN));
    }
    ASSERT_TRUE(m_doc->IsConnected());
    ASSERT_TRUE(m_frame->IsCommandEnabled(ID_DIAG_SHOW_CLIENTS));

    struct CList
    {
        std::vector<std::string> columns;
        std::vector<int> widths;
        int client = 0;
        int rows = -1;
        bool scrollBar = false;
        bool openAfterRemove = false;
    } list;
    CDialogScript person(
        {{"Quillorvane - Client List", [&](HWND dialog)
          {
              auto* view = Control<QTreeWidget>(dialog, IDC_CLIENT_LIST);
              for (int i = 0; i < view->columnCount(); ++i)
              {
                  list.columns.push_back(view->headerItem()->text(i).toStdString());
                  list.widths.push_back(view->columnWidth(i));
              }
              list.client = view->contentsRect().width();
              list.rows = view->topLevelItemCount();
              list.scrollBar = view->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn;
              Control<QAbstractButton>(dialog, IDC_CLIENT_REMOVE)->click();
              list.openAfterRemove = IsWindow(dialog);
              Control<QAbstractButton>(dialog, IDCANCEL)->click();
          }}});
    ASSERT_TRUE(m_frame->OnCmdMsg(ID_DIAG_SHOW_CLIENTS));
    ASSERT_EQ(1u, person.Done());
    EXPECT_EQ((std::vector<std::string>{"Computer", "Application", "User", "Last active"}),
              list.columns);
    const int width = (list.client - 20) / 4;
    EXPECT_EQ((std::vector<int>{width, width, width, width}), list.widths);
    // The host lists no clients to a console: no rows, and Remove has nothing to act on.
    EXPECT_EQ(0, list.rows);
    EXPECT_TRUE(list.scrollBar);
    EXPECT_TRUE(list.openAfterRemove);
    EXPECT_TRUE(m_doc->IsConnected());
    EXPECT_TRUE(m_doc->LoadCurrentList()) << "the session still answers";
    EXPECT_TRUE(m_boxes.Calls().empty());
}
} // namespace
