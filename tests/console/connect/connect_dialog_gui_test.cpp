// The connect dialog as a person meets it: the hosts of earlier logins from "HostUsers" with
// the remembered user filled in, the preset login winning over the remembered one, the login
// fields following "Login", where the focus goes, what OK refuses (a missing user name, and
// the separators that would corrupt "HostUsers") and what it hands back; and the round trip
// of a login through the connect road's record of the pair into the next dialog.
#include "common/registry/ProductRegistry.h"
#include "common/registry/ProductValues.h"
#include "console/panes/connect/ConnectDlg.h"
#include "console/shell/HostNames.h"
#include "platform/base/Errors.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/MessageBox.h"
#include "tests/console/ModalRun.h"
#include "tests/platform/ui/UiTestSupport.h"

#include "TempMachine.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace
{
constexpr UINT INFO = MB_OK | MB_ICONINFORMATION;

// What the dialog shows once it is open.
struct CShown
{
    // The two lists run in parallel: data[i] belongs to lines[i]. It is the position among the
    // hosts read from "HostUsers", or -1 for a host that came only from the field.
    std::vector<std::string> lines;
    std::vector<int> data;
    std::string hostText;
    std::string user;
    int focus = 0; // control id of the field with the focus, 0 for another
};

class ConnectDialogTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Widgets may be made only once the GUI thread is set up, so this comes before a test
        // opens a dialog.
        EnsureTestGuiThread();
        CRegKey key;
        ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE, PRODUCT_KEY));
    }
    void TearDown() override
    {
        // Tests destroy their windows themselves, and OK closes them too, while m_hwnd keeps the
        // old handle. The check with IsWindow leaves only windows that a failed assertion or a
        // test without its own cleanup left open.
        if (m_hwnd && IsWindow(m_hwnd))
            DestroyWindow(m_hwnd);
    }

    template <class T> T* Control(int id) const
    {
        // The lookup goes through m_hwnd, so it finds controls of the window opened last. A wrong
        // type gives nullptr, which the callers use unchecked, so id and type must match.
        return dynamic_cast<T*>(GetWindowWidget(GetDlgItem(m_hwnd, id)));
    }

    HWND Open(CConnectDlg& dialog)
    {
        // The dialog is opened without a modal loop, so the test goes on at once and can read the
        // controls. The handle of an earlier window is overwritten, so a loop must destroy that
        // window first, and before its dialog object goes out of scope.
        m_hwnd = dialog.Create();
        EXPECT_NE(0u, m_hwnd);
        return m_hwnd;
    }

    CShown Shown()
    {
        CShown shown;
        auto* host = Control<QComboBox>(IDC_CONNECT_HOST);
        for (int i = 0; i < host->count(); ++i)
        {
            shown.lines.push_back(host->itemText(i).toStdString());
            shown.data.push_back(host->itemData(i).toInt());
        }
        shown.hostText = host->currentText().toStdString();
        shown.user = Control<QLineEdit>(IDC_CONNECT_USER)->text().toStdString();
        // The window's own focus widget is read and not the application's, because a dialog that
        // was never shown or activated has no application focus but still remembers which field
        // was given it.
        QWidget* focus = GetWindowWidget(m_hwnd)->focusWidget();
        for (int id : {IDC_CONNECT_USER, IDC_CONNECT_PASSWORD})
            if (focus == Control<QWidget>(id))
                shown.focus = id;
        return shown;
    }

    CTempMachine m_machine;
    // It keeps the text and type of each message box, so a refusal can be compared after the click
    // on OK.
    CRecordingMessageBoxService m_boxes;
    HWND m_hwnd = 0;
};

