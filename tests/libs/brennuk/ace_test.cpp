// Access-control entries on keys: the order of entries after each add and remove, the
// older family's merge, and a user denied a key and then granted it by the library, through
// the registry's own checks.
#include "ChildProcess.h"
#include "FileText.h"
#include "TempMachine.h"

#include "libs/brennuk/Brennuk.h"
#include "libs/brennuk/Internal.h"
#include "platform/base/Errors.h"
#include "platform/files/DriveMap.h"
#include "platform/process/Accounts.h"

#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const char* const KEY = "SOFTWARE\\AceTest";
const std::string E1 = "S-1-5-21-7-7-7-1001";
const std::string E2 = "S-1-5-21-7-7-7-1002";
const std::string I1 = "S-1-5-21-7-7-7-1003";

SAce Entry(BYTE type, const std::string& sid, DWORD mask, BYTE flags = 0)
{
    SAce a;
    a.type = type;
    a.flags = flags;
    a.mask = mask;
    SidFromText(sid, a.sid);
    return a;
}

// "D:sid" for deny, "A:sid" for allow, "+" after an inherited one, each with its mask.
std::string Describe(const std::vector<SAce>& aces)
{
    std::string out;
    for (const auto& a : aces)
    {
        if (!out.empty())
            out += ' ';
        out += a.type == ACCESS_DENIED_ACE_TYPE ? "D:" : "A:";
        out += SidToText(a.sid.data()).substr(a.sid[1] > 4 ? 15 : 0);
        out += '/' + std::to_string(a.mask);
        if (a.flags & INHERITED_ACE)
            out += '+';
    }
    return out;
}

std::vector<SAce> ReadAces(HKEY key)
{
    std::vector<BYTE> bytes;
    EXPECT_EQ(RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, bytes), ERROR_SUCCESS);
    SSecurityDescriptor sd;
    EXPECT_TRUE(ParseSecurityDescriptor(bytes.data(), bytes.size(), sd));
    return sd.dacl;
}

void WriteAces(HKEY key, const std::vector<SAce>& aces)
{
    SSecurityDescriptor sd;
    sd.daclPresent = true;
    sd.dacl = aces;
    const auto bytes = BuildSecurityDescriptor(sd);
    ASSERT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, bytes.data(),
                                static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
}

// The entries as they stand before each case: explicit deny, explicit allow, inherited.
std::vector<SAce> Start()
{
    return {
        Entry(ACCESS_DENIED_ACE_TYPE, E1, 2), Entry(ACCESS_ALLOWED_ACE_TYPE, E2, 1),
        Entry(ACCESS_ALLOWED_ACE_TYPE, I1, 1, INHERITED_ACE),
        Entry(ACCESS_ALLOWED_ACE_TYPE, SID_BUILTIN_ADMINISTRATORS, KEY_ALL_ACCESS, INHERITED_ACE)};
}
} // namespace

