/*
 * Asks for a host and an optional login, starting from preset members and the remembered
 * "HostUsers" pairs. LoadData fills the controls and then connects their signals, ApplySelection
 * brings in the user remembered for the chosen host, and SaveData writes the members back once its
 * checks have passed. Each line of the host box carries its index in m_knownHosts as item data, or
 * -1 when it has no entry there. m_bMoveFocus is a one-time request: closing the drop-down list
 * sets it and the next ApplySelection uses it up.
 */
#include "console/panes/connect/ConnectDlg.h"

#include "common/model/RecordText.h"
#include "common/registry/ProductValues.h"
#include "common/util/StringUtil.h"
#include "console/panes/dialogs/DialogControls.h"
#include "platform/base/Strings.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/MessageBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>

#include <functional>

namespace
{
constexpr UINT INFO = MB_OK | MB_ICONINFORMATION;
constexpr int LABEL_WIDTH = 92;
constexpr int FIELD_X = 110;
constexpr int FIELD_WIDTH = 218;

// The host field: closing its drop-down list is told, so that a line picked from the list
// moves the focus on to the login.
class CHostCombo : public QComboBox
{
  public:
    using QComboBox::QComboBox;
    std::function<void()> onCloseUp;

    void hidePopup() override
    {
        // The base call comes first, so the list is already closed when the callback runs.
        QComboBox::hidePopup();
        if (onCloseUp)
            onCloseUp();
    }
};

void RegisterTemplate()
{
    if (HasDialogTemplate(IDD_CONNECT))
        return;
    CDialogTemplate t;
    t.caption = "Connect to host";
    t.width = 340;
    t.height = 206;
    CControlTemplate host =
        CustomControl(IDC_CONNECT_HOST, "ComboBox", FIELD_X, 12, FIELD_WIDTH, 26,
                      [](QWidget* parent) -> QWidget*
                      {
                          auto* combo = new CHostCombo(parent);
                          combo->setEditable(true);
                          // Typed text must not become a line of its own: such a line would have
                          // no item data, which toInt reads as 0, and ApplySelection would take it
                          // for the first remembered host.
                          combo->setInsertPolicy(QComboBox::NoInsert);
                          return combo;
                      });
    t.controls = {LabelControl(IDC_CONNECT_HOST_LABEL, "Host address:", 12, 15, LABEL_WIDTH),
                  host,
                  CheckBoxControl(IDC_CONNECT_LOGIN, "Login", 12, 50, 90),
                  CheckBoxControl(IDC_CONNECT_READ_ONLY, "Read-only", FIELD_X, 50, 120),
                  LabelControl(IDC_CONNECT_USER_LABEL, "User name:", 12, 88, LABEL_WIDTH),
                  EditControl(IDC_CONNECT_USER, FIELD_X, 86, FIELD_WIDTH),
                  LabelControl(IDC_CONNECT_PASSWORD_LABEL, "Password:", 12, 122, LABEL_WIDTH),
                  EditControl(IDC_CONNECT_PASSWORD, FIELD_X, 120, FIELD_WIDTH, true),
                  {IDOK, EControlKind::DefPushButton, "OK", 156, 164, 80, 28},
                  {IDCANCEL, EControlKind::PushButton, "Cancel", 248, 164, 80, 28}};
    RegisterDialogTemplate(IDD_CONNECT, t);
}

std::string Trimmed(const std::string& text)
{
    return std::string(TrimBlanks(text));
}
} // namespace

// Splits pairs such as "alpha=ann;beta;gamma=": alpha gets the user ann, beta gets no user, and
// gamma gets an empty user with hasUser set. Only the first "=" of an item divides it, so
// "alpha=a=b" gives the user "a=b".
std::vector<CKnownHost> ParseHostUsers(const std::string& hostUsers)
{
    std::vector<std::string> items;
    SplitString(hostUsers, items, ';');
    std::vector<CKnownHost> hosts;
    for (const std::string& item : items)
    {
        CKnownHost known;
        const size_t equals = item.find('=');
        known.host = item.substr(0, equals);
        if (equals != std::string::npos)
        {
            known.user = item.substr(equals + 1);
            known.hasUser = TRUE;
        }
        hosts.push_back(std::move(known));
    }
    return hosts;
}

