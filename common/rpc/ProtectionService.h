// The RPC interface ProtectionService, described once: every procedure with its number,
// binding style, result and parameters, and the four callbacks. Client stubs, the server
// dispatch, the server's handler interface and the client's callback interface are all
// generated from the two tables below (platform/rpc/RpcStubs.h explains the kinds).
//
// Client side: a function per procedure, named as the procedure, taking the binding (E),
// the context handle (C) or nothing (A: the implicit binding of
// ProtectionService_SetImplicitBinding). A call that cannot be made or breaks throws
// CRpcException with the run time's code.
// Server side: IProtectionServiceHandler has one virtual per procedure; what a handler does
// not override answers 120 (ERROR_CALL_NOT_IMPLEMENTED). Register it with
// CProtectionServiceServer. During a call the server code calls the callbacks as functions
// (RPC_ProcessEventCallback, ...), which reach the client thread waiting in that call.
#pragma once

#include "platform/rpc/RpcStubs.h"

#include <cstddef>

// File attribute record of RPC_GetDiskFileInfo (36 bytes, times in local time).
struct QV_FILE_ATTR_RECORD
{
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
};
static_assert(sizeof(QV_FILE_ATTR_RECORD) == 36);

// Flags of QV_FILE_VERSION_RECORD::dwFlags.
constexpr DWORD QV_FVI_FIXED = 0x01;
constexpr DWORD QV_FVI_DESCRIPTION = 0x10;
constexpr DWORD QV_FVI_PRODUCT_NAME = 0x20;
constexpr DWORD QV_FVI_PRODUCT_VERSION = 0x40;
constexpr DWORD QV_FVI_COMPANY_NAME = 0x80;

// File version record of RPC_GetDiskFileInfo (536 bytes).
struct QV_FILE_VERSION_RECORD
{
    DWORD dwFlags;
    DWORD dwFileVersionMS; // major in the high word, minor in the low word
    DWORD dwFileVersionLS;
    BYTE reserved[12]; // not written
    char szDescription[128];
    char szProductName[128];
    char szProductVersion[128];
    char szCompanyName[128];
};
static_assert(sizeof(QV_FILE_VERSION_RECORD) == 536);
static_assert(offsetof(QV_FILE_VERSION_RECORD, szDescription) == 24);
static_assert(offsetof(QV_FILE_VERSION_RECORD, szCompanyName) == 408);

// Pending file replacement record of RPC_GetPendingFile (540 bytes).
struct QV_PENDING_FILE_RECORD
{
    char szTarget[261];
    char szReplacement[261];
    BYTE padding[2];
    DWORD dwTargetChecksum;
    DWORD dwNewChecksum;
    DWORD bRegistered;
    DWORD bSelected;
};
static_assert(sizeof(QV_PENDING_FILE_RECORD) == 540);
static_assert(offsetof(QV_PENDING_FILE_RECORD, dwTargetChecksum) == 524);
static_assert(offsetof(QV_PENDING_FILE_RECORD, bSelected) == 536);

// The client's context handle of this interface (empty = none).
using CLIENT_CONTEXT_HANDLE = RPC_CLIENT_CONTEXT;

// A name in a char[N] array that the server may fill to the last byte without a NUL (a
// rule name of 32 characters in procedures 32 and 33). On the wire it is CharArr<N>; the
// client's array has N + 1 bytes and its stub ends the text after the N bytes received,
// so a caller always gets a terminated name and never reads past the field.
namespace RpcParam
{
template <size_t N> struct NameArr;
} // namespace RpcParam

template <size_t N>
struct CRpcParamTraits<RpcParam::NameArr<N>> : CRpcParamTraits<RpcParam::CharArr<N>>
{
    using Base = CRpcBytesTraits<char (&)[N], RpcStubDetail::CCharStorage<N>, N>;
    using Client = char (&)[N + 1];
    static void ClientIn(CRpcWriter& w, Client a) { Base::PutBytes(w, a); }
    static void ClientOut(CRpcReader& r, Client a, const RpcAssociationPtr&)
    {
        char tmp[N];
        if (Base::GetBytes(r, tmp))
        {
            std::memcpy(a, tmp, N);
            a[N] = '\0';
        }
    }
};