TEST(BrennukAces, OrderOfEntriesAfterEachAddAndRemove)
{
    CTempMachine machine;
    CRegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, KEY, KEY_ALL_ACCESS), ERROR_SUCCESS);
    const std::string N = "S-1-5-21-7-7-7-1009";
    {
        // Accounts of another machine, known by name through the fallback.
        CRegKey names;
        ASSERT_EQ(names.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mervantel\\SID Accounts"),
                  ERROR_SUCCESS);
        for (const auto& sid : {E1, E2, I1, N})
            ASSERT_EQ(names.SetStringValue(sid.c_str(), "CORP\\user" + sid.substr(15)),
                      ERROR_SUCCESS);
    }
    const std::string admins = "A:S-1-5-32-544/983103+";
    struct Case
    {
        const char* what;
        std::function<BOOL(HKEY)> call;
        BOOL result;
        std::string after;
    } cases[] = {
        {"newer add: after the explicit entries, before the inherited",
         [&](HKEY k) { return RegAddAccessAllowedACE_TEXT_SID(k, N.c_str(), 4, 0); }, 1,
         "D:1001/2 A:1002/1 A:1009/4 A:1003/1+ " + admins},
        {"newer add of an explicit SID replaces its entries",
         [&](HKEY k) { return RegAddAccessAllowedACE_TEXT_SID(k, E2.c_str(), 8, 0); }, 1,
         "D:1001/2 A:1002/8 A:1003/1+ " + admins},
        {"newer add of an inherited SID keeps the inherited entry",
         [&](HKEY k) { return RegAddAccessAllowedACE_TEXT_SID(k, I1.c_str(), 8, 0); }, 1,
         "D:1001/2 A:1002/1 A:1003/8 A:1003/1+ " + admins},
        {"newer remove takes the explicit entry only",
         [&](HKEY k) { return RegRemoveAccessAllowedACE_TEXT_SID(k, E2.c_str()); }, 1,
         "D:1001/2 A:1003/1+ " + admins},
        {"newer remove of a SID without explicit entries changes nothing",
         [&](HKEY k) { return RegRemoveAccessAllowedACE_TEXT_SID(k, I1.c_str()); }, 0,
         "D:1001/2 A:1002/1 A:1003/1+ " + admins},
        {"newer remove of a deny entry",
         [&](HKEY k) { return RegRemoveAccessAllowedACE_TEXT_SID(k, E1.c_str()); }, 1,
         "A:1002/1 A:1003/1+ " + admins},
        {"older add merges into the allow entry of the SID",
         [&](HKEY k) { return RegAddAccessAllowedACE_TEXT(k, E2.c_str(), 2, 0); }, 1,
         "D:1001/2 A:1002/3 A:1003/1+ " + admins},
        {"older add never merges into a deny entry and goes after it",
         [&](HKEY k) { return RegAddAccessAllowedACE_TEXT(k, E1.c_str(), 4, 0); }, 1,
         "D:1001/2 A:1002/1 A:1001/4 A:1003/1+ " + admins},
        {"older add of a new SID goes after the explicit entries",
         [&](HKEY k) { return RegAddAccessAllowedACE_TEXT(k, N.c_str(), 4, 0); }, 1,
         "D:1001/2 A:1002/1 A:1009/4 A:1003/1+ " + admins},
        {"a text that is no SID changes nothing",
         [&](HKEY k) { return RegAddAccessAllowedACE_TEXT_SID(k, "S-1-x", 4, 0); }, 0,
         "D:1001/2 A:1002/1 A:1003/1+ " + admins},
    };
    for (const auto& c : cases)
    {
        WriteAces(key, Start());
        EXPECT_EQ(c.call(key), c.result) << c.what;
        EXPECT_EQ(Describe(ReadAces(key)), c.after) << c.what;
    }
}

TEST(BrennukAces, AddAccessAllowedAceMergesOrStartsAList)
{
    SidBytes sid;
    ASSERT_TRUE(SidFromText(E1, sid));
    // No list: a list of just the new entry.
    PACL acl = nullptr;
    ASSERT_EQ(AddAccessAllowedACE(&acl, sid.data(), 0x1, CONTAINER_INHERIT_ACE), 1);
    const auto* bytes = static_cast<const BYTE*>(acl);
    std::vector<SAce> aces;
    ASSERT_TRUE(ParseAcl(bytes, bytes[2] | (bytes[3] << 8), aces));
    EXPECT_EQ(Describe(aces), "A:1001/1");
    // Mask 0x2 for the same SID: one entry with 0x3.
    PACL second = acl;
    ASSERT_EQ(AddAccessAllowedACE(&second, sid.data(), 0x2, 0), 1);
    bytes = static_cast<const BYTE*>(second);
    ASSERT_TRUE(ParseAcl(bytes, bytes[2] | (bytes[3] << 8), aces));
    EXPECT_EQ(Describe(aces), "A:1001/3");
    EXPECT_EQ(aces[0].flags, CONTAINER_INHERIT_ACE);
    std::free(acl);
    std::free(second);
}

