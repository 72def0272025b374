/*
 * Admits RPC calls, keeps the logged-in clients and runs their event streams. Login stores a
 * context in a slot and, under its id, in the handle table; the client holds that id as its handle
 * and later calls resolve it back. m_csContext guards the slots, the count and the single
 * administrator, m_handlesCs the handle table; where both are held, m_csContext comes first.
 * Monitoring takes two calls, a connect that subscribes and then a long call that sends events
 * through callbacks. Teardown unsubscribes, closes both streams and waits for those long calls.
 */
#include "service/rpcserver/ProtectionServer.h"

#include "common/log/Log.h"
#include "common/registry/ProductValues.h"
#include "common/threads/TracedLock.h"
#include "common/users/UserManager.h"
#include "service/rpcserver/LocalAdmin.h"
#include "service/rpcserver/OsVersion.h"
#include "service/rpcserver/RpcAccess.h"

#include <cstring>
#include <new>

namespace
{
// A handle is a context's id in pointer form, not an address. A stale or invented one therefore
// just fails the table lookup.
uintptr_t HandleValue(RPC_SERVER_CONTEXT handle)
{
    return reinterpret_cast<uintptr_t>(handle);
}

RPC_SERVER_CONTEXT HandleOf(DWORD id)
{
    return reinterpret_cast<RPC_SERVER_CONTEXT>(static_cast<uintptr_t>(id));
}

// Log lines show 0 where there is no context.
unsigned long Id(const ClientContextPtr& c)
{
    return c ? static_cast<unsigned long>(c->GetId()) : 0ul;
}

// 32 is the size of the client's adminName array, so a name is cut after 31 characters.
void CopyName(char* out, const std::string& name)
{
    std::snprintf(out, 32, "%s", name.c_str());
}
} // namespace

CProtectionServer::CProtectionServer() : m_interface(*this, this) {}

CProtectionServer::~CProtectionServer() = default;

void CProtectionServer::SetUserManager(CUserManager* users)
{
    m_users = users;
}

void CProtectionServer::SetEventPublisher(IEventPublisher* publisher)
{
    // Call threads fetch the pointer through Publisher() at the same time, hence the lock.
    std::lock_guard<std::mutex> guard(m_publisherCs);
    m_publisher = publisher;
}

void CProtectionServer::SetProcessMonitor(CProcessMonitor* monitor)
{
    m_monitor = monitor;
}

void CProtectionServer::SetRuleManager(CRuleManager* rules)
{
    m_rules = rules;
}

void CProtectionServer::SetCertMgr(CCertMgr* certs)
{
    m_certs = certs;
}

void CProtectionServer::SetLogWindow(std::function<BOOL()> show)
{
    std::lock_guard<std::mutex> guard(m_logWindowCs);
    m_showLogWindow = std::move(show);
}

// The lock covers only the reading of the pointer. Callers use it after the lock is gone, so a
// publisher must outlive the calls that may still be using it.
IEventPublisher* CProtectionServer::Publisher() const
{
    std::lock_guard<std::mutex> guard(m_publisherCs);
    return m_publisher;
}

ClientContextPtr CProtectionServer::Resolve(RPC_SERVER_CONTEXT handle) const
{
    if (!handle)
        return nullptr;
    std::lock_guard<std::mutex> guard(m_handlesCs);
    const auto it = m_handles.find(HandleValue(handle));
    // The returned shared pointer keeps the context allocated even when another thread removes the
    // handle right afterwards.
    return it == m_handles.end() ? nullptr : it->second;
}

// Takes the handle out of the table and passes the table's reference to the caller, so a context
// that is freed by this is freed outside the lock.
ClientContextPtr CProtectionServer::ReleaseHandle(RPC_SERVER_CONTEXT handle)
{
    std::lock_guard<std::mutex> guard(m_handlesCs);
    const auto it = m_handles.find(HandleValue(handle));
    if (it == m_handles.end())
        return nullptr;
    ClientContextPtr c = std::move(it->second);
    m_handles.erase(it);
    return c;
}

int CProtectionServer::GetConnectionCount()
{
    MV_TRACED_LOCK(m_csContext, "s_csContext");
    return m_count;
}

