// Procedures 72 to 81, 92, 93, 97 and 98: the e-mail notification settings, the login
// option and the script patterns.
#include "service/rpcserver/ProtectionServer.h"

#include "common/log/Log.h"
#include "common/registry/ProductValues.h"
#include "common/util/StringUtil.h"
#include "platform/base/Errors.h"
#include "service/rpcserver/RpcText.h"
#include "service/rules/RuleManager.h"

#include <cstring>

namespace
{
// Script patterns travel joined by this character.
constexpr char SCRIPT_PATTERN_SEPARATOR = '\v';

void GetEmailText(const SProductString& value, char (&text)[260])
{
    const std::string v = value.Get();
    // A value that does not fit with its NUL is given as an empty text, not cut: 259 bytes pass,
    // 260 give "". A shortened address or server name would be a different, wrong value.
    CopyToArray(text, v.size() < sizeof text ? v : std::string());
}

// Procedures 78 to 81: 1 when written, 0 when the write failed, 87 for a value that is
// missing, too long, or would break the header of the mails it goes into.
LONG SetEmailText(const SProductString& value, const char* text, const char* procedure)
{
    // The null test must come first, as strlen needs a text. The limit counts bytes without the
    // NUL, and a text of exactly maxChars passes.
    if (!text || std::strlen(text) > value.maxChars)
    {
        LogError(nullptr, 0, "%s: Value too long!", procedure);
        return ERROR_INVALID_PARAMETER;
    }
    if (HasLineBreak(text))
    {
        LogError(nullptr, 0, "%s: Value holds a line break!", procedure);
        return ERROR_INVALID_PARAMETER;
    }
    // Success is 1 here, not ERROR_SUCCESS: a caller that tests for 0 would take a failed write
    // for a good one.
    return value.Set(text) ? 1 : 0;
}
} // namespace

void CProtectionServer::RPC_GetEmailNotifyFlags(LONG* flags)
{
    *flags = static_cast<LONG>(ProductValue::EmailNotifyFlags.Get());
}

void CProtectionServer::RPC_GetEmailNotifyFrom(char (&text)[260])
{
    GetEmailText(ProductValue::EmailNotifyFrom, text);
}

void CProtectionServer::RPC_GetEmailNotifySmtpSrv(char (&text)[260])
{
    GetEmailText(ProductValue::EmailNotifySmtpSrv, text);
}

void CProtectionServer::RPC_GetEmailNotifySubject(char (&text)[260])
{
    GetEmailText(ProductValue::EmailNotifySubject, text);
}

void CProtectionServer::RPC_GetEmailNotifySendList(char (&text)[260])
{
    GetEmailText(ProductValue::EmailNotifySendList, text);
}

// The context is unnamed because nothing here uses it: the server's call gate decides on access
// before the procedure runs. The flags are stored as sent, without a range test.
LONG CProtectionServer::RPC_SetEmailNotifyFlags(RPC_SERVER_CONTEXT, LONG flags)
{
    return ProductValue::EmailNotifyFlags.Set(static_cast<DWORD>(flags)) ? 1 : 0;
}

LONG CProtectionServer::RPC_SetEmailNotifyFrom(RPC_SERVER_CONTEXT, const char* value)
{
    // The procedure's name is passed along only for the log lines of SetEmailText, which the four
    // text setters share.
    return SetEmailText(ProductValue::EmailNotifyFrom, value, "RPC_SetEmailNotifyFrom");
}

LONG CProtectionServer::RPC_SetEmailNotifySmtpSrv(RPC_SERVER_CONTEXT, const char* value)
{
    return SetEmailText(ProductValue::EmailNotifySmtpSrv, value, "RPC_SetEmailNotifySmtpSrv");
}

LONG CProtectionServer::RPC_SetEmailNotifySubject(RPC_SERVER_CONTEXT, const char* value)
{
    return SetEmailText(ProductValue::EmailNotifySubject, value, "RPC_SetEmailNotifySubject");
}

LONG CProtectionServer::RPC_SetEmailNotifySendList(RPC_SERVER_CONTEXT, const char* value)
{
    return SetEmailText(ProductValue::EmailNotifySendList, value, "RPC_SetEmailNotifySendList");
}

LONG CProtectionServer::RPC_GetLoginOptions(LONG* allowAnonymousRead)
{
    *allowAnonymousRead = static_cast<LONG>(ProductValue::AllowAnonymousRead.Get());
    return ERROR_SUCCESS;
}

// Returns 0 when the option was written, unlike the e-mail setters, whose success is 1.
LONG CProtectionServer::RPC_SetLoginOptions(RPC_SERVER_CONTEXT, LONG allowAnonymousRead)
{
    if (ProductValue::AllowAnonymousRead.Set(static_cast<DWORD>(allowAnonymousRead)))
        return ERROR_SUCCESS;
    // The option the administrator chose is not in force: say so.
    const DWORD error = GetLastError();
    // The error is taken before this call because logging may itself change the last error.
    LogError(nullptr, 0, "RPC_SetLoginOptions: Failed to write 'AllowAnonymousRead'. error=%lu",
             static_cast<unsigned long>(error));
    // A failed write that left no last error must not return 0, which the caller reads as success;
    // ERROR_CANTWRITE takes its place.
    return static_cast<LONG>(error != ERROR_SUCCESS ? error : ERROR_CANTWRITE);
}

LONG CProtectionServer::RPC_GetScriptPatterns(LONG* useScriptPatterns, char (&patterns)[4096])
{
    // The pointer is copied once, so that the null test and the call use the same one.
    CRuleManager* rules = m_rules;
    DWORD use = 0;
    std::vector<std::string> entries;
    // On -1 neither the flag nor the pattern array has been written, so the caller must not read
    // them.
    if (!rules || !rules->GetScriptPatterns(use, entries))
        return -1;
    *useScriptPatterns = static_cast<LONG>(use);
    std::string joined;
    JoinStringArray(entries, joined, SCRIPT_PATTERN_SEPARATOR);
    // The array holds 4095 bytes and the NUL. A longer list is cut, possibly in the middle of a
    // pattern, and ERROR_BUFFER_OVERFLOW tells the caller not to take it as complete; the flag is
    // already set by then.
    return CopyToArray(patterns, joined) ? ERROR_SUCCESS : ERROR_BUFFER_OVERFLOW;
}

LONG CProtectionServer::RPC_SetScriptPatterns(RPC_SERVER_CONTEXT, LONG useScriptPatterns,
                                              const char* patterns)
{
    CRuleManager* rules = m_rules;
    std::vector<std::string> entries;
    // Undoes the join of RPC_GetScriptPatterns, so both must use the same separator, and a pattern
    // cannot itself contain it.
    SplitString(patterns, entries, SCRIPT_PATTERN_SEPARATOR);
    // A missing rule manager and a refused change both give -1; the caller cannot tell them apart.
    return rules && rules->SetScriptPatterns(static_cast<DWORD>(useScriptPatterns), entries)
               ? ERROR_SUCCESS
               : -1;
}
