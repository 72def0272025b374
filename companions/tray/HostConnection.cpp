/*
 * Keeps one connection to a protection service per host, on a worker thread that logs in and then
 * blocks in a long monitor call. The service's events come back on that same thread, update the
 * shared event list and are posted to the notify window. Connect starts the worker and Disconnect
 * ends and joins it; two events, m_ready and m_workerEnded, tell Disconnect how far the worker has
 * got. The members both sides use are copied under m_cs, and the remote calls run on the copies
 * with the lock released.
 */
#include "companions/tray/HostConnection.h"

#include "common/tray/HostEvent.h"
#include "common/tray/PendingProcess.h"
#include "common/util/VersionQuad.h"
#include "platform/base/Clock.h"
#include "platform/process/Accounts.h"
#include "platform/rpc/RpcBinding.h"
#include "platform/sync/Wait.h"
#include "platform/ui/Window.h"

#include <map>
#include <mutex>

namespace
{
// How long Disconnect waits for a worker still connecting, and for the long call to end
// once the service was asked to close the context, before it cancels the call.
constexpr DWORD WORKER_END_WAIT_MS = 3000;
constexpr int LIST_SUSPENDED = 20;
constexpr DWORD ERROR_REVISION_MISMATCH = 1306;
constexpr size_t COMPUTER_NAME_MAX = 15;

// The cookie of a long call names its connection by a number looked up here: a server can
// only name connections that exist, and a callback is taken only on the thread of the
// connection it names.
class CTrayCallbacks : public IProtectionServiceCallbacks
{
  public:
    LONG Register(CHostConnection* connection)
    {
        std::lock_guard<std::mutex> guard(m_cs);
        // Raised before use, so the first cookie is 1 and the 0 a connection starts with names no
        // entry.
        const LONG cookie = ++m_next;
        m_connections[cookie] = connection;
        return cookie;
    }
    void Unregister(LONG cookie)
    {
        std::lock_guard<std::mutex> guard(m_cs);
        m_connections.erase(cookie);
    }
    // The lock covers the lookup only: OnProcessEvent goes on to take the events lock and the
    // connection's own, which must not nest inside this one. An unknown cookie is ignored.
    void RPC_ProcessEventCallback(const char* record, LONG cookie) override
    {
        CHostConnection* connection = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_cs);
            auto it = m_connections.find(cookie);
            if (it != m_connections.end())
                connection = it->second;
        }
        // The connection lives while its worker runs, and this is a worker's thread.
        if (connection && connection->IsWorkerThread())
            connection->OnProcessEvent(record);
    }

  private:
    std::mutex m_cs;
    LONG m_next = 0;
    std::map<LONG, CHostConnection*> m_connections;
};

// Made once, on first use, and not deleted, so the pointer given to ProtectionService_SetCallbacks
// stays valid until the process ends.
CTrayCallbacks& Callbacks()
{
    static CTrayCallbacks* callbacks = []
    {
        auto* c = new CTrayCallbacks;
        ProtectionService_SetCallbacks(c);
        return c;
    }();
    return *callbacks;
}

std::string ComputerName()
{
    std::string name = GetAccountDomainName();
    // A longer name is cut: of 20 characters the first 15 are kept.
    if (name.size() > COMPUTER_NAME_MAX)
        name.resize(COMPUTER_NAME_MAX);
    return name;
}

bool IsLocalName(const std::string& name)
{
    return name.empty() || IsLocalHostAlias(name.c_str());
}

} // namespace

CHostConnection::CHostConnection(const std::string& hostName, IHostEventList& events)
    : m_events(events), m_hostName(hostName)
{
    m_cookie = Callbacks().Register(this);
}

// Unregistering comes last, because callbacks can look the connection up until its worker has been
// joined.
CHostConnection::~CHostConnection()
{
    Disconnect();
    JoinWorker();
    Callbacks().Unregister(m_cookie);
}

int CHostConnection::GetState() const
{
    EnterCriticalSection(&m_cs);
    const int state = m_state;
    LeaveCriticalSection(&m_cs);
    return state;
}

