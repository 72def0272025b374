// The program's profile: entries by section below the profile key of the user's own hive,
// numbers and texts, removal, nothing without a key, and one user's answers never another's.
#include "ChildProcess.h"
#include "TempMachine.h"

#include "platform/base/Errors.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace
{
constexpr const char* KEY = "Software\\Mervantel\\Quillorvane";

class ProfileTest : public ::testing::Test
{
  protected:
    void SetUp() override { SetProfileKey(KEY); }
    void TearDown() override { SetProfileKey(""); }
    CTempMachine m_machine;
};

TEST_F(ProfileTest, EntriesLiveBelowTheProfileKeyOfTheUser)
{
    EXPECT_EQ("none", GetProfileString("Settings", "MsgBox_BlockInfo", "none"));
    EXPECT_EQ(170u, GetProfileInt("TmpData\\WndState", "BottomY", 170));
    ASSERT_TRUE(WriteProfileString("Settings", "MsgBox_BlockInfo", "Yes"));
    ASSERT_TRUE(WriteProfileInt("TmpData\\WndState", "BottomY", 210));
    EXPECT_EQ("Yes", GetProfileString("Settings", "MsgBox_BlockInfo", "none"));
    EXPECT_EQ(210u, GetProfileInt("TmpData\\WndState", "BottomY", 170));

    // Where a person finds them with the registry's tools.
    CRegKey key;
    std::string text;
    ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_CURRENT_USER, std::string(KEY) + "\\Settings"));
    EXPECT_EQ(ERROR_SUCCESS, key.QueryStringValue("MsgBox_BlockInfo", text));
    EXPECT_EQ("Yes", text);
    // A number read as text and a text read as a number give the defaults.
    EXPECT_EQ(7u, GetProfileInt("Settings", "MsgBox_BlockInfo", 7));
    EXPECT_EQ("d", GetProfileString("TmpData\\WndState", "BottomY", "d"));

    ASSERT_TRUE(DeleteProfileEntry("Settings", "MsgBox_BlockInfo"));
    EXPECT_TRUE(DeleteProfileEntry("Settings", "MsgBox_BlockInfo")) << "gone already";
    EXPECT_TRUE(DeleteProfileEntry("Nowhere", "Nothing"));
    EXPECT_EQ("none", GetProfileString("Settings", "MsgBox_BlockInfo", "none"));
    ASSERT_TRUE(DeleteProfileSection("TmpData\\WndState"));
    EXPECT_EQ(170u, GetProfileInt("TmpData\\WndState", "BottomY", 170));
    EXPECT_FALSE(DeleteProfileSection("")) << "the whole profile is no section";
}

TEST_F(ProfileTest, WithoutAKeyNothingIsReadOrWritten)
{
    ASSERT_TRUE(WriteProfileString("Settings", "A", "1"));
    SetProfileKey("");
    EXPECT_EQ("", GetProfileKey());
    EXPECT_FALSE(WriteProfileString("Settings", "B", "2"));
    EXPECT_EQ("dflt", GetProfileString("Settings", "A", "dflt"));
    SetProfileKey(KEY);
    EXPECT_EQ("1", GetProfileString("Settings", "A"));
    EXPECT_EQ("", GetProfileString("Settings", "B"));
}

TEST_F(ProfileTest, AnotherUserHasAProfileOfItsOwn)
{
    ASSERT_EQ(0, ::chmod(m_machine.Root().c_str(), 0755));
    ASSERT_TRUE(WriteProfileString("Settings", "MsgBox_WarnApply", "Yes"));
    const int code = RunNobodyChild(
        []
        {
            // Root's remembered answer does not answer for this user, nor can it be changed.
            if (GetProfileString("Settings", "MsgBox_WarnApply", "none") != "none")
                return 1;
            if (!WriteProfileString("Settings", "MsgBox_WarnApply", "No"))
                return 2;
            return GetProfileString("Settings", "MsgBox_WarnApply") == "No" ? 0 : 3;
        });
    EXPECT_EQ(0, code);
    EXPECT_EQ("Yes", GetProfileString("Settings", "MsgBox_WarnApply"));
}
} // namespace
