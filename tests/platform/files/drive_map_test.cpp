/*
 * Checks how drive letters, device names and Windows paths are mapped to Linux paths, and how that
 * map follows the machine's settings. A drive is a setting such as "Drive.D" holding a Linux
 * folder, a device name and an optional type, parted by semicolons. Tests write such settings
 * under a temporary root first and then query, because the answers depend on what machine.conf
 * holds at that moment. The last test instead keeps one watch open while the file changes, and
 * compares its count before and after each change.
 */
#include "TempMachine.h"
#include "platform/base/Errors.h"
#include "platform/files/DriveMap.h"
#include "platform/files/MachineRoot.h"
#include "platform/files/SystemFolders.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

// gtest builds a new fixture object for each test, so each starts with its own CTempMachine; the
// first test needs that, as it expects the map without any drive settings.
class DriveMapTest : public ::testing::Test
{
  protected:
    CTempMachine m_machine;
};

TEST_F(DriveMapTest, DefaultIsOneFixedDriveAtTheFileSystemRoot)
{
    char buf[16] = {};
    // The count is three characters and their null. The closing null of the list is not counted,
    // so five bytes are compared below, with an explicit length because the text holds nulls.
    EXPECT_EQ(GetLogicalDriveStrings(sizeof buf, buf), 4u);
    EXPECT_EQ(std::string(buf, 5), std::string("C:\\\0\0", 5));
    char dev[64];
    // The name has 23 characters, and the count takes in the two nulls that end the list.
    EXPECT_EQ(QueryDosDevice("C:", dev, sizeof dev), 25u);
    EXPECT_STREQ(dev, "\\Device\\HarddiskVolume1");
    EXPECT_EQ(GetDriveType("C:\\"), DRIVE_FIXED);
    EXPECT_EQ(GetDriveType("Q:\\"), DRIVE_NO_ROOT_DIR);
}