int CHostConnection::GetLastStableState() const
{
    EnterCriticalSection(&m_cs);
    const int state = m_lastStable;
    LeaveCriticalSection(&m_cs);
    return state;
}

// Compares with the one spelling that Connect stores for every local alias, so a host given under
// another alias counts as local only once Connect has replaced the name.
BOOL CHostConnection::IsLocal() const
{
    return GetHostName() == LOCAL_HOST_NAME;
}

std::string CHostConnection::GetHostName() const
{
    EnterCriticalSection(&m_cs);
    std::string name = m_hostName;
    LeaveCriticalSection(&m_cs);
    return name;
}

std::string CHostConnection::GetNetworkAddress() const
{
    EnterCriticalSection(&m_cs);
    std::string address = m_address;
    LeaveCriticalSection(&m_cs);
    return address;
}

void CHostConnection::SetState(int state)
{
    EnterCriticalSection(&m_cs);
    auto change = std::make_unique<CHostStateChange>();
    change->newState = state;
    // Taken before the update below, so the receiver can tell a lost connection (last stable
    // CONNECTED, new DISCONNECTED) from a failed retry (DISCONNECTED both times). CONNECTING is
    // not stored as stable, so it does not hide that difference.
    change->lastStable = m_lastStable;
    change->host = m_hostName;
    change->address = m_address;
    m_state = state;
    if (state == HOST_STATE_DISCONNECTED || state == HOST_STATE_CONNECTED ||
        state == HOST_STATE_NO_ACCESS)
    {
        m_lastStable = state;
        m_stableTick = GetTickCount();
    }
    // Copied under the lock and used after it, so that posting does not hold up other threads.
    const HWND notify = m_notify;
    LeaveCriticalSection(&m_cs);
    if (notify)
        PostMessageObject(notify, WM_TRAY_HOST_STATE, 0, std::move(change));
}

RPC_BINDING_HANDLE CHostConnection::Binding() const
{
    EnterCriticalSection(&m_cs);
    RPC_BINDING_HANDLE binding = m_binding;
    LeaveCriticalSection(&m_cs);
    return binding;
}

// Before the first Connect the stored id is the default one, which matches no running thread.
bool CHostConnection::IsWorkerThread() const
{
    EnterCriticalSection(&m_cs);
    const bool worker = m_workerId == std::this_thread::get_id();
    LeaveCriticalSection(&m_cs);
    return worker;
}

// A worker that has ended stays joinable until it is joined here. A thread cannot join itself,
// hence the check of the id.
void CHostConnection::JoinWorker()
{
    if (m_worker.joinable() && m_worker.get_id() != std::this_thread::get_id())
        m_worker.join();
}

