// The session: binding, ping, versions, login and disconnect.
#include "common/log/Log.h"
#include "console/shell/DocumentCallbacks.h"
#include "console/shell/HostNames.h"
#include "console/shell/QuillorvaneDoc.h"
#include "platform/process/Accounts.h"
#include "platform/rpc/RpcBinding.h"
#include "platform/ui/MessageBox.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

namespace
{
// Opens and ends the session with a host. Connect closes the old session, makes a fresh link,
// binds and pings, compares versions, logs in, reads the host's state and starts the process
// monitor last. A failure in binding, version check or login is undone through Disconnect. The
// login context lives in the link under its lock, and the remote calls get a copy of it from
// Context(). Disconnect first marks the link as closing, then tells the host, ends the monitors,
// detaches the callbacks and frees the binding.
constexpr const char* CAPTION = "Quillorvane";
// A host that was just started is given this long to answer.
constexpr auto PING_RETRY_LIMIT = std::chrono::milliseconds(3000);
// With the limit of 3000 ms this allows at most 60 retries, and fewer when the pings themselves
// take time.
constexpr auto PING_RETRY_PAUSE = std::chrono::milliseconds(50);
// The computer name the login names, at most 15 characters.
constexpr size_t LOGIN_COMPUTER_CHARS = 15;
constexpr size_t ADMIN_NAME_CHARS = 32;

// The attribute lets the compiler check the arguments against the format string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    // A longer text is cut to 2047 characters and still ends with a null.
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

std::string VersionText(const CVersion& v)
{
    return Format("%d.%d.%d.%d", static_cast<int>(v.m_a), static_cast<int>(v.m_b),
                  static_cast<int>(v.m_c), static_cast<int>(v.m_d));
}
} // namespace

// The link exists from the start, so Context(), IsClosing() and Disconnect can lock it without a
// null test.
CQuillorvaneDoc::CQuillorvaneDoc() : m_link(std::make_shared<CSessionLink>()) {}

CQuillorvaneDoc::~CQuillorvaneDoc()
{
    // Quiet, so that a monitor that does not end raises no message box while the document is being
    // destroyed; it is still logged.
    Disconnect(TRUE);
}

int CQuillorvaneDoc::Message(const std::string& text, UINT type)
{
    return MessageBox(m_hMainWnd, text, CAPTION, type);
}

// Gives out a copy, so the lock is not held during the remote call that uses it. The session may
// end in between, and callers must expect the call to fail.
CLIENT_CONTEXT_HANDLE CQuillorvaneDoc::Context() const
{
    CCriticalSectionLock guard(m_link->cs);
    return m_link->context;
}

// Tells only whether a context is held; the host is not asked.
BOOL CQuillorvaneDoc::IsConnected() const
{
    return Context() != nullptr;
}

BOOL CQuillorvaneDoc::IsClosing() const
{
    CCriticalSectionLock guard(m_link->cs);
    return m_link->closing;
}

BOOL CQuillorvaneDoc::IsLocalConnection() const
{
    // Connect sets this title for an empty or local host name, and only after a login. Disconnect
    // leaves it, so the answer stands for the last session that was opened.
    return m_strTitle == LOCAL_HOST_NAME;
}

// Must be called before Connect, whose version check compares against both values.
void CQuillorvaneDoc::SetVersions(const CVersion& own, const CVersion& oldestService)
{
    m_ownVersion = own;
    m_oldestService = oldestService;
}

// Resets values only: threads, binding and callbacks are left as they are, since ending them is
// the work of Disconnect.
void CQuillorvaneDoc::ResetSession()
{
    {
        CCriticalSectionLock guard(m_link->cs);
        m_link->context.reset();
        m_link->closing = FALSE;
    }
    m_bQuiet = FALSE;
    m_nMonitorTask = 0;
    m_dwLastError = 0;
    m_bWritable = FALSE;
    m_nFileMonMode = 0;
    m_dwFileMonPid = static_cast<DWORD>(-1);
    m_strFileMonPath.clear();
    m_nScriptPatternsEnabled = -1;
    m_bScriptPatternsCut = FALSE;
    m_scriptPatterns.clear();
}

