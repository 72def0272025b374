// Registry access with full rights: deleting trees, opening keys whose lists keep
// administrators out, reading values through a grant that is taken back, copying and
// renaming data.
#include "TempMachine.h"

#include "libs/brennuk/Brennuk.h"
#include "libs/brennuk/Internal.h"
#include "platform/base/Errors.h"
#include "platform/process/Accounts.h"

#include <gtest/gtest.h>

namespace
{
// Relative to the machine root, because some of the functions tested take a path without a root
// key.
const char* const KEY = "SOFTWARE\\Full";

// Builds one entry of an access list; whether it allows or denies depends on the type passed. The
// SID must be well-formed text.
SAce Entry(BYTE type, const std::string& sid, DWORD mask)
{
    SAce a;
    a.type = type;
    a.mask = mask;
    SidFromText(sid, a.sid);
    return a;
}

// Replaces the list and the owner in one call, so a case never runs with the new list under the
// old owner. The flags name just these two parts, so others such as the group are left alone. The
// handle needs the right to change both, which is why the tests create the key with
// KEY_ALL_ACCESS.
void SetList(HKEY key, const std::vector<SAce>& aces, const std::string& owner)
{
    SSecurityDescriptor sd;
    sd.daclPresent = true;
    sd.dacl = aces;
    SidFromText(owner, sd.owner);
    const auto bytes = BuildSecurityDescriptor(sd);
    ASSERT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION,
                                bytes.data(), static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
}

// Returns the list as raw bytes, so comparing two results catches any change in entries, order or
// masks. It opens the key afresh with only the right to read the descriptor. The checks are EXPECT
// because ASSERT cannot be used in a function that returns a value.
std::vector<BYTE> Dacl(const char* path)
{
    CRegKey k;
    EXPECT_EQ(k.Open(HKEY_LOCAL_MACHINE, path, READ_CONTROL), ERROR_SUCCESS);
    std::vector<BYTE> bytes;
    EXPECT_EQ(RegGetKeySecurity(k, DACL_SECURITY_INFORMATION, bytes), ERROR_SUCCESS);
    return bytes;
}
} // namespace