ClientContextPtr CProtectionServer::GetAdminContext()
{
    MV_TRACED_LOCK(m_csContext, "s_csContext");
    return m_admin;
}

size_t CProtectionServer::GetHandleCount() const
{
    std::lock_guard<std::mutex> guard(m_handlesCs);
    return m_handles.size();
}

// The caller must hold m_csContext. The result tells whether the context still had a slot, and the
// callers lower m_count only then, so one connection is not subtracted twice.
bool CProtectionServer::ClearSlots(const ClientContextPtr& context)
{
    bool cleared = false;
    for (ClientContextPtr& slot : m_slots)
        if (slot && slot == context)
        {
            slot.reset();
            cleared = true;
        }
    return cleared;
}

// ---- Access ---------------------------------------------------------------------------------

LONG CProtectionServer::AssociationLevel(CRpcServerCall& call) const
{
    std::vector<RPC_SERVER_CONTEXT> handles;
    if (!call.AssociationContexts(&handles))
        return 0;
    // Stays 0 when the connection has no live login; otherwise the highest level among its
    // contexts counts.
    LONG best = 0;
    for (RPC_SERVER_CONTEXT h : handles)
    {
        const ClientContextPtr c = Resolve(h);
        if (c && !c->IsRevoked() && !c->IsDestroyed())
            best = std::max(best, c->GetLevel());
    }
    return best;
}

// Decides before a procedure runs whether it may.
CRpcGateDecision CProtectionServer::Admit(CRpcServerCall& call, unsigned procNum,
                                          RPC_SERVER_CONTEXT context, bool hasContext)
{
    // Comes first, so that once BeginStop has run even the open procedures are turned away.
    if (m_stopping)
        return CRpcGateDecision::FailWith(RPC_S_SERVER_UNAVAILABLE);
    const char* name = GetProcedureName(procNum);
    switch (GetProcedureAccess(procNum))
    {
    case EProcedureAccess::Open:
    case EProcedureAccess::Context:
        // Nothing is checked for these two kinds, so such a procedure has to examine its own
        // handle or arguments.
        return CRpcGateDecision::Run();
    case EProcedureAccess::Read:
        // An administrator passes as well, since the test is for at least the read level.
        if (AssociationLevel(call) >= CLIENT_LEVEL_READ)
            return CRpcGateDecision::Run();
        LogWarning(nullptr, 0, "%s: Access denied. No login with read access on this connection.",
                   name);
        return CRpcGateDecision::FailWith(ERROR_ACCESS_DENIED);
    case EProcedureAccess::Admin:
        // A procedure with a handle is judged by that handle alone: a read-only handle is refused
        // even when the same connection also holds an administrator login.
        if (hasContext)
        {
            const LONG r = CheckAdminAccess(context, name);
            return r == 0 ? CRpcGateDecision::Run() : CRpcGateDecision::Answer(r);
        }
        if (AssociationLevel(call) == CLIENT_LEVEL_ADMIN)
            return CRpcGateDecision::Run();
        LogWarning(nullptr, 0, "%s: Access denied. No administrator login on this connection.",
                   name);
        return CRpcGateDecision::FailWith(ERROR_ACCESS_DENIED);
    }
    // An access kind without a case above is denied.
    return CRpcGateDecision::FailWith(ERROR_ACCESS_DENIED);
}

// Checks and lets go of the lock at once. It holds nothing for the procedure that follows, which
// must lock the context itself if it needs it unchanged.
LONG CProtectionServer::CheckAdminAccess(RPC_SERVER_CONTEXT handle, const char* procedureName)
{
    ClientContextPtr c;
    const LONG r = LockLive(handle, procedureName, CLIENT_LEVEL_ADMIN, c);
    if (r == ERROR_SUCCESS)
        c->Unlock();
    return r;
}

