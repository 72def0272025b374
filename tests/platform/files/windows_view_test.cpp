// The Windows view of the machine's environment, files and volumes.
#include "FileText.h"
#include "TempMachine.h"

#include "platform/base/Clock.h"
#include "platform/base/Errors.h"
#include "platform/files/Environment.h"
#include "platform/files/FileInfo.h"
#include "platform/files/MachineRoot.h"
#include "platform/files/SystemFolders.h"
#include "platform/files/VolumeInfo.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace
{
// Drive C: is the Linux root and D: a folder of the temporary machine. D: therefore lies inside C:
// as well, and a path below it has two possible Windows names.
class WindowsViewTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        m_d = m_machine.Path("d");
        fs::create_directories(m_d);
        ASSERT_TRUE(SetMachineSetting("Drive.C", "/;\\Device\\HarddiskVolume1;fixed"));
        ASSERT_TRUE(SetMachineSetting("Drive.D", m_d + ";\\Device\\HarddiskVolume2;fixed"));
    }
    // The environment belongs to the whole process, so what a test sets would reach the tests that
    // run after it.
    void TearDown() override
    {
        for (const char* name : {"QV_TEST_VAR", "ComSpec"})
            unsetenv(name);
        // Empty unless SetPath was used, so an untouched PATH is left alone.
        if (m_path)
            setenv("PATH", m_path->c_str(), 1);
    }
    void SetPath(const std::string& value)
    {
        // The old value is saved on the first call only; a second call would otherwise save the
        // test's own value and restore that. An unset PATH is remembered as empty.
        if (!m_path)
            m_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", value.c_str(), 1);
    }

    CTempMachine m_machine;
    std::string m_d;
    std::optional<std::string> m_path;
};

TEST_F(WindowsViewTest, EnvironmentNamesIgnoreCaseAndFoldersAreWindowsPaths)
{
    setenv("QV_TEST_VAR", "value", 1);
    // The "?" stands in for a missing variable, so its absence shows as a mismatch instead of an
    // exception.
    EXPECT_EQ("value", GetEnvironmentVariable("qv_test_var").value_or("?"));
    EXPECT_FALSE(GetEnvironmentVariable("QV_NO_SUCH_VAR"));
    // Four entries go in and two come out: the empty and the relative one have no Windows path and
    // are dropped. The first becomes D:\bin and not a longer path on C:, so the closer drive wins.
    // Colons turn into semicolons.
    SetPath(m_d + "/bin::/usr/bin:relative");
    EXPECT_EQ("D:\\bin;C:\\usr\\bin", GetEnvironmentVariable("Path").value_or("?"));
    // Defaults for what a Linux environment lacks; the environment's own value wins.
    EXPECT_EQ("C:\\bin\\sh.exe", GetEnvironmentVariable("COMSPEC").value_or("?"));
    EXPECT_EQ(GetWindowsFolder(), GetEnvironmentVariable("SystemRoot").value_or("?"));
    EXPECT_EQ(GetWindowsFolder(), GetEnvironmentVariable("windir").value_or("?"));
    // Set before the table below, whose ComSpec row expects this value and not the default.
    setenv("ComSpec", "D:\\shell.exe", 1);
    EXPECT_EQ("D:\\shell.exe", GetEnvironmentVariable("ComSpec").value_or("?"));

    // An unknown name keeps its percent signs, and the text after it is still expanded. A single
    // percent sign and an empty pair stay as they are.
    const struct
    {
        const char* text;
        const char* expanded;
    } cases[] = {
        {"%QV_TEST_VAR%\\x", "value\\x"},
        {"a%qv_test_var%b%QV_TEST_VAR%", "avaluebvalue"},
        {"%QV_NO_SUCH_VAR%\\%QV_TEST_VAR%", "%QV_NO_SUCH_VAR%\\value"},
        {"100% sure", "100% sure"},
        {"%%", "%%"},
        {"%ComSpec% /c", "D:\\shell.exe /c"},
        {"", ""},
    };
    for (const auto& k : cases)
        EXPECT_EQ(k.expanded, ExpandEnvironmentStrings(k.text)) << k.text;
}

