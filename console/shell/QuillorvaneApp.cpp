/*
 * Opens a session with a host and fills the document's lists, with user interface work passed to
 * the hooks. ConnectToHost saves the old host's settings, asks for a login where needed, closes
 * the old session, readies a local service and connects, looping until it succeeds or the user
 * cancels. During the connect the document calls back into OnConnected, so the instance is
 * registered before the lists load. DisconnectFromHost undoes that registration.
 */
#include "console/shell/QuillorvaneApp.h"

#include "common/log/Log.h"
#include "console/app/QuickAdmin.h"
#include "console/shell/CommandIds.h"
#include "console/shell/HostNames.h"
#include "console/shell/MainFrame.h"
#include "console/shell/QVCmdLine.h"
#include "platform/ui/Window.h"

namespace
{
constexpr const char* STATUS_IDLE = "Ready";

// Shows the wait cursor for a scope (nothing without windows).
class CWaitCursor
{
  public:
    CWaitCursor() { BeginWaitCursor(); }
    ~CWaitCursor() { EndWaitCursor(); }
};
} // namespace

CQuillorvaneApp::CQuillorvaneApp(CQuillorvaneDoc& doc, IConnectHooks& hooks)
    : m_doc(doc), m_hooks(hooks), m_service(m_bConfigCheckDue),
      m_commands(
          doc, m_bConfigCheckDue,
          [this](const std::string& host, const std::string& user, const std::string& password)
          { return ConnectToHost(host, user, password, FALSE); })
{
    // The console's strings serve also a start without a main window.
    RegisterConsoleStrings();
    m_service.SetStatusHandler([this](const std::string& text) { m_hooks.SetStatusText(text); });
    m_doc.SetConnectedHandler([this](const std::string& host, const std::string& user)
                              { OnConnected(host, user); });
}

void CQuillorvaneApp::OnConnected(const std::string& host, const std::string& user)
{
    UpdateHostUsers(host, user);
    m_hooks.RegisterInstance(host);
}

void CQuillorvaneApp::DisconnectFromHost()
{
    // Without a session the hook is not called either, so the connect loop can come through here
    // on every pass.
    if (!m_doc.IsConnected())
        return;
    {
        CWaitCursor wait;
        m_doc.Disconnect(FALSE);
    }
    m_hooks.UnregisterInstance();
}

void CQuillorvaneApp::AttachFrame(CMainFrame& frame)
{
    m_window = std::make_unique<CFrameAppWindow>(frame);
    m_commands.SetWindow(m_window.get());
    m_service.SetOwner(frame.GetHwnd());
}

BOOL CQuillorvaneApp::QuickAdmin(const CQVCmdLine& line)
{
    CQuickAdmin request(m_doc, m_service);
    const BOOL done = request.Run(line);
    // The offer depends on the command line alone, not on whether the request succeeded.
    if (line.m_cCommand == QA_UPDATE_CHECKSUM && line.m_bCheckFiles)
        OfferConfigurationCheck(0);
    return done;
}

BOOL CQuillorvaneApp::ConnectToHost(std::string host, std::string user, std::string password,
                                    BOOL readOnly)
{
    // Either save can refuse, and this comes before the disconnect, so a refusal leaves the
    // current session open.
    if (!m_hooks.SaveHostConfiguration() || !SaveHostConfiguration())
        return FALSE;
    bool failed = false;
    for (;;)
    {
        if (host.empty() || user.empty() || (password.empty() && !readOnly) || failed)
        {
            // A local login needs no password: the host knows the caller.
            const bool localWithUser = !failed && !user.empty() && IsLocalHostName(host);
            // Cancel on the first pass keeps the old session, as the disconnect comes later. After
            // a failed attempt the dialog always appears, even for a local login, holding the
            // values just tried.
            if (!localWithUser && !m_hooks.AskLogin(host, user, password, readOnly))
                return FALSE;
        }
        DisconnectFromHost();
        m_hooks.ResetViews();
        BOOL started = FALSE;
        if (host.empty() || IsLocalHostName(host))
        {
            DWORD status = ERROR_SUCCESS;
            if (m_bServiceControl)
            {
                DWORD error = ERROR_SUCCESS;
                // A failure that reports no error code gets one here, otherwise it would pass for
                // success below.
                if (!m_service.EnsureLocalService(&started, &error, FALSE))
                    status = error != ERROR_SUCCESS ? error : ERROR_SERVICE_NOT_ACTIVE;
            }
            else
                status = m_hooks.EnsureLocalService(&started);
            // Access denied does not end the attempt: the connect is still tried.
            if (status != ERROR_SUCCESS && status != ERROR_ACCESS_DENIED)
            {
                failed = true;
                continue;
            }
        }
        BOOL connected;
        {
            CWaitCursor wait;
            m_hooks.SetStatusText("Connecting...");
            // A service that was just started may not answer yet, so started doubles as the retry
            // argument, which lets the document wait for it.
            connected = m_doc.Connect(host, user, password, readOnly, TRUE, started);
            m_hooks.SetStatusText(STATUS_IDLE);
        }
        if (connected)
            break;
        failed = true;
    }
    // The password served the login; nothing keeps it.
    password.assign(password.size(), '\0');
    password.clear();
    m_hooks.OnSessionOpened(m_doc);
    std::string step;
    DWORD error = ERROR_SUCCESS;
    // A list that fails to load is only logged; the session stays open and the result is still
    // TRUE.
    if (!LoadAllLists(&step, &error))
        LogError(nullptr, 0, "Failed to load %s. error=%lu", step.c_str(),
                 static_cast<unsigned long>(error));
    m_hooks.OnListsLoaded(m_doc);
    m_commands.UpdateCommandUI();
    return TRUE;
}

BOOL CQuillorvaneApp::LoadAllLists(std::string* failed, DWORD* error)
{
    struct CStep
    {
        const char* status; // announced before the step, when set
        const char* what;
        BOOL (CQuillorvaneDoc::*load)();
    };
    // Rules and program files must precede the rule bindings, which tie the two together.
    static const CStep steps[] = {
        {"Loading processes...", "current processes", &CQuillorvaneDoc::LoadCurrentList},
        {nullptr, "suspended processes", &CQuillorvaneDoc::LoadSuspendedList},
        {"Loading recorded list...", "recorded list", &CQuillorvaneDoc::LoadRecordedList},
        {"Loading process log...", "process log", &CQuillorvaneDoc::LoadProcessLog},
        {"Loading rules...", "rules", &CQuillorvaneDoc::LoadRules},
        {"Loading program files...", "program files", &CQuillorvaneDoc::LoadProgramFiles},
        {"Updating rule bindings...", "rule bindings", &CQuillorvaneDoc::UpdateRuleBindings},
        {"Loading users...", "users", &CQuillorvaneDoc::LoadUsers},
        {"Loading certificates...", "certificates", &CQuillorvaneDoc::LoadCertificates},
    };
    CWaitCursor wait;
    BOOL all = TRUE;
    for (const CStep& step : steps)
    {
        if (step.status)
            m_hooks.SetStatusText(step.status);
        // The load stands before the test of all, so later steps still run after a failure. If
        // rules and users both fail, *failed is "rules".
        if (!(m_doc.*step.load)() && all)
        {
            all = FALSE;
            if (failed)
                *failed = step.what;
            // Read at once, since a later failing load would overwrite the document's last error.
            if (error)
                *error = m_doc.GetLastErrorCode();
        }
    }
    m_hooks.SetStatusText(STATUS_IDLE);
    return all;
}