// clang-format off
// PROC(number, name, binding style, result, (kind, name)...); RESERVED(number).
// Styles: A implicit binding, E explicit binding handle, C context handle.
#define QV_PROTECTION_SERVICE_PROCEDURES(PROC, RESERVED)                                          \
    /* Connections, monitoring and process control */                                             \
    PROC(0, RPC_Ping, A, LONG)                                                                    \
    PROC(1, RPC_PingExplicit, E, LONG, (Bind, hBinding))                                          \
    PROC(2, RPC_GetVersion, E, LONG, (Bind, hBinding),                                            \
         (LongOut, plMinClient1), (LongOut, plMinClient2), (LongOut, plMinClient3),               \
         (LongOut, plMinClient4), (LongOut, plServer1), (LongOut, plServer2),                     \
         (LongOut, plServer3), (LongOut, plServer4))                                              \
    PROC(3, RPC_GetOsVersion, E, LONG, (Bind, hBinding), (LongOut, plMajor), (LongOut, plMinor),  \
         (LongOut, plBuild), (LongOut, plPlatformId))                                             \
    PROC(4, RPC_Connect, A, LONG, (CtxOut, phContext), (Str, pszUser), (Str, pszPassword),       \
         (Str, pszApplication), (Str, pszHost), (Long, lReadOnly), (Long, lTakeOver),             \
         (LongInOut, plLevel), (CharArr<32>, szAdminName))                                        \
    PROC(5, RPC_ConnectExplicit, E, LONG, (Bind, hBinding), (CtxOut, phContext),                  \
         (Str, pszUser), (Str, pszPassword), (Str, pszApplication), (Str, pszHost))               \
    PROC(6, RPC_Disconnect, C, void, (CtxInOut, phContext))                                       \
    PROC(7, RPC_DisconnectExplicit, E, void, (Bind, hBinding), (CtxInOut, phContext))             \
    PROC(8, RPC_ProcMonConnect, C, LONG, (CtxIn, hContext))                                       \
    PROC(9, RPC_ProcMonConnectExplicit, E, LONG, (Bind, hBinding), (CtxIn, hContext))             \
    PROC(10, RPC_ProcMonDisconnect, C, void, (CtxIn, hContext))                                   \
    PROC(11, RPC_ProcMonDisconnectExplicit, E, void, (Bind, hBinding), (CtxIn, hContext))         \
    PROC(12, RPC_MonitorProcesses, C, void, (CtxIn, hContext), (Long, lCookie))                   \
    PROC(13, RPC_MonitorProcessesExplicit, E, void, (Bind, hBinding), (CtxIn, hContext),          \
         (Long, lCookie))                                                                         \
    PROC(14, RPC_FileMonConnect, C, LONG, (CtxIn, hContext), (Long, lType), (Long, lPid),         \
         (Str, pszImagePath))                                                                     \
    PROC(15, RPC_FileMonDisconnect, C, void, (CtxIn, hContext))                                   \
    PROC(16, RPC_MonitorFS, C, void, (CtxIn, hContext))                                           \
    PROC(17, RPC_MonitorGetTask, A, LONG)                                                         \
    PROC(18, RPC_MonitorSetTask, C, LONG, (CtxIn, hContext), (Long, lShieldMode))                 \
    PROC(19, RPC_ApplyAllRules, C, LONG, (CtxIn, hContext))                                       \
    PROC(20, RPC_ApplyProcessRules, C, LONG, (CtxIn, hContext), (Str, pszProcess),                \
         (LongInOut, plFlags), (CharArr<1025>, szProcessOut))                                     \
    PROC(21, RPC_ApplyExecRules, C, LONG, (CtxIn, hContext), (Str, pszImagePath))                 \
    PROC(22, RPC_NotImplemented, C, LONG, (CtxIn, hContext), (Long, lUnused))                     \
    PROC(23, RPC_SaveAll, C, LONG, (CtxIn, hContext))                                             \
    PROC(24, RPC_IsModified, A, LONG, (Long, lUnused))                                            \
    PROC(25, RPC_ShowLogWindow, A, LONG)                                                          \
    PROC(26, RPC_MonitorSuspend, C, LONG, (CtxIn, hContext), (Long, lPid))                        \
    PROC(27, RPC_MonitorResume, C, LONG, (CtxIn, hContext), (Long, lPid))                         \
    PROC(28, RPC_TerminateProcess, C, LONG, (CtxIn, hContext), (Long, lPid),                      \
         (Str, pszProcessName))                                                                   \
    /* Lists, program files and rules */                                                          \
    PROC(29, RPC_GetListCount, E, LONG, (Bind, hBinding), (Long, lListId))                        \
    PROC(30, RPC_GetFirstListItem, E, LONG, (Bind, hBinding), (Long, lListId),                    \
         (LongArr<2>, alCursor), (CharArr<1024>, szItem))                                         \
    PROC(31, RPC_GetNextListItem, E, LONG, (Bind, hBinding), (Long, lListId),                     \
         (LongArr<2>, alCursor), (CharArr<1024>, szItem))                                         \
    PROC(32, RPC_GetFirstImageRule, A, LONG, (Str, pszProgramPath), (LongArr<2>, alCursor),       \
         (NameArr<32>, szRuleName))                                                               \
    PROC(33, RPC_GetNextImageRule, A, LONG, (Str, pszProgramPath), (LongArr<2>, alCursor),        \
         (NameArr<32>, szRuleName))                                                               \
    PROC(34, RPC_GetFirstCmdLine, A, LONG, (Str, pszProgramPath), (LongArr<2>, alCursor),         \
         (CharArr<261>, szCmdLine))                                                               \
    PROC(35, RPC_GetNextCmdLine, A, LONG, (Str, pszProgramPath), (LongArr<2>, alCursor),          \
         (CharArr<261>, szCmdLine))                                                               \
    PROC(36, RPC_RefreshProcessList, C, LONG, (CtxIn, hContext), (Long, lListId))                 \
    PROC(37, RPC_ReloadProcessList, C, LONG, (CtxIn, hContext), (Long, lListId))                  \
    PROC(38, RPC_RemoveFromList, C, LONG, (CtxIn, hContext), (Long, lListId), (Long, lPid),       \
         (Str, pszProcessName), (FileTime, ftCreation))                                           \
    PROC(39, RPC_IsProcessInList, E, LONG, (Bind, hBinding), (Str, pszProcess),                   \
         (LongOut, plFound))                                                                      \
    PROC(40, RPC_GetProcessByPid, E, LONG, (Bind, hBinding), (Long, lPid), (Long, lUnused),       \
         (CharArr<1025>, szProcess))                                                              \
    PROC(41, RPC_AddRule, C, LONG, (CtxIn, hContext), (Str, pszRule))                             \
    PROC(42, RPC_AddProcImage, C, LONG, (CtxIn, hContext), (Str, pszProgramFile),                 \
         (LongOut, plChecksum))                                                                   \
    PROC(43, RPC_IsProcImage, C, LONG, (CtxIn, hContext), (Str, pszImagePath),                    \
         (LongOut, plExists), (LongOut, plRegistered), (LongOut, plChecksumMatches))              \
    PROC(44, RPC_AddRuleToImage, C, LONG, (CtxIn, hContext), (Str, pszRuleName),                  \
         (Str, pszProgramPath))                                                                   \
    PROC(45, RPC_AddCmdLineToImage, C, LONG, (CtxIn, hContext), (Str, pszCmdLine),                \
         (Str, pszProgramPath))                                                                   \
    PROC(46, RPC_GetProcImage, A, LONG, (Str, pszProgramPath), (Long, lUnused),                   \
         (CharArr<1025>, szProgramFile))                                                          \
    PROC(47, RPC_RemoveRule, C, LONG, (CtxIn, hContext), (Str, pszRuleName))                      \
    PROC(48, RPC_RemoveProcImage, C, LONG, (CtxIn, hContext), (Str, pszProgramPath))              \
    PROC(49, RPC_RemoveRuleFromImage, C, LONG, (CtxIn, hContext), (Str, pszRuleName),             \
         (Str, pszProgramPath))                                                                   \
    PROC(50, RPC_RemoveCmdLineFromImage, C, LONG, (CtxIn, hContext), (Str, pszProgramPath))       \
    PROC(51, RPC_UpdateImage, C, LONG, (CtxIn, hContext), (Str, pszProgramFile))                  \
    PROC(52, RPC_UpdateChecksum, C, LONG, (CtxIn, hContext), (Str, pszProgramPath),               \
         (LongInOut, plChecksum))                                                                 \
    PROC(53, RPC_UpdateRule, C, LONG, (CtxIn, hContext), (Str, pszRule))                          \
    PROC(54, RPC_RenameRule, C, LONG, (CtxIn, hContext), (Str, pszOldName), (Str, pszNewName))    \
    /* Host browsing, settings, users, signers, diagnostics and pending files */                  \
    PROC(55, RPC_GetFixedDrives, A, LONG, (CharArr<32>, szLetters))                               \
    PROC(56, RPC_GetSystemDirectory, A, LONG, (CharArr<260>, szPath))                             \
    PROC(57, RPC_GetWindowsDirectory, A, LONG, (CharArr<260>, szPath))                            \
    PROC(58, RPC_EnumSubFolders, A, LONG, (Str, pszFolder), (LongOut, plHandle))                  \
    PROC(59, RPC_GetSubFolder, A, LONG, (Long, lHandle), (Long, lIndex), (CharArr<260>, szName))  \
    PROC(60, RPC_EnumExecutables, A, LONG, (Str, pszFolder), (Str, pszExtensions),                \
         (LongOut, plHandle))                                                                     \
    PROC(61, RPC_GetExecutable, A, LONG, (Long, lHandle), (Long, lIndex), (CharArr<260>, szPath)) \
    PROC(62, RPC_EnumExecRecur, A, LONG, (Str, pszFolder), (Str, pszExtensions),                  \
         (LongOut, plHandle))                                                                     \
    PROC(63, RPC_GetExecRecur, A, LONG, (Long, lHandle), (Long, lIndex), (CharArr<260>, szPath))  \
    PROC(64, RPC_EnumAutoStart, A, LONG, (LongOut, plHandle))                                     \
    PROC(65, RPC_GetAutoStart, A, LONG, (Long, lHandle), (Long, lIndex),                          \
         (CharArr<261>, szValueName), (CharArr<261>, szCommand), (CharArr<261>, szKey))           \
    PROC(66, RPC_EnumSuiteApps, A, LONG, (LongOut, plHandle))                                     \
    PROC(67, RPC_GetSuiteApp, A, LONG, (Long, lHandle), (Long, lIndex), (CharArr<261>, szPath),   \
         (CharArr<33>, szName))                                                                   \
    PROC(68, RPC_GetExtensionProgram, A, LONG, (Str, pszExtension), (CharArr<260>, szPath))       \
    PROC(69, RPC_GetMailClient, A, LONG, (CharArr<260>, szPath))                                  \
    PROC(70, RPC_EnumFmCache, A, LONG, (Long, lAll), (Long, lPid), (Str, pszImagePath),           \
         (LongOut, plHandle))                                                                     \
    PROC(71, RPC_GetFmCacheItem, A, LONG, (Long, lHandle), (Long, lIndex),                        \
         (CharArr<1024>, szRecord))                                                               \
    PROC(72, RPC_GetEmailNotifyFlags, A, void, (LongOut, plFlags))                                \
    PROC(73, RPC_GetEmailNotifyFrom, A, void, (CharArr<260>, szText))                             \
    PROC(74, RPC_GetEmailNotifySmtpSrv, A, void, (CharArr<260>, szText))                          \
    PROC(75, RPC_GetEmailNotifySubject, A, void, (CharArr<260>, szText))                          \
    PROC(76, RPC_GetEmailNotifySendList, A, void, (CharArr<260>, szText))                         \
    PROC(77, RPC_SetEmailNotifyFlags, C, LONG, (CtxIn, hContext), (Long, lFlags))                 \
    PROC(78, RPC_SetEmailNotifyFrom, C, LONG, (CtxIn, hContext), (Str, pszValue))                 \
    PROC(79, RPC_SetEmailNotifySmtpSrv, C, LONG, (CtxIn, hContext), (Str, pszValue))              \
    PROC(80, RPC_SetEmailNotifySubject, C, LONG, (CtxIn, hContext), (Str, pszValue))              \
    PROC(81, RPC_SetEmailNotifySendList, C, LONG, (CtxIn, hContext), (Str, pszValue))             \
    PROC(82, RPC_GetUserCount, A, LONG)                                                           \
    PROC(83, RPC_GetUser, A, LONG, (Long, lIndex), (CharArr<1024>, szUser))                       \
    PROC(84, RPC_AddUser, C, LONG, (CtxIn, hContext), (Str, pszUser))                             \
    PROC(85, RPC_UpdateUser, C, LONG, (CtxIn, hContext), (Str, pszUser))                          \
    PROC(86, RPC_RemoveUser, C, LONG, (CtxIn, hContext), (Str, pszUserName))                      \
    PROC(87, RPC_GetCertCount, A, LONG)                                                           \
    PROC(88, RPC_GetCert, A, LONG, (Long, lIndex), (CharArr<1024>, szSigner))                     \
    PROC(89, RPC_AddCertificate, C, LONG, (CtxIn, hContext), (Str, pszSigner))                    \
    PROC(90, RPC_RemoveCert, C, LONG, (CtxIn, hContext), (Str, pszSignerName))                    \
    PROC(91, RPC_GetCertFromImage, A, LONG, (Str, pszImagePath), (CharArr<1024>, szSigner))       \
    PROC(92, RPC_GetLoginOptions, A, LONG, (LongOut, plAllowAnonymousRead))                       \
    PROC(93, RPC_SetLoginOptions, C, LONG, (CtxIn, hContext), (Long, lAllowAnonymousRead))        \
    RESERVED(94)                                                                                  \
    RESERVED(95)                                                                                  \
    RESERVED(96)                                                                                  \
    PROC(97, RPC_GetScriptPatterns, A, LONG, (LongOut, plUseScriptPatterns),                      \
         (CharArr<4096>, szPatterns))                                                             \
    PROC(98, RPC_SetScriptPatterns, C, LONG, (CtxIn, hContext), (Long, lUseScriptPatterns),       \
         (Str, pszPatterns))                                                                      \
    PROC(99, RPC_ShowDiagnostics, A, LONG)                                                        \
    PROC(100, RPC_DiagEnumHashDisp, A, LONG, (Long, lTableId), (LongOut, plHandle))               \
    PROC(101, RPC_DiagGetHashDisp, A, LONG, (Long, lHandle), (Long, lIndex), (LongOut, plValue))  \
    PROC(102, RPC_GetDiskFileInfo, A, LONG, (Str, pszPath),                                       \
         (Record<QV_FILE_ATTR_RECORD>, attributes), (Record<QV_FILE_VERSION_RECORD>, version),    \
         (LongOut, plChecksum))                                                                   \
    PROC(103, RPC_GetVolumeInfo, A, LONG, (Str, pszRootPath), (CharArr<33>, szVolumeName),        \
         (LongOut, plSerialNumber), (LongOut, plMaxComponentLength), (LongOut, plFileSystemFlags)) \
    PROC(104, RPC_IsPendingReviewNeeded, E, LONG, (Bind, hBinding), (Long, lUnused))              \
    PROC(105, RPC_EnumPendingFiles, A, LONG, (Long, lUnused))                                     \
    PROC(106, RPC_GetPendingFile, A, LONG, (Long, lIndex), (Record<QV_PENDING_FILE_RECORD>, record)) \
    PROC(107, RPC_UpdatePendingSel, C, LONG, (CtxIn, hContext), (Long, lIndex), (Long, lSelected)) \
    PROC(108, RPC_SetPendingReviewDone, C, LONG, (CtxIn, hContext))                               \
    PROC(109, RPC_DebugStringLength, A, LONG, (Str, pszText))