TEST_F(ConnectDialogTest, TheRememberedHostsAndTheirUsersAreProposed)
{
    struct CCase
    {
        const char* name;
        // The fields down to login are what the dialog is given; those from lines on are what it
        // has to show.
        const char* hostUsers;
        const char* host;
        const char* user;
        BOOL login;
        std::vector<std::string> lines;
        std::vector<int> data;
        const char* hostText;
        const char* shownUser;
        int focus;
    };
    // Note the difference between "two" and "one=": without an equals sign the host has no
    // remembered user, so field and focus stay, while an empty user sends the focus to the user
    // field. The last value, " a=b=c ;; d ", splits at the semicolons into " a=b=c ", "" and " d
    // ". Blanks are trimmed and the empty part is dropped, leaving "a" with user "b=c" at 0 and
    // "d" at 1; positions count kept entries only.
    const CCase cases[] = {
        {"nothing remembered: the host alone, from the field",
         "",
         "srv",
         "",
         TRUE,
         {"srv"},
         {-1},
         "srv",
         "",
         0},
        {"nothing remembered and no host: an empty list", "", "", "", TRUE, {}, {}, "", "", 0},
        {"host one: its line selected, user A filled in, the focus on the password",
         "one=A;two",
         "one",
         "",
         TRUE,
         {"one", "two"},
         {0, 1},
         "one",
         "A",
         IDC_CONNECT_PASSWORD},
        {"host two without a user: the user field stays as it was",
         "one=A;two",
         "two",
         "kept",
         TRUE,
         {"one", "two"},
         {0, 1},
         "two",
         "kept",
         0},
        {"case does not matter for the host",
         "one=A;two",
         "ONE",
         "",
         TRUE,
         {"one", "two"},
         {0, 1},
         "one",
         "A",
         IDC_CONNECT_PASSWORD},
        {"a preset user wins over the remembered one",
         "one=A;two",
         "one",
         "B",
         TRUE,
         {"one", "two"},
         {0, 1},
         "one",
         "B",
         IDC_CONNECT_PASSWORD},
        {"the remembered user in other case is the same user",
         "one=Admin",
         "one",
         "ADMIN",
         TRUE,
         {"one"},
         {0},
         "one",
         "Admin",
         IDC_CONNECT_PASSWORD},
        {"an empty remembered user: the focus on the user field",
         "one=",
         "one",
         "",
         TRUE,
         {"one"},
         {0},
         "one",
         "",
         IDC_CONNECT_USER},
        {"without Login the focus stays", "one=A", "one", "", FALSE, {"one"}, {0}, "one", "A", 0},
        {"an unknown host goes into the field, focus on the user",
         "one=A",
         "other",
         "",
         TRUE,
         {"one"},
         {0},
         "other",
         "",
         IDC_CONNECT_USER},
        {"an unknown host with a user: focus on the password",
         "one=A",
         "other",
         "me",
         TRUE,
         {"one"},
         {0},
         "other",
         "me",
         IDC_CONNECT_PASSWORD},
        {"no host: the first line",
         "b=x;a=y",
         "",
         "",
         TRUE,
         {"b", "a"},
         {0, 1},
         "b",
         "x",
         IDC_CONNECT_PASSWORD},
        {"a line that begins with the host stands in for it",
         "srv2=x",
         "srv",
         "",
         TRUE,
         {"srv2"},
         {0},
         "srv2",
         "x",
         IDC_CONNECT_PASSWORD},
        {"the host itself wins over a line that only begins with it",
         "srv2=x;srv=y",
         "srv",
         "",
         TRUE,
         {"srv2", "srv"},
         {0, 1},
         "srv",
         "y",
         IDC_CONNECT_PASSWORD},
        {"the first equals sign ends the host; blanks and empty entries go",
         " a=b=c ;; d ",
         "a",
         "",
         TRUE,
         {"a", "d"},
         {0, 1},
         "a",
         "b=c",
         IDC_CONNECT_PASSWORD},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The value is written before the dialog opens, because the list is filled from it at that
        // time.
        ASSERT_TRUE(ProductValue::HostUsers.Set(c.hostUsers));
        CConnectDlg dialog(0);
        dialog.m_strHost = c.host;
        dialog.m_strUser = c.user;
        dialog.m_bLogin = c.login;
        Open(dialog);
        const CShown shown = Shown();
        EXPECT_EQ(c.lines, shown.lines);
        EXPECT_EQ(c.data, shown.data);
        EXPECT_EQ(c.hostText, shown.hostText);
        EXPECT_EQ(c.shownUser, shown.user);
        EXPECT_EQ(c.focus, shown.focus);
        // The window has to go before the dialog object does at the end of the pass.
        DestroyWindow(m_hwnd);
    }
    // The rewrite for the preset user stays in memory: the value is as it was.
    EXPECT_EQ(" a=b=c ;; d ", ProductValue::HostUsers.Get());
}

