#include "ChildFixture.h"
#include "TempMachine.h"
#include "platform/files/MachineRoot.h"
#include "platform/process/CommandLine.h"
#include "platform/process/ProcessDetails.h"

#include <gtest/gtest.h>
#include <string>

namespace
{
// A program started by its own file's path: its first argument names the file it runs.
constexpr const char* CAT = "C:\\usr\\bin\\cat";

std::string FirstArgument(const CProcessHandle& process)
{
    std::string line;
    if (!QueryProcessCommandLine(process, line))
        return "<unreadable>";
    const auto argv = CommandLineToArgv(line);
    return argv.empty() ? "<none>" : argv[0];
}

std::string Image(const CProcessHandle& process)
{
    std::string path;
    return QueryFullProcessImageName(process, path) ? path : "<unreadable>";
}
} // namespace

TEST(ProcessDetailsTest, TheFirstArgumentFollowsTheDriveMapOfItsOwnRead)
{
    CTempMachine machine;
    CPipedChild first(CAT), second(CAT);
    ASSERT_TRUE(first.Started() && second.Started());
    ASSERT_EQ(Image(first.Process()), "C:\\usr\\bin\\cat.exe");
    EXPECT_EQ(FirstArgument(first.Process()), "C:\\usr\\bin\\cat.exe");

    // The image path of one process names nothing of another's command line.
    ASSERT_EQ(Image(first.Process()), "C:\\usr\\bin\\cat.exe");
    ASSERT_TRUE(SetMachineSetting("Drive.D", "/usr;\\Device\\HarddiskVolume2;fixed"));
    EXPECT_EQ(FirstArgument(second.Process()), "D:\\bin\\cat.exe");

    // What the image path was given serves one command line of the same process only.
    ASSERT_EQ(Image(first.Process()), "D:\\bin\\cat.exe");
    EXPECT_EQ(FirstArgument(first.Process()), "D:\\bin\\cat.exe");
    ASSERT_TRUE(SetMachineSetting("Drive.D", ""));
    EXPECT_EQ(FirstArgument(first.Process()), "C:\\usr\\bin\\cat.exe");
    EXPECT_EQ(Image(first.Process()), "C:\\usr\\bin\\cat.exe");
}
