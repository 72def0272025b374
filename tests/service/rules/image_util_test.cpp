#include "FileText.h"
#include "TempMachine.h"
#include "collections/LogLines.h"
#include "tests/common/registry/ServiceDayFile.h"

#include "common/registry/ProductRegistry.h"
#include "platform/registry/Registry.h"

#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/files/DriveMap.h"
#include "platform/files/FileOps.h"
#include "platform/files/MachineRoot.h"
#include "service/rules/ImageUtil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The thread's file-system user, unchanged (an invalid id only reports it).
uid_t CurrentFsUid()
{
    return static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1)));
}

// C: the local disk, N: a network drive of the user's, R: a removable disk, Z: a fixed
// disk under the letter that never counts as the service's own. "closed" folders are
// readable by root only, "open" ones by everyone.
class ImageUtilTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        for (const char* folder : {"net/closed", "net/open", "usb", "z", "local/closed"})
            std::filesystem::create_directories(m_machine.Path(folder));
        ::chmod(m_machine.Path("net/closed").c_str(), 0700);
        ::chmod(m_machine.Path("local/closed").c_str(), 0700);
        ASSERT_TRUE(SetMachineSetting("Drive.C", "/;\\Device\\HarddiskVolume1;fixed"));
        ASSERT_TRUE(SetMachineSetting(
            "Drive.N",
            m_machine.Path("net") + ";\\Device\\LanmanRedirector\\;N:0000\\server\\share;remote"));
        ASSERT_TRUE(SetMachineSetting("Drive.R", m_machine.Path("usb") +
                                                     ";\\Device\\Harddisk1\\DP(1)0-0+1;removable"));
        ASSERT_TRUE(
            SetMachineSetting("Drive.Z", m_machine.Path("z") + ";\\Device\\HarddiskVolume9;fixed"));
        ASSERT_TRUE(SetMachineSetting("ShellUser", "none"));
        // Two bytes "ab": the word 0x6261 plus the length 2.
        for (const char* file : {"net/closed/f.bin", "net/open/f.bin", "local/closed/f.bin"})
            WriteFileText(m_machine.Path(file), "ab");
    }

    std::string Win(const std::string& relative)
    {
        return *LinuxPathToWindows(m_machine.Path(relative));
    }
    static bool Root() { return ::geteuid() == 0; }

    CTempMachine m_machine;
};
} // namespace

TEST_F(ImageUtilTest, WhichPathsNeedTheUsersIdentity)
{
    struct
    {
        std::string path;
        bool needs;
    } const rows[] = {
        {"C:\\Windows\\notepad.exe", false}, // the service's own fixed disk
        {"C:", false},
        {"c:\\Windows\\notepad.exe", true}, // lower case is no drive of the service's view
        {"N:\\tools\\a.exe", true},         // network drive
        {"R:\\a.exe", true},                // removable disk
        {"Z:\\a.exe", true},                // Z never counts
        {"E:\\a.exe", true},                // a drive the service does not see
        {"1:\\a.exe", true},
        {"\\\\server\\share\\a.exe", false}, // UNC: no drive letter
        {"\\??\\C:\\a.exe", false},
        {"a.exe", false},
        {"", false},
    };
    for (const auto& row : rows)
    {
        EXPECT_EQ(NeedsUserIdentity(std::string_view(row.path)) != FALSE, row.needs) << row.path;
        EXPECT_EQ(NeedsUserIdentity(std::u16string_view(Utf8ToUtf16(row.path))) != FALSE, row.needs)
            << row.path;
    }
    // A drive whose folder is gone is not a fixed disk any more.
    std::filesystem::remove_all(m_machine.Path("z"));
    ASSERT_TRUE(SetMachineSetting("Drive.Z", ""));
    ASSERT_TRUE(
        SetMachineSetting("Drive.D", m_machine.Path("z") + ";\\Device\\HarddiskVolume9;fixed"));
    EXPECT_TRUE(NeedsUserIdentity(std::string_view("D:\\a.exe")));
}