// CALLBACK(number, name, (kind, name)...): made by the server during procedures 12, 13, 16.
#define QV_PROTECTION_SERVICE_CALLBACKS(CALLBACK)                                                 \
    CALLBACK(0, RPC_ProcessEventCallback, (Str, pszProcess), (Long, lCookie))                     \
    CALLBACK(1, RPC_ProcMonStartedCallback, (Long, lZero), (Long, lCookie))                       \
    CALLBACK(2, RPC_FileEventCallback, (Str, pszFileEvent))                                       \
    CALLBACK(3, RPC_FileMonStartedCallback, (Long, lZero))
// clang-format on

constexpr unsigned PROTECTION_SERVICE_PROCEDURE_COUNT = 110;
constexpr unsigned PROTECTION_SERVICE_CALLBACK_COUNT = 4;

// e788cf1a-a585-4d04-b1dd-010b7e6479c0, version 1.0.
const RPC_IF_ID& ProtectionServiceIfId();

// One row of the interface table, for diagnostics and tests.
struct CProtectionServiceProcedure
{
    unsigned Number;
    const char* Name; // nullptr for a reserved number
    char Binding;     // 'A', 'E' or 'C'; 0 for a reserved number
    bool HasResult;
};
// All 110 numbers in order, the reserved ones included.
const CProtectionServiceProcedure* ProtectionServiceProcedures();

