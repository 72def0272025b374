// Security descriptors of keys: their binary form, what they grant and deny through the
// layer's checks (the other user runs as a child with its own uid), and what new subkeys
// inherit.
#include "RegistryTestSupport.h"
#include "TempMachine.h"

#include "platform/process/Accounts.h"
#include "platform/registry/Hive.h"
#include "platform/registry/KeyAccess.h"
#include "platform/registry/SecurityDescriptor.h"

#include <gtest/gtest.h>

namespace
{
// Turns entries with text SIDs into binary descriptors, stores them on a key through
// RegSetKeySecurity and checks what opens, reads and new subkeys then get. The test process acts
// as root, so another user's view comes from a forked child that drops to nobody and sends its
// result codes back as text. Tests that touch the registry create a CTempMachine before their
// first registry call. Handles opened early with KEY_ALL_ACCESS matter, because they keep their
// rights while the lists on the same key change.
const char* const KEY = "SOFTWARE\\Guarded";

// A SID text that does not parse marks the test as failed but still returns the entry, since the
// function has a result and cannot use ASSERT. In a forked child such a failure is recorded only
// in the child's copy of gtest, so there the exit code has to carry the verdict.
SAce Ace(BYTE type, const std::string& sid, DWORD mask, BYTE flags = 0)
{
    SAce a;
    a.type = type;
    a.flags = flags;
    a.mask = mask;
    EXPECT_TRUE(SidFromText(sid, a.sid)) << sid;
    return a;
}

// The handle must hold READ_CONTROL; one opened with WRITE_DAC alone is refused. Failures are only
// EXPECTs, so the caller goes on with whatever was parsed.
SSecurityDescriptor ReadDescriptor(HKEY key)
{
    std::vector<BYTE> bytes;
    EXPECT_EQ(RegGetKeySecurity(key, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, bytes),
              ERROR_SUCCESS);
    SSecurityDescriptor sd;
    EXPECT_TRUE(ParseSecurityDescriptor(bytes.data(), bytes.size(), sd));
    return sd;
}

// Returns the registry's code instead of asserting, because some callers expect a refusal.
LONG WriteDacl(HKEY key, const std::vector<SAce>& aces, const std::string& owner = {})
{
    SSecurityDescriptor sd;
    // Set even when aces is empty: the descriptor then carries a list without entries, which is
    // not the same as having no list.
    sd.daclPresent = true;
    sd.dacl = aces;
    // The flags name the parts to replace. Without an owner argument only the list is sent, and
    // the key's present owner stays.
    DWORD info = DACL_SECURITY_INFORMATION;
    if (!owner.empty())
    {
        SidFromText(owner, sd.owner);
        info |= OWNER_SECURITY_INFORMATION;
    }
    const auto bytes = BuildSecurityDescriptor(sd);
    return RegSetKeySecurity(key, info, bytes.data(), static_cast<DWORD>(bytes.size()));
}

// What nobody gets when opening KEY in the machine hive with each right.
struct SOpenResult
{
    // Result code of the open with KEY_READ, or -1 when the child reported nothing.
    LONG read;
    LONG write;
};
// Does both opens in a new child, because the uid is given up for the whole process and the test
// itself must stay root. The codes travel as one line of two numbers.
SOpenResult NobodyOpens()
{
    CForkedChild child(
        [](CForkedChild& c)
        {
            // The drop comes before the first open, or the codes would describe root. Exit code 97
            // tells this failure from the 99 that CForkedChild returns for an exception.
            if (!c.Check(DropToNobody(), "drop"))
                return 97;
            HKEY h = nullptr;
            const LONG read = RegOpenKeyEx(HKEY_LOCAL_MACHINE, KEY, KEY_READ, &h);
            if (read == ERROR_SUCCESS)
                RegCloseKey(h);
            // Asks for this one right only, so a refusal cannot come from another right in a wider
            // mask.
            const LONG write = RegOpenKeyEx(HKEY_LOCAL_MACHINE, KEY, KEY_SET_VALUE, &h);
            c.Say(std::to_string(read) + " " + std::to_string(write));
            return 0;
        });
    // Wait() has to come before Messages(): it is what reads the pipe and fills the text.
    EXPECT_EQ(child.Wait(), 0);
    // When the child wrote no numbers, sscanf leaves -1 in both fields, which matches neither of
    // the codes the tests compare with.
    SOpenResult r{-1, -1};
    std::sscanf(child.Messages().c_str(), "%d %d", &r.read, &r.write);
    return r;
}
} // namespace

