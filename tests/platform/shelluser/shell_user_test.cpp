/*
 * Checks who counts as the user at the desktop, and that a thread can take on that user's file
 * access and give it back. The first test writes session files into a temporary folder, then
 * overrules them with the ShellUser setting. The second needs root: it opens files of chosen
 * owners and modes from an impersonating worker thread and from the main thread, with two promises
 * fixing the order of the steps.
 */
#include "TempMachine.h"

#include "platform/files/MachineRoot.h"
#include "platform/process/ShellUser.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <future>
#include <thread>
#include <unistd.h>

namespace
{
// Really opens the file, because access() would judge by the real user id and miss a switched
// file-system identity.
bool CanOpen(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd >= 0)
        ::close(fd);
    return fd >= 0;
}
} // namespace

TEST(ShellUser, FromTheMachineSettingOrTheActiveGraphicalSession)
{
    CTempMachine machine;
    const std::string sessions = machine.Path("sessions");
    std::filesystem::create_directories(sessions);
    SetMachineSetting("SessionsFolder", sessions);
    EXPECT_FALSE(FindShellUser().has_value()); // nobody logged on

    // Each of these two sessions lacks something: the first is active but a text console, the
    // second is graphical but inactive.
    std::ofstream(sessions + "/1") << "UID=0\nTYPE=tty\nACTIVE=1\nSEAT=seat0\n";
    std::ofstream(sessions + "/2") << "UID=65534\nTYPE=x11\nACTIVE=0\nSEAT=seat0\n";
    EXPECT_FALSE(FindShellUser().has_value()); // a console login and an inactive desktop

    std::ofstream(sessions + "/3") << "UID=65534\nUSER=nobody\nTYPE=wayland\nACTIVE=1\nSEAT=seat0\n";
    auto user = FindShellUser();
    ASSERT_TRUE(user.has_value());
    EXPECT_EQ(user->uid, 65534u);
    EXPECT_EQ(user->name, "nobody");

    // Session 3 is still active, so "none" overrules it. "0" is taken as a user id and looked up
    // as root, and an unknown name gives no user without falling back to the session.
    SetMachineSetting("ShellUser", "none");
    EXPECT_FALSE(FindShellUser().has_value());
    SetMachineSetting("ShellUser", "0");
    ASSERT_TRUE(FindShellUser().has_value());
    EXPECT_EQ(FindShellUser()->name, "root");
    SetMachineSetting("ShellUser", "no-such-user-here");
    EXPECT_FALSE(FindShellUser().has_value());
}

TEST(ShellUser, ImpersonationIsPerThreadAndAlwaysReverted)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "switching the file-system identity needs root";
    CTempMachine machine;
    // Mode 0600 shuts out everyone but root, while 0755 on the machine root lets others pass
    // through the folder. The denial therefore comes from the file itself.
    const std::string secret = machine.Path("secret");
    std::ofstream(secret) << "x";
    ::chmod(secret.c_str(), 0600);
    ::chmod(machine.Root().c_str(), 0755);
    const CShellUser nobody{65534, 65534, "nobody"};

    bool deniedAsUser = false, otherThreadCould = false, backAfterScope = false;
    // The worker reports that it impersonates, then holds that state until the main thread has
    // made its own attempt.
    std::promise<void> impersonating, checked;
    std::thread worker([&] {
        {
            CImpersonation as;
            ASSERT_TRUE(as.Impersonate(nobody));
            deniedAsUser = !CanOpen(secret);
            impersonating.set_value();
            checked.get_future().wait();
        }
        // Runs after the inner scope has ended, so the destructor of CImpersonation alone must
        // have restored access.
        backAfterScope = CanOpen(secret);
    });
    impersonating.get_future().wait();
    otherThreadCould = CanOpen(secret); // this thread, while the worker impersonates
    checked.set_value();
    worker.join();
    EXPECT_TRUE(deniedAsUser);
    EXPECT_TRUE(otherThreadCould);
    EXPECT_TRUE(backAfterScope);
    EXPECT_TRUE(CanOpen(secret));

    // The user's own files are readable while impersonating, also through group rights.
    const std::string shared = machine.Path("shared");
    // Mode 0040 grants reading to group 65534 and to nobody else, so the open below succeeds
    // through the group id.
    std::ofstream(shared) << "y";
    ::chown(shared.c_str(), 0, 65534);
    ::chmod(shared.c_str(), 0040);
    std::thread groupWorker([&] {
        CImpersonation as;
        ASSERT_TRUE(as.Impersonate(nobody));
        EXPECT_TRUE(CanOpen(shared));
        // Reverts by hand while the object still lives; the destructor then runs on an object
        // already reverted.
        as.Revert();
        EXPECT_TRUE(CanOpen(secret));
    });
    groupWorker.join();
}