// Such a name would not survive being read back: "a;b" would come apart into two hosts, and "a=b"
// into host a with user b.
BOOL IsHostUsersSafe(const std::string& name)
{
    return name.find_first_of(";=") == std::string::npos;
}

CConnectDlg::CConnectDlg(HWND parent) : CEntryDialog(IDD_CONNECT, RegisterTemplate, parent) {}

CConnectDlg::~CConnectDlg() = default;

void CConnectDlg::LoadData()
{
    auto* host = Control<CHostCombo>(IDC_CONNECT_HOST);
    auto* login = Control<QCheckBox>(IDC_CONNECT_LOGIN);
    auto* readOnly = Control<QCheckBox>(IDC_CONNECT_READ_ONLY);
    auto* user = Control<QLineEdit>(IDC_CONNECT_USER);
    auto* password = Control<QLineEdit>(IDC_CONNECT_PASSWORD);
    if (!host || !login || !readOnly || !user || !password)
        return;
    // No signal is connected yet, so checking the box does not enable or disable the login fields;
    // EnableLoginFields is called directly below.
    login->setChecked(m_bLogin);
    readOnly->setChecked(m_bReadOnly);
    user->setText(QString::fromStdString(m_strUser));
    password->setText(QString::fromStdString(m_strPassword));
    EnableLoginFields();

    m_knownHosts = ParseHostUsers(ProductValue::HostUsers.Get());
    if (m_knownHosts.empty())
    {
        if (!m_strHost.empty())
        {
            // The -1 tells ApplySelection that no remembered user belongs to this line, so the
            // preset user name stays in its field.
            host->addItem(QString::fromStdString(m_strHost), -1);
            host->setCurrentIndex(0);
        }
    }
    else
    {
        for (size_t i = 0; i < m_knownHosts.size(); ++i)
        {
            // A reference, because the entry itself is changed: ApplySelection copies its user
            // into the field and would otherwise overwrite the preset. With "alpha=ann" remembered
            // and bob preset for alpha, the entry's user becomes bob.
            CKnownHost& known = m_knownHosts[i];
            // The preset login wins over the one remembered for its host (in memory only).
            if (known.hasUser && CompareNoCase(known.host, m_strHost) == 0 && !m_strUser.empty() &&
                CompareNoCase(known.user, m_strUser) != 0)
                known.user = m_strUser;
            host->addItem(QString::fromStdString(known.host), static_cast<int>(i));
        }
    }

    int selected = -1;
    if (!m_strHost.empty())
    {
        // The host itself first: a line that merely begins with it would change the host.
        const QString wanted = QString::fromStdString(m_strHost);
        // Both searches ignore case. With the lines "db10" and "db1", the preset "db1" is found
        // here at index 1; the prefix search alone would stop at "db10".
        selected = host->findText(wanted, Qt::MatchFixedString);
        if (selected < 0)
            selected = host->findText(wanted, Qt::MatchStartsWith);
        if (selected < 0)
        {
            // The index is cleared before the text is set, since clearing it can empty the edit
            // field. With no current line, ApplySelection leaves the login alone.
            host->setCurrentIndex(-1);
            host->setEditText(wanted);
            if (m_bLogin)
                FocusLoginField(!m_strUser.empty());
        }
    }
    else if (host->count() > 0)
        selected = 0;
    if (selected >= 0)
    {
        host->setCurrentIndex(selected);
        // The opening selection is treated like a pick from the list, so with Login on the focus
        // goes to the first login field still to be filled in.
        m_bMoveFocus = TRUE;
        ApplySelection();
    }

    // The controls reach the dialog only while it is open.
    m_guard = std::make_unique<QObject>();
    // The guard is the context of these connections: destroying it disconnects them, and loading
    // again replaces it together with the old ones.
    QObject::connect(login, &QCheckBox::toggled, m_guard.get(), [this] { EnableLoginFields(); });
    QObject::connect(host, &QComboBox::currentIndexChanged, m_guard.get(),
                     [this] { ApplySelection(); });
    // Picking the line that is already current changes no index, so this signal is needed too. A
    // new line can raise both; the second call finds the focus request already used up.
    QObject::connect(host, &QComboBox::activated, m_guard.get(), [this] { ApplySelection(); });
    // A plain callback is not disconnected with the guard, so it holds a QPointer, which turns
    // null when the guard is destroyed, and tests it before touching the dialog.
    host->onCloseUp = [this, guard = QPointer<QObject>(m_guard.get())]
    {
        if (guard)
            m_bMoveFocus = TRUE;
    };
}