// On ERROR_SUCCESS the context comes back locked and the caller must unlock it; on every other
// result it is not locked. An unknown handle or a failed lock gives ERROR_INVALID_PARAMETER, too
// low a level ERROR_ACCESS_DENIED.
LONG CProtectionServer::LockLive(RPC_SERVER_CONTEXT handle, const char* procedureName,
                                 LONG minLevel, ClientContextPtr& context)
{
    context = Resolve(handle);
    if (!context)
        return ERROR_INVALID_PARAMETER;
    // A taken-over context keeps its mutex for good; it answers with the access error.
    const bool revoked = context->IsRevoked();
    if (!revoked && !context->Lock())
        return ERROR_INVALID_PARAMETER;
    // For the administrator level the match must be exact, while for the read level anything from
    // there up will do.
    if (revoked || context->GetLevel() < minLevel ||
        (minLevel == CLIENT_LEVEL_ADMIN && context->GetLevel() != CLIENT_LEVEL_ADMIN))
    {
        LogWarning(nullptr, 0, "%s: Access denied. user='%s', app='%s', host='%s'", procedureName,
                   context->GetUser().c_str(), context->GetApplication().c_str(),
                   context->GetHost().c_str());
        // A revoked context was never locked here, so it must not be unlocked.
        if (!revoked)
            context->Unlock();
        return ERROR_ACCESS_DENIED;
    }
    return ERROR_SUCCESS;
}

// ---- Reachability and versions ----------------------------------------------------------------

LONG CProtectionServer::RPC_Ping()
{
    return 0;
}

LONG CProtectionServer::RPC_PingExplicit(RPC_SERVER_BINDING)
{
    return 0;
}

LONG CProtectionServer::RPC_GetVersion(RPC_SERVER_BINDING, LONG* minClient1, LONG* minClient2,
                                       LONG* minClient3, LONG* minClient4, LONG* server1,
                                       LONG* server2, LONG* server3, LONG* server4)
{
    // The oldest console this service accepts, then the service's own version.
    *minClient1 = 1, *minClient2 = 1, *minClient3 = 0, *minClient4 = 11;
    *server1 = 1, *server2 = 1, *server3 = 0, *server4 = 15;
    return 0;
}

LONG CProtectionServer::RPC_GetOsVersion(RPC_SERVER_BINDING, LONG* major, LONG* minor, LONG* build,
                                         LONG* platformId)
{
    COsVersion v;
    if (!GetOsVersion(v))
        return static_cast<LONG>(GetLastError());
    *major = static_cast<LONG>(v.Major);
    *minor = static_cast<LONG>(v.Minor);
    *build = static_cast<LONG>(v.Build);
    *platformId = static_cast<LONG>(v.PlatformId);
    // Success is 1 here, not 0 as in most procedures of this class. The failure code from
    // GetOsVersion is ERROR_GEN_FAILURE, so the two cannot be confused.
    return 1;
}

// ---- Login ------------------------------------------------------------------------------------

LONG CProtectionServer::LevelOfLogin(const std::string& user, const char* password)
{
    // Without a user manager the level is 0, which Login turns into a refusal.
    CUserManager* users = m_users;
    if (!users)
        return 0;
    // The console's automatic local login: an empty password on the local channel from an
    // administrator of this machine (its peer credentials say so: root, or a member of the
    // group an installation names) gets that administrator's own level, whatever name the
    // caller gives; no password is read or compared for it.
    RPC_CALL_INFO info;
    // All the conditions must hold together. A remote caller, or a local one who is not an
    // administrator, goes on to the ordinary user check even with an empty password.
    if (*password == '\0' && RpcServerInqCallInfo(&info) == RPC_S_OK && info.Local &&
        IsLocalAdministrator(info.ClientUid, info.ClientGid))
        return CLIENT_LEVEL_ADMIN;
    return users->Login(user, password);
}

