// The service's side of ProtectionService: the connection table (five slots, the count
// and the one administrator, under s_csContext), logins with their levels, disconnect,
// rundown and teardown of contexts, the access checks applied to every call, the
// procedures of connections and monitoring (0 to 16), those of the shield mode, process
// control, the lists, program files and rules (17 to 54, in ProtectionServerControl.cpp,
// ProtectionServerLists.cpp and ProtectionServerEdits.cpp), and those of host browsing,
// settings, users, signers, diagnostics and pending files (55 to 109, in the
// *Procedures.cpp files). Procedures 70 and 71 answer 120 until their code exists.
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
#include <functional>
#include <map>
#include <mutex>
#include <vector>

class CCertMgr;
class CProcessMonitor;
class CRuleManager;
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
    // The process monitor of the shield mode, process control, the lists and the hash
    // dispersion, the rule manager of the program files, rules, script patterns and pending
    // files, the trusted signers. Without one, procedures 17 to 54 log that and answer 1062
    // (lists are then empty); procedures 55 to 109 answer as an empty store would.
    void SetProcessMonitor(CProcessMonitor* monitor);
    void SetRuleManager(CRuleManager* rules);
    void SetCertMgr(CCertMgr* certs);
    // Opens or raises the service's log window (procedure 25); FALSE when it cannot.
    void SetLogWindow(std::function<BOOL()> show);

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

    // Procedures 17 to 54. A list walk (30, 31) goes on from the cursor as the list now
    // stands, one item per call: an item added meanwhile is seen when it lands after the
    // cursor; an addition just in front of the cursor makes the walk see one item again, a
    // removal there makes it miss one. The cursor only moves forward, so a walk returns at
    // most as many items as the list held when it began plus those added meanwhile, and
    // ends; a cursor a client made up ends it or lands on an item, never outside the list.
    LONG RPC_MonitorGetTask() override;
    LONG RPC_MonitorSetTask(RPC_SERVER_CONTEXT, LONG shieldMode) override;
    LONG RPC_ApplyAllRules(RPC_SERVER_CONTEXT) override;
    LONG RPC_ApplyProcessRules(RPC_SERVER_CONTEXT, const char* process, LONG* flags,
                               char (&processOut)[1025]) override;
    LONG RPC_ApplyExecRules(RPC_SERVER_CONTEXT, const char* imagePath) override;
    LONG RPC_NotImplemented(RPC_SERVER_CONTEXT, LONG) override;
    LONG RPC_SaveAll(RPC_SERVER_CONTEXT) override;
    LONG RPC_IsModified(LONG) override;
    LONG RPC_ShowLogWindow() override;
    LONG RPC_MonitorSuspend(RPC_SERVER_CONTEXT, LONG pid) override;
    LONG RPC_MonitorResume(RPC_SERVER_CONTEXT, LONG pid) override;
    LONG RPC_TerminateProcess(RPC_SERVER_CONTEXT, LONG pid, const char* processName) override;
    LONG RPC_GetListCount(RPC_SERVER_BINDING, LONG listId) override;
    LONG RPC_GetFirstListItem(RPC_SERVER_BINDING, LONG listId, LONG (&cursor)[2],
                              char (&item)[1024]) override;
    LONG RPC_GetNextListItem(RPC_SERVER_BINDING, LONG listId, LONG (&cursor)[2],
                             char (&item)[1024]) override;
    LONG RPC_GetFirstImageRule(const char* programPath, LONG (&cursor)[2],
                               char (&ruleName)[32]) override;
    LONG RPC_GetNextImageRule(const char* programPath, LONG (&cursor)[2],
                              char (&ruleName)[32]) override;
    LONG RPC_GetFirstCmdLine(const char* programPath, LONG (&cursor)[2],
                             char (&cmdLine)[261]) override;
    LONG RPC_GetNextCmdLine(const char* programPath, LONG (&cursor)[2],
                            char (&cmdLine)[261]) override;
    LONG RPC_RefreshProcessList(RPC_SERVER_CONTEXT, LONG listId) override;
    LONG RPC_ReloadProcessList(RPC_SERVER_CONTEXT, LONG listId) override;
    LONG RPC_RemoveFromList(RPC_SERVER_CONTEXT, LONG listId, LONG pid, const char* processName,
                            FILETIME creation) override;
    LONG RPC_IsProcessInList(RPC_SERVER_BINDING, const char* process, LONG* found) override;
    LONG RPC_GetProcessByPid(RPC_SERVER_BINDING, LONG pid, LONG, char (&process)[1025]) override;
    LONG RPC_AddRule(RPC_SERVER_CONTEXT, const char* rule) override;
    LONG RPC_AddProcImage(RPC_SERVER_CONTEXT, const char* programFile, LONG* checksum) override;
    LONG RPC_IsProcImage(RPC_SERVER_CONTEXT, const char* imagePath, LONG* exists, LONG* registered,
                         LONG* checksumMatches) override;
    LONG RPC_AddRuleToImage(RPC_SERVER_CONTEXT, const char* ruleName,
                            const char* programPath) override;
    LONG RPC_AddCmdLineToImage(RPC_SERVER_CONTEXT, const char* cmdLine,
                               const char* programPath) override;
    LONG RPC_GetProcImage(const char* programPath, LONG, char (&programFile)[1025]) override;
    LONG RPC_RemoveRule(RPC_SERVER_CONTEXT, const char* ruleName) override;
    LONG RPC_RemoveProcImage(RPC_SERVER_CONTEXT, const char* programPath) override;
    LONG RPC_RemoveRuleFromImage(RPC_SERVER_CONTEXT, const char* ruleName,
                                 const char* programPath) override;
    LONG RPC_RemoveCmdLineFromImage(RPC_SERVER_CONTEXT, const char* programPath) override;
    LONG RPC_UpdateImage(RPC_SERVER_CONTEXT, const char* programFile) override;
    LONG RPC_UpdateChecksum(RPC_SERVER_CONTEXT, const char* programPath, LONG* checksum) override;
    LONG RPC_UpdateRule(RPC_SERVER_CONTEXT, const char* rule) override;
    LONG RPC_RenameRule(RPC_SERVER_CONTEXT, const char* oldName, const char* newName) override;

    // Procedures 55 to 109 (70 and 71 apart): host browsing and file information
    // (HostProcedures.cpp), the setup scans (ScanProcedures.cpp), settings
    // (SettingsProcedures.cpp), users (UserProcedures.cpp), signers (SignerProcedures.cpp),
    // diagnostics (DiagnosticsProcedures.cpp) and pending files (PendingFileProcedures.cpp).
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

    // File-activity records of a program (procedures 70 and 71, FileActivityProcedures.cpp).
    LONG RPC_EnumFmCache(LONG all, LONG pid, const char* imagePath, LONG* handle) override;
    LONG RPC_GetFmCacheItem(LONG handle, LONG index, char (&record)[1024]) override;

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

    // The seams of procedures 17 to 54; nullptr (after the log line naming the procedure)
    // when not set.
    CProcessMonitor* Monitor(const char* procedureName) const;
    CRuleManager* Rules(const char* procedureName) const;
    enum class EProcessAction
    {
        Suspend,
        Resume,
        Terminate,
    };
    // Procedures 26 to 28; name only for Terminate.
    LONG ControlProcess(const char* procedureName, LONG pid, EProcessAction action,
                        const char* name);
    LONG WalkList(const char* procedureName, LONG listId, LONG (&cursor)[2], char (&item)[1024],
                  bool first);
    // The walk of a program file's rules or allowed command lines (procedures 32 to 35).
    LONG WalkProgramFile(const char* procedureName, const char* path, LONG (&cursor)[2],
                         char* buffer, DWORD size, bool commandLines, bool first);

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

    std::atomic<CProcessMonitor*> m_monitor{nullptr};
    std::atomic<CRuleManager*> m_rules{nullptr};
    std::atomic<CCertMgr*> m_certs{nullptr};
    mutable std::mutex m_logWindowCs;
    std::function<BOOL()> m_showLogWindow;

    // Of procedures 55 to 109: the caller's enumeration state (its live context of the
    // highest level on the caller's association; nullptr without one).
    std::shared_ptr<CEnumState> CallerEnumState();
    CEnumStates m_enumStates;
};