// Read-only belongs to the login and is disabled with it. Disabling keeps the contents, so
// switching Login on again brings back what was entered.
void CConnectDlg::EnableLoginFields()
{
    const auto* login = Control<QCheckBox>(IDC_CONNECT_LOGIN);
    const bool on = login && login->isChecked();
    for (int id : {IDC_CONNECT_USER_LABEL, IDC_CONNECT_PASSWORD_LABEL, IDC_CONNECT_USER,
                   IDC_CONNECT_PASSWORD, IDC_CONNECT_READ_ONLY})
        if (QWidget* control = ControlWidget(id))
            control->setEnabled(on);
}

void CConnectDlg::FocusLoginField(BOOL userSet)
{
    if (QWidget* field = ControlWidget(userSet ? IDC_CONNECT_PASSWORD : IDC_CONNECT_USER))
        field->setFocus(Qt::OtherFocusReason);
}

void CConnectDlg::ApplySelection()
{
    const auto* host = Control<QComboBox>(IDC_CONNECT_HOST);
    auto* user = Control<QLineEdit>(IDC_CONNECT_USER);
    const auto* login = Control<QCheckBox>(IDC_CONNECT_LOGIN);
    // Taken and cleared before the early returns, so a request that cannot be met now does not
    // move the focus at some later change.
    const BOOL moveFocus = m_bMoveFocus;
    m_bMoveFocus = FALSE;
    if (!host || !user || !login || host->currentIndex() < 0)
        return;
    const int entry = host->currentData().toInt();
    if (entry < 0 || static_cast<size_t>(entry) >= m_knownHosts.size())
        return;
    const CKnownHost& known = m_knownHosts[static_cast<size_t>(entry)];
    // A host remembered without a user leaves the typed name as it is; one remembered with an
    // empty user clears the field and, if the focus is to move, sends it to the user name.
    if (!known.hasUser)
        return;
    user->setText(QString::fromStdString(known.user));
    if (moveFocus && login->isChecked())
        FocusLoginField(!known.user.empty());
}

bool CConnectDlg::SaveData()
{
    const auto* host = Control<QComboBox>(IDC_CONNECT_HOST);
    const auto* login = Control<QCheckBox>(IDC_CONNECT_LOGIN);
    const auto* readOnly = Control<QCheckBox>(IDC_CONNECT_READ_ONLY);
    const auto* user = Control<QLineEdit>(IDC_CONNECT_USER);
    const auto* password = Control<QLineEdit>(IDC_CONNECT_PASSWORD);
    if (!host || !login || !readOnly || !user || !password)
        return false;
    // Blanks around the host and user name are dropped before the checks; the password is taken
    // exactly as typed.
    const std::string hostText = Trimmed(host->currentText().toStdString());
    const std::string userText = Trimmed(user->text().toStdString());
    const bool loginOn = login->isChecked();
    const bool readOnlyOn = readOnly->isChecked();
    // The pairs of "HostUsers" are split at ";", and a host ends at the first "=".
    if (!IsHostUsersSafe(hostText))
        return Refuse("A host name cannot contain ';' or '='.", INFO);
    // "=" is allowed here, unlike in a host, because the parser cuts at the first one and leaves
    // later ones in the user name.
    if (loginOn && userText.find(';') != std::string::npos)
        return Refuse("A user name cannot contain ';'.", INFO);
    // A read-only login may go without a user name.
    if (loginOn && !readOnlyOn && userText.empty())
    {
        return Refuse("Please enter a user name and password.", INFO);
    }
    // Nothing is stored before this point, so a refused entry leaves the members as they were.
    m_strHost = hostText;
    m_bLogin = loginOn;
    m_bReadOnly = readOnlyOn;
    m_strUser = userText;
    m_strPassword = password->text().toStdString();
    return true;
}
