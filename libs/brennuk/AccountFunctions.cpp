// The local Administrators group, the library's service account and token privileges.
#include "libs/brennuk/Internal.h"

#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/process/Accounts.h"
#include "platform/process/AccountsDatabase.h"

#include <cstdio>

namespace
{
// The service account. Linux login names are lower case; account names compare without case.
constexpr const char* SDM_ACCOUNT = "sdm_iuser_account";
// Only a description handed to AddLocalUser. The rights come from the group joined in
// CreateSDMAccount, which is Users.
constexpr const char* SDM_ACCOUNT_COMMENT = "Local Admin Account for Solvendarine Manager";
// Which account the library made (its uid), so that it never deletes another one.
constexpr const char* SDM_ACCOUNT_MARK = "SDMAccountUid";

// Text for the error buffer of AddRemoveLocalAdmin. It carries no number, so a caller that needs
// the code reads it from the last error; the same texts serve adding and removing.
const char* GroupChangeText(DWORD code)
{
    switch (code)
    {
    case ERROR_NO_SUCH_MEMBER:
        return "NetLocalGroupAddMembers, ERROR_NO_SUCH_MEMBER";
    case ERROR_INVALID_MEMBER:
        return "NetLocalGroupAddMembers, ERROR_INVALID_MEMBER";
    case NERR_GroupNotFound:
        return "NetLocalGroupAddMembers, NERR_GroupNotFound";
    default:
        return "NetLocalGroupAddMembers ERROR_UKNOWWN";
    }
}

// Caption for one log line. The number is logged beside it, so a code without a case here can
// still be told apart.
const char* NetUserAddCaption(DWORD code)
{
    switch (code)
    {
    case ERROR_ACCESS_DENIED:
        return "ERROR_ACCESS_DENIED";
    case 2223:
        return "NERR_GroupExists";
    case 2226:
        return "NERR_NotPrimary";
    case 2351:
        return "NERR_InvalidComputer";
    default:
        return "Error";
    }
}

// Reads the recorded uid back from the product key. With no key or no value it returns false and
// leaves uid as it was, so the result has to be tested before uid is used.
bool MadeAccount(uid_t& uid)
{
    CRegKey key;
    DWORD value = 0;
    if (key.Open(HKEY_LOCAL_MACHINE, SDM_PRODUCT_KEY, KEY_READ) != ERROR_SUCCESS ||
        key.QueryDWORDValue(SDM_ACCOUNT_MARK, value) != ERROR_SUCCESS)
        return false;
    uid = static_cast<uid_t>(value);
    return true;
}

// AddUserToGroup: membership of an alias; 1 also when it already was one.
BOOL AddUserToGroup(const std::string& sid, const char* aliasSid)
{
    // The two names are not used afterwards; the lookup serves as a check that the alias resolves
    // before a member is added.
    std::string name, domain;
    if (!SDM_LookupAccountSid(aliasSid, name, domain))
    {
        BK_LOG_ERROR("AddUserToGroup::LookupAccountSid");
        return 0;
    }
    const DWORD rc = AddAliasMember(aliasSid, sid);
    if (rc == ERROR_SUCCESS || rc == ERROR_MEMBER_IN_ALIAS)
        return 1;
    const char* caption = rc == ERROR_NO_SUCH_MEMBER   ? "ERROR_NO_SUCH_MEMBER"
                          : rc == ERROR_INVALID_MEMBER ? "ERROR_INVALID_MEMBER"
                          : rc == NERR_GroupNotFound   ? "NERR_GroupNotFound"
                                                       : "Error";
    BK_LOG_ERROR("CreateSDMAccount::NetLocalGroupAddMembers %s (%u)", caption, rc);
    // Set after the log call, so that the caller finds the code of the membership change.
    SetLastError(rc);
    return 0;
}
} // namespace

// Looks for the group's SID in the token of the current process, not in the member list that the
// functions below change.
extern "C" BOOL IsMemberOfLocalAdminGroup()
{
    const SAccessToken token = GetCurrentProcessToken();
    return TokenHasSid(token, SID_BUILTIN_ADMINISTRATORS) ? 1 : 0;
}