TEST_F(ImageUtilTest, LongPathBuffers)
{
    const std::u16string path = Utf8ToUtf16(Win("net/open/f.bin"));
    const DWORD length = static_cast<DWORD>(path.size());
    char16_t buffer[600];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    // Too small, by one or entirely: the size needed, the buffer untouched.
    EXPECT_EQ(GetLongPath(path.c_str(), buffer, length, FALSE), length + 1);
    EXPECT_EQ(buffer[0], u'#');
    EXPECT_EQ(GetLongPath(path.c_str(), nullptr, 0, FALSE), length + 1);
    // Exactly fitting: the length written without the NUL.
    EXPECT_EQ(GetLongPath(path.c_str(), buffer, length + 1, FALSE), length);
    EXPECT_EQ(std::u16string(buffer), path);
    EXPECT_EQ(buffer[length + 1], u'#');

    SetLastError(0);
    EXPECT_EQ(GetLongPath(Utf8ToUtf16(Win("net/open/missing.bin")).c_str(), buffer, 600, FALSE),
              0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    SetLastError(0);
    EXPECT_EQ(GetLongPath(Utf8ToUtf16(Win("net/nofolder/x.bin")).c_str(), buffer, 600, FALSE), 0u);
    EXPECT_NE(GetLastError(), 0u);
    SetLastError(0);
    EXPECT_EQ(GetLongPath(nullptr, buffer, 600, FALSE), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// Each row: where the file lies, who runs the desktop, what the service then gets.
TEST_F(ImageUtilTest, FilesOnTheUsersDrivesAreReadAsTheUser)
{
    if (!Root())
        GTEST_SKIP() << "switching the file-system user needs root";
    struct
    {
        const char* what;
        const char* file;
        const char* shellUser;
        bool readable;   // what the call finds
        bool noTokenLog; // the WARNING about the missing user
    } const rows[] = {
        {"network drive, a user who may not read it", "net/closed/f.bin", "65534", false, false},
        {"network drive, a user who may read it", "net/open/f.bin", "65534", true, false},
        {"network drive, nobody logged on: the service's own identity", "net/closed/f.bin", "none",
         true, true},
        {"local disk: never impersonated", "local/closed/f.bin", "65534", true, false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(SetMachineSetting("ShellUser", row.shellUser));
        const std::string path = Win(row.file);
        const std::u16string wide = Utf8ToUtf16(path);
        {
            CLogLines log;
            DWORD sum = 0;
            const DWORD ret = GetCheckSum(path.c_str(), &sum);
            EXPECT_EQ(ret, row.readable ? 0u : CHECKSUM_ERROR_OPEN_FAILED);
            const int failures =
                log.Count("MapFileAndCheckSum failed. ret=1, error=5, image='" + path + "'");
            EXPECT_EQ(failures, row.readable ? 0 : 1);
            if (row.readable)
            {
                EXPECT_EQ(sum, 0x6263u);
            }
            EXPECT_EQ(log.Count("Failed to get user token! path=" + path), row.noTokenLog ? 1 : 0);
            EXPECT_EQ(log.Count("Failed to impersonate"), 0);
            EXPECT_EQ(CurrentFsUid(), 0u); // reverted
        }
        for (BOOL logged : {TRUE, FALSE})
        {
            CLogLines log;
            char16_t buffer[600] = {};
            const DWORD ret = GetLongPath(wide.c_str(), buffer, 600, logged);
            EXPECT_EQ(ret, row.readable ? wide.size() : 0u);
            if (!row.readable)
            {
                EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
            }
            EXPECT_EQ(log.Count("Failed to get user token! path=" + path),
                      row.noTokenLog && logged ? 1 : 0);
            EXPECT_EQ(CurrentFsUid(), 0u);
        }
        // The service itself still reads the file afterwards.
        EXPECT_NE(GetFileAttributes(path), INVALID_FILE_ATTRIBUTES);
    }
}

TEST_F(ImageUtilTest, ChecksumResults)
{
    WriteFileText(m_machine.Path("net/open/empty.bin"), "");
    struct
    {
        std::string path;
        DWORD ret;
        const char* line; // the ERROR line's start
    } const rows[] = {
        {Win("net/open/f.bin"), 0, nullptr},
        {Win("net/open/missing.bin"), CHECKSUM_ERROR_OPEN_FAILED,
         "MapFileAndCheckSum failed. ret=1, error=2"},
        {Win("net/open/empty.bin"), CHECKSUM_ERROR_FAILED, "MapFileAndCheckSum failed. ret=2"},
        {"Q:\\nowhere.exe", CHECKSUM_ERROR_OPEN_FAILED, "MapFileAndCheckSum failed. ret=1"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.path);
        CLogLines log;
        DWORD sum = 0;
        EXPECT_EQ(GetCheckSum(row.path.c_str(), &sum), row.ret);
        if (row.line)
        {
            EXPECT_EQ(log.Count(row.line), 1);
        }
        else
        {
            EXPECT_EQ(sum, 0x6263u);
        }
    }
}

// The service writes the day's log as itself: a failure met while reading as the user
// still reaches the file, which the user could not write.
TEST_F(ImageUtilTest, AChecksumFailureReadAsTheUserReachesTheDayFile)
{
    if (!Root())
        GTEST_SKIP() << "switching the file-system user needs root";
    CRegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, PRODUCT_KEY), ERROR_SUCCESS);
    const std::string logs = m_machine.Path("logs");
    std::filesystem::create_directories(logs);
    ::chmod(logs.c_str(), 0755);
    ASSERT_EQ(key.SetStringValue("LogPath", Win("logs")), ERROR_SUCCESS);
    ASSERT_TRUE(LogInit("Quillorvane", "QuillorvaneSrv", nullptr, nullptr));
    LogUser(nullptr, 0, "before the checksum");
    ASSERT_TRUE(SetMachineSetting("ShellUser", "65534"));
    const std::string path = Win("net/closed/f.bin");
    DWORD sum = 0;
    EXPECT_EQ(GetCheckSum(path.c_str(), &sum), CHECKSUM_ERROR_OPEN_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(CurrentFsUid(), 0u);
    const std::string text = ReadOnlyServiceDayFile(logs);
    EXPECT_NE(text.find("before the checksum"), std::string::npos) << text;
    EXPECT_NE(text.find("\tERROR\tImageUtil.cpp<"), std::string::npos) << text;
    EXPECT_NE(text.find("> : MapFileAndCheckSum failed. ret=1, error=5, image='" + path + "'\r\n"),
              std::string::npos)
        << text;
    LogInit("Quillorvane", "QuillorvaneSrv", nullptr, nullptr);
}