// Both connect procedures end here. The level is worked out first, then the seat is claimed under
// m_csContext, and context is set only at the very end. *level is written before the seat is
// claimed, so a client that is refused with ERROR_ALREADY_EXISTS still learns its level.
LONG CProtectionServer::Login(RPC_SERVER_CONTEXT& context, const char* user, const char* password,
                              const char* application, const char* host, bool readOnly,
                              bool takeOver, LONG* level, char* adminName)
{
    context = nullptr;
    for (const char* s : {user, password, application, host})
        if (!s || std::strlen(s) > CLIENT_NAME_CHARS)
            return ERROR_INVALID_PARAMETER;
    if (m_stopping)
        return RPC_S_SERVER_UNAVAILABLE;

    LONG lv;
    // An empty user name is an anonymous login: it gets the read level where the product setting
    // allows it. Otherwise it is still registered, with CLIENT_LEVEL_NONE, and takes a slot.
    if (*user)
    {
        lv = LevelOfLogin(user, password);
        if (lv == 0)
            return ERROR_ACCESS_DENIED;
    }
    else
        lv = ProductValue::AllowAnonymousRead.Get() != 0 ? CLIENT_LEVEL_READ : CLIENT_LEVEL_NONE;

    ClientContextPtr c;
    try
    {
        // Done before the lock and before anything is registered, so running out of memory here
        // needs no undoing.
        c = std::make_shared<CClientContext>(++m_nextId, user, application, host, lv);
    }
    catch (const std::bad_alloc&)
    {
        LogCritical(nullptr, 0, "Out of memory!");
        return ERROR_OUTOFMEMORY;
    }
    // Only an administrator can be lowered by this. Such a login leaves the administrator's seat
    // alone and counts as a read connection below.
    if (readOnly && c->GetLevel() == CLIENT_LEVEL_ADMIN)
        c->SetLevel(CLIENT_LEVEL_READ);
    lv = c->GetLevel();
    if (level)
        *level = lv;

    {
        MV_TRACED_LOCK(m_csContext, "s_csContext");
        try
        {
            // Taking over needs an administrator's login too, so a client of lower rank cannot
            // displace anyone.
            if (lv == CLIENT_LEVEL_ADMIN && m_admin && takeOver)
            {
                const ClientContextPtr old = m_admin;
                // Its calls and loops may still run: it stays allocated until they and
                // its handle are gone, but answers every later call with the access error.
                old->Revoke();
                // This may wait for the old client's monitoring loops while m_csContext is held,
                // so other logins and disconnects stand still for that time.
                if (!DestroyContext(old))
                {
                    LogError(nullptr, 0, "DestroyContext failed!");
                    return ERROR_INTERNAL_ERROR_CODE;
                }
                if (ClearSlots(old))
                    --m_count;
                LogUser(nullptr, 0,
                        "Admin context destroyed: context=%lu, user='%s', app='%s', host='%s'",
                        Id(old), old->GetUser().c_str(), old->GetApplication().c_str(),
                        old->GetHost().c_str());
                // The old handle stays in the table on purpose: its owner then gets the access
                // error instead of an invalid handle, until it disconnects or is run down.
                m_admin.reset();
            }
            // There is one administrator at a time. The refused client is told who holds the seat,
            // so that it can offer to take over.
            if (lv == CLIENT_LEVEL_ADMIN && m_admin)
            {
                if (adminName)
                    CopyName(adminName, m_admin->GetUser());
                return ERROR_ALREADY_EXISTS;
            }
            // m_count includes the administrator, who thus uses up one of these places when logged
            // in. An administrator's own login is not held to this limit.
            if (lv != CLIENT_LEVEL_ADMIN && m_count + 1 > RPC_MAX_READ_CONNECTIONS)
            {
                LogWarning(nullptr, 0, "Maximum number of 'Read' connections reached!");
                return ERROR_REQ_NOT_ACCEP;
            }
            ClientContextPtr* slot = nullptr;
            for (ClientContextPtr& s : m_slots)
                if (!s)
                {
                    slot = &s;
                    break;
                }
            if (!slot)
            {
                // Cannot happen while the limits above hold.
                LogWarning(nullptr, 0, "Maximum number of 'Read' connections reached!");
                return ERROR_REQ_NOT_ACCEP;
            }
            if (lv == CLIENT_LEVEL_ADMIN)
                m_admin = c;
            *slot = c;
            ++m_count;
            {
                // The handle is entered after the slot and the count, and its presence is what the
                // check after the lock goes by.
                std::lock_guard<std::mutex> guard(m_handlesCs);
                m_handles[c->GetId()] = c;
            }
            LogUser(nullptr, 0,
                    "New client: user=%s, app=%s, host=%s, level=%d, connection_count=%d",
                    c->GetUser().c_str(), c->GetApplication().c_str(), c->GetHost().c_str(),
                    static_cast<int>(lv), m_count);
        }
        catch (...)
        {
            LogCritical(nullptr, 0, "Unexpected error!");
        }
    }
    // An exception above is judged by its outcome: if the handle is in the table the login stands,
    // for example when only the log line failed; otherwise the client gets an error and a null
    // context.
    if (!Resolve(HandleOf(c->GetId())))
        return ERROR_INTERNAL_ERROR_CODE;
    context = HandleOf(c->GetId());
    return ERROR_SUCCESS;
}

