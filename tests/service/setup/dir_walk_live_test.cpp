// A bind mount makes a tree its own descendant without any link: the walk sees the folder
// it has walked already and does not walk it again.
#include "ChildProcess.h"
#include "FileText.h"
#include "TempMachine.h"

#include "platform/files/MachineRoot.h"
#include "service/setup/DirWalk.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace fs = std::filesystem;

TEST(DirWalkLive, ABindMountCycleIsWalkedOnce)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "bind mounts need root";
    CTempMachine machine;
    const std::string d = machine.Path("d");
    fs::create_directories(d + "/tree/a/inner");
    WriteFileText(d + "/tree/a/one.exe", "MZ");
    WriteFileText(d + "/tree/two.exe", "MZ");
    ASSERT_TRUE(SetMachineSetting("Drive.D", d + ";\\Device\\HarddiskVolume2;fixed"));
    // The mount lives in a namespace of the child's own, gone with it.
    const int rc = RunChild(
        [&]
        {
            if (unshare(CLONE_NEWNS) != 0)
                return 20;
            if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return 21;
            if (mount((d + "/tree").c_str(), (d + "/tree/a/inner").c_str(), nullptr, MS_BIND,
                      nullptr) != 0)
                return 22;
            std::vector<std::string> list;
            CDirWalk walk;
            walk.FilesRecursive("D:\\tree", {"*.exe"}, list);
            walk.Files("D:\\tree", {"*.exe"}, list);
            const bool once =
                list == std::vector<std::string>{"D:\\tree\\a\\one.exe", "D:\\tree\\two.exe"};
            return once ? 0 : 1;
        });
    if (rc >= 20 && rc <= 22)
        GTEST_SKIP() << "no mount namespace here (step " << rc - 20 << ")";
    EXPECT_EQ(0, rc);
}