// ---- Client side -------------------------------------------------------------------------

// The implicit binding that the A-style procedures use (one per process).
void ProtectionService_SetImplicitBinding(RPC_BINDING_HANDLE binding);
RPC_BINDING_HANDLE ProtectionService_GetImplicitBinding();

#define QV_PS_DECLARE_CLIENT(num, name, style, R, ...)                                            \
    R name(QV_RPC_MAP(QV_RPC_CLIENT_PARAM, __VA_ARGS__));
#define QV_PS_SKIP(num)
QV_PROTECTION_SERVICE_PROCEDURES(QV_PS_DECLARE_CLIENT, QV_PS_SKIP)
#undef QV_PS_DECLARE_CLIENT

// The callbacks as the client receives them, on the thread waiting in procedure 12, 13 or
// 16. Each does nothing unless overridden.
class IProtectionServiceCallbacks
{
  public:
    virtual ~IProtectionServiceCallbacks() = default;
#define QV_PS_DECLARE_CALLBACK_VIRTUAL(num, name, ...)                                            \
    virtual void name(QV_RPC_MAP(QV_RPC_SERVER_PARAM, __VA_ARGS__)) {}
    QV_PROTECTION_SERVICE_CALLBACKS(QV_PS_DECLARE_CALLBACK_VIRTUAL)
#undef QV_PS_DECLARE_CALLBACK_VIRTUAL
};