BOOL CHostConnection::Connect(HWND notifyWindow)
{
    EnterCriticalSection(&m_cs);
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to 0x00000100
    // is 512 ms, still within the pause. A host in its initial state has no pause.
    const bool pausing = (m_state == HOST_STATE_DISCONNECTED || m_state == HOST_STATE_NO_ACCESS) &&
                         GetTickCount() - m_stableTick < HOST_RECONNECT_PAUSE_MS;
    if (!pausing)
        m_notify = notifyWindow;
    const bool connected = m_state == HOST_STATE_CONNECTED;
    LeaveCriticalSection(&m_cs);
    if (pausing)
        return FALSE;
    // Disconnect restarts the pause, but the test above is already done, so a connected host is
    // reconnected at once.
    if (connected)
        Disconnect();
    // Assigning a new thread to m_worker while the old one is still joinable would end the
    // program.
    JoinWorker();
    m_ready.Reset();
    SetState(HOST_STATE_CONNECTING);

    std::string protseq = RPC_PROTSEQ_TCP;
    std::string endpoint;
    EnterCriticalSection(&m_cs);
    if (IsLocalName(m_hostName))
    {
        // The alias is replaced by the common local name, while the address shown for the host is
        // the computer's own name.
        m_hostName = LOCAL_HOST_NAME;
        m_address = ComputerName();
        protseq = RPC_PROTSEQ_LOCAL;
        endpoint = "QuillorvaneSrv_LPC";
    }
    else
        m_address = m_hostName;
    const std::string address = m_address;
    LeaveCriticalSection(&m_cs);

    std::string text;
    RPC_BINDING_HANDLE binding;
    if (RpcStringBindingCompose(nullptr, protseq.c_str(), address.c_str(), endpoint.c_str(),
                                nullptr, &text) != RPC_S_OK ||
        RpcBindingFromStringBinding(text, &binding) != RPC_S_OK)
    {
        // No worker will run to set the event, so it is set here. The state change then starts the
        // pause before the next attempt.
        m_ready.Set();
        SetState(HOST_STATE_DISCONNECTED);
        return FALSE;
    }
    EnterCriticalSection(&m_cs);
    // Stored before the thread starts, since Login reads the binding as its first step.
    m_binding = binding;
    m_context.reset();
    LeaveCriticalSection(&m_cs);
    // Must come before the thread starts: a worker that failed quickly could otherwise have its
    // signal erased, and Disconnect would wait for it without end.
    m_workerEnded.Reset();
    m_worker = std::thread(HostConnectionThread, this);
    EnterCriticalSection(&m_cs);
    m_workerId = m_worker.get_id();
    LeaveCriticalSection(&m_cs);
    return TRUE;
}

// Goes from ping to version check, login and subscription, and stops at the first failure. A
// CRpcException is not caught here; HostConnectionThread turns it into the login result.
DWORD CHostConnection::Login()
{
    const RPC_BINDING_HANDLE binding = Binding();
    RPC_PingExplicit(binding);
    LONG v[8] = {};
    if (RPC_GetVersion(binding, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]) != 0)
        return ERROR_REVISION_MISMATCH;
    const CVersionQuad service(static_cast<DWORD>(v[4]), static_cast<DWORD>(v[5]),
                               static_cast<DWORD>(v[6]), static_cast<DWORD>(v[7]));
    const CVersionQuad oldest(TRAY_MIN_SERVICE_VERSION[0], TRAY_MIN_SERVICE_VERSION[1],
                              TRAY_MIN_SERVICE_VERSION[2], TRAY_MIN_SERVICE_VERSION[3]);
    if (service.IsLess(oldest))
        return ERROR_REVISION_MISMATCH;
    EnterCriticalSection(&m_cs);
    // A copy, because SetLogin may replace the login from another thread; user and password then
    // come from the same login.
    const CHostLogin credential = m_login;
    LeaveCriticalSection(&m_cs);
    // The host checks the login: the password goes only to a local service run by root or
    // over TLS to the host's pinned certificate.
    CLIENT_CONTEXT_HANDLE context;
    const LONG login = RPC_ConnectExplicit(binding, context, credential.GetUser().c_str(),
                                           credential.GetPassword().c_str(), TRAY_APPLICATION_NAME,
                                           ComputerName().c_str());
    if (login != 0)
        return static_cast<DWORD>(login);
    EnterCriticalSection(&m_cs);
    // Stored before the subscription, so that if that call fails EndOfWorker finds the context and
    // gives it back to the host.
    m_context = context;
    LeaveCriticalSection(&m_cs);
    return static_cast<DWORD>(RPC_ProcMonConnectExplicit(binding, context));
}

