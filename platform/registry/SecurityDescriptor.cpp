/*
 * Turns descriptors between their stored bytes and SSecurityDescriptor, and decides from them what
 * a token may do. Parsing checks offsets and sizes against the buffer before it reads, and the
 * access decision and inheritance then work on the parsed form without further checks. Building
 * lays out a fixed header first and appends the parts behind it, filling in each offset as it
 * goes. Nothing is shared between calls, so they need no order or lock.
 */
#include "platform/registry/SecurityDescriptor.h"

#include "platform/registry/KeyAccess.h"

#include <cstring>

namespace
{
WORD Le16(const BYTE* p)
{
    // Put together byte by byte, so neither the alignment of p nor the byte order of the host
    // matters.
    return static_cast<WORD>(p[0] | (p[1] << 8));
}
DWORD Le32(const BYTE* p)
{
    return DWORD(p[0]) | (DWORD(p[1]) << 8) | (DWORD(p[2]) << 16) | (DWORD(p[3]) << 24);
}
void Put16(std::vector<BYTE>& out, size_t at, WORD v)
{
    out[at] = static_cast<BYTE>(v);
    out[at + 1] = static_cast<BYTE>(v >> 8);
}
void Put32(std::vector<BYTE>& out, size_t at, DWORD v)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<BYTE>(v >> (8 * i));
}

bool ReadSid(const BYTE* bytes, size_t size, DWORD offset, SidBytes& sid)
{
    sid.clear();
    // Offset 0 means the descriptor names no such SID: this succeeds and leaves sid empty.
    if (offset == 0)
        return true;
    if (offset >= size || !IsValidSid(bytes + offset, size - offset))
        return false;
    sid.assign(bytes + offset, bytes + offset + GetSidLength(bytes + offset));
    return true;
}

bool Applies(const SAce& ace, const SAccessToken& token)
{
    // Such an entry is meant for subkeys only and has no say on the key that carries it.
    if (ace.flags & INHERIT_ONLY_ACE)
        return false;
    return TokenHasSid(token, SidToText(ace.sid.data()));
}
} // namespace

size_t AclSize(const std::vector<SAce>& aces)
{
    size_t size = ACL_HEADER_SIZE;
    for (const auto& a : aces)
        size += ACE_HEADER_SIZE + a.sid.size();
    return size;
}

bool ParseAcl(const BYTE* acl, size_t size, std::vector<SAce>& aces)
{
    aces.clear();
    if (!acl || size < ACL_HEADER_SIZE || (acl[0] != ACL_REVISION && acl[0] != ACL_REVISION_DS))
        return false;
    const size_t aclSize = Le16(acl + 2);
    const WORD count = Le16(acl + 4);
    if (aclSize < ACL_HEADER_SIZE || aclSize > size)
        return false;
    size_t at = ACL_HEADER_SIZE;
    for (WORD i = 0; i < count; ++i)
    {
        // Four bytes reach as far as the entry's size field; the next check covers the rest.
        if (at + 4 > aclSize)
            return false;
        const WORD aceSize = Le16(acl + at + 2);
        // The minimum of 8 keeps the mask in bounds and makes the loop move forward with every
        // entry.
        if (aceSize < ACE_HEADER_SIZE || (aceSize & 3) || at + aceSize > aclSize)
            return false;
        SAce ace;
        ace.type = acl[at];
        ace.flags = acl[at + 1];
        ace.mask = Le32(acl + at + 4);
        const BYTE* sid = acl + at + ACE_HEADER_SIZE;
        if (ace.type <= ACCESS_DENIED_ACE_TYPE)
        {
            if (!IsValidSid(sid, aceSize - ACE_HEADER_SIZE))
                return false;
            ace.sid.assign(sid, sid + GetSidLength(sid));
        }
        else
            ace.sid.assign(sid, acl + at + aceSize); // kept, never matched
        aces.push_back(std::move(ace));
        at += aceSize;
    }
    return true;
}

std::vector<BYTE> BuildAcl(const std::vector<SAce>& aces, BYTE revision)
{
    // One entry with a 12-byte SID takes 8 + 8 + 12 = 28 bytes.
    std::vector<BYTE> out(AclSize(aces), 0);
    out[0] = revision;
    Put16(out, 2, static_cast<WORD>(out.size()));
    Put16(out, 4, static_cast<WORD>(aces.size()));
    size_t at = ACL_HEADER_SIZE;
    for (const auto& a : aces)
    {
        out[at] = a.type;
        out[at + 1] = a.flags;
        Put16(out, at + 2, static_cast<WORD>(ACE_HEADER_SIZE + a.sid.size()));
        Put32(out, at + 4, a.mask);
        std::memcpy(&out[at + ACE_HEADER_SIZE], a.sid.data(), a.sid.size());
        at += ACE_HEADER_SIZE + a.sid.size();
    }
    return out;
}