BOOL CQuillorvaneDoc::Ping()
{
    try
    {
        // Takes no handle and goes by the implicit binding, so BindHost must set that first.
        RPC_Ping();
        return TRUE;
    }
    catch (const CRpcException& e)
    {
        m_dwLastError = e.Code();
        return FALSE;
    }
}

BOOL CQuillorvaneDoc::CheckVersion()
{
    // A host that leaves the required version unwritten never refuses the console: all
    // parts -1 pack to 0.
    LONG required[4] = {-1, -1, -1, -1};
    LONG service[4] = {0, 0, 0, 0};
    LONG status = 0;
    // Two failures meet here: Guard catches a call that did not get through, and Status judges the
    // code the host returned.
    if (!Guard(
            [&]
            {
                return RPC_GetVersion(m_hBinding, &required[0], &required[1], &required[2],
                                      &required[3], &service[0], &service[1], &service[2],
                                      &service[3]);
            },
            &status) ||
        !Status(status))
    {
        Message("Unexpected error. Please try to re-connect later.", MB_OK | MB_ICONERROR);
        return FALSE;
    }
    const CVersion needs(static_cast<DWORD>(required[0]), static_cast<DWORD>(required[1]),
                         static_cast<DWORD>(required[2]), static_cast<DWORD>(required[3]));
    const CVersion has(static_cast<DWORD>(service[0]), static_cast<DWORD>(service[1]),
                       static_cast<DWORD>(service[2]), static_cast<DWORD>(service[3]));
    if (needs.IsGreater(m_ownVersion))
    {
        Message("The version of your Quillorvane Administrator program is too low.\n\nYour "
                "current version is " +
                    VersionText(m_ownVersion) +
                    " and the Quillorvane server you are trying to\nconnect to requires version " +
                    VersionText(needs) +
                    " or higher.\n\nYou must upgrade in order to connect to this host.",
                MB_OK | MB_ICONINFORMATION);
        // The call itself succeeded, so the reason for the refusal has to be set by hand.
        m_dwLastError = CONSOLE_ERROR_VERSION;
        return FALSE;
    }
    if (has.IsLess(m_oldestService))
    {
        Message("The version of the Quillorvane server you are trying to connect to\nis too "
                "low.\n\nThe current version is " +
                    VersionText(has) + " and must be of version " + VersionText(m_oldestService) +
                    ",\nor higher.\n\nEither upgrade upgrade the Quillorvane software on the "
                    "server, or\nuse an older version of the Quillorvane client software to "
                    "connect\nto this host.",
                MB_OK | MB_ICONINFORMATION);
        m_dwLastError = CONSOLE_ERROR_VERSION;
        return FALSE;
    }
    return TRUE;
}

BOOL CQuillorvaneDoc::BindHost(const std::string& address, const std::string& protseq,
                               const std::string& endpoint, BOOL retry)
{
    // Taken once, outside the loop, so the limit covers the attempts together and not one by one.
    const auto start = std::chrono::steady_clock::now();
    for (;;)
    {
        std::string text;
        RPC_STATUS status = RpcStringBindingCompose(nullptr, protseq.c_str(), address.c_str(),
                                                    endpoint.c_str(), nullptr, &text);
        if (status != RPC_S_OK)
        {
            Message(Format("RpcStringBindingCompose failed: (0x%x)\nNetwork Address = %s\n",
                           static_cast<unsigned>(status), address.c_str()),
                    MB_OK | MB_ICONERROR);
            m_dwLastError = status;
            return FALSE;
        }
        status = RpcBindingFromStringBinding(text, &m_hBinding);
        if (status != RPC_S_OK)
        {
            Message(Format("RpcBindingFromStringBinding failed: (0x%x)\nString = %s\n",
                           static_cast<unsigned>(status), text.c_str()),
                    MB_OK | MB_ICONERROR);
            m_dwLastError = status;
            m_hBinding.reset();
            return FALSE;
        }
        RpcStringFree(&text);
        // Has to come before the ping, which finds its host through this binding.
        ProtectionService_SetImplicitBinding(m_hBinding);
        if (Ping())
            return TRUE;
        // The limit is tested before the pause, so a ping that fails after 2990 ms is still
        // followed by one more try.
        if (retry && std::chrono::steady_clock::now() - start < PING_RETRY_LIMIT)
        {
            // Cleared before the handle is freed, so that the implicit binding never names a freed
            // handle.
            ProtectionService_SetImplicitBinding(nullptr);
            RpcBindingFree(&m_hBinding);
            std::this_thread::sleep_for(PING_RETRY_PAUSE);
            continue;
        }
        Message("Host is not responding.\n\nPlease make sure that you have a working network "
                "connection to the\nspecified host and that the Quillorvane service is "
                "started.\n",
                MB_OK | MB_ICONERROR);
        // The error code is the one Ping left. The binding is still set at this point, and Connect
        // frees it through Disconnect.
        return FALSE;
    }
}

