// The one access decision of the registry: may this caller open this key with these
// rights? Two things decide together:
// - what the key's security descriptor grants the caller's token. A key without a
//   descriptor of its own follows its hive's rules, which read as the descriptor
//   DefaultKeyDescriptor gives: root (SYSTEM, Administrators) may do everything, a user
//   everything in the own hive, everybody may read machine hives. A key with a
//   descriptor follows its access list alone, so it may deny what the hive's rules allow,
//   root included, and grant what they do not.
// - what the hive's file lets the caller's process do: a machine hive is written by root
//   only, a user's hive is that user's and root's alone. No descriptor grants past this
//   (a user is never given writes to a machine hive, or any access to another user's hive).
#pragma once

#include "platform/process/AccountsToken.h"
#include "platform/registry/Registry.h"
#include "platform/registry/SecurityDescriptor.h"

#include <optional>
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

// The caller's identity: the effective user, and the token for descriptors.
struct SRegCaller
{
    uid_t uid = 0;
    const SAccessToken& Token() const;

    mutable std::optional<SAccessToken> token;
};
SRegCaller GetRegCaller();

// Rights that change a key or its values.
constexpr REGSAM KEY_WRITE_RIGHTS =
    KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;

// Generic and maximum-allowed requests mapped onto key rights, without the view flags.
REGSAM MapKeyRights(REGSAM requested);

// Decides access: ERROR_SUCCESS with the rights granted, or ERROR_ACCESS_DENIED.
// descriptor is the key's stored security descriptor (empty: none of its own);
// MAXIMUM_ALLOWED (0x02000000) grants whatever the caller may have. A stored descriptor
// that cannot be read grants nothing.
LONG CheckKeyAccess(const SRegCaller& caller, const SHiveOwner& hive,
                    std::basic_string_view<BYTE> descriptor, REGSAM requested, REGSAM& granted);

// The descriptor that stands for a hive's rules: owned by Administrators (machine hives)
// or the hive's user; SYSTEM and Administrators full control, the user of a user's hive
// full control, Everyone reading machine hives; every entry inherited by subkeys.
SSecurityDescriptor DefaultKeyDescriptor(const SHiveOwner& hive);
