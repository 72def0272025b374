/*
 * Decides which rights a caller gets on a registry key, and builds the descriptor that stands for
 * a hive's default rules. CheckKeyAccess() starts from what the user id and the hive's class
 * permit, narrows that by the key's stored descriptor if there is one, and compares the result
 * with the request as MapKeyRights() translates it. The caller's token is fetched only when a
 * descriptor has to be evaluated, then kept in the SRegCaller.
 */
#include "platform/registry/KeyAccess.h"

#include "platform/base/Errors.h"
#include "platform/process/Accounts.h"

#include <unistd.h>

namespace
{
constexpr REGSAM SAM_MAXIMUM_ALLOWED = 0x02000000;
constexpr REGSAM SAM_GENERIC_ALL = 0x10000000;
constexpr REGSAM SAM_GENERIC_EXECUTE = 0x20000000;
constexpr REGSAM SAM_GENERIC_WRITE = 0x40000000;
constexpr REGSAM SAM_GENERIC_READ = 0x80000000;
constexpr REGSAM SAM_VIEW_FLAGS = KEY_WOW64_64KEY | KEY_WOW64_32KEY;

// What the hive's file lets this process do.
REGSAM StorageRights(const SRegCaller& caller, const SHiveOwner& hive)
{
    if (caller.uid == 0)
        return KEY_ALL_ACCESS;
    if (hive.hiveClass == EHiveClass::User)
        return hive.owner == caller.uid ? KEY_ALL_ACCESS : 0;
    return KEY_ALL_ACCESS & ~KEY_WRITE_RIGHTS;
}

void AddAce(SSecurityDescriptor& sd, const std::string& sidText, DWORD mask)
{
    SAce ace;
    ace.type = ACCESS_ALLOWED_ACE_TYPE;
    ace.flags = CONTAINER_INHERIT_ACE;
    ace.mask = mask;
    // A SID text that does not parse adds no entry, so nobody gains rights by it.
    if (SidFromText(sidText, ace.sid))
        sd.dacl.push_back(std::move(ace));
}
} // namespace

const SAccessToken& SRegCaller::Token() const
{
    if (!token)
        token = GetCurrentProcessToken();
    return *token;
}

SRegCaller GetRegCaller()
{
    return SRegCaller{geteuid(), std::nullopt};
}

REGSAM MapKeyRights(REGSAM requested)
{
    // The view flags choose a registry view and grant nothing, so they go; SAM_MAXIMUM_ALLOWED
    // stays in for CheckKeyAccess().
    REGSAM sam = requested & ~(SAM_VIEW_FLAGS | SAM_GENERIC_ALL | SAM_GENERIC_EXECUTE |
                               SAM_GENERIC_WRITE | SAM_GENERIC_READ);
    if (requested & SAM_GENERIC_READ)
        sam |= KEY_READ;
    if (requested & SAM_GENERIC_EXECUTE)
        sam |= KEY_EXECUTE;
    if (requested & SAM_GENERIC_WRITE)
        sam |= KEY_WRITE;
    if (requested & SAM_GENERIC_ALL)
        sam |= KEY_ALL_ACCESS;
    return sam;
}

LONG CheckKeyAccess(const SRegCaller& caller, const SHiveOwner& hive,
                    std::basic_string_view<BYTE> descriptor, REGSAM requested, REGSAM& granted)
{
    REGSAM allowed = StorageRights(caller, hive);
    if (!descriptor.empty())
    {
        SSecurityDescriptor sd;
        // The &= means a descriptor can only take rights away, and an unreadable one leaves none.
        allowed &= ParseSecurityDescriptor(descriptor.data(), descriptor.size(), sd)
                       ? GrantedByDescriptor(sd, caller.Token())
                       : 0;
    }
    // Rights keys do not have (SYNCHRONIZE and the like) are ignored, as for any key.
    const REGSAM sam = MapKeyRights(requested) & (KEY_ALL_ACCESS | SAM_MAXIMUM_ALLOWED);
    const REGSAM asked = sam & ~SAM_MAXIMUM_ALLOWED;
    // A plain request fails if a single right is missing; a maximum-allowed one also fails when
    // nothing at all is allowed. On a machine hive without a descriptor, an ordinary user asking
    // for KEY_READ plus the maximum gets everything except the write rights.
    if ((asked & ~allowed) || ((sam & SAM_MAXIMUM_ALLOWED) && !allowed))
        return ERROR_ACCESS_DENIED;
    granted = (sam & SAM_MAXIMUM_ALLOWED) ? allowed : asked;
    return ERROR_SUCCESS;
}

SSecurityDescriptor DefaultKeyDescriptor(const SHiveOwner& hive)
{
    SSecurityDescriptor sd;
    sd.control = SE_SELF_RELATIVE | SE_DACL_PRESENT;
    sd.daclPresent = true;
    const bool user = hive.hiveClass == EHiveClass::User;
    SidFromText(user ? GetUserSid(hive.owner) : std::string(SID_BUILTIN_ADMINISTRATORS), sd.owner);
    if (user && hive.owner != 0)
        AddAce(sd, GetUserSid(hive.owner), KEY_ALL_ACCESS);
    AddAce(sd, SID_LOCAL_SYSTEM, KEY_ALL_ACCESS);
    AddAce(sd, SID_BUILTIN_ADMINISTRATORS, KEY_ALL_ACCESS);
    if (!user)
        AddAce(sd, SID_EVERYONE, KEY_READ);
    return sd;
}