// Sets the process's receiver of the callbacks (nullptr: none; callbacks then fail).
void ProtectionService_SetCallbacks(IProtectionServiceCallbacks* callbacks);

// ---- Server side -------------------------------------------------------------------------

// The server code of the interface: one virtual per procedure.
class IProtectionServiceHandler
{
  public:
    virtual ~IProtectionServiceHandler() = default;
#define QV_PS_DECLARE_HANDLER(num, name, style, R, ...)                                           \
    virtual R name(QV_RPC_MAP(QV_RPC_SERVER_PARAM, __VA_ARGS__))                                  \
    {                                                                                             \
        return RpcStubDetail::NotImplemented<R>();                                                \
    }
    QV_PROTECTION_SERVICE_PROCEDURES(QV_PS_DECLARE_HANDLER, QV_PS_SKIP)
#undef QV_PS_DECLARE_HANDLER

    // Called by the run time when the client of a context has gone (after its calls).
    virtual void CLIENT_CONTEXT_HANDLE_rundown(RPC_SERVER_CONTEXT context) { (void)context; }
};

// Decides, per call, whether the server code runs (the access checks of the server): asked
// after the [in] data decoded, with the procedure's first context handle when it has one.
class IProtectionServiceGate
{
  public:
    virtual CRpcGateDecision Admit(CRpcServerCall& call, unsigned procNum,
                                   RPC_SERVER_CONTEXT context, bool hasContext) = 0;

