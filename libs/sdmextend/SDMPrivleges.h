// Who may use the sibling product and its components: the rights table under HKLM
// "SOFTWARE\Mervantel\SolvendaManager\USER_PRIV" (values holding granted user and group
// SIDs; a subkey per SID with "DenyAdmin" and one subkey per component with "GrantLevel").
// Every test reads the effective token of the calling process, and every failure denies:
// a SID that cannot be read, or an entry that cannot be, grants nothing.
#pragma once

#include "platform/base/Types.h"
#include "platform/process/AccountsToken.h"
#include "platform/registry/Registry.h"
#include "platform/registry/Sid.h"
#include "platform/ui/Window.h"

#include <string>

constexpr const char* SDM_USER_PRIV_KEY = "SOFTWARE\\Mervantel\\SolvendaManager\\USER_PRIV";
constexpr UINT IDS_SDM_REQUIRED_PRIVILEGES = 50522;

class CSDMPrivleges
{
  public:
    virtual ~CSDMPrivleges() = default;

    static BOOL GetRegValue(HKEY root, const char* path, const char* name, BYTE* buffer,
                            DWORD size);
    // The text SID of the effective user; 0 when it cannot be read or does not fit.
    static BOOL GetCurrentUserSID(char* buffer, DWORD length);
    // 1 when a value of the table holds the user's SID (ignoring case).
    static BOOL IsUserGranted();
    // 1 for a member of the local Administrators group, or a granted user who is not
    // restricted for the component at that level (no component: granted is enough);
    // otherwise the required-rights message when show is set, and 0.
    static BOOL CheckPrivleges(HWND window, BOOL show, const char* caption, const char* component,
                               DWORD level);
    static void ShowRequiredPrivDlg(HWND window, const char* caption);
    static BOOL IsComponentDisabled(const char* component);
    // The user's own entry for the component decides when it exists (restricted without a
    // "GrantLevel" or below it); otherwise the user's groups decide together.
    static BOOL IsCurrentUserRestricted(const char* component, DWORD level);
    // Of the groups the user belongs to that have an entry for the component, the most
    // generous decides: not restricted when one grants the level (its "GrantLevel" is not
    // above it), restricted when entries exist and none does; no entry: not restricted.
    static BOOL IsCurrentUserGroupRestricted(const char* component, DWORD level);
    // 1 when the effective token holds the group.
    static BOOL IsCurrentUserGroupMember(const char* groupSid);
    // A strict parse of a text SID; the caller's text is left as it is.
    static BOOL ConvertTextualSidToBinarySid(const char* text, SidBytes& sid);
};

// Where the rights tests read the effective token; tests put a source of their own (one
// that fails stands for a token that cannot be read). nullptr: the process's own.
using SdmTokenSource = bool (*)(SAccessToken& token);
void SetSdmTokenSource(SdmTokenSource source);