// Builds a descriptor, parses it back and then parses damaged copies of the same bytes.
TEST(KeySecurity, DescriptorsRoundTripAndRefuseBrokenBytes)
{
    SSecurityDescriptor sd;
    sd.daclPresent = true;
    sd.control |= SE_DACL_PROTECTED;
    SidFromText(SID_BUILTIN_ADMINISTRATORS, sd.owner);
    // The SIDs have different lengths on purpose. A SID takes 8 bytes plus 4 for each
    // subauthority: 28 for the first entry with five, 12 for Everyone with one, and 16 for the
    // owner with two. The whole descriptor is 20 + 16 + 8 + 36 + 20 = 100 bytes.
    sd.dacl = {Ace(ACCESS_DENIED_ACE_TYPE, "S-1-5-21-1-2-3-1500", KEY_SET_VALUE),
               Ace(ACCESS_ALLOWED_ACE_TYPE, SID_EVERYONE, KEY_READ, CONTAINER_INHERIT_ACE)};
    const auto bytes = BuildSecurityDescriptor(sd);
    SSecurityDescriptor back;
    ASSERT_TRUE(ParseSecurityDescriptor(bytes.data(), bytes.size(), back));
    EXPECT_EQ(back.dacl, sd.dacl);
    EXPECT_EQ(back.owner, sd.owner);
    EXPECT_TRUE(back.control & SE_DACL_PROTECTED);
    // Header, owner (16 bytes), list header and two entries of 8 + SID length.
    EXPECT_EQ(bytes.size(), 20u + 16u + 8u + (8u + 28u) + (8u + 12u));

    // Each row does one kind of damage, with offsets that depend on the layout above. The list
    // starts at 36 and its first entry at 44, so byte 46 is the low byte of that entry's size;
    // 0xF0 makes it 240 in a list of 64 bytes. Byte 5 belongs to the owner's offset, and 0x40
    // there adds 16384, far past byte 100. A change of the layout or of the entries moves these
    // positions.
    struct Broken
    {
        const char* what;
        size_t cut; // bytes kept
        size_t at;  // byte changed (when cut is 0)
        BYTE value;
    } broken[] = {
        {"cut inside the list", bytes.size() - 3, 0, 0},
        {"cut inside the header", 12, 0, 0},
        {"wrong revision", 0, 0, 7},
        {"not self-relative", 0, 3, 0x00},
        {"owner beyond the end", 0, 5, 0x40},
        {"entry larger than the list", 0, 20 + 16 + 8 + 2, 0xF0},
    };
    for (const auto& b : broken)
    {
        // A new copy for each row, so that the damage of one row does not hide what the next one
        // tests.
        std::vector<BYTE> bad = bytes;
        if (b.cut)
            bad.resize(b.cut);
        else
            bad[b.at] = b.value;
        SSecurityDescriptor out;
        EXPECT_FALSE(ParseSecurityDescriptor(bad.data(), bad.size(), out)) << b.what;
    }
}

// No descriptor is written at first, so the one read back is derived from the hive's rules. The
// test then stores that list explicitly and compares nobody's access before and after.
TEST(KeySecurity, KeysWithoutDescriptorShowTheirHiveRules)
{
    CTempMachine machine;
    CRegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, KEY, KEY_ALL_ACCESS), ERROR_SUCCESS);
    const SSecurityDescriptor sd = ReadDescriptor(key);
    EXPECT_EQ(SidToText(sd.owner.data()), SID_BUILTIN_ADMINISTRATORS);
    // Keeps only SID and mask of each entry; the comparison of the vectors still fixes their
    // number and order.
    std::vector<std::pair<std::string, DWORD>> entries;
    for (const auto& a : sd.dacl)
        entries.emplace_back(SidToText(a.sid.data()), a.mask);
    EXPECT_EQ(entries, (std::vector<std::pair<std::string, DWORD>>{
                           {SID_LOCAL_SYSTEM, KEY_ALL_ACCESS},
                           {SID_BUILTIN_ADMINISTRATORS, KEY_ALL_ACCESS},
                           {SID_EVERYONE, KEY_READ}}));
    // Written back unchanged, the explicit descriptor decides exactly as the rules did.
    const SOpenResult before = NobodyOpens();
    ASSERT_EQ(WriteDacl(key, sd.dacl), ERROR_SUCCESS);
    const SOpenResult after = NobodyOpens();
    // The fixed codes are needed besides the comparison, which would also hold if both runs failed
    // in the same way.
    EXPECT_EQ(before.read, ERROR_SUCCESS);
    EXPECT_EQ(before.write, ERROR_ACCESS_DENIED);
    EXPECT_EQ(after.read, before.read);
    EXPECT_EQ(after.write, before.write);
}