void HostConnectionThread(CHostConnection* c)
{
    // Any value but ERROR_SUCCESS marks the login as unfinished, so the handler below knows that
    // an exception came from Login.
    DWORD login = ERROR_GEN_FAILURE;
    try
    {
        login = c->Login();
        if (login == ERROR_SUCCESS)
        {
            // The state must be set before the event: Disconnect wakes on m_ready and reads the
            // state to decide whether to ask the service to close the context.
            c->SetState(HOST_STATE_CONNECTED);
            c->m_ready.Set();
            EnterCriticalSection(&c->m_cs);
            const RPC_BINDING_HANDLE binding = c->m_binding;
            CLIENT_CONTEXT_HANDLE context = c->m_context;
            LeaveCriticalSection(&c->m_cs);
            // Blocks for as long as the connection is watched; the event callbacks run on this
            // thread meanwhile.
            RPC_MonitorProcessesExplicit(binding, context, c->m_cookie);
        }
    }
    catch (const CRpcException& e)
    {
        // An exception from the long call leaves ERROR_SUCCESS in place, so a connection lost
        // after login ends as DISCONNECTED whatever its code.
        if (login != ERROR_SUCCESS)
            login = e.Code();
    }
    // Has to run before the state changes, since it reads CONNECTED to learn whether the long call
    // was reached.
    c->EndOfWorker();
    // The anonymous login of the tray watches only where the host lets it read: a host
    // that does not is shown as such rather than as a lost connection.
    c->SetState(login == ERROR_ACCESS_DENIED ? HOST_STATE_NO_ACCESS : HOST_STATE_DISCONNECTED);
    c->m_workerEnded.Set();
}

void CHostConnection::EndOfWorker()
{
    // Takes the handles out under the lock, so that calls from the window find no binding from
    // here on and return early.
    EnterCriticalSection(&m_cs);
    RPC_BINDING_HANDLE binding = m_binding;
    CLIENT_CONTEXT_HANDLE context = m_context;
    const bool monitored = m_state == HOST_STATE_CONNECTED;
    m_context.reset();
    m_binding.reset();
    LeaveCriticalSection(&m_cs);
    // A login that did not reach the long call leaves no context behind on the host.
    if (context && binding && !monitored)
    {
        try
        {
            RPC_DisconnectExplicit(binding, context);
        }
        catch (const CRpcException&)
        {
        }
    }
    // Releases a Disconnect that waits for a login which failed; after a successful login the
    // event is set already.
    m_ready.Set();
}

void CHostConnection::Disconnect()
{
    // The worker cannot wait for its own end, so on that thread the waiting and joining are
    // skipped.
    const bool onWorker = IsWorkerThread();
    if (!onWorker && m_worker.joinable())
    {
        // A worker still connecting to a host that does not answer has its call cancelled:
        // its login fails and it is ready.
        const pthread_t worker = m_worker.native_handle();
        // Returns at once when the login has finished. Otherwise the call is cancelled after 3
        // seconds and again every 3 seconds, since the worker may have moved on to another call.
        while (WaitForSingleObject(m_ready, WORKER_END_WAIT_MS) != WAIT_OBJECT_0)
            RpcCancelThread(worker);
        EnterCriticalSection(&m_cs);
        // EndOfWorker may reset the members at any moment. The thread below captures these copies
        // by reference, so it must be joined before they go out of scope.
        RPC_BINDING_HANDLE binding = m_binding;
        CLIENT_CONTEXT_HANDLE context = m_context;
        const bool connected = m_state == HOST_STATE_CONNECTED;
        LeaveCriticalSection(&m_cs);
        // The service closes the context, which ends the worker's long call. The request
        // goes from a thread of its own, so that a host that stopped answering holds
        // neither it nor the window.
        CEvent asked(TRUE, FALSE);
        std::thread disconnect;
        if (connected && binding && context)
            disconnect = std::thread(
                [&]
                {
                    try
                    {
                        RPC_DisconnectExplicit(binding, context);
                    }
                    catch (const CRpcException&)
                    {
                    }
                    asked.Set();
                });
        else
            asked.Set();
        // Calls that do not end are cancelled: their connections are shut down, so the
        // threads return and are joined; no thread is killed.
        while (WaitForSingleObject(m_workerEnded, WORKER_END_WAIT_MS) != WAIT_OBJECT_0)
            RpcCancelThread(worker);
        // The event is the worker's last step, so this join is short.
        m_worker.join();
        // Without a request there is no thread to join. With one, it may still be waiting for an
        // answer after the worker has ended, so it gets its own wait and cancellation.
        if (disconnect.joinable())
        {
            const pthread_t thread = disconnect.native_handle();
            while (WaitForSingleObject(asked, WORKER_END_WAIT_MS) != WAIT_OBJECT_0)
                RpcCancelThread(thread);
            disconnect.join();
        }
    }
    EnterCriticalSection(&m_cs);
    m_binding.reset();
    m_context.reset();
    LeaveCriticalSection(&m_cs);
    // Runs even when there was no worker or it had already ended: NO_ACCESS becomes DISCONNECTED
    // too, and the reconnection pause starts anew.
    SetState(HOST_STATE_DISCONNECTED);
}