TEST(BrennukAces, TextFormClearsTheErrorTextBeforeChangingTheKey)
{
    CTempMachine machine;
    CRegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, KEY, KEY_ALL_ACCESS), ERROR_SUCCESS);
    BK32SetLastError("old");
    ASSERT_EQ(RegAddAccessAllowedACE_TEXT(key, SID_EVERYONE, KEY_READ, 0), 1);
    EXPECT_STREQ(BK32GetLastError(), "");
    // A SID without an account name cannot be granted by the older family.
    EXPECT_EQ(RegAddAccessAllowedACE_TEXT(key, "S-1-5-21-7-7-7-1009", KEY_READ, 0), 0);
    EXPECT_EQ(std::string(BK32GetLastError()).rfind("\nError: SDM_LookupAccountSid - ", 0), 0u);
    // A key handle without WRITE_DAC: the final write fails.
    CRegKey read;
    ASSERT_EQ(read.Open(HKEY_LOCAL_MACHINE, KEY, KEY_READ), ERROR_SUCCESS);
    EXPECT_EQ(RegAddAccessAllowedACE_TEXT(read, SID_EVERYONE, KEY_READ, 0), 0);
    EXPECT_EQ(RegAddAccessAllowedACE_TEXT_SID(read, SID_EVERYONE, KEY_READ, 0), 0);
}

TEST(BrennukAces, UserDeniedByTheDescriptorIsAllowedAfterTheGrant)
{
    CTempMachine machine;
    CRegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, KEY, KEY_ALL_ACCESS), ERROR_SUCCESS);
    ASSERT_EQ(key.SetDWORDValue("Secret", 42), ERROR_SUCCESS);
    // Only administrators on the key: nobody may not read it any more.
    WriteAces(key, {Entry(ACCESS_ALLOWED_ACE_TYPE, SID_BUILTIN_ADMINISTRATORS, KEY_ALL_ACCESS,
                          CONTAINER_INHERIT_ACE)});
    auto nobodyReads = []
    {
        return RunNobodyChild(
            []
            {
                CRegKey k;
                if (k.Open(HKEY_LOCAL_MACHINE, KEY, KEY_READ) != ERROR_SUCCESS)
                    return 5;
                DWORD v = 0;
                return k.QueryDWORDValue("Secret", v) == ERROR_SUCCESS && v == 42 ? 0 : 1;
            });
    };
    EXPECT_EQ(nobodyReads(), 5);
    // The library grants nobody reading, and the registry's check lets it in.
    const std::string nobody = GetUserSid(NOBODY);
    ASSERT_EQ(RegAddAccessAllowedACE_TEXT_SID(key, nobody.c_str(), KEY_READ, CONTAINER_INHERIT_ACE),
              1);
    EXPECT_EQ(nobodyReads(), 0);
    // The grant reaches subkeys made from now on.
    CRegKey sub;
    ASSERT_EQ(sub.Create(key, "Sub", KEY_ALL_ACCESS), ERROR_SUCCESS);
    EXPECT_EQ(RunNobodyChild(
                  []
                  {
                      CRegKey k;
                      return k.Open(HKEY_LOCAL_MACHINE, std::string(KEY) + "\\Sub", KEY_READ) ==
                                     ERROR_SUCCESS
                                 ? 0
                                 : 1;
                  }),
              0);
    // Taken away again.
    ASSERT_EQ(RegRemoveAccessAllowedACE_TEXT_SID(key, nobody.c_str()), 1);
    EXPECT_EQ(nobodyReads(), 5);
}

TEST(BrennukAces, OlderFamilySetReplacesAndPropagates)
{
    CTempMachine machine;
    CRegKey key, a, b;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, KEY, KEY_ALL_ACCESS), ERROR_SUCCESS);
    ASSERT_EQ(a.Create(key, "A", KEY_ALL_ACCESS), ERROR_SUCCESS);
    ASSERT_EQ(b.Create(a, "B", KEY_ALL_ACCESS), ERROR_SUCCESS);
    SidBytes admins;
    SidFromText(SID_BUILTIN_ADMINISTRATORS, admins);
    ASSERT_EQ(RegSetAccessAllowedACE_SID_EX(key, admins.data(), KEY_ALL_ACCESS,
                                            CONTAINER_INHERIT_ACE, 2, 1),
              1);
    const std::string only = "A:S-1-5-32-544/983103";
    EXPECT_EQ(Describe(ReadAces(key)), only);
    EXPECT_EQ(Describe(ReadAces(a)), only);
    EXPECT_EQ(Describe(ReadAces(b)), only);
    // Without propagation only the key itself changes.
    SidBytes everyone;
    SidFromText(SID_EVERYONE, everyone);
    ASSERT_EQ(RegAddAccessAllowedACE_SID_EX(key, everyone.data(), KEY_READ, 0, 0, 0), 1);
    EXPECT_EQ(Describe(ReadAces(key)), only + " A:S-1-1-0/131097");
    EXPECT_EQ(Describe(ReadAces(b)), only);
}