LONG CProtectionServer::RPC_Connect(RPC_SERVER_CONTEXT& context, const char* user,
                                    const char* password, const char* application, const char* host,
                                    LONG readOnly, LONG takeOver, LONG* level,
                                    char (&adminName)[32])
{
    return Login(context, user, password, application, host, readOnly != 0, takeOver != 0, level,
                 adminName);
}

LONG CProtectionServer::RPC_ConnectExplicit(RPC_SERVER_BINDING, RPC_SERVER_CONTEXT& context,
                                            const char* user, const char* password,
                                            const char* application, const char* host)
{
    // This form can neither take over nor ask for read-only, so an administrator is refused here
    // while another one is logged in.
    return Login(context, user, password, application, host, false, false, nullptr, nullptr);
}

// ---- Disconnect, rundown, teardown --------------------------------------------------------------

void CProtectionServer::Disconnect(RPC_SERVER_CONTEXT& handle)
{
    if (!handle)
    {
        LogError(nullptr, 0, "Cannot close a NULL context.");
        return;
    }
    // This reference keeps the context alive for the log lines after its slot and handle are gone.
    const ClientContextPtr c = Resolve(handle);
    if (!c)
        return;
    bool found = false;
    BOOL destroyed = FALSE;
    int count = 0;
    {
        MV_TRACED_LOCK(m_csContext, "s_csContext");
        // Clearing the slot decides who does the teardown. If a rundown or a second disconnect
        // gets here at the same time, only the first finds a slot, so the context is torn down and
        // counted once.
        if (ClearSlots(c))
        {
            found = true;
            destroyed = DestroyContext(c);
            if (m_admin == c)
                m_admin.reset();
            --m_count;
        }
        // Copied under the lock for the log lines below.
        count = m_count;
    }
    if (!found)
    {
        // Taken over: its connection was torn down already; only the handle remains.
        if (c->IsRevoked())
        {
            ReleaseHandle(handle);
            handle = nullptr;
        }
        return;
    }
    if (destroyed)
    {
        LogUser(nullptr, 0,
                "Disconnected client: user=%s, app=%s, host=%s, level=%d, connection_count=%d",
                c->GetUser().c_str(), c->GetApplication().c_str(), c->GetHost().c_str(),
                static_cast<int>(c->GetLevel()), count);
        ReleaseHandle(handle);
        // A null context handle tells the RPC runtime that the context is closed, so no rundown
        // follows for it. After a failed teardown the handle is kept instead.
        handle = nullptr;
    }
    else
        LogError(nullptr, 0,
                 "DestroyContext failed! user=%s, app=%s, host=%s, level=%d, connection_count=%d",
                 c->GetUser().c_str(), c->GetApplication().c_str(), c->GetHost().c_str(),
                 static_cast<int>(c->GetLevel()), count);
}

void CProtectionServer::RPC_Disconnect(RPC_SERVER_CONTEXT& context)
{
    Disconnect(context);
}

void CProtectionServer::RPC_DisconnectExplicit(RPC_SERVER_BINDING, RPC_SERVER_CONTEXT& context)
{
    Disconnect(context);
}

void CProtectionServer::CLIENT_CONTEXT_HANDLE_rundown(RPC_SERVER_CONTEXT handle)
{
    // The handle goes first, so no new call can resolve it while the context is being torn down.
    const ClientContextPtr c = ReleaseHandle(handle);
    if (!c)
    {
        LogError(nullptr, 0, "Context rundown! No context.");
        return;
    }
    // Starts as TRUE because a context that was taken over needs no teardown here and still counts
    // as removed.
    BOOL ok = TRUE;
    {
        MV_TRACED_LOCK(m_csContext, "s_csContext");
        // A context that was taken over has left the slots and the count already.
        if (ClearSlots(c))
        {
            ok = DestroyContext(c);
            if (m_admin == c)
                m_admin.reset();
            --m_count;
        }
    }
    if (ok)
    {
        LogWarning(nullptr, 0, "Context rundown! Context removed: user='%s', app='%s', host='%s'",
                   c->GetUser().c_str(), c->GetApplication().c_str(), c->GetHost().c_str());
        LogUser(nullptr, 0, "Cleaning up done!");
    }
    else
        LogError(nullptr, 0, "Context rundown! Invalid context: %lu", Id(c));
}

