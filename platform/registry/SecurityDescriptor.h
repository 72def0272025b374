// Security descriptors of registry keys in the self-relative binary layout (a 20-byte
// header with control flags and offsets, then owner, group and discretionary access list),
// access lists and their entries, and the access decision over them.
#pragma once

#include "platform/process/AccountsToken.h"
#include "platform/registry/Sid.h"

#include <string>
#include <vector>

// Entry types and flags.
constexpr BYTE ACCESS_ALLOWED_ACE_TYPE = 0;
constexpr BYTE ACCESS_DENIED_ACE_TYPE = 1;
constexpr BYTE OBJECT_INHERIT_ACE = 0x01;
constexpr BYTE CONTAINER_INHERIT_ACE = 0x02;
constexpr BYTE NO_PROPAGATE_INHERIT_ACE = 0x04;
constexpr BYTE INHERIT_ONLY_ACE = 0x08;
constexpr BYTE INHERITED_ACE = 0x10;
constexpr BYTE VALID_INHERIT_FLAGS = 0x1F;

constexpr BYTE ACL_REVISION = 2;
constexpr BYTE ACL_REVISION_DS = 4;
constexpr size_t ACL_HEADER_SIZE = 8;
constexpr size_t ACE_HEADER_SIZE = 8; // type, flags, size, mask

// Descriptor control flags.
constexpr WORD SE_OWNER_DEFAULTED = 0x0001;
constexpr WORD SE_DACL_PRESENT = 0x0004;
constexpr WORD SE_DACL_AUTO_INHERITED = 0x0400;
constexpr WORD SE_DACL_PROTECTED = 0x1000;
constexpr WORD SE_SELF_RELATIVE = 0x8000;
constexpr BYTE SECURITY_DESCRIPTOR_REVISION = 1;
constexpr size_t SECURITY_DESCRIPTOR_HEADER_SIZE = 20;

// SECURITY_INFORMATION bits.
constexpr DWORD OWNER_SECURITY_INFORMATION = 0x00000001;
constexpr DWORD GROUP_SECURITY_INFORMATION = 0x00000002;
constexpr DWORD DACL_SECURITY_INFORMATION = 0x00000004;
constexpr DWORD SACL_SECURITY_INFORMATION = 0x00000008;
constexpr DWORD UNPROTECTED_DACL_SECURITY_INFORMATION = 0x20000000;
constexpr DWORD PROTECTED_DACL_SECURITY_INFORMATION = 0x80000000;

struct SAce
{
    BYTE type = ACCESS_ALLOWED_ACE_TYPE;
    BYTE flags = 0;
    DWORD mask = 0;
    SidBytes sid;

    bool operator==(const SAce&) const = default;
};

// Parses a binary access list (revision 2 or 4, entries inside its size); entries of
// other types than allowed and denied are kept as they are but never match anybody.
bool ParseAcl(const BYTE* acl, size_t size, std::vector<SAce>& aces);
std::vector<BYTE> BuildAcl(const std::vector<SAce>& aces, BYTE revision = ACL_REVISION);
// The bytes an access list of these entries takes (header included).
size_t AclSize(const std::vector<SAce>& aces);

struct SSecurityDescriptor
{
    WORD control = SE_SELF_RELATIVE;
    SidBytes owner; // empty: none
    SidBytes group;
    bool daclPresent = false; // absent, or present without a list: everybody may do anything
    bool daclNull = false;
    std::vector<SAce> dacl;
};

bool ParseSecurityDescriptor(const BYTE* bytes, size_t size, SSecurityDescriptor& sd);
std::vector<BYTE> BuildSecurityDescriptor(const SSecurityDescriptor& sd);

// The rights the descriptor gives the token (generic rights in entries mapped onto key
// rights): entries in order, a deny entry refusing what no earlier entry granted; the
// owner always has READ_CONTROL and WRITE_DAC; no list grants everything.
DWORD GrantedByDescriptor(const SSecurityDescriptor& sd, const SAccessToken& token);

// The descriptor a new subkey gets from its parent's: the parent's container-inheritable
// entries marked inherited (without the inheritance flags when the entry says not to
// propagate), owned by the creator. False when nothing is inherited: the subkey then has
// no descriptor of its own.
bool InheritDescriptor(const SSecurityDescriptor& parent, const std::string& creatorSid,
                       SSecurityDescriptor& child);