// Replaces the whole list of one key step by step and lets nobody try it each time. The handle
// from Create stays open throughout, so the test can write the next list whatever the present one
// grants.
TEST(KeySecurity, DescriptorDeniesAndGrantsAnotherUser)
{
    CTempMachine machine;
    CRegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, KEY, KEY_ALL_ACCESS), ERROR_SUCCESS);
    const std::string nobody = GetUserSid(NOBODY);

    // Entries are taken in order, and the first one that speaks about a right decides it. KEY_READ
    // contains KEY_QUERY_VALUE, so a deny of that bit ahead of Everyone's entry refuses the whole
    // open, while behind it the bit is already granted and the deny has no effect.
    struct Step
    {
        const char* what;
        std::vector<SAce> dacl;
        LONG read;
        LONG write;
    } steps[] = {
        {"administrators only",
         {Ace(ACCESS_ALLOWED_ACE_TYPE, SID_BUILTIN_ADMINISTRATORS, KEY_ALL_ACCESS)},
         ERROR_ACCESS_DENIED,
         ERROR_ACCESS_DENIED},
        {"nobody may read",
         {Ace(ACCESS_ALLOWED_ACE_TYPE, SID_BUILTIN_ADMINISTRATORS, KEY_ALL_ACCESS),
          Ace(ACCESS_ALLOWED_ACE_TYPE, nobody, KEY_READ)},
         ERROR_SUCCESS,
         ERROR_ACCESS_DENIED},
        // The machine hive's file is root's: no entry gives another user writes there.
        {"nobody given everything",
         {Ace(ACCESS_ALLOWED_ACE_TYPE, SID_BUILTIN_ADMINISTRATORS, KEY_ALL_ACCESS),
          Ace(ACCESS_ALLOWED_ACE_TYPE, nobody, 0x1003003F)},
         ERROR_SUCCESS,
         ERROR_ACCESS_DENIED},
        {"a deny before Everyone's read",
         {Ace(ACCESS_DENIED_ACE_TYPE, nobody, KEY_QUERY_VALUE),
          Ace(ACCESS_ALLOWED_ACE_TYPE, SID_EVERYONE, KEY_READ),
          Ace(ACCESS_ALLOWED_ACE_TYPE, SID_BUILTIN_ADMINISTRATORS, KEY_ALL_ACCESS)},
         ERROR_ACCESS_DENIED,
         ERROR_ACCESS_DENIED},
        {"Everyone's read before a deny",
         {Ace(ACCESS_ALLOWED_ACE_TYPE, SID_EVERYONE, KEY_READ),
          Ace(ACCESS_DENIED_ACE_TYPE, nobody, KEY_QUERY_VALUE),
          Ace(ACCESS_ALLOWED_ACE_TYPE, SID_BUILTIN_ADMINISTRATORS, KEY_ALL_ACCESS)},
         ERROR_SUCCESS,
         ERROR_ACCESS_DENIED},
        {"inherit-only entries do not apply",
         {Ace(ACCESS_ALLOWED_ACE_TYPE, SID_EVERYONE, KEY_READ,
              CONTAINER_INHERIT_ACE | INHERIT_ONLY_ACE),
          Ace(ACCESS_ALLOWED_ACE_TYPE, SID_BUILTIN_ADMINISTRATORS, KEY_ALL_ACCESS)},
         ERROR_ACCESS_DENIED,
         ERROR_ACCESS_DENIED},
    };
    for (const auto& s : steps)
    {
        // Stops the test on failure, because the next opens would otherwise be judged against the
        // list of the step before.
        ASSERT_EQ(WriteDacl(key, s.dacl), ERROR_SUCCESS) << s.what;
        const SOpenResult r = NobodyOpens();
        EXPECT_EQ(r.read, s.read) << s.what;
        EXPECT_EQ(r.write, s.write) << s.what;
    }
}