TEST(BrennukFullAccess, DeletePathRemovesWholeTreesAndAbsentOnes)
{
    CTempMachine machine;
    // The paths give a deep branch, two siblings under A and a second branch D, so the delete has
    // to go both down and across. A value in each named key makes sure that keys with content go
    // too.
    for (const char* p : {"SOFTWARE\\Full\\A\\B\\C", "SOFTWARE\\Full\\A\\B2", "SOFTWARE\\Full\\D",
                          "SOFTWARE\\Keep"})
    {
        CRegKey k;
        ASSERT_EQ(k.Create(HKEY_LOCAL_MACHINE, p), ERROR_SUCCESS);
        ASSERT_EQ(k.SetDWORDValue("v", 1), ERROR_SUCCESS);
    }
    BK32ClearErrorBuffer();
    // The goal of a delete is that the path is gone, so an absent path counts as success and
    // leaves no error text.
    EXPECT_EQ(RegAccessDeletePath(HKEY_LOCAL_MACHINE, "SOFTWARE\\Missing"), 1);
    EXPECT_STREQ(BK32GetLastError(), "");
    EXPECT_EQ(RegAccessDeleteMachinePath(KEY), 1);
    CRegKey k;
    EXPECT_EQ(k.Open(HKEY_LOCAL_MACHINE, KEY), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(k.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Keep"), ERROR_SUCCESS);
    // The root itself is never taken for a path.
    EXPECT_EQ(RegAccessDeletePath(HKEY_LOCAL_MACHINE, ""), 0);
    // The refused call must not have begun deleting below the root, so the sibling has to be there
    // still.
    EXPECT_EQ(k.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Keep"), ERROR_SUCCESS);
}

TEST(BrennukFullAccess, OpenAllAccessGrantsWhereTheListKeepsAdministratorsOut)
{
    CTempMachine machine;
    CRegKey key;
    // Rights are checked when a handle is opened and stay with it. This handle can therefore
    // replace the list in every case, even after a list that would refuse a new open.
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, KEY, KEY_ALL_ACCESS), ERROR_SUCCESS);
    struct Case
    {
        const char* what;
        std::vector<SAce> dacl;
        std::string owner;
        // 1 means the key was opened, -1 that access was refused even after trying to grant it.
        // The missing key after the loop gives 0, for failures that have nothing to do with
        // access.
        INT result;
        // Null where no text is expected to be checked. The owner decides between the cases: an
        // owner may change the list even without an entry in it, so administrators can add a grant
        // in the first case but not in the third. In the second, the deny on setting values still
        // blocks a request for full rights.
        const char* text; // in the error text afterwards
    } cases[] = {
        {"no entry for administrators, owned by them",
         {Entry(ACCESS_ALLOWED_ACE_TYPE, SID_EVERYONE, KEY_READ)},
         SID_BUILTIN_ADMINISTRATORS,
         1,
         nullptr},
        {"an explicit deny stays in force",
         {Entry(ACCESS_DENIED_ACE_TYPE, SID_BUILTIN_ADMINISTRATORS, KEY_SET_VALUE)},
         SID_BUILTIN_ADMINISTRATORS,
         -1,
         "RegOpenKeyEx(SOFTWARE\\Full), Access Not Allowed"},
        {"not even the list may be changed",
         {Entry(ACCESS_ALLOWED_ACE_TYPE, SID_EVERYONE, KEY_READ)},
         "S-1-5-21-7-7-7-1001",
         -1,
         "RegOpenAllAccessKey->RegGrantKeyAllAccess"},
    };
    for (const auto& c : cases)
    {
        SetList(key, c.dacl, c.owner);
        // Without this, text left by an earlier case could satisfy the search for this one.
        BK32ClearErrorBuffer();
        HKEY opened = nullptr;
        EXPECT_EQ(RegOpenAllAccessKey(HKEY_LOCAL_MACHINE, &opened, KEY), c.result) << c.what;
        if (c.result == 1)
        {
            // A returned handle alone would not prove full rights; the list itself gives everyone
            // only KEY_READ, so this write depends on the grant.
            EXPECT_EQ(
                RegSetValueEx(opened, "w", REG_DWORD, reinterpret_cast<const BYTE*>("\1\0\0\0"), 4),
                ERROR_SUCCESS)
                << c.what;
            // The opened key is a plain handle that the caller owns, and it is valid only when the
            // result is 1.
            RegCloseKey(opened);
        }
        if (c.text)
        {
            EXPECT_NE(std::string(BK32GetLastError()).find(c.text), std::string::npos)
                << c.what << ": " << BK32GetLastError();
        }
    }
    HKEY opened = nullptr;
    BK32ClearErrorBuffer();
    EXPECT_EQ(RegOpenAllAccessKey(HKEY_LOCAL_MACHINE, &opened, "SOFTWARE\\Missing"), 0);
    // The number is the system error: 2 is ERROR_FILE_NOT_FOUND.
    EXPECT_NE(std::string(BK32GetLastError()).find("RegOpenKeyEx(SOFTWARE\\Missing), #2"),
              std::string::npos);
}

TEST(BrennukFullAccess, GetValueGrantsOnlyWhenDeniedAndTakesTheGrantBack)
{
    CTempMachine machine;
    CRegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, KEY, KEY_ALL_ACCESS), ERROR_SUCCESS);
    ASSERT_EQ(key.SetStringValue("Path", "C:\\data"), ERROR_SUCCESS);
    SetList(key, {Entry(ACCESS_ALLOWED_ACE_TYPE, SID_EVERYONE, KEY_READ)},
            SID_BUILTIN_ADMINISTRATORS);
    // Taken after SetList, so it is the state to which the key must return.
    const std::vector<BYTE> before = Dacl(KEY);
    char data[64] = {};
    // On the way in, size is the room in the buffer; on the way out, it is the length of the data.
    DWORD size = sizeof(data), type = 0;
    EXPECT_EQ(RegAccessGetValue(HKEY_LOCAL_MACHINE, KEY, "Path", reinterpret_cast<BYTE*>(data),
                                &size, &type),
              1);
    EXPECT_STREQ(data, "C:\\data");
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(Dacl(KEY), before); // the grant was taken back

    // A buffer too small is no access problem: nothing is granted, the failure is told.
    BK32ClearErrorBuffer();
    size = 3;
    EXPECT_EQ(RegAccessGetValue(HKEY_LOCAL_MACHINE, KEY, "Path", reinterpret_cast<BYTE*>(data),
                                &size, &type),
              0);
    // The size needed comes back even on failure: "C:\data" has seven characters and a terminator,
    // which makes 8.
    EXPECT_EQ(size, 8u);
    // The inner failure is recorded first, then the outer one. Comparing the whole text also shows
    // that no entry about granting came in between; 234 is ERROR_MORE_DATA.
    EXPECT_EQ(std::string(BK32GetLastError()),
              "\nError: RegQueryValueEx(SOFTWARE\\Full, Path), #234\nError: GetRegValue");
    EXPECT_EQ(Dacl(KEY), before);
}