void CHostConnection::SetLogin(const CHostLogin& login)
{
    EnterCriticalSection(&m_cs);
    m_login = login;
    // Moves the tick back by the whole pause: at tick 50000 it becomes 40000, and Connect finds
    // 10000 ms elapsed, which no longer counts as pausing. A connected host keeps its session, and
    // the new login is read at the next Connect.
    if (m_state == HOST_STATE_DISCONNECTED || m_state == HOST_STATE_NO_ACCESS)
        m_stableTick = GetTickCount() - HOST_RECONNECT_PAUSE_MS;
    LeaveCriticalSection(&m_cs);
}

void CHostConnection::OnProcessEvent(const char* record)
{
    int status = 0;
    BOOL valid = TRUE;
    if (!record || !ParseProcessRecord(record, &status, &valid, nullptr))
        return;
    const std::string host = GetHostName();
    // Removing first leaves one event per process when a record is repeated, and drops the event
    // of a process that has been decided. The list is up to date before the window is told, and
    // the window is told in both cases.
    m_events.RemoveProcessEvents(host, record);
    const bool pending = IsPendingState(status, valid);
    if (pending)
        m_events.AddEvent(host, record);
    EnterCriticalSection(&m_cs);
    const HWND notify = m_notify;
    LeaveCriticalSection(&m_cs);
    if (notify)
        PostMessageObject(notify, WM_TRAY_NEW_EVENT, pending ? 1 : 0,
                          std::make_unique<CHostEvent>(host, record));
}

void CHostConnection::FetchPendingList()
{
    const RPC_BINDING_HANDLE binding = Binding();
    if (!binding)
        return;
    const std::string host = GetHostName();
    try
    {
        // The cursor carries the position in the list from one call to the next. Items are taken
        // while the call returns 1, and a failure part way keeps those already added.
        LONG cursor[2] = {0, 0};
        // The length is bounded where the item is read, because a full buffer might hold no
        // terminator.
        char item[1024] = "";
        for (LONG r = RPC_GetFirstListItem(binding, LIST_SUSPENDED, cursor, item); r == 1;
             r = RPC_GetNextListItem(binding, LIST_SUSPENDED, cursor, item))
        {
            // An event of the process may have come through the callback meanwhile: one
            // event per process, never two.
            const std::string record(item, strnlen(item, sizeof item));
            m_events.RemoveProcessEvents(host, record.c_str());
            m_events.AddEvent(host, record);
        }
    }
    catch (const CRpcException&)
    {
    }
}

BOOL CHostConnection::IsProcessPending(DWORD pid)
{
    const RPC_BINDING_HANDLE binding = Binding();
    if (!binding)
        return TRUE;
    try
    {
        char record[1025] = "";
        // A nonzero result is an answer from the host, so it means not pending, unlike a failed
        // call, which leaves the process pending.
        if (RPC_GetProcessByPid(binding, static_cast<LONG>(pid), 0, record) != 0)
            return FALSE;
        return IsPendingRecord(std::string(record, strnlen(record, sizeof record)));
    }
    catch (const CRpcException&)
    {
        return TRUE;
    }
}

// A host that cannot be asked counts as needing no check, so a lost connection does not hold up
// the end of the session in CTrayApp::OnQueryEndSession.
BOOL CHostConnection::IsConfigCheckPending()
{
    const RPC_BINDING_HANDLE binding = Binding();
    if (!binding)
        return FALSE;
    try
    {
        return RPC_IsPendingReviewNeeded(binding, 0) != 0;
    }
    catch (const CRpcException&)
    {
        return FALSE;
    }
}