// The caller holds m_csContext. Returns FALSE when the context is null or cannot be locked for
// destruction; a loop that fails to end in time is only logged.
BOOL CProtectionServer::DestroyContext(const ClientContextPtr& c)
{
    if (!c)
        return FALSE;
    // Unsubscribing comes first: afterwards the publisher makes no further call on the context, so
    // nothing is appended to a stream that is being closed.
    if (IEventPublisher* p = Publisher())
    {
        p->RemoveFsClient(c.get());
        p->RemovePmClient(c.get());
    }
    // No unlock follows: from here on the context is finished.
    if (!c->LockForDestroy())
        return FALSE;
    try
    {
        // Both streams are closed before either wait, so the two loops wind down side by side and
        // not one after the other.
        c->CloseFileMon();
        c->CloseProcMon();
        // A loop that overruns the wait holds its own reference to the context, so going on does
        // not free memory under it.
        if (!c->WaitProcLoopEnd(RPC_LOOP_END_WAIT_MS))
            LogError(nullptr, 0, "PM thread not responding");
        if (!c->WaitFileLoopEnd(RPC_LOOP_END_WAIT_MS))
            LogError(nullptr, 0, "FM thread not responding");
        c->ForgetProcLoopEnd();
        c->ForgetFileLoopEnd();
    }
    catch (...)
    {
        LogCritical(nullptr, 0, "Unexpected error.");
    }
    return TRUE;
}

// Expects BeginStop to have run: with m_stopping set, new logins are turned away while the slots
// are emptied.
void CProtectionServer::DestroyAllContexts()
{
    {
        MV_TRACED_LOCK(m_csContext, "s_csContext");
        for (ClientContextPtr& slot : m_slots)
        {
            if (!slot)
                continue;
            const ClientContextPtr c = slot;
            const BOOL ok = DestroyContext(c);
            if (m_admin == c)
                m_admin.reset();
            if (ok)
                LogUser(nullptr, 0, "Context destroyed: user='%s', app='%s', host='%s'",
                        c->GetUser().c_str(), c->GetApplication().c_str(), c->GetHost().c_str());
            else
                LogError(nullptr, 0, "DestroyContext failed! Invalid context: %lu", Id(c));
            // The slot is emptied and counted down even when the teardown failed, so the count
            // should reach 0 by the end of the loop.
            slot.reset();
            --m_count;
        }
        if (m_count != 0)
            LogError(nullptr, 0, "Invalid connection count: %d", m_count);
    }
    // No rundown comes after a stop: the handles go too (a context still referenced by a
    // straggling call is freed when that call ends).
    std::lock_guard<std::mutex> guard(m_handlesCs);
    m_handles.clear();
}

void CProtectionServer::BeginStop()
{
    // Set before the streams are closed, so that the gate already refuses new monitoring calls
    // when the running ones end.
    m_stopping = true;
    std::vector<ClientContextPtr> all;
    {
        // The contexts are copied so that they can be closed without this lock, which other calls
        // need to resolve their handles.
        std::lock_guard<std::mutex> guard(m_handlesCs);
        for (const auto& [id, c] : m_handles)
            all.push_back(c);
    }
    for (const ClientContextPtr& c : all)
    {
        // Closing makes the loops leave their wait and return. The contexts stay registered;
        // DestroyAllContexts removes them.
        c->CloseProcMon();
        c->CloseFileMon();
    }
}

// ---- Monitoring
// ----------------------------------------------------------------------------------