TEST(BrennukFullAccess, GrantsOpenKeysToEverybodyWithoutGivingAwayControl)
{
    CTempMachine machine;
    CRegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, KEY, KEY_ALL_ACCESS), ERROR_SUCCESS);
    ASSERT_EQ(SetFullRegAccess(KEY), 1);
    CRegKey k;
    ASSERT_EQ(k.Open(HKEY_LOCAL_MACHINE, KEY, READ_CONTROL), ERROR_SUCCESS);
    std::vector<BYTE> bytes;
    ASSERT_EQ(RegGetKeySecurity(k, DACL_SECURITY_INFORMATION, bytes), ERROR_SUCCESS);
    SSecurityDescriptor sd;
    ASSERT_TRUE(ParseSecurityDescriptor(bytes.data(), bytes.size(), sd));
    for (const auto& a : sd.dacl)
    {
        const std::string sid = SidToText(a.sid.data());
        if (sid == SID_EVERYONE || sid == SID_BUILTIN_USERS)
        {
            // Any of these rights would let every user delete the key or take over its list or
            // owner. Setting values, checked next, is what the grant is meant to give.
            EXPECT_EQ(a.mask & (WRITE_DAC | WRITE_OWNER | DELETE | 0x10000000u), 0u) << sid;
            EXPECT_EQ(a.mask & KEY_SET_VALUE, KEY_SET_VALUE) << sid;
        }
    }
    // A key that does not exist: the failure is reported.
    EXPECT_EQ(SetFullRegAccess("SOFTWARE\\Missing"), 0);
    EXPECT_EQ(RegGrantAdminKeyAllAccess("SOFTWARE\\Missing"), 0);
}

TEST(BrennukFullAccess, CopyAndRenameKeepValuesWhole)
{
    CTempMachine machine;
    CRegKey from, to;
    ASSERT_EQ(from.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\From"), ERROR_SUCCESS);
    // Large enough that a copy through a small fixed buffer would cut it.
    const std::string big(5000, 'b');
    ASSERT_EQ(from.SetBinaryValue("Big", big.data(), static_cast<DWORD>(big.size())),
              ERROR_SUCCESS);
    ASSERT_EQ(from.SetStringValue("Dir", "C:\\OLD", REG_EXPAND_SZ), ERROR_SUCCESS);
    CRegKey sub;
    ASSERT_EQ(sub.Create(from, "Sub"), ERROR_SUCCESS);
    ASSERT_EQ(sub.SetStringValue("dir", "c:\\old"), ERROR_SUCCESS);
    // Same data under another name: it must stay as it is, because a rename needs both the name
    // and the data to match.
    ASSERT_EQ(sub.SetStringValue("Other", "c:\\old"), ERROR_SUCCESS);
    ASSERT_EQ(to.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\To", KEY_ALL_ACCESS), ERROR_SUCCESS);
    ASSERT_EQ(CopyRegSettings(from, to), 1);
    std::vector<BYTE> copied;
    ASSERT_EQ(to.QueryBinaryValue("Big", copied), ERROR_SUCCESS);
    EXPECT_EQ(std::string(copied.begin(), copied.end()), big);

    CRegKey all;
    ASSERT_EQ(all.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\To", BK_FULL_KEY_RIGHTS), ERROR_SUCCESS);
    // Name and data are compared without regard to case, so "DIR" with "C:\OLD" matches Dir here
    // and also dir with "c:\old" in Sub. The call works down through subkeys.
    EXPECT_EQ(FindAndRenameRegData(all, "DIR", "C:\\OLD", "D:\\NEW"), 1);
    std::string text;
    DWORD type = 0, size = 0;
    // Only the type matters here, so no buffer is passed. Writing the new text back as a plain
    // string would stop variables in it from being expanded.
    ASSERT_EQ(RegQueryValueEx(all, "Dir", &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_EXPAND_SZ); // the type is kept
    CRegKey copiedSub;
    ASSERT_EQ(copiedSub.Open(all, "Sub"), ERROR_SUCCESS);
    ASSERT_EQ(copiedSub.QueryStringValue("dir", text), ERROR_SUCCESS);
    EXPECT_EQ(text, "D:\\NEW");
    ASSERT_EQ(copiedSub.QueryStringValue("Other", text), ERROR_SUCCESS);
    EXPECT_EQ(text, "c:\\old");
    ASSERT_EQ(all.QueryStringValue("Dir", text), ERROR_SUCCESS);
    EXPECT_EQ(text, "D:\\NEW");
}