TEST_F(ConnectDialogTest, PickingAHostFillsItsUserAndPickingFromTheListMovesTheFocus)
{
    // "two" has no user on purpose: the preset "typed" must survive opening, and later the user of
    // "one" must survive moving back to "two".
    ASSERT_TRUE(ProductValue::HostUsers.Set("one=A;two;three=C"));
    CConnectDlg dialog(0);
    dialog.m_strHost = "two";
    dialog.m_strUser = "typed";
    dialog.m_bLogin = TRUE;
    Open(dialog);
    // The window is shown because the test sends keys to the host field and opens its drop-down
    // list.
    GetWindowWidget(m_hwnd)->show();
    auto* host = Control<QComboBox>(IDC_CONNECT_HOST);
    EXPECT_EQ("typed", Shown().user);
    // A selection by the keys fills the user; the focus stays in the host field.
    host->setFocus();
    // One step up from "two" selects "one".
    QTest::keyClick(host, Qt::Key_Up);
    EXPECT_EQ("one", host->currentText().toStdString());
    EXPECT_EQ("A", Shown().user);
    EXPECT_EQ(0, Shown().focus);
    // A host without a user leaves the field alone.
    QTest::keyClick(host, Qt::Key_Down);
    EXPECT_EQ("A", Shown().user);
    // Picked from the drop-down list: the user, and the focus on to the password.
    host->showPopup();
    host->setCurrentIndex(2);
    host->hidePopup();
    // Qt emits activated only for a choice made by the user, and setCurrentIndex does not count as
    // one, so the test emits the signal itself.
    emit host->activated(2);
    EXPECT_EQ("C", Shown().user);
    EXPECT_EQ(IDC_CONNECT_PASSWORD, Shown().focus);
}

TEST_F(ConnectDialogTest, TheLoginFieldsFollowLogin)
{
    // Nothing is preset here, so the host text and the unticked Login are the dialog's own
    // defaults.
    CConnectDlg dialog(0);
    Open(dialog);
    // The labels and the read-only box belong to the group as well, so they must be enabled and
    // disabled together with the edit fields.
    const int fields[] = {IDC_CONNECT_USER_LABEL, IDC_CONNECT_PASSWORD_LABEL, IDC_CONNECT_USER,
                          IDC_CONNECT_PASSWORD, IDC_CONNECT_READ_ONLY};
    // The defaults: the local host, no login.
    EXPECT_EQ("(local host)", Shown().hostText);
    auto* login = Control<QCheckBox>(IDC_CONNECT_LOGIN);
    EXPECT_FALSE(login->isChecked());
    EXPECT_EQ("Connect to host", GetWindowText(m_hwnd));
    for (int id : fields)
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(m_hwnd, id))) << id;
    login->click();
    for (int id : fields)
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(m_hwnd, id))) << id;
    // The second click proves that the fields follow the box both ways and are not just enabled
    // once.
    login->click();
    for (int id : fields)
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(m_hwnd, id))) << id;
    EXPECT_TRUE(Control<QLineEdit>(IDC_CONNECT_PASSWORD)->echoMode() == QLineEdit::Password);
}