TEST_F(DriveMapTest, ShortBuffersReportTheSizeNeeded)
{
    ASSERT_TRUE(SetMachineSetting("Drive.C", "/;\\Device\\HarddiskVolume1;fixed"));
    ASSERT_TRUE(
        SetMachineSetting("Drive.D", m_machine.Root() + ";\\Device\\HarddiskVolume2;removable"));
    char small[5];
    // Two drives take 4 bytes each and the list's closing null makes 9. A result above the buffer
    // size is how a caller learns that it was too small, unlike the 4 returned above when the list
    // fitted.
    EXPECT_EQ(GetLogicalDriveStrings(sizeof small, small), 9u);
    char dev[8];
    // Cleared so that the code read after the failing call cannot be left over from an earlier
    // one.
    SetLastError(0);
    EXPECT_EQ(QueryDosDevice("D:", dev, sizeof dev), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(QueryDosDevice("E:", dev, sizeof dev), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetDriveType("D:\\"), DRIVE_REMOVABLE);
}

TEST_F(DriveMapTest, PathsConvertBothWaysOnTheLongestMatchingDrive)
{
    ASSERT_TRUE(SetMachineSetting("Drive.C", "/;\\Device\\HarddiskVolume1;fixed"));
    // This folder also lies under C:'s "/", so both drives match its paths and the longer one must
    // win. The type is left out, and the test creates none of these files: conversion works on the
    // text of the path.
    ASSERT_TRUE(SetMachineSetting("Drive.E", m_machine.Root() + "/e;\\Device\\HarddiskVolume5"));
    struct Row
    {
        std::string windows;
        std::string linux;
    } rows[] = {
        {"C:\\", "/"},
        {"C:\\usr\\bin\\env", "/usr/bin/env"},
        {"E:\\data\\x.txt", m_machine.Root() + "/e/data/x.txt"},
        {"E:\\", m_machine.Root() + "/e"},
    };
    for (const auto& r : rows)
    {
        // An empty result becomes "?", which shows up as a plain mismatch instead of an exception
        // from value().
        EXPECT_EQ(WindowsPathToLinux(r.windows).value_or("?"), r.linux) << r.windows;
        EXPECT_EQ(LinuxPathToWindows(r.linux).value_or("?"), r.windows) << r.linux;
    }
    // Checked one way only: a lower-case letter, forward slashes, and doubled or trailing slashes
    // are all accepted, but converting back could not restore them.
    EXPECT_EQ(WindowsPathToLinux("c:/usr//bin/").value_or("?"), "/usr/bin");
    // "." and ".." are read as the system reads them and never climb above the drive's root.
    const std::string e = m_machine.Root() + "/e";
    // In the second row the first ".." removes "data", the next two find nothing left to remove,
    // and "x" lands directly in the drive's folder.
    const Row dots[] = {
        {"E:\\..\\..\\etc\\passwd", e + "/etc/passwd"},
        {"E:\\data\\..\\..\\..\\x", e + "/x"},
        {"E:\\data\\.\\sub\\..\\x.txt", e + "/data/x.txt"},
        {"E:\\..", e},
        {"C:\\..\\usr\\.\\bin", "/usr/bin"},
    };
    for (const auto& r : dots)
        EXPECT_EQ(WindowsPathToLinux(r.windows).value_or("?"), r.linux) << r.windows;
    EXPECT_FALSE(WindowsPathToLinux("relative\\x"));
    EXPECT_FALSE(WindowsPathToLinux("Z:\\x"));
    // A letter and colon without a slash after them do not make a full path, even though C:
    // exists.
    EXPECT_FALSE(WindowsPathToLinux("C:x"));
    EXPECT_FALSE(LinuxPathToWindows("relative/x"));
}

TEST_F(DriveMapTest, ProgramsGainAndLoseTheirExeName)
{
    const std::string prog = m_machine.Path("Tool");
    std::ofstream(prog) << "#!/bin/sh\n";
    chmod(prog.c_str(), 0755);
    const std::string win = ProgramPathToWindows(prog).value_or("?");
    EXPECT_EQ(win, LinuxPathToWindows(prog).value_or("?") + ".exe");
    // The file on disk has no ".exe", so the way back has to drop the suffix for the path to lead
    // to the program again.
    EXPECT_EQ(WindowsPathToLinux(win).value_or("?"), prog);
    // A data file keeps its name.
    const std::string data = m_machine.Path("notes");
    std::ofstream(data) << "x";
    EXPECT_EQ(ProgramPathToWindows(data), LinuxPathToWindows(data));
}

TEST_F(DriveMapTest, DeviceNamesMayHoldSemicolons)
{
    // The last part counts as the type only if it is one. For Z: "remote" is cut off and the rest
    // stays the device; for Y: the last part is "Y:0\a", so it remains in the device name and the
    // type falls back to fixed.
    ASSERT_TRUE(SetMachineSetting(
        "Drive.Z", m_machine.Root() + ";\\Device\\LanmanRedirector\\;Z:0000\\srv\\share;remote"));
    ASSERT_TRUE(
        SetMachineSetting("Drive.Y", m_machine.Root() + ";\\Device\\LanmanRedirector\\;Y:0\\a"));
    char dev[128];
    ASSERT_GT(QueryDosDevice("Z:", dev, sizeof dev), 0u);
    EXPECT_STREQ(dev, "\\Device\\LanmanRedirector\\;Z:0000\\srv\\share");
    EXPECT_EQ(GetDriveType("Z:\\"), DRIVE_REMOTE);
    ASSERT_GT(QueryDosDevice("Y:", dev, sizeof dev), 0u);
    EXPECT_STREQ(dev, "\\Device\\LanmanRedirector\\;Y:0\\a");
    EXPECT_EQ(GetDriveType("Y:\\"), DRIVE_FIXED);
}

TEST(PathIsUNC, TellsNetworkPathsFromDevicePaths)
{
    EXPECT_TRUE(PathIsUNC("\\\\server\\share\\a"));
    // The "\\?\UNC\" form is still a network path, while the two prefixes tested next also begin
    // with two backslashes but name a device or a local drive.
    EXPECT_TRUE(PathIsUNC("\\\\?\\UNC\\server\\share"));
    EXPECT_FALSE(PathIsUNC("\\\\.\\MVObSrvr1"));
    EXPECT_FALSE(PathIsUNC("\\\\?\\C:\\a"));
    EXPECT_FALSE(PathIsUNC("C:\\a"));
    EXPECT_FALSE(PathIsUNC("\\a"));
}

TEST_F(DriveMapTest, WindowsFolderAndModuleFileName)
{
    char buf[MAX_PATH + 1];
    const UINT n = GetWindowsDirectory(buf, sizeof buf);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(std::string(buf), LinuxPathToWindows(m_machine.Path("Windows")).value());
    // On success the count leaves out the null; with a short buffer it is the size needed, null
    // included, hence one more.
    EXPECT_EQ(GetWindowsDirectory(buf, 3), n + 1);
    ASSERT_TRUE(SetMachineSetting("WindowsFolder", "C:\\WINNT"));
    EXPECT_EQ(GetWindowsFolder(), "C:\\WINNT");
    EXPECT_EQ(GetSystemFolder(), "C:\\WINNT\\system32");

    char mod[MAX_PATH + 1];
    const DWORD len = GetModuleFileName(mod, sizeof mod);
    ASSERT_GT(len, 0u);
    const std::string name(mod, len);
    EXPECT_EQ(name.substr(name.size() - 4), ".exe");
    EXPECT_EQ(WindowsPathToLinux(name).value_or("?"), GetModuleLinuxPath());
    char tiny[6];
    // Unlike the folder call above, a short buffer gives back its own size, not the size needed.
    // The name is cut to five characters and a null, so the last error is what tells of the cut.
    EXPECT_EQ(GetModuleFileName(tiny, sizeof tiny), 6u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::string(tiny), name.substr(0, 5));
}

TEST_F(DriveMapTest, SettingsWrittenByAnotherProgramAreSeen)
{
    ASSERT_TRUE(SetMachineSetting("WindowsFolder", "C:\\One"));
    // Reading once before the rewrite matters: a value kept from this call would show up as stale
    // below.
    EXPECT_EQ(GetWindowsFolder(), "C:\\One");
    // Another program rewrites the file in place.
    std::ofstream(m_machine.Path("machine.conf"), std::ios::trunc)
        << "WindowsFolder = C:\\Other\nDrive.D = /tmp;\\Device\\HarddiskVolume9\n";
    EXPECT_EQ(GetWindowsFolder(), "C:\\Other");
    ASSERT_TRUE(FindDrive('d'));
    EXPECT_EQ(FindDrive('D')->device, "\\Device\\HarddiskVolume9");
    std::remove(m_machine.Path("machine.conf").c_str());
    EXPECT_FALSE(FindDrive('D'));
    EXPECT_EQ(GetMachineSetting("WindowsFolder", "none"), "none");
}

namespace
{
// Waits (bounded) until the watch has news, takes them in and gives the count.
ULONGLONG CountAfterNews(CDriveMapWatch& watch, int ms)
{
    // Waits for one piece of news at most. With 0 ms it only takes in what is already pending, and
    // on a timeout the count comes back unchanged.
    pollfd p{watch.Fd(), POLLIN, 0};
    if (poll(&p, 1, ms) == 1)
        watch.Update();
    return watch.Count();
}
} // namespace

TEST_F(DriveMapTest, TheWatchCountsEveryChangeOfTheMapAndNothingElse)
{
    // Written before the watch is made, so D: belongs to the map it starts from.
    ASSERT_TRUE(SetMachineSetting("Drive.D", "/tmp;\\Device\\HarddiskVolume9"));
    CDriveMapWatch watch;
    ASSERT_GE(watch.Fd(), 0);
    ASSERT_TRUE(watch.IsWatching());
    const std::string file = m_machine.Path("machine.conf");
    struct Case
    {
        const char* what;
        std::function<void()> change;
        // Each case starts from what the one before left. Removing the file brings back the
        // default map, so making it again without drives changes nothing, and adding E: then does.
        bool counted;
    } cases[] = {
        {"another file of the root written", [&] { std::ofstream(m_machine.Path("other")) << "x"; },
         false},
        {"another setting saved", [&] { SetMachineSetting("WindowsFolder", "C:\\Other"); },
         false},
        {"a drive's setting saved (replaced by a rename)",
         [&] { SetMachineSetting("Drive.D", "/tmp;\\Device\\HarddiskVolume8"); }, true},
        {"rewritten in place by another program",
         [&] { std::ofstream(file, std::ios::trunc) << "Drive.D = /;\\Device\\HarddiskVolume7\n"; },
         true},
        {"removed", [&] { std::remove(file.c_str()); }, true},
        {"made again without drives (the default map)",
         [&] { std::ofstream(file) << "WindowsFolder = C:\\W\n"; }, false},
        {"a drive added again", [&] { SetMachineSetting("Drive.E", "/tmp;\\Device\\X;fixed"); },
         true},
    };
    for (const auto& c : cases)
    {
        // Takes in news still pending from the previous case, so that it is not counted for this
        // one.
        const ULONGLONG before = CountAfterNews(watch, 0);
        c.change();
        // Asks for more, not for exactly one more, since a change such as truncating and then
        // writing may be seen in several steps.
        if (c.counted)
            EXPECT_GT(CountAfterNews(watch, 5000), before) << c.what;
        else
        {
            // Its event comes at once; what is read must not move the count.
            CountAfterNews(watch, 5000);
            EXPECT_EQ(watch.Count(), before) << c.what;
        }
    }
}
