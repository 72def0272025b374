// Profile sharing over the profile list and the loaded hives, and the static-driver entry.
#include "ChildProcess.h"
#include "TempMachine.h"

#include "libs/brennuk/Brennuk.h"
#include "libs/brennuk/Internal.h"
#include "platform/base/Errors.h"
#include "platform/process/Accounts.h"
#include "platform/registry/Hive.h"

#include <gtest/gtest.h>

namespace
{
// Builds profile lists, sharing members and hives in a temporary registry, calls the sharing and
// driver functions and reads the values back. A logon through SelectUserProfile finds the user's
// sharer, copies the sharer's SDMProfileImagePath into the user's own entry and saves the old
// values under "Original" names, from which UninstallSharing restores them. The helpers open the
// key anew for each access, so a check sees what the registry holds. Each test makes its own
// CTempMachine first, before it touches a key.
const std::string LIST = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\";
// This is a key of its own, so it has no backslash at the end. Its value names are user SIDs or
// SHARE_EVERYONE, and the data is the sharer's SID.
const std::string MEMBERS = "SOFTWARE\\Mervantel\\SolvendaManager\\PROFILE_SHARING\\members";
const std::string SHARER = "S-1-5-21-9-9-9-1001";

std::string Text(const std::string& path, const char* name)
{
    CRegKey k;
    std::string v;
    if (k.Open(HKEY_LOCAL_MACHINE, path) != ERROR_SUCCESS ||
        k.QueryStringValue(name, v) != ERROR_SUCCESS)
        return "<none>";
    return v;
}

// The key is made if it is not there. A failed ASSERT leaves only this function, so the calling
// test is marked as failed but goes on.
void SetText(const std::string& path, const char* name, const std::string& value,
             DWORD type = REG_SZ)
{
    CRegKey k;
    ASSERT_EQ(k.Create(HKEY_LOCAL_MACHINE, path), ERROR_SUCCESS);
    ASSERT_EQ(k.SetStringValue(name, value, type), ERROR_SUCCESS);
}

DWORD Dword(const std::string& path, const char* name)
{
    CRegKey k;
    // This start value is returned when the key cannot be opened, so a missing entry does not pass
    // for the 0 or 1 the tests expect.
    DWORD v = 0xDEAD;
    if (k.Open(HKEY_LOCAL_MACHINE, path) == ERROR_SUCCESS)
        k.QueryDWORDValue(name, v);
    return v;
}

// Only the uid and the user SID are exchanged; the other fields stay those of the test process.
SAccessToken TokenOf(uid_t uid)
{
    SAccessToken t = GetCurrentProcessToken();
    t.uid = uid;
    t.user = GetUserSid(uid);
    return t;
}
} // namespace

