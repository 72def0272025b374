// The security of keys: reading and changing their descriptors.
#include "platform/registry/Registry.h"

#include "platform/base/Errors.h"
#include "platform/process/Accounts.h"
#include "platform/registry/KeyAccess.h"
#include "platform/registry/RegistryInternal.h"
#include "platform/registry/SecurityDescriptor.h"
#include "platform/registry/Sid.h"

using namespace QvReg;

namespace
{
// Opens the key for access and reads its descriptor, the default one where none is stored.
// valid is false where the stored one does not parse (sd is then the default too).
LONG ReadKeyDescriptor(HKEY key, REGSAM access, KeyPtr& k, SSecurityDescriptor& sd, bool& valid)
{
    LONG rc = Use(key, access, k);
    if (rc != ERROR_SUCCESS)
        return rc;
    std::basic_string<BYTE> stored;
    SHiveOwner owner;
    if ((rc = k->GetSecurity(stored, owner)) != ERROR_SUCCESS)
        return rc;
    valid = stored.empty() || ParseSecurityDescriptor(stored.data(), stored.size(), sd);
    if (stored.empty() || !valid)
        sd = DefaultKeyDescriptor(owner);
    return ERROR_SUCCESS;
}
} // namespace

LONG RegGetKeySecurity(HKEY key, DWORD information, std::vector<BYTE>& descriptor)
{
    descriptor.clear();
    if (information & SACL_SECURITY_INFORMATION)
        return ERROR_PRIVILEGE_NOT_HELD; // keys keep no audit lists
    KeyPtr k;
    SSecurityDescriptor sd;
    bool valid = false;
    if (const LONG rc = ReadKeyDescriptor(key, READ_CONTROL, k, sd, valid); rc != ERROR_SUCCESS)
        return rc;
    if (!valid)
        return ERROR_INVALID_SECURITY_DESCR;
    if (!(information & OWNER_SECURITY_INFORMATION))
        sd.owner.clear();
    if (!(information & GROUP_SECURITY_INFORMATION))
        sd.group.clear();
    if (!(information & DACL_SECURITY_INFORMATION))
    {
        sd.daclPresent = false;
        sd.dacl.clear();
        sd.control &= static_cast<WORD>(~(SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED));
    }
    descriptor = BuildSecurityDescriptor(sd);
    return ERROR_SUCCESS;
}

LONG RegSetKeySecurity(HKEY key, DWORD information, const BYTE* descriptor, DWORD size)
{
    if (information & SACL_SECURITY_INFORMATION)
        return ERROR_PRIVILEGE_NOT_HELD;
    SSecurityDescriptor given;
    if (!ParseSecurityDescriptor(descriptor, size, given))
        return ERROR_INVALID_SECURITY_DESCR;
    REGSAM needed = 0;
    if (information & DACL_SECURITY_INFORMATION)
        needed |= WRITE_DAC;
    if (information & (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION))
        needed |= WRITE_OWNER;
    if (!needed)
        return ERROR_INVALID_PARAMETER;
    // A stored descriptor that does not parse is replaced as a whole.
    KeyPtr k;
    SSecurityDescriptor sd;
    bool valid = false;
    if (const LONG rc = ReadKeyDescriptor(key, needed, k, sd, valid); rc != ERROR_SUCCESS)
        return rc;
    if (information & OWNER_SECURITY_INFORMATION)
    {
        // Only root gives a key away; others may only name themselves or their groups.
        const SRegCaller caller = GetRegCaller();
        if (given.owner.empty())
            return ERROR_INVALID_OWNER;
        if (caller.uid != 0 && !TokenHasSid(caller.Token(), SidToText(given.owner.data())))
            return ERROR_INVALID_OWNER;
        sd.owner = given.owner;
    }
    if (information & GROUP_SECURITY_INFORMATION)
        sd.group = given.group;
    if (information & DACL_SECURITY_INFORMATION)
    {
        sd.daclPresent = given.daclPresent;
        sd.daclNull = given.daclNull;
        sd.dacl = given.dacl;
        WORD control = static_cast<WORD>(sd.control & ~SE_DACL_PROTECTED);
        if ((information & PROTECTED_DACL_SECURITY_INFORMATION) ||
            (!(information & UNPROTECTED_DACL_SECURITY_INFORMATION) &&
             (given.control & SE_DACL_PROTECTED)))
            control |= SE_DACL_PROTECTED;
        sd.control = control;
    }
    const std::vector<BYTE> bytes = BuildSecurityDescriptor(sd);
    return k->SetSecurity(std::basic_string_view<BYTE>(bytes.data(), bytes.size()));
}