bool ParseSecurityDescriptor(const BYTE* bytes, size_t size, SSecurityDescriptor& sd)
{
    sd = SSecurityDescriptor();
    if (!bytes || size < SECURITY_DESCRIPTOR_HEADER_SIZE ||
        bytes[0] != SECURITY_DESCRIPTOR_REVISION)
        return false;
    sd.control = Le16(bytes + 2);
    if (!(sd.control & SE_SELF_RELATIVE))
        return false;
    if (!ReadSid(bytes, size, Le32(bytes + 4), sd.owner) ||
        !ReadSid(bytes, size, Le32(bytes + 8), sd.group))
        return false;
    sd.daclPresent = (sd.control & SE_DACL_PRESENT) != 0;
    const DWORD daclOffset = Le32(bytes + 16);
    if (!sd.daclPresent)
        return true;
    // Present with offset 0 is a null list, which grants everything; a list with no entries parses
    // normally and grants nothing but the owner's rights.
    if (daclOffset == 0)
    {
        sd.daclNull = true;
        return true;
    }
    return daclOffset < size && ParseAcl(bytes + daclOffset, size - daclOffset, sd.dacl);
}

std::vector<BYTE> BuildSecurityDescriptor(const SSecurityDescriptor& sd)
{
    std::vector<BYTE> out(SECURITY_DESCRIPTOR_HEADER_SIZE, 0);
    out[0] = SECURITY_DESCRIPTOR_REVISION;
    WORD control = static_cast<WORD>(sd.control | SE_SELF_RELATIVE);
    control = sd.daclPresent ? (control | SE_DACL_PRESENT) : (control & ~SE_DACL_PRESENT);
    Put16(out, 2, control);
    auto append = [&](const std::vector<BYTE>& part, size_t offsetField)
    {
        if (part.empty())
            return;
        // The offset is the current end of the buffer, so it must be stored before the part is
        // added. A 12-byte owner lands at 20 and the group at 32.
        Put32(out, offsetField, static_cast<DWORD>(out.size()));
        out.insert(out.end(), part.begin(), part.end());
    };
    append(sd.owner, 4);
    append(sd.group, 8);
    // A null list keeps its present flag and offset 0, which parsing reads back as null.
    if (sd.daclPresent && !sd.daclNull)
        append(BuildAcl(sd.dacl), 16);
    return out;
}

DWORD GrantedByDescriptor(const SSecurityDescriptor& sd, const SAccessToken& token)
{
    if (!sd.daclPresent || sd.daclNull)
        return KEY_ALL_ACCESS;
    DWORD granted = 0, denied = 0;
    // Done before the entries, because a deny only affects rights not yet granted and so can't
    // take these two away.
    if (!sd.owner.empty() && TokenHasSid(token, SidToText(sd.owner.data())))
        granted |= READ_CONTROL | WRITE_DAC;
    for (const auto& ace : sd.dacl)
    {
        if ((ace.type != ACCESS_ALLOWED_ACE_TYPE && ace.type != ACCESS_DENIED_ACE_TYPE) ||
            !Applies(ace, token))
            continue;
        const DWORD mask = MapKeyRights(ace.mask) & KEY_ALL_ACCESS;
        // The first entry to mention a right settles it. Deny KEY_SET_VALUE followed by allow
        // KEY_ALL_ACCESS gives everything but KEY_SET_VALUE; in the opposite order the deny has no
        // effect.
        if (ace.type == ACCESS_ALLOWED_ACE_TYPE)
            granted |= mask & ~denied;
        else
            denied |= mask & ~granted;
    }
    return granted;
}

bool InheritDescriptor(const SSecurityDescriptor& parent, const std::string& creatorSid,
                       SSecurityDescriptor& child)
{
    if (!parent.daclPresent || parent.daclNull)
        return false;
    child = SSecurityDescriptor();
    for (const auto& ace : parent.dacl)
    {
        if (!(ace.flags & CONTAINER_INHERIT_ACE))
            continue;
        SAce inherited = ace;
        // Flags 0x0A, container and inherit-only, become 0x12: the entry now applies to the child
        // and is passed on further. With no-propagate, 0x06 becomes 0x10, so it stops at this
        // child.
        inherited.flags = static_cast<BYTE>((ace.flags & ~INHERIT_ONLY_ACE) | INHERITED_ACE);
        if (ace.flags & NO_PROPAGATE_INHERIT_ACE)
            inherited.flags &= static_cast<BYTE>(
                ~(OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | NO_PROPAGATE_INHERIT_ACE));
        child.dacl.push_back(std::move(inherited));
    }
    // Without this, a child with an empty list would shut out everybody but its owner.
    if (child.dacl.empty())
        return false;
    child.daclPresent = true;
    child.control = SE_SELF_RELATIVE | SE_DACL_PRESENT | SE_DACL_AUTO_INHERITED;
    SidFromText(creatorSid, child.owner);
    child.group = parent.group;
    return true;
}