// The binary SID is turned into text first because AddAliasMember works on text. An account that
// is already a member counts as success. Failures go to the error buffer and, for the membership
// change, also to the last error.
extern "C" BOOL AddToLocalAdminGrp(PSID sid)
{
    std::string text;
    if (!SidPointerToText(sid, text))
        return 0;
    std::string name, domain;
    if (!SDM_LookupAccountSid(SID_BUILTIN_ADMINISTRATORS, name, domain))
    {
        AppendError("LookupAccountSid %d!\n", static_cast<int>(GetLastError()));
        return 0;
    }
    const DWORD rc = AddAliasMember(SID_BUILTIN_ADMINISTRATORS, text);
    if (rc == ERROR_SUCCESS || rc == ERROR_MEMBER_IN_ALIAS)
        return 1;
    SetLastError(rc);
    const int code = static_cast<int>(rc);
    if (rc == ERROR_NO_SUCH_MEMBER)
        AppendError("NetLocalGroupAddMembers::ERROR_NO_SUCH_MEMBER %d!\n", code);
    else if (rc == ERROR_INVALID_MEMBER)
        AppendError("NetLocalGroupAddMembers::ERROR_INVALID_MEMBER %d!\n", code);
    else if (rc == NERR_GroupNotFound)
        AppendError("NetLocalGroupAddMembers::NERR_GroupNotFound %d!\n", code);
    else
        AppendError("NetLocalGroupAddMembers %d!\n", code);
    return 0;
}

// Adds for any non-zero add, removes for 0. The error text is optional: it is written only for a
// non-null buffer with a length above 128, so a length of 128 gets none and 129 does. Without the
// text, the return value and the last error still tell the result.
extern "C" BOOL AddRemoveLocalAdmin(const char* account, BOOL add, char* errorText, DWORD length)
{
    // With withCode set, the text is itself the format and must hold exactly one %d for the last
    // error. Otherwise it is copied through "%s", so a percent sign in it would do no harm. The
    // BOOL result lets callers report and return in one statement.
    auto fail = [&](const char* text, bool withCode)
    {
        if (errorText && length > 128)
        {
            if (withCode)
                std::snprintf(errorText, length, text, static_cast<int>(GetLastError()));
            else
                std::snprintf(errorText, length, "%s", text);
        }
        return BOOL(0);
    };
    std::string sid;
    if (!account || !LookupAccountName(account, sid))
        return fail("LookupAccountName Error # %d", true);
    std::string name, domain;
    if (!SDM_LookupAccountSid(SID_BUILTIN_ADMINISTRATORS, name, domain))
        return fail("LookupAccountSid Error # %d", true);
    const DWORD rc = add ? AddAliasMember(SID_BUILTIN_ADMINISTRATORS, sid)
                         : RemoveAliasMember(SID_BUILTIN_ADMINISTRATORS, sid);
    if (rc == ERROR_SUCCESS || rc == ERROR_MEMBER_IN_ALIAS)
        return 1;
    // Must come before fail returns to the caller: the text chosen here has no number in it, so
    // the last error is where the code survives.
    SetLastError(rc);
    return fail(GroupChangeText(rc), false);
}