TEST_F(ConnectDialogTest, OkRefusesAMissingUserAndTheSeparatorsOfHostUsers)
{
    struct CCase
    {
        const char* name;
        const char* host;
        BOOL login;
        BOOL readOnly;
        const char* user;
        const char* password;
        const char* refusal; // nullptr: taken
        // What the caller reads back when taken.
        const char* hostRead;
        const char* userRead;
    };
    // The refusals protect the format host=user;host=user. User "x;evil=admin" at "srv" would be
    // stored as srv=x;evil=admin and read back as two hosts, and host "a=b" would come back as
    // host "a" with user "b". An equals sign in the user does no harm, since only the first one
    // ends the host. The host is checked even without Login, the user only with it, which is why
    // "x;y" is taken in the last case.
    const CCase cases[] = {
        {"no login: user and password may stay empty", "srv", FALSE, FALSE, "", "", nullptr, "srv",
         ""},
        {"a login without a user", "srv", TRUE, FALSE, "", "pw",
         "Please enter a user name and password.", nullptr, nullptr},
        {"a login of blanks only", "srv", TRUE, FALSE, "   ", "pw",
         "Please enter a user name and password.", nullptr, nullptr},
        {"read-only needs no user", "srv", TRUE, TRUE, "", "", nullptr, "srv", ""},
        {"host and user are trimmed, the password is not", "  srv  ", TRUE, FALSE, " admin ",
         " pw ", nullptr, "srv", "admin"},
        {"a ';' in the host", "a;b=c", TRUE, FALSE, "admin", "pw",
         "A host name cannot contain ';' or '='.", nullptr, nullptr},
        {"an '=' in the host", "a=b", FALSE, FALSE, "", "",
         "A host name cannot contain ';' or '='.", nullptr, nullptr},
        {"a ';' in the user", "srv", TRUE, FALSE, "x;evil=admin", "pw",
         "A user name cannot contain ';'.", nullptr, nullptr},
        {"an '=' in the user stays whole after the host", "srv", TRUE, TRUE, "a=b", "", nullptr,
         "srv", "a=b"},
        {"a user field without Login is not used", "srv", FALSE, FALSE, "x;y", "", nullptr, "srv",
         "x;y"},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CConnectDlg dialog(0);
        // The empty host replaces the default "(local host)", so that the field holds only what
        // the case types.
        dialog.m_strHost = "";
        Open(dialog);
        // The fields are set after opening, as a person would do it, because opening fills them
        // from the members.
        Control<QComboBox>(IDC_CONNECT_HOST)->setEditText(c.host);
        Control<QCheckBox>(IDC_CONNECT_LOGIN)->setChecked(c.login);
        Control<QCheckBox>(IDC_CONNECT_READ_ONLY)->setChecked(c.readOnly);
        Control<QLineEdit>(IDC_CONNECT_USER)->setText(c.user);
        Control<QLineEdit>(IDC_CONNECT_PASSWORD)->setText(c.password);
        // The recorder is shared by all cases, so calls from the previous one must go before the
        // click.
        m_boxes.Clear();
        Control<QAbstractButton>(IDOK)->click();
        const auto calls = m_boxes.Calls();
        if (c.refusal)
        {
            EXPECT_TRUE(IsWindow(m_hwnd));
            // This has to be an assertion that stops the test, because the next lines read the
            // first call.
            ASSERT_EQ(1u, calls.size());
            EXPECT_EQ(c.refusal, calls[0].text);
            EXPECT_EQ(INFO, calls[0].type);
            // A refused dialog stays open, so it is closed by hand before the next case opens its
            // own.
            DestroyWindow(m_hwnd);
            continue;
        }
        EXPECT_FALSE(IsWindow(m_hwnd));
        EXPECT_TRUE(calls.empty());
        // The members are read after the window has closed, as a caller would do it. Host and user
        // come back trimmed, "  srv  " as "srv", while the password is compared with exactly what
        // was typed.
        EXPECT_EQ(c.hostRead, dialog.m_strHost);
        EXPECT_EQ(c.login, dialog.m_bLogin);
        EXPECT_EQ(c.readOnly, dialog.m_bReadOnly);
        EXPECT_EQ(c.userRead, dialog.m_strUser);
        EXPECT_EQ(c.password, dialog.m_strPassword);
    }
}