BOOL CQuillorvaneDoc::Connect(const std::string& host, const std::string& user,
                              const std::string& password, BOOL readOnly, BOOL askTakeOver,
                              BOOL retry)
{
    std::string shown, address, protseq, endpoint;
    // A named remote host is reached over TCP with an empty endpoint. An empty or local name takes
    // the local protocol and its fixed endpoint.
    if (!host.empty() && !IsLocalHostName(host))
    {
        shown = host;
        address = host;
        protseq = RPC_PROTSEQ_TCP;
    }
    else
    {
        shown = LOCAL_HOST_NAME;
        // The computer's own name is cut to the limit, so the length test below can only refuse a
        // remote name.
        address = GetAccountDomainName().substr(0, MAX_REMOTE_HOST_CHARS);
        protseq = RPC_PROTSEQ_LOCAL;
        endpoint = QV_LOCAL_ENDPOINT;
    }
    // The old session must end while m_link still belongs to it, because Disconnect works through
    // that link. This comes before the length test, so a name that is too long also costs the old
    // connection.
    Disconnect(FALSE);
    // A new session gets a link of its own: a thread of the old one that was left behind
    // can never touch it.
    m_link = std::make_shared<CSessionLink>();
    if (address.size() > MAX_REMOTE_HOST_CHARS)
    {
        // Cut, the name would reach another host.
        Message(Format("The host name '%s' is too long.\n\nA host name has at most %d "
                       "characters.",
                       host.c_str(), static_cast<int>(MAX_REMOTE_HOST_CHARS)),
                MB_OK | MB_ICONEXCLAMATION);
        m_dwLastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    // The version is asked for only once the host has answered a ping. Disconnect does not set
    // m_dwLastError itself, so the caller can still read the reason.
    if (!BindHost(address, protseq, endpoint, retry) || !CheckVersion())
    {
        Disconnect(FALSE);
        return FALSE;
    }
    if (!Login(user, password, readOnly, askTakeOver))
    {
        Disconnect(FALSE);
        return FALSE;
    }
    // User and title change only after a login, so a failed attempt leaves the earlier ones
    // standing.
    m_strUser = user;
    // Fills the cached mode before the monitor starts, because OnProcessEvent looks at it to
    // decide about recording.
    MonitorGetTask();
    m_bModified = QueryModified();
    m_strTitle = shown;
    if (m_onConnected)
        m_onConnected(shown, user);
    return StartProcessMonitor();
}

// Runs at most twice: the second round comes only after the user has agreed to take over, and then
// with takeOver set.
BOOL CQuillorvaneDoc::Login(const std::string& user, const std::string& password, BOOL readOnly,
                            BOOL askTakeOver)
{
    const std::string computer = GetAccountDomainName().substr(0, LOGIN_COMPUTER_CHARS);
    LONG takeOver = FALSE;
    for (;;)
    {
        char adminName[ADMIN_NAME_CHARS] = {};
        LONG level = 0;
        LONG status = 0;
        CLIENT_CONTEXT_HANDLE context;
        try
        {
            status = RPC_Connect(context, user.c_str(), password.c_str(), QV_CONSOLE_APPLICATION,
                                 computer.c_str(), readOnly ? 1 : 0, takeOver, &level, adminName);
        }
        catch (const CRpcException& e)
        {
            m_dwLastError = e.Code();
            Message(Format("%s (%lu)", "The remote procedure call failed.",
                           static_cast<unsigned long>(e.Code())),
                    MB_OK | MB_ICONERROR);
            return FALSE;
        }
        // Stored before a message box is shown, so that the refusals below leave their reason
        // behind. If the user declines the take-over, it stays ERROR_ALREADY_EXISTS.
        m_dwLastError = static_cast<DWORD>(status);
        // Both are needed: a success without a context falls through to the general login failure.
        if (status == ERROR_SUCCESS && context)
        {
            CCriticalSectionLock guard(m_link->cs);
            m_link->context = context;
            // Write access follows from the level the host granted, not from what was asked for.
            m_bWritable = level >= QV_LEVEL_ADMIN;
            return TRUE;
        }
        // A name that fills the whole buffer has no closing null, so the length is bounded by the
        // buffer.
        const std::string admin(adminName, strnlen(adminName, sizeof adminName));
        if (status == ERROR_ALREADY_EXISTS)
        {
            // Asked once: a take-over that still finds an administrator fails.
            if (askTakeOver && !takeOver)
            {
                const int answer = Message(
                    Format("Administrator '%s' has already opened a connection for editing\nto "
                           "the specified host. Continuing will terminate the current "
                           "connection.\n\nDo you want to continue?",
                           admin.c_str()),
                    MB_YESNO | MB_ICONEXCLAMATION);
                if (answer != IDYES)
                    return FALSE;
                takeOver = TRUE;
                continue;
            }
            Message(Format("Connect failed because administrator '%s' already has an open\n"
                           "connection to the specified host.",
                           admin.c_str()),
                    MB_OK | MB_ICONEXCLAMATION);
            return FALSE;
        }
        if (status == ERROR_REQ_NOT_ACCEP)
        {
            Message("The maximum number of connections has been reached.\n\nSome other "
                    "connection to this host must be closed\nbefore a new connection can be "
                    "established.",
                    MB_OK | MB_ICONEXCLAMATION);
            return FALSE;
        }
        Message(Format("Login failed.\n\n%s\n", user.empty()
                                                    ? "You may need to provide a user name and "
                                                      "password."
                                                    : "Please check your user name and password."),
                MB_OK | MB_ICONERROR);
        return FALSE;
    }
}

// Can be called with no session open, since the steps test for what they end. Connect relies on
// this on its first use and after a failure halfway.
void CQuillorvaneDoc::Disconnect(BOOL quiet)
{
    CLIENT_CONTEXT_HANDLE context;
    {
        CCriticalSectionLock guard(m_link->cs);
        // Set before the host is told, so that the monitor threads take the end of their calls for
        // a normal close and post no loss.
        m_link->closing = TRUE;
        // Taken out under the lock, so a second Disconnect finds nothing to end. The remote call
        // is made outside the lock, which the threads need to read the flag.
        context = std::move(m_link->context);
        m_link->context.reset();
    }
    if (context)
    {
        try
        {
            RPC_Disconnect(context);
        }
        catch (const CRpcException&)
        {
            // The host may be gone; the session ends here all the same.
        }
    }
    // The server ends the long calls once the context is gone; a call that does not end
    // is cancelled on our side.
    EndMonitor(m_pFileMonitor, DISCONNECT_WAIT_MS,
               "File monitor not responding. Terminating thread.", quiet);
    EndMonitor(m_pProcessMonitor, DISCONNECT_WAIT_MS,
               "Process monitor not responding. Terminating thread.", quiet);
    // The document stays attached while the monitors are ending; events that arrive meanwhile are
    // dropped because of the closing flag.
    CDocumentCallbacks::Instance().Detach(*this);
    if (m_hBinding)
    {
        // The implicit binding is not this document's own, so it is cleared only if it still is
        // the handle about to be freed.
        if (ProtectionService_GetImplicitBinding() == m_hBinding)
            ProtectionService_SetImplicitBinding(nullptr);
        RpcBindingFree(&m_hBinding);
    }
    m_bWritable = FALSE;
    m_nScriptPatternsEnabled = -1;
    m_bScriptPatternsCut = FALSE;
    m_scriptPatterns.clear();
}

// A failed call gives 0 and leaves the cached mode alone, so a 0 alone does not show whether the
// host answered.
LONG CQuillorvaneDoc::MonitorGetTask()
{
    LONG mode = 0;
    if (!Guard([] { return RPC_MonitorGetTask(); }, &mode))
        return 0;
    m_nMonitorTask = mode;
    return mode;
}

BOOL CQuillorvaneDoc::QueryModified()
{
    LONG modified = 0;
    // A host that cannot be asked counts as unmodified.
    if (!Guard([] { return RPC_IsModified(0); }, &modified))
        return FALSE;
    return modified != 0;
}