TEST(BrennukProfiles, LogonPointsTheEntryAtTheSharedFolderAndUninstallRestores)
{
    CTempMachine machine;
    const SAccessToken user = TokenOf(NOBODY);
    const std::string entry = LIST + user.user;
    // The user has no value under its own SID here, so the sharer is found through SHARE_EVERYONE.
    SetText(MEMBERS, "SHARE_EVERYONE", SHARER);
    SetText(LIST + SHARER, "SDMProfileImagePath", "D:\\Shared");
    SetText(entry, "ProfileImagePath", "C:\\Users\\nobody", REG_EXPAND_SZ);
    {
        CRegKey k;
        ASSERT_EQ(k.Open(HKEY_LOCAL_MACHINE, entry, KEY_ALL_ACCESS), ERROR_SUCCESS);
        ASSERT_EQ(k.SetDWORDValue("UserPreference", 1), ERROR_SUCCESS);
    }
    // Neither 7 nor anything else is expected to survive: reading 0 afterwards proves that the
    // call wrote the flag.
    BOOL restart = 7;
    SelectUserProfile(&user, &restart);
    EXPECT_EQ(restart, 0);
    EXPECT_EQ(Text(entry, "ProfileImagePath"), "D:\\Shared");
    EXPECT_EQ(Text(entry, "OriginalProfileImagePath"), "C:\\Users\\nobody");
    EXPECT_EQ(Dword(entry, "UserPreference"), 0u);
    EXPECT_EQ(Dword(entry, "OriginalUserPreference"), 1u);
    // A second logon keeps the first saved folder.
    SetText(LIST + SHARER, "SDMProfileImagePath", "E:\\Other");
    SelectUserProfile(&user, &restart);
    EXPECT_EQ(Text(entry, "ProfileImagePath"), "E:\\Other");
    // Saving again at this logon would have stored D:\Shared here, and the user's own folder would
    // be lost for the uninstall.
    EXPECT_EQ(Text(entry, "OriginalProfileImagePath"), "C:\\Users\\nobody");

    // A new entry has no folder of its own: uninstalling leaves none, never a non-path.
    const SAccessToken fresh = TokenOf(1234);
    // No entry exists for this SID yet; the logon makes one.
    SelectUserProfile(&fresh, &restart);
    EXPECT_EQ(Text(LIST + fresh.user, "ProfileImagePath"), "E:\\Other");

    EXPECT_EQ(UninstallSharing(), 1);
    EXPECT_EQ(Text(entry, "ProfileImagePath"), "C:\\Users\\nobody");
    EXPECT_EQ(Text(entry, "OriginalProfileImagePath"), "<none>");
    EXPECT_EQ(Dword(entry, "UserPreference"), 1u);
    EXPECT_EQ(Text(LIST + fresh.user, "ProfileImagePath"), "<none>");
    CRegKey product;
    ASSERT_EQ(product.Open(HKEY_LOCAL_MACHINE, SDM_PRODUCT_KEY), ERROR_SUCCESS);
    std::vector<BYTE> off;
    ASSERT_EQ(product.QueryBinaryValue("EnableProfileSharing", off), ERROR_SUCCESS);
    // Round brackets give four zero bytes, the size of a DWORD stored as binary data. Braces would
    // give the two bytes 4 and 0.
    EXPECT_EQ(off, std::vector<BYTE>(4, 0));
}

TEST(BrennukProfiles, EntriesStayUntouchedWithoutSharingOrAFolder)
{
    CTempMachine machine;
    const SAccessToken user = TokenOf(NOBODY);
    const std::string entry = LIST + user.user;
    SetText(entry, "ProfileImagePath", "C:\\Users\\nobody", REG_EXPAND_SZ);
    BOOL restart = 0;
    SelectUserProfile(&user, &restart); // no "members" key
    EXPECT_EQ(Text(entry, "ProfileImagePath"), "C:\\Users\\nobody");
    EXPECT_EQ(Text(entry, "OriginalProfileImagePath"), "<none>");

    struct
    {
        const char* what;
        const char* folder;
    } const notFolders[] = {{"a name", "nobody.HOST"}, {"a line break", "D:\\a\nb"}, {"empty", ""}};
    // The member is now listed under its own SID, so a sharer is found and the value of the folder
    // alone decides.
    SetText(MEMBERS, user.user.c_str(), SHARER);
    for (const auto& n : notFolders)
    {
        // Each row is a value that is present but is no usable path, and the entry must keep its
        // old folder every time.
        SetText(LIST + SHARER, "SDMProfileImagePath", n.folder);
        SelectUserProfile(&user, &restart);
        EXPECT_EQ(Text(entry, "ProfileImagePath"), "C:\\Users\\nobody") << n.what;
    }
    // The sharing account's own folder, shared through a groups key.
    CRegKey groups;
    ASSERT_EQ(
        groups.Create(HKEY_LOCAL_MACHINE,
                      "SOFTWARE\\Mervantel\\SolvendaManager\\PROFILE_SHARING\\groups\\" + SHARER),
        ERROR_SUCCESS);
    // A path that begins with a variable is accepted and is stored without being expanded.
    SetText(LIST + SHARER, "SDMProfileImagePath", "%SystemDrive%\\Shared");
    SAccessToken sharer = user;
    sharer.user = SHARER;
    SelectUserProfile(&sharer, &restart);
    EXPECT_EQ(Text(LIST + SHARER, "ProfileImagePath"), "%SystemDrive%\\Shared");
}

