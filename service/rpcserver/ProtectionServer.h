// The service's side of ProtectionService: the connection table (five slots, the count
// and the one administrator, under s_csContext), logins with their levels, disconnect,
// rundown and teardown of contexts, the access checks applied to every call, and the
// procedures of connections and monitoring (0 to 16) and of host browsing, settings,
// users, signers, diagnostics and pending files (55 to 109). Every other procedure
// answers 120 until its code exists.
//
// Context handles: the run time keeps, per client, a number that names a context in the
// handle table here; a call resolves it to a shared reference, so that a context torn down
// by another thread (take-over, rundown, stop) is never used after it was freed, and a
// stale handle cannot reach another client's context.
#pragma once

#include "common/rpc/ProtectionService.h"
#include "platform/sync/CriticalSection.h"
#include "service/rpcserver/ClientContext.h"
#include "service/rpcserver/EnumState.h"
#include "service/rpcserver/EventSubscribers.h"

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

class CUserManager;
class CRuleManager;
class CCertMgr;
class CProcessMonitor;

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

    // Procedures 55 to 109 (70 and 71 apart): host browsing and file information
    // (HostProcedures.cpp), the setup scans (ScanProcedures.cpp), settings
    // (SettingsProcedures.cpp), users (UserProcedures.cpp), signers (SignerProcedures.cpp),
    // diagnostics (DiagnosticsProcedures.cpp) and pending files (PendingFileProcedures.cpp).
    // The rule manager, the signers and the process monitor they use (nullptr: none).
    void SetRuleManager(CRuleManager* rules);
    void SetCertMgr(CCertMgr* certs);
    void SetProcessMonitor(CProcessMonitor* monitor);
    LONG RPC_GetFixedDrives(char (&letters)[32]) override;
    LONG RPC_GetSystemDirectory(char (&path)[260]) override;
    LONG RPC_GetWindowsDirectory(char (&path)[260]) override;
    LONG RPC_EnumSubFolders(const char* folder, LONG* handle) override;
    LONG RPC_GetSubFolder(LONG handle, LONG index, char (&name)[260]) override;
    LONG RPC_EnumExecutables(const char* folder, const char* extensions, LONG* handle) override;
    LONG RPC_GetExecutable(LONG handle, LONG index, char (&path)[260]) override;
    LONG RPC_EnumExecRecur(const char* folder, const char* extensions, LONG* handle) override;
    LONG RPC_GetExecRecur(LONG handle, LONG index, char (&path)[260]) override;
    LONG RPC_EnumAutoStart(LONG* handle) override;
    LONG RPC_GetAutoStart(LONG handle, LONG index, char (&valueName)[261], char (&command)[261],
                          char (&key)[261]) override;
    LONG RPC_EnumSuiteApps(LONG* handle) override;
    LONG RPC_GetSuiteApp(LONG handle, LONG index, char (&path)[261], char (&name)[33]) override;
    LONG RPC_GetExtensionProgram(const char* extension, char (&path)[260]) override;
    LONG RPC_GetMailClient(char (&path)[260]) override;
    void RPC_GetEmailNotifyFlags(LONG* flags) override;
    void RPC_GetEmailNotifyFrom(char (&text)[260]) override;
    void RPC_GetEmailNotifySmtpSrv(char (&text)[260]) override;
    void RPC_GetEmailNotifySubject(char (&text)[260]) override;
    void RPC_GetEmailNotifySendList(char (&text)[260]) override;
    LONG RPC_SetEmailNotifyFlags(RPC_SERVER_CONTEXT context, LONG flags) override;
    LONG RPC_SetEmailNotifyFrom(RPC_SERVER_CONTEXT context, const char* value) override;
    LONG RPC_SetEmailNotifySmtpSrv(RPC_SERVER_CONTEXT context, const char* value) override;
    LONG RPC_SetEmailNotifySubject(RPC_SERVER_CONTEXT context, const char* value) override;
    LONG RPC_SetEmailNotifySendList(RPC_SERVER_CONTEXT context, const char* value) override;
    LONG RPC_GetUserCount() override;
    LONG RPC_GetUser(LONG index, char (&user)[1024]) override;
    LONG RPC_AddUser(RPC_SERVER_CONTEXT context, const char* user) override;
    LONG RPC_UpdateUser(RPC_SERVER_CONTEXT context, const char* user) override;
    LONG RPC_RemoveUser(RPC_SERVER_CONTEXT context, const char* userName) override;
    LONG RPC_GetCertCount() override;
    LONG RPC_GetCert(LONG index, char (&signer)[1024]) override;
    LONG RPC_AddCertificate(RPC_SERVER_CONTEXT context, const char* signer) override;
    LONG RPC_RemoveCert(RPC_SERVER_CONTEXT context, const char* signerName) override;
    LONG RPC_GetCertFromImage(const char* imagePath, char (&signer)[1024]) override;
    LONG RPC_GetLoginOptions(LONG* allowAnonymousRead) override;
    LONG RPC_SetLoginOptions(RPC_SERVER_CONTEXT context, LONG allowAnonymousRead) override;
    LONG RPC_GetScriptPatterns(LONG* useScriptPatterns, char (&patterns)[4096]) override;
    LONG RPC_SetScriptPatterns(RPC_SERVER_CONTEXT context, LONG useScriptPatterns,
                               const char* patterns) override;
    LONG RPC_ShowDiagnostics() override;
    LONG RPC_DiagEnumHashDisp(LONG tableId, LONG* handle) override;
    LONG RPC_DiagGetHashDisp(LONG handle, LONG index, LONG* value) override;
    LONG RPC_GetDiskFileInfo(const char* path, QV_FILE_ATTR_RECORD& attributes,
                             QV_FILE_VERSION_RECORD& version, LONG* checksum) override;
    LONG RPC_GetVolumeInfo(const char* rootPath, char (&volumeName)[33], LONG* serialNumber,
                           LONG* maxComponentLength, LONG* fileSystemFlags) override;
    LONG RPC_IsPendingReviewNeeded(RPC_SERVER_BINDING, LONG unused) override;
    LONG RPC_EnumPendingFiles(LONG unused) override;
    LONG RPC_GetPendingFile(LONG index, QV_PENDING_FILE_RECORD& record) override;
    LONG RPC_UpdatePendingSel(RPC_SERVER_CONTEXT context, LONG index, LONG selected) override;
    LONG RPC_SetPendingReviewDone(RPC_SERVER_CONTEXT context) override;
    LONG RPC_DebugStringLength(const char* text) override;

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

    // Of procedures 55 to 109: the caller's enumeration state (its live context of the
    // highest level on the caller's association; nullptr without one), and the stores.
    std::shared_ptr<CEnumState> CallerEnumState();
    CEnumStates m_enumStates;
    std::atomic<CRuleManager*> m_rules{nullptr};
    std::atomic<CCertMgr*> m_certs{nullptr};
    std::atomic<CProcessMonitor*> m_monitor{nullptr};
};
