#include "platform/registry/KeyAccess.h"

#include "platform/base/Errors.h"

#include <unistd.h>

namespace
{
constexpr REGSAM SAM_MAXIMUM_ALLOWED = 0x02000000;
constexpr REGSAM SAM_GENERIC_ALL = 0x10000000;
constexpr REGSAM SAM_GENERIC_EXECUTE = 0x20000000;
constexpr REGSAM SAM_GENERIC_WRITE = 0x40000000;
constexpr REGSAM SAM_GENERIC_READ = 0x80000000;
constexpr REGSAM SAM_VIEW_FLAGS = KEY_WOW64_64KEY | KEY_WOW64_32KEY;
} // namespace

SRegCaller GetRegCaller()
{
    return SRegCaller{geteuid()};
}

REGSAM MapKeyRights(REGSAM requested)
{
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
                    std::basic_string_view<BYTE> /*descriptor*/, REGSAM requested, REGSAM& granted)
{
    // Until keys carry descriptors, the hive decides: root may do everything; a user
    // everything in the own hive; anybody may read machine hives.
    REGSAM allowed = KEY_ALL_ACCESS;
    if (caller.uid != 0)
    {
        if (hive.hiveClass == EHiveClass::User)
            allowed = hive.owner == caller.uid ? KEY_ALL_ACCESS : 0;
        else
            allowed = KEY_ALL_ACCESS & ~KEY_WRITE_RIGHTS;
    }
    // Rights keys do not have (SYNCHRONIZE and the like) are ignored, as for any key.
    const REGSAM sam = MapKeyRights(requested) & (KEY_ALL_ACCESS | SAM_MAXIMUM_ALLOWED);
    const REGSAM asked = sam & ~SAM_MAXIMUM_ALLOWED;
    if ((asked & ~allowed) || ((sam & SAM_MAXIMUM_ALLOWED) && !allowed))
        return ERROR_ACCESS_DENIED;
    granted = (sam & SAM_MAXIMUM_ALLOWED) ? allowed : asked;
    return ERROR_SUCCESS;
}