LONG CProtectionServer::RPC_ProcMonConnect(RPC_SERVER_CONTEXT handle)
{
    ClientContextPtr c;
    // Process events show the machine's processes: the read level at least.
    const LONG r = LockLive(handle, "RPC_ProcMonConnect", CLIENT_LEVEL_READ, c);
    if (r != ERROR_SUCCESS)
        return r;
    // The mark is set when a loop starts and cleared by the disconnect, not by the loop's own end.
    // A client whose loop has finished must therefore disconnect monitoring before it subscribes
    // again.
    if (c->HasProcLoopEnd())
    {
        LogError(nullptr, 0, "Process monitor client already started.");
        c->Unlock();
        return ERROR_INVALID_PARAMETER;
    }
    // Opened before subscribing, because the publisher may deliver the first text before
    // AddPmClient returns.
    c->OpenProcMon();
    DWORD added = ERROR_SUCCESS;
    if (IEventPublisher* p = Publisher())
        added = p->AddPmClient(c);
    c->Unlock();
    return static_cast<LONG>(added);
}

LONG CProtectionServer::RPC_ProcMonConnectExplicit(RPC_SERVER_BINDING, RPC_SERVER_CONTEXT handle)
{
    return RPC_ProcMonConnect(handle);
}

void CProtectionServer::RPC_ProcMonDisconnect(RPC_SERVER_CONTEXT handle)
{
    const ClientContextPtr c = Resolve(handle);
    if (!c)
    {
        LogError(nullptr, 0, "Invalid context.");
        return;
    }
    // New texts are stopped first, then the stream is closed and the loop awaited.
    if (IEventPublisher* p = Publisher())
        p->RemovePmClient(c.get());
    if (!c->Lock())
    {
        LogError(nullptr, 0, "Invalid context.");
        return;
    }
    c->CloseProcMon();
    // Waiting with the context locked works because RPC_MonitorProcesses gives up that lock before
    // it starts looping.
    if (!c->WaitProcLoopEnd(RPC_LOOP_END_WAIT_MS))
        LogError(nullptr, 0, "RPC_ProcMonDisconnect: PM thread not responding");
    c->ForgetProcLoopEnd();
    c->Unlock();
}

void CProtectionServer::RPC_ProcMonDisconnectExplicit(RPC_SERVER_BINDING, RPC_SERVER_CONTEXT handle)
{
    RPC_ProcMonDisconnect(handle);
}

// Keeps its call thread for as long as the subscription lasts and sends each event to the client
// through a callback. RPC_ProcMonConnect has to come first. The loop ends when the stream is
// closed, the call is cancelled or the client is gone.
void CProtectionServer::RPC_MonitorProcesses(RPC_SERVER_CONTEXT handle, LONG cookie)
{
    const ClientContextPtr c = Resolve(handle);
    if (!c || !c->Lock())
        return;
    // Without a subscription, or while another loop runs on this context, the call would
    // hold a call thread for ever: it returns at once instead.
    if (c->IsRevoked() || !c->IsProcSubscribed() || !c->CreateProcLoopEnd())
    {
        LogError(nullptr, 0, "RPC_MonitorProcesses: No process monitor subscription to serve.");
        c->Unlock();
        return;
    }
    // Must be released before the loop, or the disconnect that is to end it could never get the
    // lock.
    c->Unlock();
    if (CRpcServerCall* call = CRpcServerCall::Current())
        call->SetCancelHandler([c] { c->CancelProcLoop(); });
    try
    {
        ::RPC_ProcMonStartedCallback(0, cookie);
        std::string text;
        while (c->GetProcessEvent(text))
            if (!text.empty())
                ::RPC_ProcessEventCallback(text.c_str(), cookie);
    }
    catch (const CRpcException&)
    {
        // The client has gone; its rundown tears the context down.
    }
    // Stands after the try block so that it is also reached when the client has gone. Without it a
    // disconnect would wait its full time for a loop that has already ended.
    c->SetProcLoopEnd();
}

void CProtectionServer::RPC_MonitorProcessesExplicit(RPC_SERVER_BINDING, RPC_SERVER_CONTEXT handle,
                                                     LONG cookie)
{
    RPC_MonitorProcesses(handle, cookie);
}