// Root counts as a member of Administrators here, so a deny for that group hits it too; what
// remains comes from owning the descriptor.
TEST(KeySecurity, RootIsDeniedByAnExplicitEntryButOwnsItsDescriptor)
{
    CTempMachine machine;
    CRegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, KEY, KEY_ALL_ACCESS), ERROR_SUCCESS);
    // Sends no owner, so the key stays with Administrators, which the next open as owner relies
    // on.
    ASSERT_EQ(
        WriteDacl(key, {Ace(ACCESS_DENIED_ACE_TYPE, SID_BUILTIN_ADMINISTRATORS, KEY_ALL_ACCESS)}),
        ERROR_SUCCESS);
    HKEY h = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, KEY, KEY_QUERY_VALUE, &h), ERROR_ACCESS_DENIED);
    // The owner (Administrators) keeps the right to read and change the list.
    CRegKey dac;
    // Succeeds although the denied KEY_ALL_ACCESS includes both of these rights: the owner's claim
    // to them comes before the list.
    ASSERT_EQ(dac.Open(HKEY_LOCAL_MACHINE, KEY, WRITE_DAC | READ_CONTROL), ERROR_SUCCESS);
    // Owned by somebody else, nothing is left to root (the old handle may still give it away).
    ASSERT_EQ(WriteDacl(key,
                        {Ace(ACCESS_DENIED_ACE_TYPE, SID_BUILTIN_ADMINISTRATORS, KEY_ALL_ACCESS)},
                        GetUserSid(NOBODY)),
              ERROR_SUCCESS);
    // The same request as the owner's above, now refused, which shows that the right followed the
    // owner and not the uid.
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, KEY, WRITE_DAC, &h), ERROR_ACCESS_DENIED);
    // A handle opened before keeps what it was granted.
    EXPECT_EQ(key.SetDWORDValue("Still", 1), ERROR_SUCCESS);
}

// Runs wholly in the child, so that HKEY_CURRENT_USER is nobody's own hive and the denied user is
// also the one who wrote the list.
TEST(KeySecurity, UserCanDenyThemselvesInTheirOwnHive)
{
    CTempMachine machine;
    // Done in the parent before the fork, while the process is still root; the child drops its
    // rights before its first registry call.
    EnsureRegistryFolders();
    CForkedChild child(
        [](CForkedChild& c)
        {
            if (!c.Check(DropToNobody(), "drop"))
                return 97;
            CRegKey key;
            if (!c.Check(key.Create(HKEY_CURRENT_USER, "Software\\Mine", KEY_ALL_ACCESS) ==
                             ERROR_SUCCESS,
                         "create"))
                return 1;
            // From here the results are gathered with &=, which does not short-circuit, so one
            // failed check does not keep the later ones from running and reporting.
            bool ok = c.Check(
                WriteDacl(key, {Ace(ACCESS_DENIED_ACE_TYPE, GetUserSid(NOBODY), KEY_SET_VALUE),
                                Ace(ACCESS_ALLOWED_ACE_TYPE, GetUserSid(NOBODY),
                                    KEY_ALL_ACCESS)}) == ERROR_SUCCESS,
                "write the list");
            HKEY h = nullptr;
            ok &= c.Check(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Mine", KEY_SET_VALUE, &h) ==
                              ERROR_ACCESS_DENIED,
                          "denied by the own entry");
            // The deny covers KEY_SET_VALUE alone, which KEY_READ does not contain, so the allow
            // entry behind it still grants the read.
            ok &= c.Check(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Mine", KEY_READ, &h) ==
                              ERROR_SUCCESS,
                          "still reads");
            // Only root gives a key to somebody else.
            ok &= c.Check(WriteDacl(key, {}, SID_LOCAL_SYSTEM) == ERROR_INVALID_OWNER, "give away");
            return ok ? 0 : 1;
        });
    EXPECT_EQ(child.Wait(), 0) << child.Messages();
}

