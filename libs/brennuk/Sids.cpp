// SIDs and account look-ups.
#include "libs/brennuk/Internal.h"

#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/process/Accounts.h"

#include <cstdlib>
#include <cstring>

namespace
{
// A table of extra accounts: each value is named by a SID text and holds "domain\account".
constexpr const char* SID_ACCOUNTS_KEY = "SOFTWARE\\Mervantel\\SID Accounts";

void CopyBounded(char* out, size_t size, const std::string& text)
{
    std::snprintf(out, size, "%s", text.c_str());
}

// On success the caller owns the block from CopySidOut and must free it. Except when the sid
// argument itself is null, the output is cleared first, so a failure leaves a null pointer behind.
BOOL AccountSid(const char* computer, const std::string& account, PSID* sid)
{
    if (!sid)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        AppendError("LookupAccountName failed %d!\n", static_cast<int>(GetLastError()));
        return 0;
    }
    *sid = nullptr;
    std::string text;
    SidBytes bytes;
    const bool local = !computer || !*computer || EqualNoCase(computer, GetAccountDomainName());
    if (!local)
        SetLastError(ERROR_BAD_NETPATH); // only this computer's accounts are known here
    else if (LookupAccountName(account, text) && SidFromText(text, bytes))
    {
        *sid = CopySidOut(bytes);
        return *sid ? 1 : 0;
    }
    AppendError("LookupAccountName failed %d!\n", static_cast<int>(GetLastError()));
    return 0;
}
} // namespace

// The second byte says how many sub-authorities follow, and so how far SidToText reads. It is
// checked first, but the caller must still supply that many.
bool SidPointerToText(const void* sid, std::string& text)
{
    const auto* p = static_cast<const BYTE*>(sid);
    if (!p || p[0] != SID_REVISION || p[1] > SID_MAX_SUB_AUTHORITIES)
        return false;
    text = SidToText(p);
    return true;
}

// Builds a SID from the first SubAuthorityCount entries; the others are ignored. Authority 5 with
// count 2 and {32, 544, 0, 0} gives S-1-5-32-544.
bool SidFromAuth(const SDM_SID_AUTH* auth, SidBytes& sid)
{
    if (!auth || auth->SubAuthorityCount < 1 || auth->SubAuthorityCount > 4)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    BYTE authority[6];
    std::memcpy(authority, auth->Authority, 6);
    return MakeSid(
        authority,
        std::vector<DWORD>(auth->SubAuthority, auth->SubAuthority + auth->SubAuthorityCount), sid);
}

// The block has the fixed size BK_SID_BUFFER whatever the SID's length, with zeros after it. It
// comes from calloc, so the caller releases it with free.
PSID CopySidOut(const SidBytes& sid)
{
    void* out = std::calloc(1, BK_SID_BUFFER);
    if (out)
        std::memcpy(out, sid.data(), std::min(sid.size(), BK_SID_BUFFER - 1));
    return out;
}

bool SDM_LookupAccountSid(const std::string& sidText, std::string& account, std::string& domain)
{
    if (LookupAccountSid(sidText, account, domain))
        return true;
    CRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, SID_ACCOUNTS_KEY, KEY_READ) != ERROR_SUCCESS)
        return false;
    for (DWORD i = 0;; ++i)
    {
        char name[BK_NAME_LIMIT + 1];
        BYTE data[BK_NAME_LIMIT + 1];
        // RegEnumValue overwrites both lengths, so they are reset for each value. The data limit
        // is one less than the buffer.
        DWORD cchName = sizeof(name), cbData = BK_NAME_LIMIT, type = 0;
        const LONG rc = RegEnumValue(key, i, name, &cchName, &type, data, &cbData);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc != ERROR_SUCCESS || sidText != name)
            continue;
        const std::string text(reinterpret_cast<char*>(data),
                               strnlen(reinterpret_cast<char*>(data), cbData));
        const auto slash = text.find('\\');
        if (slash == std::string::npos)
            continue;
        domain = text.substr(0, slash);
        account = text.substr(slash + 1);
        return true;
    }
    SetLastError(ERROR_NONE_MAPPED);
    return false;
}

extern "C" BOOL GetTextualSid(PSID sid, char* text, DWORD* length)
{
    const auto* p = static_cast<const BYTE*>(sid);
    if (!p || !length || p[0] != SID_REVISION || p[1] > SID_MAX_SUB_AUTHORITIES)
    {
        SetLastError(ERROR_INVALID_SID);
        return 0;
    }
    // An upper bound from the sub-authority count, not the real length: 2 sub-authorities ask for
    // 52 bytes, although S-1-5-32-544 needs 13. A null text or a shorter buffer gets this size in
    // length and returns 0, so callers can ask first and allocate then.
    const DWORD needed = 28 + 12 * p[1];
    if (*length < needed || !text)
    {
        *length = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    CopyBounded(text, *length, SidToText(p));
    return 1;
}

extern "C" BOOL GetBinarySid(const char* text, PSID* sid)
{
    if (!sid)
        return 0;
    *sid = nullptr;
    SidBytes bytes;
    if (!text || !SidFromText(text, bytes))
    {
        SetLastError(ERROR_INVALID_SID);
        return 0;
    }
    // Exactly as long as the SID, unlike the block from CopySidOut; the caller frees it.
    void* out = std::malloc(bytes.size());
    if (!out)
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    std::memcpy(out, bytes.data(), bytes.size());
    *sid = out;
    return 1;
}

extern "C" BOOL GetDomianAndAccountFromTextualSID(const char* sid, char* domain, char* account)
{
    PSID binary = nullptr;
    if (!domain || !account || !GetBinarySid(sid, &binary))
        return 0;
    std::string text, name, dom;
    // Going through the binary form and back gives the text as SidToText writes it, which is what
    // the look-up compares with its value names.
    SidPointerToText(binary, text);
    std::free(binary);
    if (!SDM_LookupAccountSid(text, name, dom))
        return 0;
    // Both buffers must hold at least 512 bytes; longer names are cut. A failure before this point
    // leaves them untouched.
    CopyBounded(domain, 512, dom);
    CopyBounded(account, 512, name);
    return 1;
}

extern "C" BOOL _GetAccountSID(const char* computer, const char* account, PSID* sid)
{
    return AccountSid(computer, account ? account : "", sid);
}

extern "C" BOOL _GetAccountSIDW(const WCHAR* computer, const WCHAR* account, PSID* sid)
{
    // The converted name must outlive the call, as its c_str is passed on. A null computer stays
    // null and means this computer.
    const std::string c = computer ? Utf16ToUtf8(computer) : std::string();
    return AccountSid(computer ? c.c_str() : nullptr, account ? Utf16ToUtf8(account) : "", sid);
}
