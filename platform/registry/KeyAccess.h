// The one access decision of the registry: may this caller open this key with these
// rights? Today the rules are fixed per hive (machine hives are written only by root, a
// user's hive belongs to that user and root); every key row already carries a column for
// its own security descriptor, and this is the only place that will read it.
#pragma once

#include "platform/registry/Registry.h"

#include <string_view>
#include <sys/types.h>

// Whose hive a key lives in.
enum class EHiveClass
{
    Machine, // HKEY_LOCAL_MACHINE and hives loaded under it or HKEY_USERS
    User,    // HKEY_USERS\<SID>: one user's own hive
};

struct SHiveOwner
{
    EHiveClass hiveClass = EHiveClass::Machine;
    uid_t owner = 0; // the user of a User hive
};

// The caller's identity (the effective user; tokens come later).
struct SRegCaller
{
    uid_t uid = 0;
};
SRegCaller GetRegCaller();

// Rights that change a key or its values.
constexpr REGSAM KEY_WRITE_RIGHTS =
    KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;

// Generic and maximum-allowed requests mapped onto key rights, without the view flags.
REGSAM MapKeyRights(REGSAM requested);

// Decides access: ERROR_SUCCESS with the rights granted, or ERROR_ACCESS_DENIED.
// descriptor is the key's stored security descriptor (empty while keys have none);
// MAXIMUM_ALLOWED (0x02000000) grants whatever the caller may have.
LONG CheckKeyAccess(const SRegCaller& caller, const SHiveOwner& hive,
                    std::basic_string_view<BYTE> descriptor, REGSAM requested, REGSAM& granted);