TEST_F(ConnectDialogTest, ALoginIsRememberedAndProposedAtTheNextRun)
{
    // Each run: the person picks or types a host and logs in; the connect road records the
    // pair; the next dialog proposes it.
    struct CRun
    {
        const char* host;
        const char* user;
        std::vector<std::string> linesAfter;
    };
    // The value is not reset between the runs, so each builds on the one before: alpha=ann, then
    // alpha=ann;beta=bob. "ALPHA" matches "alpha" without regard to case, so the old entry goes
    // and the new one is put at the end in its new spelling: beta=bob;ALPHA=carl.
    const CRun runs[] = {
        {"alpha", "ann", {"alpha"}},
        {"beta", "bob", {"alpha", "beta"}},
        {"ALPHA", "carl", {"beta", "ALPHA"}},
    };
    for (const CRun& run : runs)
    {
        SCOPED_TRACE(run.host);
        CConnectDlg dialog(0);
        dialog.m_strHost = "";
        dialog.m_bLogin = TRUE;
        // DoModal does not return until the dialog ends, so the typing and the click on OK are
        // handed to RunModal to happen while it is open.
        const LRESULT answer =
            RunModal([&] { return dialog.DoModal(); }, [&] { return dialog.GetWindow(); },
                     [&](HWND hwnd)
                     {
                         // Control looks in m_hwnd, so it must point to the modal window before
                         // the fields are reached.
                         m_hwnd = hwnd;
                         Control<QComboBox>(IDC_CONNECT_HOST)->setEditText(run.host);
                         Control<QLineEdit>(IDC_CONNECT_USER)->setText(run.user);
                         Control<QLineEdit>(IDC_CONNECT_PASSWORD)->setText("secret");
                         Control<QAbstractButton>(IDOK)->click();
                     });
        ASSERT_EQ(IDOK, answer);
        // The pair is recorded with what the dialog handed back, not with the raw input of the
        // run.
        UpdateHostUsers(dialog.m_strHost, dialog.m_strUser);
        CConnectDlg next(0);
        // Only the host is preset. The user shown afterwards can therefore come only from the
        // recorded pair.
        next.m_strHost = run.host;
        Open(next);
        EXPECT_EQ(run.linesAfter, Shown().lines);
        EXPECT_EQ(run.user, Shown().user);
        DestroyWindow(m_hwnd);
    }
    EXPECT_EQ("beta=bob;ALPHA=carl", ProductValue::HostUsers.Get());
    // The password was typed in every run, so finding it here would mean that it had reached the
    // registry.
    EXPECT_EQ(std::string::npos, ProductValue::HostUsers.Get().find("secret"));
}

TEST_F(ConnectDialogTest, PairsThatWouldCorruptHostUsersAreNotRecorded)
{
    // Other roads than the dialog (the command line) reach the record too.
    struct CCase
    {
        const char* host;
        const char* user;
        const char* after;
    };
    // In the first three cases the whole pair is dropped and the old value stays as it was. User
    // "x;two=evil" would otherwise add a second host "two" with user "evil". The last pair is
    // recorded, because "(local host)=x=y" still splits at its first equals sign into the host and
    // "x=y".
    const CCase cases[] = {
        {"a;b", "u", "one=A"},
        {"a=b", "u", "one=A"},
        {"(local host)", "x;two=evil", "one=A"},
        {"(local host)", "x=y", "one=A;(local host)=x=y"},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.host) + " " + c.user);
        // Each case starts from the same single entry, so the expected value shows only its own
        // effect.
        ASSERT_TRUE(ProductValue::HostUsers.Set("one=A"));
        UpdateHostUsers(c.host, c.user);
        EXPECT_EQ(c.after, ProductValue::HostUsers.Get());
    }
    // The "=" of a user comes back whole in the next dialog.
    CConnectDlg next(0);
    // This relies on the last case having left its pair in the value; with another case at the end
    // of the table the expected user would not be found.
    next.m_strHost = "(local host)";
    Open(next);
    EXPECT_EQ("x=y", Shown().user);
}
} // namespace