// Runs in a fixed order: read the mark, add the user, resolve its uid, record the mark for a new
// account, then join Users. A call that finds the library's own account goes on to the group step
// and can succeed again. Success leaves ERROR_NOT_SUPPORTED as the last error, so callers must go
// by the return value.
extern "C" BOOL CreateSDMAccount(const WCHAR* password)
{
    // A null password is passed on as an empty one.
    const std::string clear = password ? Utf16ToUtf8(password) : std::string();
    uid_t made = 0;
    const bool ours = MadeAccount(made);
    DWORD rc = AddLocalUser(SDM_ACCOUNT, clear, SDM_ACCOUNT_COMMENT);
    // This result gets no log line here.
    if (rc == NERR_PasswordTooShort)
        return 0;
    std::string sid;
    if (rc == NERR_UserExists)
    {
        // Only the account this library made is taken as its own.
        uid_t uid = 0;
        // The name alone proves nothing. With a recorded uid of 1001, an existing account with uid
        // 1003 is refused, as is one for which no mark can be read.
        if (!LookupAccountName(SDM_ACCOUNT, sid) || !GetUidFromSid(sid, uid) || !ours ||
            uid != made)
        {
            BK_LOG_ERROR("CreateSDMAccount::NetUserAdd: \"%s\" exists and was not made here",
                         SDM_ACCOUNT);
            SetLastError(NERR_UserExists);
            return 0;
        }
    }
    else if (rc != ERROR_SUCCESS)
    {
        BK_LOG_ERROR("CreateSDMAccount::NetUserAdd %s (%u)", NetUserAddCaption(rc), rc);
        SetLastError(rc);
        return 0;
    }
    // Resolved for both paths: the SID is needed for the group below, the uid for the mark of a
    // new account.
    uid_t uid = 0;
    if (!LookupAccountName(SDM_ACCOUNT, sid) || !GetUidFromSid(sid, uid))
    {
        BK_LOG_ERROR("CreateSDMAccount::LookupAccountName");
        return 0;
    }
    // An account that already existed got here only because its uid equals the mark, so there is
    // nothing to record.
    if (rc == ERROR_SUCCESS)
    {
        CRegKey key;
        if (key.Create(HKEY_LOCAL_MACHINE, SDM_PRODUCT_KEY, KEY_READ | KEY_WRITE) !=
                ERROR_SUCCESS ||
            key.SetDWORDValue(SDM_ACCOUNT_MARK, static_cast<DWORD>(uid)) != ERROR_SUCCESS)
        {
            // Unmarked, it could never be deleted again: take it back.
            DeleteLocalUser(SDM_ACCOUNT);
            BK_LOG_ERROR("CreateSDMAccount: cannot record the account");
            return 0;
        }
    }
    // The account gets the Users group only: a second administrator with a password the
    // caller chose is more power than a service account needs.
    BK_LOG_USER("CreateSDMAccount: \"%s\" is not made an administrator", SDM_ACCOUNT);
    // Existing membership counts as success, which lets a repeated call pass this step.
    if (!AddUserToGroup(sid, SID_BUILTIN_USERS))
        return 0;
    // Account rights of the security authority have no counterpart here; the grant's
    // result is not looked at, but it is logged.
    BK_LOG_WARNING("CreateSDMAccount::LsaAddAccountRights: account rights are not supported (%u)",
                   ERROR_NOT_SUPPORTED);
    SetLastError(ERROR_NOT_SUPPORTED);
    return 1;
}

// The uid decides, not the name: whatever name is given must resolve to the recorded uid. A null
// name, a missing mark, an unknown account and a foreign uid all give the same NERR_UserNotFound.
extern "C" BOOL DeleteSDMAccount(const char* name)
{
    std::string sid;
    uid_t uid = 0, made = 0;
    if (!name || !MadeAccount(made) || !LookupAccountName(name, sid) || !GetUidFromSid(sid, uid) ||
        uid != made)
    {
        SetLastError(NERR_UserNotFound);
        return 0;
    }
    const DWORD rc = DeleteLocalUser(name);
    if (rc != ERROR_SUCCESS)
    {
        SetLastError(rc);
        return 0;
    }
    // The mark goes only after the account is gone. Were it removed first, a failed deletion would
    // leave an account that this function then refuses. The result of removing the mark does not
    // change the return value.
    CRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, SDM_PRODUCT_KEY, KEY_SET_VALUE) == ERROR_SUCCESS)
        key.DeleteValue(SDM_ACCOUNT_MARK);
    return 1;
}

// Maps the privilege name to a capability number and switches that in the given token. Each
// failure is added to the error buffer.
extern "C" BOOL SetPrivilege(HTOKEN token, const char* privilege, BOOL enable)
{
    int capability = 0;
    if (!privilege || !LookupPrivilegeValue(privilege, capability))
    {
        AppendSystemError("SetPrivilege->LookupPrivilegeValue");
        return 0;
    }
    if (!token)
    {
        // No call has failed at this point, so the code for the message below has to be set by
        // hand.
        SetLastError(ERROR_INVALID_HANDLE);
        AppendSystemError("SetPrivilege->AdjustTokenPrivileges failed");
        return 0;
    }
    // As with AdjustTokenPrivileges on Windows, a true result is not enough: the last error must
    // also be ERROR_SUCCESS before the change counts as made.
    if (!AdjustTokenPrivilege(*token, capability, enable != 0) || GetLastError() != ERROR_SUCCESS)
    {
        AppendSystemError("SetPrivilege->AdjustTokenPrivileges failed");
        return 0;
    }
    return 1;
}
