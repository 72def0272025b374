// The checks of the service's start-up that decide alone: the crash guard's reading of
// "status" and "CrashDetect", and the system configuration file.
#include "FileText.h"
#include "TempMachine.h"

#include "common/registry/ProductRegistry.h"
#include "platform/base/Strings.h"
#include "platform/files/DriveMap.h"
#include "platform/files/MachineRoot.h"
#include "platform/files/SystemFolders.h"
#include "platform/registry/Registry.h"
#include "service/module/ServiceModule.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace
{
// Two groups of tests share this code. The first passes a fixed present time and computed stamps
// to JudgeCrashGuard, so no real clock or registry takes part. The second runs
// CheckSystemConfiguration on a module whose application folder lies in a temporary machine root,
// and looks at the result, the reason text and the file left on disk.
FILETIME Ago(const FILETIME& now, LONGLONG seconds)
{
    // FILETIME counts 100 ns units, so one second is 10000000. Negative seconds wrap in the
    // unsigned cast and the subtraction then adds: -1 gives a time one second after now.
    const ULONGLONG t = ((static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime) -
                        static_cast<ULONGLONG>(seconds * 10000000LL);
    return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
}
} // namespace

TEST(CrashGuardTest, AnUncleanEndWithinFiveMinutesOfTheStampRefusesAndOthersStart)
{
    // The low half is only about 30 seconds' worth of units, so the rows near 300 seconds also
    // borrow from the high half.
    const FILETIME now{0x12345678, 0x01DA0000};
    struct Row
    {
        DWORD status;
        bool stamp;
        LONGLONG agoSeconds;
        ECrashGuard expected;
    } rows[] = {
        {0, false, 0, ECrashGuard::Clean},
        {0, true, 10, ECrashGuard::Clean}, // an orderly stop: the stamp goes
        {1, false, 0, ECrashGuard::FirstCrash},
        {1, true, 0, ECrashGuard::Refuse},
        {1, true, 10, ECrashGuard::Refuse},
        {1, true, 299, ECrashGuard::Refuse},
        {1, true, 300, ECrashGuard::FirstCrash},
        {1, true, 301, ECrashGuard::FirstCrash},
        {1, true, -1, ECrashGuard::StaleStamp}, // in the future: the clock went back
        {1, true, -86400, ECrashGuard::StaleStamp},
        {7, true, 10, ECrashGuard::Refuse}, // any value but 0 is an unclean end
    };
    for (const auto& r : rows)
    {
        // Computed for every row, but a row without a stamp passes a null pointer, so its
        // agoSeconds has no effect.
        const FILETIME stamp = Ago(now, r.agoSeconds);
        EXPECT_EQ(JudgeCrashGuard(r.status, r.stamp ? &stamp : nullptr, now), r.expected)
            << r.status << " " << r.stamp << " " << r.agoSeconds;
    }
}

class SystemConfigurationTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        std::filesystem::create_directories(m_machine.Path("app/Config"));
        CRegKey key;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, PRODUCT_KEY), ERROR_SUCCESS);
        // The registry takes the Windows form of the folder, while File() gives the Linux path to
        // the same place.
        ASSERT_EQ(key.SetStringValue("ApplicationPath", *LinuxPathToWindows(m_machine.Path("app"))),
                  ERROR_SUCCESS);
    }
    std::string File() const { return m_machine.Path("app/Config/system.dat"); }

    // Declared before the module, so the machine root is built first and outlives it.
    CTempMachine m_machine;
    CServiceModule m_module;
};

TEST_F(SystemConfigurationTest, AMissingFileIsCreatedWithTheSystemDirectory)
{
    std::string reason;
    ASSERT_TRUE(m_module.CheckSystemConfiguration(reason)) << reason;
    EXPECT_EQ(ReadFileText(File()), GetSystemFolder()); // one line, no line end
    // The second call finds the file the first one made and must accept it.
    ASSERT_TRUE(m_module.CheckSystemConfiguration(reason)) << reason;
}

TEST_F(SystemConfigurationTest, TheFileMustNameThisSystemDirectoryOnSomeLine)
{
    const std::string system = GetSystemFolder();
    struct Row
    {
        std::string text;
        bool passes;
    } rows[] = {
        {system, true},
        {"  " + system + " \t\r\n", true},
        {"C:\\Other\\system32\n" + system + "\n", true},
        {CaseFold(system), true},
        {"C:\\Other\\system32", false},
        {"", false},
        {"\n\n", false},
        {system + "x", false},
    };
    for (const auto& r : rows)
    {
        // The empty row leaves an existing file without text, which is refused and not filled in
        // as a missing one would be.
        WriteFileText(File(), r.text);
        std::string reason;
        EXPECT_EQ(m_module.CheckSystemConfiguration(reason), r.passes ? TRUE : FALSE) << r.text;
        if (!r.passes)
        {
            EXPECT_EQ(reason, "System directory not found in system configuration file.");
        }
    }
}

TEST_F(SystemConfigurationTest, AFileThatCannotBeMadeOrReadIsAReason)
{
    std::filesystem::remove_all(m_machine.Path("app/Config"));
    std::string reason;
    EXPECT_FALSE(m_module.CheckSystemConfiguration(reason));
    EXPECT_EQ(reason, "Failed to create system configuration file. cause=2");
    // A folder at the file's name.
    std::filesystem::create_directories(File());
    // The path now exists, so the failure moves from creating to reading. The same string is
    // reused, so the old reason must be replaced, not appended to.
    EXPECT_FALSE(m_module.CheckSystemConfiguration(reason));
    // rfind from position 0 matches only a prefix, which leaves the error number open.
    EXPECT_EQ(reason.rfind("Error while reading system configuration file. error=", 0), 0u)
        << reason;
}