namespace
{
// Whether nobody can read the file (a real open by another user).
bool NobodyReads(const std::string& path)
{
    return RunNobodyChild(
               [&]
               {
                   const int fd = open(path.c_str(), O_RDONLY);
                   if (fd < 0)
                       return 1;
                   close(fd);
                   return 0;
               }) == 0;
}

std::string Windows(const std::string& linux)
{
    return LinuxPathToWindows(linux).value_or("");
}
} // namespace

TEST(BrennukAces, FileEntriesGrantAndTakeBackRealAccess)
{
    CTempMachine machine;
    const std::string folder = machine.Path("share");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string file = folder + "/data";
    WriteFileText(file, "x");
    chmod(file.c_str(), 0600);
    ASSERT_EQ(chmod(machine.Root().c_str(), 0755), 0);
    const std::string nobody = GetUserSid(NOBODY);
    EXPECT_FALSE(NobodyReads(file));

    // The newer family: nobody may pass the folder and read the file.
    ASSERT_EQ(FileAddAccessAllowedACE_TEXT_SID(Windows(folder).c_str(), nobody.c_str(),
                                               0x20 /* traverse */, 0),
              1);
    ASSERT_EQ(FileAddAccessAllowedACE_TEXT_SID(Windows(file).c_str(), nobody.c_str(),
                                               0x80000000 /* generic read */, 0),
              1);
    EXPECT_TRUE(NobodyReads(file));
    ASSERT_EQ(FileRemoveAccessAllowedACE_TEXT_SID(Windows(file).c_str(), nobody.c_str()), 1);
    EXPECT_FALSE(NobodyReads(file));
    // Nothing of the SID is left to remove: the call fails and changes nothing.
    EXPECT_EQ(FileRemoveAccessAllowedACE_TEXT_SID(Windows(file).c_str(), nobody.c_str()), 0);

    // The older family with inheritance: the entry reaches what the folder holds now
    // (files and subfolders) and what is made in it later.
    const std::string sub = folder + "/sub";
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    ASSERT_EQ(FileAddAccessAllowedACE_TEXT(Windows(folder).c_str(), nobody.c_str(),
                                           0x1200A9 /* read and execute */,
                                           OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
              1)
        << BK32GetLastError();
    EXPECT_TRUE(NobodyReads(file));
    const std::string later = sub + "/later";
    WriteFileText(later, "y");
    EXPECT_TRUE(NobodyReads(later));
    // Merged, not replaced: write added to read.
    ASSERT_EQ(FileAddAccessAllowedACE_TEXT(Windows(file).c_str(), nobody.c_str(), 0x2, 0), 1);
    EXPECT_EQ(RunNobodyChild(
                  [&]
                  {
                      const int fd = open(file.c_str(), O_RDWR);
                      return fd >= 0 ? (close(fd), 0) : 1;
                  }),
              0);

    // Everyone stands for the others' permissions; a SID without a Linux account fails.
    SDM_SID_AUTH everyone = {{0, 0, 0, 0, 0, 1}, 1, {0, 0, 0, 0}};
    ASSERT_EQ(FileAddAccessAllowedACE_AUTH_EX(Windows(folder).c_str(), &everyone, 0x1, 0), 1);
    struct stat st
    {
    };
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07, 04u);
    EXPECT_EQ(FileAddAccessAllowedACE_TEXT_SID(Windows(file).c_str(), "S-1-5-21-7-7-7-1001", 1, 0),
              0);
    EXPECT_EQ(FileAddAccessAllowedACE_TEXT(Windows(machine.Path("missing")).c_str(), nobody.c_str(),
                                           1, 0),
              0);
    EXPECT_NE(std::string(BK32GetLastError()).find("Path: "), std::string::npos);
}