TEST_F(WindowsViewTest, FileAttributesTimesAndSize)
{
    const std::string file = m_d + "/file.bin";
    WriteFileText(file, std::string(1234, 'x'));
    // Access time first, then write time, as utimensat takes them. They differ so that swapped
    // fields would show, and their 100 and 200 nanoseconds are whole FILETIME steps, so nothing is
    // lost in converting. They are set after writing, which would have changed them.
    const timespec times[2] = {{1500000000, 100}, {1600000000, 200}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, file.c_str(), times, 0));
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesEx("D:\\file.bin", &data));
    EXPECT_EQ(FILE_ATTRIBUTE_ARCHIVE, data.dwFileAttributes & FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(1234u, data.nFileSizeLow);
    EXPECT_EQ(0u, data.nFileSizeHigh);
    EXPECT_EQ(UnixTimeToFileTime(1500000000, 100), FileTimeToU64(data.ftLastAccessTime));
    EXPECT_EQ(UnixTimeToFileTime(1600000000, 200), FileTimeToU64(data.ftLastWriteTime));
    // Made now: born after both times set above, or, without a birth time, the older one.
    EXPECT_TRUE(FileTimeToU64(data.ftCreationTime) > UnixTimeToFileTime(1600000000, 200) ||
                FileTimeToU64(data.ftCreationTime) == UnixTimeToFileTime(1600000000, 200));

    ASSERT_TRUE(GetFileAttributesEx("D:\\", &data));
    EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    // A folder reports size 0, whatever size Linux gives for it.
    EXPECT_EQ(0u, data.nFileSizeLow);

    WIN32_FILE_ATTRIBUTE_DATA untouched;
    // A marker value that must survive: a failed call leaves the caller's structure alone.
    untouched.nFileSizeLow = 77;
    for (const char* missing : {"D:\\none.bin", "D:\\none\\x.bin", "Q:\\x"})
    {
        EXPECT_FALSE(GetFileAttributesEx(missing, &untouched)) << missing;
        const DWORD e = GetLastError();
        // Either error is accepted, since the names lack different things: the file, its folder or
        // the whole drive.
        EXPECT_TRUE(e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) << missing << " " << e;
        EXPECT_EQ(77u, untouched.nFileSizeLow);
    }
}

// Hyphens are skipped and the last eight hex digits form the serial, so 0123456789ABCDEF gives
// 0x89ABCDEF. Shorter ids are used whole, and an empty one gives 0.
TEST(VolumeNames, SerialsFromUuidsAndLabelsFromLinkNames)
{
    const struct
    {
        const char* uuid;
        DWORD serial;
    } serials[] = {
        {"ABCD-1234", 0xABCD1234},                            // FAT: the serial itself
        {"0123456789ABCDEF", 0x89ABCDEF},                     // NTFS: its low half
        {"6b0f3a8e-1c2d-4e5f-9a0b-1c2d3e4f5a6b", 0x3e4f5a6b}, // the last eight digits
        {"12", 0x12},
        {"", 0},
    };
    for (const auto& s : serials)
        EXPECT_EQ(s.serial, VolumeSerialFromUuid(s.uuid)) << s.uuid;
    // The escape \x20 becomes a space. An escape with wrong digits, or one cut off at the end of
    // the name, stays as written.
    EXPECT_EQ("My Disk", DecodeDiskLinkName("My\\x20Disk"));
    EXPECT_EQ("a\\xZZ", DecodeDiskLinkName("a\\xZZ"));
    EXPECT_EQ("end\\x2", DecodeDiskLinkName("end\\x2"));
}

TEST_F(WindowsViewTest, VolumeInformationOfADriveRoot)
{
    // No links for the drive's device: no label, and the file system id as the serial.
    ASSERT_TRUE(SetMachineSetting("DiskLinksFolder", m_machine.Path("no-links")));
    CVolumeInfo info;
    ASSERT_TRUE(GetVolumeInformation("D:\\", info));
    EXPECT_EQ("", info.name);
    EXPECT_FALSE(info.fileSystem.empty());
    EXPECT_GT(info.maximumComponentLength, 0u);
    EXPECT_EQ(FILE_CASE_PRESERVED_NAMES, info.fileSystemFlags & FILE_CASE_PRESERVED_NAMES);
    // A root is a letter, a colon and a backslash. Without the backslash, or with a folder behind
    // it, the name itself is invalid; a well-formed root of a drive that is not set gives a path
    // error instead.
    const struct
    {
        const char* root;
        DWORD error;
    } bad[] = {{"D:", ERROR_INVALID_NAME},
               {"D:\\sub\\", ERROR_INVALID_NAME},
               {"", ERROR_INVALID_NAME},
               {"Q:\\", ERROR_PATH_NOT_FOUND}};
    for (const auto& b : bad)
    {
        EXPECT_FALSE(GetVolumeInformation(b.root, info)) << b.root;
        EXPECT_EQ(b.error, GetLastError()) << b.root;
    }
    // This drive is set but its folder does not exist, as with an empty CD drive; the error is the
    // same as for an unknown letter.
    ASSERT_TRUE(SetMachineSetting("Drive.E", m_machine.Path("gone") + ";\\Device\\CdRom0;cdrom"));
    EXPECT_FALSE(GetVolumeInformation("E:\\", info));
    EXPECT_EQ(ERROR_PATH_NOT_FOUND, GetLastError());
}
} // namespace