// Follows three entries down two levels: one is inherited on and on, one for a single level and
// one not at all.
TEST(KeySecurity, NewSubkeysInheritContainerEntries)
{
    CTempMachine machine;
    CRegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, KEY, KEY_ALL_ACCESS), ERROR_SUCCESS);
    const std::string nobody = GetUserSid(NOBODY);
    ASSERT_EQ(WriteDacl(key, {Ace(ACCESS_ALLOWED_ACE_TYPE, SID_BUILTIN_ADMINISTRATORS,
                                  KEY_ALL_ACCESS, CONTAINER_INHERIT_ACE),
                              Ace(ACCESS_ALLOWED_ACE_TYPE, nobody, KEY_READ,
                                  CONTAINER_INHERIT_ACE | NO_PROPAGATE_INHERIT_ACE),
                              Ace(ACCESS_ALLOWED_ACE_TYPE, SID_EVERYONE, KEY_READ)}),
              ERROR_SUCCESS);
    CRegKey sub;
    // One call makes both A and B, so B must take its list from the A just created and not from
    // KEY.
    ASSERT_EQ(sub.Create(HKEY_LOCAL_MACHINE, std::string(KEY) + "\\A\\B"), ERROR_SUCCESS);
    CRegKey a;
    ASSERT_EQ(a.Open(HKEY_LOCAL_MACHINE, std::string(KEY) + "\\A", READ_CONTROL), ERROR_SUCCESS);
    const SSecurityDescriptor first = ReadDescriptor(a);
    // Nobody's entry arrives without CONTAINER_INHERIT_ACE, because NO_PROPAGATE_INHERIT_ACE ends
    // it at this level. Everyone's entry had no inherit flag and is missing. INHERITED_ACE marks
    // what came from the parent.
    const std::vector<SAce> expectA = {
        Ace(ACCESS_ALLOWED_ACE_TYPE, SID_BUILTIN_ADMINISTRATORS, KEY_ALL_ACCESS,
            CONTAINER_INHERIT_ACE | INHERITED_ACE),
        Ace(ACCESS_ALLOWED_ACE_TYPE, nobody, KEY_READ, INHERITED_ACE)};
    EXPECT_EQ(first.dacl, expectA);
    EXPECT_EQ(SidToText(first.owner.data()), SID_LOCAL_SYSTEM); // the creator
    CRegKey b;
    // WRITE_DAC is asked for now because this handle later writes B's restrictive list.
    ASSERT_EQ(b.Open(HKEY_LOCAL_MACHINE, std::string(KEY) + "\\A\\B", READ_CONTROL | WRITE_DAC),
              ERROR_SUCCESS);
    const std::vector<SAce> expectB = {Ace(ACCESS_ALLOWED_ACE_TYPE, SID_BUILTIN_ADMINISTRATORS,
                                           KEY_ALL_ACCESS, CONTAINER_INHERIT_ACE | INHERITED_ACE)};
    EXPECT_EQ(ReadDescriptor(b).dacl, expectB);

    // Creating below a key whose list refuses it fails, nothing is made.
    ASSERT_EQ(WriteDacl(b, {Ace(ACCESS_ALLOWED_ACE_TYPE, SID_BUILTIN_ADMINISTRATORS, KEY_READ)}),
              ERROR_SUCCESS);
    CRegKey c;
    // KEY_READ on B does not include creating subkeys, so the path already fails at C.
    EXPECT_EQ(c.Create(HKEY_LOCAL_MACHINE, std::string(KEY) + "\\A\\B\\C\\D"), ERROR_ACCESS_DENIED);
    // Not found, rather than denied, proves that C was not left behind by the failed call.
    EXPECT_EQ(c.Open(HKEY_LOCAL_MACHINE, std::string(KEY) + "\\A\\B\\C", KEY_READ),
              ERROR_FILE_NOT_FOUND);
}

// The rights that count are those of the handle, not of the user: the process is root, yet a
// handle opened with less is refused.
TEST(KeySecurity, SettingNeedsTheRightsOnTheHandle)
{
    CTempMachine machine;
    CRegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, KEY, KEY_READ), ERROR_SUCCESS);
    EXPECT_EQ(WriteDacl(key, {}), ERROR_ACCESS_DENIED);
    std::vector<BYTE> bytes;
    EXPECT_EQ(RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, bytes),
              ERROR_SUCCESS); // KEY_READ holds READ_CONTROL
    CRegKey dac;
    ASSERT_EQ(dac.Open(HKEY_LOCAL_MACHINE, KEY, WRITE_DAC), ERROR_SUCCESS);
    // Begins with a valid revision and the self-relative bit but ends after 6 bytes, short of the
    // 20-byte header. The handle holds WRITE_DAC, so the refusal is about the bytes and not the
    // rights.
    const BYTE junk[] = {1, 0, 0, 0x80, 9, 9};
    EXPECT_EQ(RegSetKeySecurity(dac, DACL_SECURITY_INFORMATION, junk, sizeof(junk)),
              ERROR_INVALID_SECURITY_DESCR);
    // WRITE_DAC does not bring READ_CONTROL with it: this handle may replace the list but not read
    // it.
    EXPECT_EQ(RegGetKeySecurity(dac, DACL_SECURITY_INFORMATION, bytes), ERROR_ACCESS_DENIED);
}
