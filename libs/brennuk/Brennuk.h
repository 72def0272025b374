// The registry and security primitives library: its exported functions. Text is 8-bit in
// the system's code page (UTF-8), except the UTF-16 password of CreateSDMAccount and the
// names of _GetAccountSIDW. Results are 1 for success and 0 for failure (RegOpenAllAccessKey
// -1 when access stays denied); causes are appended to the calling thread's error text,
// read with BK32GetLastError. Buffers the library hands out (SIDs, access lists) are the
// caller's, freed with free().
#pragma once

#include "platform/base/Types.h"
#include "platform/process/AccountsToken.h"
#include "platform/registry/Registry.h"

#include <cstdio>

using PSID = void*;
using PACL = void*;
// A token handle stands for an access token of the layer.
using HTOKEN = const SAccessToken*;

// A SID as its identifier authority and up to four sub-authorities (0 beyond the count).
struct SDM_SID_AUTH
{
    BYTE Authority[6];
    BYTE SubAuthorityCount; // 1 to 4
    DWORD SubAuthority[4];
};

// Export modes.
constexpr DWORD REG_EXPORT_TO_FILE = 1;
constexpr DWORD REG_EXPORT_TO_REGISTRY = 2;

// The parameter record of RegExport.
struct REG_EXPORT_INFO
{
    FILE* Output;            // set by RegExport in text mode
    HKEY RootKey;            // root of every record; in registry form also of the destination
    DWORD Mode;              // REG_EXPORT_TO_FILE or REG_EXPORT_TO_REGISTRY
    const char* DestPath;    // registry form: the key that receives the records
    const char* SourcePath;  // key exported
    const char* ValueName;   // single-value export
    char FilePath[MAX_PATH]; // text form; "stdout" (any case) is the standard output
    HKEY SourceRoot;         // root of SourcePath
};

extern "C"
{
    // Error text (1 to 4).
    const char* BK32GetLastError();
    BOOL BK32ClearErrorBuffer();
    void BK32SetFormatedSystemLastError(const char* text);
    BOOL BK32SetLastError(const char* text);

    // Registry access with full rights (10 to 16, 49, 63, 64).
    BOOL RegAccessDeletePath(HKEY root, const char* path);
    BOOL RegAccessDeleteKey(HKEY root, const char* path, const char* valueName);
    BOOL RegAccessGetValue(HKEY root, const char* path, const char* valueName, BYTE* data,
                           DWORD* size, DWORD* type);
    BOOL SetFullRegAccess(const char* machinePath);
    INT RegOpenAllAccessKey(HKEY root, HKEY* key, const char* path);
    BOOL RegGrantAdminKeyAllAccess(const char* machinePath);
    BOOL SDM_SetNamedSecurityInfo(const char* machinePath);
    BOOL RegAccessDeleteMachinePath(const char* path);
    BOOL FindAndRenameRegData(HKEY key, const char* valueName, const char* oldData,
                              const char* newData);
    BOOL CopyRegSettings(HKEY source, HKEY destination);

    // Access-control entries (17 to 23, 65 to 72).
    BOOL RegAddAccessAllowedACE_TEXT(HKEY key, const char* sid, DWORD mask, BYTE flags);
    BOOL RegAddAccessAllowedACE_AUTH(HKEY key, const SDM_SID_AUTH* sid, DWORD mask, BYTE flags,
                                     BOOL propagate);
    BOOL FileAddAccessAllowedACE_TEXT(const char* path, const char* sid, DWORD mask, BYTE flags);
    BOOL FileAddAccessAllowedACE_AUTH(const char* path, const SDM_SID_AUTH* sid, DWORD mask,
                                      BYTE flags);
    BOOL AddAccessAllowedACE(PACL* acl, PSID sid, DWORD mask, BYTE flags);
    BOOL RegSetAccessAllowedACE_SID_EX(HKEY key, PSID sid, DWORD mask, BYTE flags,
                                       DWORD propagation, BOOL protect);
    BOOL RegAddAccessAllowedACE_SID_EX(HKEY key, PSID sid, DWORD mask, BYTE flags,
                                       DWORD propagation, BOOL protect);
    BOOL FileAddAccessAllowedACE_TEXT_SID(const char* path, const char* sid, DWORD mask,
                                          BYTE flags);
    BOOL FileAddAccessAllowedACE_AUTH_EX(const char* path, const SDM_SID_AUTH* sid, DWORD mask,
                                         BYTE flags);
    BOOL FileRemoveAccessAllowedACE_TEXT_SID(const char* path, const char* sid);
    BOOL FileRemoveAccessAllowedACE_AUTH_EX(const char* path, const SDM_SID_AUTH* sid);
    BOOL RegAddAccessAllowedACE_TEXT_SID(HKEY key, const char* sid, DWORD mask, BYTE flags);
    BOOL RegAddAccessAllowedACE_AUTH_EX(HKEY key, const SDM_SID_AUTH* sid, DWORD mask, BYTE flags);
    BOOL RegRemoveAccessAllowedACE_TEXT_SID(HKEY key, const char* sid);
    BOOL RegRemoveAccessAllowedACE_AUTH_EX(HKEY key, const SDM_SID_AUTH* sid);

    // Export and import (30 to 32).
    BOOL RegImportFromFile(const char* path, BOOL addEntries);
    BOOL RegImportFromRegistry(HKEY root, const char* path, BOOL addEntries);
    BOOL RegExport(REG_EXPORT_INFO* info, BOOL wholeTree, BOOL addAdminEntry, const char* skipName);

    // Accounts and SIDs (40 to 45, 47, 48, 50 to 52).
    BOOL IsMemberOfLocalAdminGroup();
    // length: in, the buffer's size; out, the room needed when it is too small.
    BOOL GetTextualSid(PSID sid, char* text, DWORD* length);
    BOOL GetBinarySid(const char* text, PSID* sid);
    // domain and account: buffers of 512 characters.
    BOOL GetDomianAndAccountFromTextualSID(const char* sid, char* domain, char* account);
    BOOL CreateSDMAccount(const WCHAR* password);
    BOOL DeleteSDMAccount(const char* name);
    BOOL AddRemoveLocalAdmin(const char* account, BOOL add, char* errorText, DWORD length);
    BOOL SetPrivilege(HTOKEN token, const char* privilege, BOOL enable);
    BOOL AddToLocalAdminGrp(PSID sid);
    BOOL _GetAccountSID(const char* computer, const char* account, PSID* sid);
    BOOL _GetAccountSIDW(const WCHAR* computer, const WCHAR* account, PSID* sid);

    // Profile sharing and the static-driver entry (46, 60 to 62).
    BOOL Win9xInstallZORPVX(const char* backupPath, const char* driverFile);
    void SelectUserProfile(HTOKEN token, BOOL* restart);
    BOOL UninstallSharing();
    // inOutSid: a buffer of at least 256 characters.
    BOOL IsOtherLoadedUserUsingSameHIVE(const char* userSid, const char* folder, char* inOutSid);
}