TEST(BrennukProfiles, LoadedHiveOfAnotherAccountIsFound)
{
    CTempMachine machine;
    EnsureRegistryFolders();
    const std::string other = GetUserSid(NOBODY); // a hive that exists is a loaded one
    {
        // The block closes the key again; the hive stays and counts as loaded.
        CRegKey hive;
        ASSERT_EQ(hive.Create(HKEY_USERS, other + "\\Software"), ERROR_SUCCESS);
    }
    SetText(LIST + other, "ProfileImagePath", "D:\\Shared");
    SetText(LIST + "S-1-5-21-9-9-9-1005", "ProfileImagePath", "D:\\Shared"); // not loaded
    // The buffer is input as well as output: the SID it holds at the call is passed over in the
    // search.
    char found[256] = "S-NONE";
    // The folder is given in lower case and still matches D:\Shared, so case does not count.
    EXPECT_EQ(IsOtherLoadedUserUsingSameHIVE("S-1-5-21-9-9-9-1006", "d:\\shared", found), 1);
    EXPECT_EQ(std::string(found), other);
    std::snprintf(found, sizeof(found), "%s", other.c_str());
    // The one loaded account with this folder is already named in the buffer, and the other listed
    // account has no hive, so nothing is left to find.
    EXPECT_EQ(IsOtherLoadedUserUsingSameHIVE("S-1-5-21-9-9-9-1006", "D:\\Shared", found), 0);

    // At a logon the question is not asked: the logon goes on with the shared folder.
    SetText(MEMBERS, "SHARE_EVERYONE", SHARER);
    SetText(LIST + SHARER, "SDMProfileImagePath", "D:\\Shared");
    // The hive of the other account is still loaded with the same folder, which is the case where
    // a restart could have been asked for.
    SAccessToken user = TokenOf(4321);
    BOOL restart = 5;
    SelectUserProfile(&user, &restart);
    EXPECT_EQ(restart, 0);
    EXPECT_EQ(Text(LIST + user.user, "ProfileImagePath"), "D:\\Shared");
}

TEST(BrennukProfiles, StaticDriverEntryKeepsTheEntriesAroundIt)
{
    CTempMachine machine;
    const std::string vxd = "SYSTEM\\CurrentControlSet\\Services\\VxD";
    SetText(vxd + "\\A", "StaticVxD", "a.vxd");
    SetText(vxd + "\\B", "StaticVxD", "b.vxd");
    ASSERT_EQ(Win9xInstallZORPVX("SOFTWARE\\Backup", "zorp.vxd"), 1) << BK32GetLastError();
    EXPECT_EQ(Text(vxd + "\\A", "StaticVxD"), "a.vxd");
    EXPECT_EQ(Text(vxd + "\\B", "StaticVxD"), "b.vxd");
    EXPECT_EQ(Text(vxd + "\\ZORPVX", "StaticVxD"), "zorp.vxd");
    CRegKey z;
    ASSERT_EQ(z.Open(HKEY_LOCAL_MACHINE, vxd + "\\ZORPVX"), ERROR_SUCCESS);
    std::vector<BYTE> start;
    ASSERT_EQ(z.QueryBinaryValue("Start", start), ERROR_SUCCESS);
    // Braces make this one byte of value 0, not an empty vector.
    EXPECT_EQ(start, std::vector<BYTE>{0});
    // The copy in registry form: one record per value.
    CRegKey backup;
    ASSERT_EQ(backup.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Backup\\VxD"), ERROR_SUCCESS);
    std::vector<std::string> records;
    backup.EnumSubKeys(records);
    // Records 0 and 1 stand for A and B. There is none for ZORPVX, so the copy shows the tree as
    // it was before the new entry.
    EXPECT_EQ(records, (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(Text("SOFTWARE\\Backup\\VxD\\0", "REG PATH"), vxd + "\\A");

    // Without a tree to save, the entry is still made but the call says it failed.
    ASSERT_EQ(RegAccessDeletePath(HKEY_LOCAL_MACHINE, vxd.c_str()), 1);
    EXPECT_EQ(Win9xInstallZORPVX("SOFTWARE\\Backup", "zorp.vxd"), 0);
    // The whole tree was deleted just above, so this value can only come from the second call.
    EXPECT_EQ(Text(vxd + "\\ZORPVX", "StaticVxD"), "zorp.vxd");
}
