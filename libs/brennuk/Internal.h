// What the library's parts share: rights, well-known SIDs, the account look-up with its
// fallback, and the full-rights registry operations other parts build on.
#pragma once

#include "libs/brennuk/Brennuk.h"
#include "libs/brennuk/ErrorText.h"
#include "libs/brennuk/SDMLog.h"
#include "platform/registry/SecurityDescriptor.h"
#include "platform/registry/Sid.h"

#include <string>

// The full key rights every full-rights open asks for, and the mask of every entry the
// library grants (generic all with the full key rights).
constexpr REGSAM BK_FULL_KEY_RIGHTS = 0x3003F;
constexpr DWORD BK_GRANT_MASK = 0x1003003F;
constexpr DWORD BK_NAME_LIMIT = 128;
constexpr size_t BK_SID_BUFFER = 513;

#define BK_LOG_ERROR(...) BrennukLog().LogError(__FILE__, __LINE__, __VA_ARGS__)
#define BK_LOG_USER(...) BrennukLog().LogUser(__FILE__, __LINE__, __VA_ARGS__)
#define BK_LOG_WARNING(...) BrennukLog().LogWarning(__FILE__, __LINE__, __VA_ARGS__)

// Text of a SID handed in as a pointer; false for an invalid SID.
bool SidPointerToText(const void* sid, std::string& text);
// A SID of the authority form.
bool SidFromAuth(const SDM_SID_AUTH* auth, SidBytes& sid);
// A copy of a SID in a buffer of 513 bytes the caller frees.
PSID CopySidOut(const SidBytes& sid);

// The system look-up first, then HKLM "SOFTWARE\Mervantel\SID Accounts".
bool SDM_LookupAccountSid(const std::string& sidText, std::string& account, std::string& domain);

// Adds an access-allowed entry for sid to the key's list (older family); see AceFunctions.
BOOL RegAddAccessAllowedACE_SID(HKEY key, const SidBytes& sid, DWORD mask, BYTE flags,
                                BOOL propagate);

// Opens or creates root\path with the full rights, granting Administrators and SYSTEM
// access where it is denied (results as RegOpenAllAccessKey); then grants them on grantPath.
INT RegCreateAllAccessKey(HKEY root, HKEY* key, const char* path, const char* grantPath);
// Adds Administrators and SYSTEM entries (the grant mask, container-inherit) to an open key.
void GrantAdministratorsAndSystem(HKEY key);
// Deletes every subkey of the open key at root\path, deepest first.
BOOL RegAccessDeleteSubkeys(HKEY key, HKEY root, const std::string& path);

// "MACHINE", "CURRENT_USER", ... and back.
const char* RegRootToName(HKEY root);
HKEY RegRootFromName(const std::string& name);