  protected:
    ~IProtectionServiceGate() = default;
};

// The interface as the run time serves it: register it with RpcServerRegisterIf (or a
// CRpcServer); it must outlive the registration. With a gate, every call passes it first.
class CProtectionServiceServer : public IRpcServerInterface
{
  public:
    explicit CProtectionServiceServer(IProtectionServiceHandler& handler,
                                      IProtectionServiceGate* gate = nullptr)
        : m_handler(handler), m_gate(gate)
    {
    }
    virtual ~CProtectionServiceServer() = default;
    const RPC_IF_ID& IfId() const override { return ProtectionServiceIfId(); }
    RPC_STATUS Dispatch(CRpcServerCall& call, USHORT procNum, CRpcReader& in,
                        CRpcWriter& out) override;
    void Rundown(void* context) override { m_handler.CLIENT_CONTEXT_HANDLE_rundown(context); }

  private:
    IProtectionServiceHandler& m_handler;
    IProtectionServiceGate* m_gate;
};

// The callbacks as the server makes them, from inside a call; each throws CRpcException
// when the client cannot be reached (it has gone, or its callback failed).
#define QV_PS_DECLARE_CALLBACK_STUB(num, name, ...)                                               \
    void name(QV_RPC_MAP(QV_RPC_CLIENT_PARAM, __VA_ARGS__));
QV_PROTECTION_SERVICE_CALLBACKS(QV_PS_DECLARE_CALLBACK_STUB)
#undef QV_PS_DECLARE_CALLBACK_STUB
#undef QV_PS_SKIP