LONG CProtectionServer::RPC_FileMonConnect(RPC_SERVER_CONTEXT handle, LONG type, LONG pid,
                                           const char* imagePath)
{
    if (type != FS_CLIENT_ALL && type != FS_CLIENT_IMAGE && type != FS_CLIENT_PID)
    {
        LogError(nullptr, 0, "RPC_FileMonConnect: Invalid type! %d", static_cast<int>(type));
        return ERROR_INVALID_PARAMETER;
    }
    // A null path becomes an empty one; a path of exactly MAX_PATH characters is still accepted.
    const std::string path = imagePath ? imagePath : "";
    if (path.size() > MAX_PATH)
    {
        LogError(nullptr, 0, "RPC_FileMonConnect: File name too long!");
        return ERROR_INVALID_PARAMETER;
    }
    ClientContextPtr c;
    // File-activity records are for administrators.
    const LONG r = LockLive(handle, "RPC_FileMonConnect", CLIENT_LEVEL_ADMIN, c);
    if (r != ERROR_SUCCESS)
        return r;
    if (c->HasFileLoopEnd())
    {
        LogError(nullptr, 0, "File monitor client already started.");
        c->Unlock();
        return ERROR_INVALID_PARAMETER;
    }
    // As with process events, the stream is open before the publisher can deliver into it.
    c->OpenFileMon();
    DWORD added = ERROR_SUCCESS;
    if (IEventPublisher* p = Publisher())
        added = p->AddFsClient(c, static_cast<DWORD>(pid), path, type);
    c->Unlock();
    return static_cast<LONG>(added);
}

void CProtectionServer::RPC_FileMonDisconnect(RPC_SERVER_CONTEXT handle)
{
    const ClientContextPtr c = Resolve(handle);
    if (!c)
    {
        LogError(nullptr, 0, "Invalid context.");
        return;
    }
    IEventPublisher* p = Publisher();
    if (!p)
    {
        LogError(nullptr, 0, "Process monitor not started!");
        return;
    }
    // After this no new file event arrives, so the stream can be closed and its loop awaited.
    p->RemoveFsClient(c.get());
    if (!c->Lock())
    {
        LogError(nullptr, 0, "Invalid context.");
        return;
    }
    c->CloseFileMon();
    if (!c->WaitFileLoopEnd(RPC_LOOP_END_WAIT_MS))
        LogError(nullptr, 0, "RPC_FileMonDisconnect: FM thread not responding");
    // Clears the mark that RPC_FileMonConnect tests, so the client may subscribe again.
    c->ForgetFileLoopEnd();
    LogUser(nullptr, 0, "Disconnected FM client: user='%s', app='%s', host='%s', context=%lu",
            c->GetUser().c_str(), c->GetApplication().c_str(), c->GetHost().c_str(), Id(c));
    c->Unlock();
}

// The file-event counterpart of RPC_MonitorProcesses, with the same locking and the same ways to
// end; its callbacks carry no cookie.
void CProtectionServer::RPC_MonitorFS(RPC_SERVER_CONTEXT handle)
{
    const ClientContextPtr c = Resolve(handle);
    if (!c || !c->Lock())
        return;
    // CreateFileLoopEnd stands last because it changes the context: the mark must not be set when
    // one of the other tests already refuses the call.
    if (c->IsRevoked() || !c->IsFileSubscribed() || !c->CreateFileLoopEnd())
    {
        LogError(nullptr, 0, "RPC_MonitorFS: No file monitor subscription to serve.");
        c->Unlock();
        return;
    }
    c->Unlock();
    if (CRpcServerCall* call = CRpcServerCall::Current())
        call->SetCancelHandler([c] { c->CancelFileLoop(); });
    try
    {
        ::RPC_FileMonStartedCallback(0);
        // Logged after the first callback, so a client that has already gone is not recorded as
        // new.
        LogUser(nullptr, 0, "New FM client: user='%s', app='%s', host='%s', context=%lu",
                c->GetUser().c_str(), c->GetApplication().c_str(), c->GetHost().c_str(), Id(c));
        std::string text;
        while (c->GetFileEvent(text))
            if (!text.empty())
                ::RPC_FileEventCallback(text.c_str());
    }
    catch (const CRpcException&)
    {
    }
    // Signals the end on every path out of the loop, for whoever waits in RPC_FileMonDisconnect or
    // DestroyContext.
    c->SetFileLoopEnd();
}
