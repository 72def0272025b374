// The service's side of ProtectionService: the connection table (five slots, the count
// and the one administrator, under s_csContext), logins with their levels, disconnect,
// rundown and teardown of contexts, the access checks applied to every call, and the
// procedures of connections and monitoring (0 to 16). Every other procedure answers 120
// until its code exists.
//
// Context handles: the run time keeps, per client, a number that names a context in the
// handle table here; a call resolves it to a shared reference, so that a context torn down
// by another thread (take-over, rundown, stop) is never used after it was freed, and a
// stale handle cannot reach another client's context.
#pragma once

#include "common/rpc/ProtectionService.h"
#include "platform/sync/CriticalSection.h"
#include "service/rpcserver/ClientContext.h"
#include "service/rpcserver/EventSubscribers.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

class CUserManager;

constexpr int RPC_CONNECTION_SLOTS = 5;
// Connections of level 1 or 2 are admitted only while fewer exist.
constexpr int RPC_MAX_READ_CONNECTIONS = 4;
// Teardown waits this long for each monitor loop of a context.
constexpr DWORD RPC_LOOP_END_WAIT_MS = 3000;
constexpr DWORD ERROR_INTERNAL_ERROR_CODE = 1359;

class CProtectionServer : public IProtectionServiceHandler, public IProtectionServiceGate
{
  public:
    CProtectionServer();
    ~CProtectionServer() override;
    CProtectionServer(const CProtectionServer&) = delete;
    CProtectionServer& operator=(const CProtectionServer&) = delete;

    // The interface object to register with the run time.
    CProtectionServiceServer& Interface() { return m_interface; }

    // The user database of logins (nullptr: every named login is refused).
    void SetUserManager(CUserManager* users);
    // The publisher of process and file events (the process monitor); nullptr: none.
    void SetEventPublisher(IEventPublisher* publisher);
    // What procedure 25 opens: the service's log window, through the service module
    // (nullptr: none).
    void SetLogWindowStarter(std::function<BOOL()> starter);
    // Opens or raises the service's log window; FALSE when there is none to show.
    BOOL ShowLogWindow();

    // Stop, first half: no new logins or calls (they fail with RPC_S_SERVER_UNAVAILABLE)
    // and every subscription is closed, so that the long monitor calls return.
    void BeginStop();
    bool IsStopping() const { return m_stopping; }

    // Tears a context down without freeing it: it leaves the publisher's lists, its
    // mutex is kept for good, its subscriptions are closed and its loops waited for.
    // FALSE when it is missing or was torn down already.
    BOOL DestroyContext(const ClientContextPtr& context);
    // Destroys every connection (at stop).
    void DestroyAllContexts();
    // 0 for a current administrator, 5 (with the access-denied line naming the procedure)
    // for a lower level or a taken-over context, 87 for a missing context.
    LONG CheckAdminAccess(RPC_SERVER_CONTEXT context, const char* procedureName);

    // The context a handle names, or nullptr.
    ClientContextPtr Resolve(RPC_SERVER_CONTEXT handle) const;

    // State, for the service's diagnostics and tests.
    int GetConnectionCount();
    ClientContextPtr GetAdminContext();
    size_t GetHandleCount() const;

    // IProtectionServiceGate: the access table, applied to every call.
    CRpcGateDecision Admit(CRpcServerCall& call, unsigned procNum, RPC_SERVER_CONTEXT context,
                           bool hasContext) override;

    // Procedures 0 to 16.
    LONG RPC_Ping() override;
    LONG RPC_PingExplicit(RPC_SERVER_BINDING) override;
    LONG RPC_GetVersion(RPC_SERVER_BINDING, LONG* minClient1, LONG* minClient2, LONG* minClient3,
                        LONG* minClient4, LONG* server1, LONG* server2, LONG* server3,
                        LONG* server4) override;
    LONG RPC_GetOsVersion(RPC_SERVER_BINDING, LONG* major, LONG* minor, LONG* build,
                          LONG* platformId) override;
    LONG RPC_Connect(RPC_SERVER_CONTEXT& context, const char* user, const char* password,
                     const char* application, const char* host, LONG readOnly, LONG takeOver,
                     LONG* level, char (&adminName)[32]) override;
    LONG RPC_ConnectExplicit(RPC_SERVER_BINDING, RPC_SERVER_CONTEXT& context, const char* user,
                             const char* password, const char* application,
                             const char* host) override;
    void RPC_Disconnect(RPC_SERVER_CONTEXT& context) override;
    void RPC_DisconnectExplicit(RPC_SERVER_BINDING, RPC_SERVER_CONTEXT& context) override;
    LONG RPC_ProcMonConnect(RPC_SERVER_CONTEXT context) override;
    LONG RPC_ProcMonConnectExplicit(RPC_SERVER_BINDING, RPC_SERVER_CONTEXT context) override;
    void RPC_ProcMonDisconnect(RPC_SERVER_CONTEXT context) override;
    void RPC_ProcMonDisconnectExplicit(RPC_SERVER_BINDING, RPC_SERVER_CONTEXT context) override;
    void RPC_MonitorProcesses(RPC_SERVER_CONTEXT context, LONG cookie) override;
    void RPC_MonitorProcessesExplicit(RPC_SERVER_BINDING, RPC_SERVER_CONTEXT context,
                                      LONG cookie) override;
    LONG RPC_FileMonConnect(RPC_SERVER_CONTEXT context, LONG type, LONG pid,
                            const char* imagePath) override;
    void RPC_FileMonDisconnect(RPC_SERVER_CONTEXT context) override;
    void RPC_MonitorFS(RPC_SERVER_CONTEXT context) override;

    void CLIENT_CONTEXT_HANDLE_rundown(RPC_SERVER_CONTEXT context) override;

  private:
    // The login of procedures 4 and 5; level and adminName may be nullptr.
    LONG Login(RPC_SERVER_CONTEXT& context, const char* user, const char* password,
               const char* application, const char* host, bool readOnly, bool takeOver, LONG* level,
               char* adminName);
    LONG LevelOfLogin(const std::string& user, const char* password);
    void Disconnect(RPC_SERVER_CONTEXT& context);
    // Takes the context mutex of a live context whose level is at least minLevel: 0 (the
    // caller then holds the mutex), 87 (missing or destroyed) or 5 (taken over or too low,
    // with the access-denied line under the procedure's name).
    LONG LockLive(RPC_SERVER_CONTEXT handle, const char* procedureName, LONG minLevel,
                  ClientContextPtr& context);
    // The highest level of a live, not taken-over context of the caller's association.
    LONG AssociationLevel(CRpcServerCall& call) const;
    IEventPublisher* Publisher() const;
    // Removes a handle from the table and gives its context.
    ClientContextPtr ReleaseHandle(RPC_SERVER_CONTEXT handle);
    // Under s_csContext: empties every slot that holds the context; true when one did.
    bool ClearSlots(const ClientContextPtr& context);

    CProtectionServiceServer m_interface;

    // s_csContext: the slots, the count and the administrator.
    CCriticalSection m_csContext;
    ClientContextPtr m_slots[RPC_CONNECTION_SLOTS];
    int m_count = 0;
    ClientContextPtr m_admin;

    mutable std::mutex m_handlesCs;
    std::map<uintptr_t, ClientContextPtr> m_handles;
    std::atomic<DWORD> m_nextId{0};

    std::atomic<bool> m_stopping{false};
    std::atomic<CUserManager*> m_users{nullptr};
    mutable std::mutex m_publisherCs;
    IEventPublisher* m_publisher = nullptr;
    std::function<BOOL()> m_logWindowStarter; // under m_publisherCs
};
